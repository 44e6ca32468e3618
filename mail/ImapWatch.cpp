/*
 * Drives IMAP sign-in and INBOX watching for one account on a worker thread. ImapSignIn performs a
 * single connect, login and EXAMINE and reduces the result to a code. ImapFetchNew decides which
 * UIDs count as new from the saved ImapState, fetches them, and turns them into parsed summaries.
 * ImapWatch::Run loops over connections: sign in, check once, then IDLE or poll and check again,
 * reporting each outcome through the callback. On failure it backs off exponentially. CheckNow,
 * Reconnect and RequestStop set flags under m_mutex and cancel the current client so that a
 * blocked wait returns.
 */
#include "mail/ImapWatch.h"

#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "support/Log.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace norvane {

namespace {

// What the server's refusal means to the user, as POP3's codes say it.
Pop3Refusal RefusalOf(ImapError error)
{
    // Only a server refusal maps to a refusal; network, TLS, protocol and time-out errors give
    // kNone.
    switch (error) {
    case ImapError::kAuth:
        return Pop3Refusal::kAuth;
    case ImapError::kLoginDisabled:
        return Pop3Refusal::kTlsRequired;
    case ImapError::kRefused:
        return Pop3Refusal::kOther;
    default:
        return Pop3Refusal::kNone;
    }
}

// A failed check: not reached, with the refusal taken from the client's last error.
CheckOutcome Unreached(const ImapClient& client)
{
    CheckOutcome outcome;
    outcome.reached = false;
    outcome.refusal = RefusalOf(client.LastError());
    return outcome;
}

}  // namespace

std::string ImapServerForAccount(const std::vector<std::string>& rules, const std::string& account)
{
    // The last '@' splits off the domain; an account with no '@', or ending in one, gives an empty
    // host.
    const size_t at = account.rfind('@');
    if (at == std::string::npos || at + 1 == account.size())
        return {};
    const std::string domain = account.substr(at + 1);
    const auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const std::string& rule : rules) {
        const size_t eq = rule.find('=');
        if (eq != std::string::npos && eq + 1 < rule.size() && lower(rule.substr(0, eq)) == lower(domain))
            return rule.substr(eq + 1);
    }
    return "imap." + domain;
}

int ImapSignIn(const ImapAccount& account, Pop3TlsError* tlsError)
{
    ImapClient client(account.options);
    ImapMailbox box;
    // Stops at the first failing step, so LastError names that step.
    const bool ok = client.Connect() && client.Login(account.user, account.password) && client.ExamineInbox(box);
    if (tlsError)
        *tlsError = client.LastTlsError();
    if (ok) {
        client.Logout();
        return 0;
    }
    WriteLogPair("IMAP sign-in failed", ImapErrorText(client.LastError()));
    // 1 when nothing answered, 3 when the server refused, 2 for all else (TLS, protocol, time-out,
    // a closed connection).
    switch (client.LastError()) {
    case ImapError::kResolve:
    case ImapError::kConnect:
        return 1;
    case ImapError::kAuth:
    case ImapError::kLoginDisabled:
    case ImapError::kRefused:
        return 3;
    default:
        return 2;
    }
}

CheckOutcome ImapFetchNew(ImapClient& client, const ImapMailbox& mailbox, ImapState& state, bool all)
{
    CheckOutcome outcome;
    if (state.uidValidity != 0 && state.uidValidity != mailbox.uidValidity) {
        // The server numbered its mails anew: the UIDs known mean nothing,
        // and the mails there now are not new. Counted from here on.
        std::vector<uint32_t> newest;
        // lastUid becomes the highest UID there now, so only later mails are announced; no records
        // are returned.
        if (!client.NewestUids(1, newest))
            return Unreached(client);
        state.uidValidity = mailbox.uidValidity;
        state.lastUid = newest.empty() ? 0 : newest.back();
        WriteLog("IMAP: the mailbox was renumbered (UIDVALIDITY); its mails are not announced again");
        return outcome;
    }
    // A first sign-in: the newest mails are announced once, as a first
    // check does.
    const bool fresh = state.uidValidity == 0;
    std::vector<uint32_t> uids;
    // A first sign-in or a user check lists the newest kMaxMails; otherwise only UIDs above the
    // last one known.
    const bool listed = fresh || all ? client.NewestUids(LatestTenMail::kMaxMails, uids)
                                     : client.SearchUids(state.lastUid + 1, uids);
    if (!listed)
        return Unreached(client);
    // A check the user asked for shows the newest again: only ids not
    // announced before count as new.
    outcome.previousCount = all && !fresh ? INT_MAX : -1;
    // The UIDs come ascending, so dropping from the front keeps the newest kMaxMails.
    if (uids.size() > static_cast<size_t>(LatestTenMail::kMaxMails))
        uids.erase(uids.begin(), uids.end() - LatestTenMail::kMaxMails);
    std::vector<ImapMail> mails;
    if (!uids.empty() && !client.FetchMails(uids, mails))
        return Unreached(client);
    // Newest first, so position 0 is the highest UID.
    std::sort(mails.begin(), mails.end(), [](const ImapMail& a, const ImapMail& b) { return a.uid > b.uid; });
    MailParser parser;
    int position = 0;
    for (const ImapMail& mail : mails) {
        // Each mail gets a fresh summary: msid is its position in that order and messageid is its
        // UID in decimal.
        parser.m_cur = MailSummary{};
        parser.m_cur.msid = position++;
        parser.m_cur.messageid = std::to_string(mail.uid);
        parser.Parse(mail.text.c_str());
    }
    outcome.records = std::move(parser.m_list);
    const uint32_t newest = uids.empty() ? 0 : uids.back();
    // The max keeps lastUid from moving back: with lastUid 120, a user check listing 111..120
    // keeps it at 120, and an empty search gives newest 0 and keeps 120 as well.
    state.lastUid = fresh ? newest : std::max(state.lastUid, newest);
    state.uidValidity = mailbox.uidValidity;
    return outcome;
}

ImapWatch::ImapWatch(ImapAccount account, ImapState state, OutcomeFn onOutcome)
    : m_account(std::move(account)), m_state(state), m_onOutcome(std::move(onOutcome))
{
}

ImapWatch::~ImapWatch()
{
    Stop();
}

void ImapWatch::Start()
{
    // A thread object that was started once, even one that has finished, is never started again.
    if (m_thread.joinable())
        return;
    // Set before the thread starts, so Running() is already true when Start returns.
    m_running = true;
    m_thread = std::thread([this] {
        Run();
        m_running = false;
    });
}

void ImapWatch::Stop()
{
    // Cancelling first ends any blocking wait, so the join does not hang on the server.
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void ImapWatch::RequestStop()
{
    {
        // The lock keeps Run from replacing or resetting m_client while it is cancelled.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        if (m_client)
            m_client->Cancel();
    }
    m_wake.notify_all();
}

void ImapWatch::CheckNow(bool userAsked)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_check = true;
        // A user request stays marked until a check takes it, even if later calls pass false.
        m_userCheck = m_userCheck || userAsked;
        // An IDLE is ended by closing it: the check runs on a new connection.
        if (m_client && m_hasIdle.load())
            m_client->Cancel();
    }
    m_wake.notify_all();
}

void ImapWatch::Reconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reconnect = true;
        if (m_client)
            m_client->Cancel();
    }
    m_wake.notify_all();
}

bool ImapWatch::Running() const
{
    return m_running.load();
}

bool ImapWatch::Sleep(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True when stop, check or reconnect ended the wait, false on a time-out; with a flag already
    // set it returns at once.
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_check || m_reconnect; });
}

void ImapWatch::Run()
{
    int backoffMs = m_account.firstBackoffMs;
    const auto takeCheck = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool user = m_userCheck;
        m_check = false;
        m_userCheck = false;
        return user;
    };
    for (;;) {
        // A new client per connection, published under the lock so that Cancel from other threads
        // reaches it.
        auto client = std::make_shared<ImapClient>(m_account.options);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            // This connection serves any reconnect request made before it.
            m_reconnect = false;
            m_client = client;
        }
        ImapMailbox box;
        bool alive = client->Connect() && client->Login(m_account.user, m_account.password) &&
                     client->ExamineInbox(box);
        if (alive) {
            backoffMs = m_account.firstBackoffMs;
            m_hasIdle = client->HasCapability("IDLE");
            // What came while there was no connection, or what the user
            // asked for.
            bool userAsked = takeCheck();
            CheckOutcome outcome = ImapFetchNew(*client, box, m_state, userAsked);
            alive = outcome.reached;
            if (alive)
                m_onOutcome(std::move(outcome), m_state, userAsked);
            while (alive) {
                if (m_hasIdle.load()) {
                    const ImapClient::Wait wait = client->Idle(m_account.idleRenewMs);
                    if (wait == ImapClient::Wait::kTimeout) {
                        // Renewed; a connection that died quietly (a
                        // suspend, a NAT time-out) does not answer this.
                        alive = client->Noop(m_account.noopMs);
                        continue;
                    }
                    // kNewMail falls through to a check that is not a user check.
                    if (wait != ImapClient::Wait::kNewMail)
                        break;  // cancelled (a check, a reconnect, the end) or failed
                    userAsked = false;
                } else {
                    // Every poll period runs a check of new UIDs; a check request ends the sleep
                    // early and is run at once.
                    Sleep(m_account.pollMs);
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_stop || m_reconnect)
                            break;
                    }
                    if (!client->Noop(m_account.noopMs))
                        break;
                    userAsked = takeCheck();
                }
                outcome = ImapFetchNew(*client, box, m_state, userAsked);
                alive = outcome.reached;
                if (alive)
                    m_onOutcome(std::move(outcome), m_state, userAsked);
            }
        }
        bool retryNow = false;
        bool userAsked = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared under the lock, so later Cancel calls no longer reach this client.
            m_client.reset();
            if (m_stop)
                return;
            // Asked for: a new connection at once, no failure to tell.
            retryNow = client->LastError() == ImapError::kCancelled && (m_check || m_reconnect);
            userAsked = m_userCheck;
        }
        if (retryNow)
            continue;
        // Also reports an exit with alive still set, as after a failed IDLE or NOOP, when the
        // client holds an error.
        if (!alive || client->LastError() != ImapError::kNone) {
            WriteLogPair("IMAP connection lost", ImapErrorText(client->LastError()));
            CheckOutcome failed = Unreached(*client);
            if (userAsked)
                takeCheck();
            m_onOutcome(std::move(failed), m_state, userAsked);
        }
        // A request or stop during the back-off wakes Sleep, retrying without doubling; otherwise
        // the wait doubles up to the cap, as 5 s, 10 s, 20 s, 40 s, then 60 s with a 60 s cap.
        if (!Sleep(backoffMs))
            backoffMs = std::min(backoffMs * 2, m_account.maxBackoffMs);
    }
}

}  // namespace norvane
