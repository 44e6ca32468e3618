#include "app/AccountSession.h"

#include "app/AppMessages.h"
#include "mail/LatestTenMail.h"
#include "services/UsageReport.h"
#include "support/Log.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace norvane {

namespace {

std::string NowTime()
{
    return QDateTime::currentDateTime().toString("HH:mm:ss").toStdString();
}

}  // namespace

// What the workers hand back: filled on the worker, taken on the GUI thread
// after the message that names its serial.
struct AccountSession::Slot {
    std::mutex mutex;
    std::optional<int> signIn;
    std::optional<CheckOutcome> check;
    Pop3TlsError tlsError = Pop3TlsError::kNone;
    // IMAP: the watch's outcomes, with the state after each and whether the
    // user asked.
    struct ImapOutcome {
        CheckOutcome outcome;
        ImapState state;
        bool userAsked = false;
    };
    std::deque<ImapOutcome> imap;
    std::atomic<bool> checking{false};  // the check thread has not returned yet
};

AccountSession::AccountSession(const Settings& settings, std::string user, QObject* parent)
    : MessageWindow(parent), m_settings(settings), m_slot(std::make_shared<Slot>())
{
    setObjectName("account");
    m_record.user = std::move(user);
}

AccountSession::~AccountSession()
{
    Shutdown();
    m_imapWatch.reset();  // stops and waits
    if (m_tenMail)
        m_tenMail->CancelSignIn();
    m_checkThread.Join();
    if (m_signInThread)
        m_signInThread->Join();
    for (const auto& cancelled : m_cancelledSignIns)
        cancelled->Join();
    m_usageThread.Join();
}

bool AccountSession::Busy() const
{
    if (m_slot->checking.load())
        return true;
    if (m_signInThread && m_signInThread->IsRunning())
        return true;
    if (m_usageThread.IsRunning())
        return true;
    if (m_imapWatch && m_imapWatch->Running())
        return true;
    return std::any_of(m_cancelledSignIns.begin(), m_cancelledSignIns.end(),
                       [](const std::unique_ptr<WorkerThread>& w) { return w->IsRunning(); });
}

Pop3TlsError AccountSession::LastTlsError() const
{
    if (m_nProtocol == kProtocolImap)
        return m_imapTlsError;
    return m_tenMail ? m_tenMail->LastTlsError() : Pop3TlsError::kNone;
}

Pop3Refusal AccountSession::LastRefusal() const
{
    if (m_nProtocol == kProtocolImap)
        return m_imapRefusal;
    return m_tenMail ? m_tenMail->LastRefusal() : Pop3Refusal::kNone;
}

ImapAccount AccountSession::MakeImapAccount(const std::string& popField, std::optional<Pop3Security> security) const
{
    const LatestTenMailConfig config = LatestTenMailConfig::FromSettings(m_settings);
    ImapAccount account;
    account.user = m_record.user;
    account.options.security = security.value_or(Pop3Security::kTls);
    account.options.caFile = config.caFile;
    account.options.timeouts = config.timeouts;
    account.pollMs = kPollMailMs;
    // The server as typed, else the domain's rule or "imap." + domain.
    const std::string server = popField.empty() ? ImapServerForAccount(m_settings.imapServers, m_record.user) : popField;
    uint16_t port = 0;
    if (!SplitHostPort(server, account.options.host, port))
        account.options.host = server;
    account.options.port = port;
    return account;
}

int AccountSession::LoginDelay() const
{
    return m_tenMail ? m_tenMail->LoginDelay() : 0;
}

// ------------------------------------------------------------------ sign-in

void AccountSession::SignIn(const std::string& password, const std::string& popField, const std::string& smtpField,
                            std::optional<Pop3Security> security)
{
    if (m_bSignInRunning || m_bEnded)
        return;
    m_record.password = password;
    m_record.smtpServer = smtpField;
    const unsigned serial = ++m_nSerial;
    // Each sign-in has a session object of its own, shared with the workers
    // that use it and gone once the last of them lets it go.
    auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(m_settings));
    m_tenMail = session;
    m_bSignInRunning = true;
    if (m_signInThread)
        m_signInThread->Join();  // an earlier sign-in has posted its result already
    else
        m_signInThread = std::make_unique<WorkerThread>();
    std::erase_if(m_cancelledSignIns, [](const std::unique_ptr<WorkerThread>& w) {
        if (w->IsRunning())
            return false;
        w->Join();
        return true;
    });
    const WindowHandle self = Handle();
    const std::shared_ptr<Slot> slot = m_slot;
    const std::string user = m_record.user;
    if (m_nProtocol == kProtocolImap) {
        // IMAP: the sign-in is a connection that signs in, examines INBOX
        // and logs out; the watch makes its own after it.
        m_tenMail.reset();
        m_imapAccount = MakeImapAccount(popField, security);
        m_imapAccount.password = password;
        m_record.popServer = popField.empty() ? m_imapAccount.options.host : popField;
        m_security = m_imapAccount.options.security;
        const ImapAccount account = m_imapAccount;
        const auto signIn = [account, slot] {
            Pop3TlsError tls = Pop3TlsError::kNone;
            const int r = ImapSignIn(account, &tls);
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->signIn = r;
            slot->tlsError = tls;
        };
        if (m_signInThread->Start([signIn, self, serial] {
                signIn();
                self.PostMessage(kMsgSignInDone, serial);
            }) != 0) {
            signIn();
            OnSignInDone(serial);
        }
        return;
    }
    const int rc = m_signInThread->Start([session, slot, user, popField, password, security, self, serial] {
        const int r = session->Init(user, popField, password, security);
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->signIn = r;
        }
        self.PostMessage(kMsgSignInDone, serial);
    });
    if (rc != 0) {
        // No thread: sign in here.
        const int r = session->Init(user, popField, password, security);
        {
            std::lock_guard<std::mutex> lock(m_slot->mutex);
            m_slot->signIn = r;
        }
        OnSignInDone(serial);
    }
}

void AccountSession::CancelSignIn()
{
    if (!m_bSignInRunning)
        return;
    WriteLog("the sign-in was cancelled");
    ++m_nSerial;  // its result, whenever it comes, belongs to no sign-in
    m_bSignInRunning = false;
    if (m_tenMail)
        m_tenMail->CancelSignIn();
    m_tenMail.reset();
    // The worker may wait on a silent server for a while yet.
    if (m_signInThread)
        m_cancelledSignIns.push_back(std::move(m_signInThread));
}

void AccountSession::OnSignInDone(unsigned serial)
{
    std::optional<int> result;
    {
        std::lock_guard<std::mutex> lock(m_slot->mutex);
        result.swap(m_slot->signIn);
        m_imapTlsError = m_slot->tlsError;
    }
    if (serial != m_nSerial || !m_bSignInRunning || !result) {
        WriteLog("a late sign-in result was dropped");
        return;
    }
    m_bSignInRunning = false;
    m_nLastLoginResult = *result;
    m_imapRefusal = *result == 3 ? Pop3Refusal::kAuth : Pop3Refusal::kNone;
    if (*result == 0) {
        m_bSignedIn = true;
        m_bReachable = true;
        if (m_tenMail) {
            m_record.popServer = m_tenMail->m_strServer;
            m_security = m_tenMail->m_security;
        }
        m_announcedIds.clear();
        m_mails.clear();
        m_arrived.clear();
        m_announced = 0;
        m_lastCheck = CheckState::None;
        m_strLastCheckTime.clear();
        // The usage report, once per sign-in of the account.
        UsageReportParams params{ServiceEndpoints(m_settings), m_record.user, m_settings.channel};
        if (m_usageThread.IsStarted() && !m_usageThread.IsRunning())
            m_usageThread.Join();
        if (!m_usageThread.IsStarted() && m_usageThread.Start([params] { UsageReportThread(&params); }) != 0)
            WriteLog("the usage report thread could not start");
    }
    // A failed session stays until the account ends: it tells why it failed.
    emit signInDone(*result);
}

// ------------------------------------------------------------------- checks

void AccountSession::DeferCheck(int popupFlag)
{
    if (popupFlag == 0)
        m_nDeferredFlag = 0;
    m_bMailPending = true;
}

void AccountSession::NoteOffline()
{
    m_lastCheck = CheckState::Failed;
    m_strLastCheckTime = NowTime();
    m_bReachable = false;
}

void AccountSession::StartPending()
{
    if (m_bMailPending && m_bSignedIn && !m_bEnded)
        StartCheck(m_nDeferredFlag);
}

void AccountSession::StartCheck(int popupFlag)
{
    // A check the user asked for stays one that always fetches while it
    // waits.
    if (popupFlag == 0)
        m_nDeferredFlag = 0;
    if (m_nProtocol == kProtocolImap) {
        StartImapCheck(popupFlag);
        return;
    }
    if (!m_bSignedIn || m_bEnded || !m_tenMail)
        return;
    m_bMailPending = false;
    if (m_bCheckRunning)
        return;
    // The last check has been handled: its thread is only returning.
    m_checkThread.Join();
    // A server with a LOGIN-DELAY refuses a sign-in that comes too soon:
    // the check waits for it, and the user who asked is told when it runs.
    if (const int64_t waitMs = m_tenMail->MsUntilSignIn(); waitMs > 0) {
        emit checkWaits(waitMs, popupFlag == 0);
        if (!m_bLoginDelayWait) {
            WriteLogPair("the check waits for the server's LOGIN-DELAY, ms", std::to_string(waitMs).c_str());
            m_bLoginDelayWait = true;
            SetTimer(kTimerLoginDelay, static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)));
        }
        return;
    }
    popupFlag = std::min(popupFlag, m_nDeferredFlag);
    m_nDeferredFlag = 1;

    SetTimer(kTimerPollMail, kPollMailMs);
    m_bCheckRunning = true;
    m_bUserCheck = popupFlag == 0;
    emit checkStarted();

    CheckMailBlock block;
    block.tenMail = m_tenMail;
    block.popupFlag = popupFlag;
    const WindowHandle self = Handle();
    const std::shared_ptr<Slot> slot = m_slot;
    const unsigned serial = m_nSerial;
    slot->checking.store(true);
    const int rc = m_checkThread.Start(block, [self, slot, serial](CheckOutcome outcome) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->check = std::move(outcome);
        }
        self.PostMessage(kMsgCheckDone, serial);
        slot->checking.store(false);
    });
    if (rc != 0) {
        slot->checking.store(false);
        WriteLog("the new-mail check thread could not start");
        m_bCheckRunning = false;
        m_bUserCheck = false;
    }
}

void AccountSession::StartImapCheck(int popupFlag)
{
    if (!m_bSignedIn || m_bEnded)
        return;
    m_bMailPending = false;
    popupFlag = std::min(popupFlag, m_nDeferredFlag);
    m_nDeferredFlag = 1;
    if (m_bCheckRunning && popupFlag != 0)
        return;
    m_bCheckRunning = true;
    m_bUserCheck = m_bUserCheck || popupFlag == 0;
    emit checkStarted();
    if (m_imapWatch) {
        m_imapWatch->CheckNow(popupFlag == 0);
        return;
    }
    // The first check starts the watch: it signs in, hands over what is new
    // and then stays in IDLE (or asks on the check interval).
    const WindowHandle self = Handle();
    const std::shared_ptr<Slot> slot = m_slot;
    const unsigned serial = m_nSerial;
    m_imapWatch = std::make_unique<ImapWatch>(
        m_imapAccount, m_imapState, [self, slot, serial](CheckOutcome outcome, ImapState state, bool userAsked) {
            {
                std::lock_guard<std::mutex> lock(slot->mutex);
                slot->imap.push_back({std::move(outcome), state, userAsked});
            }
            self.PostMessage(kMsgImapOutcome, serial);
        });
    m_imapWatch->Start();
}

void AccountSession::NetworkBack()
{
    if (m_imapWatch)
        m_imapWatch->Reconnect();
}

void AccountSession::OnImapOutcomes(unsigned serial)
{
    std::deque<Slot::ImapOutcome> outcomes;
    {
        std::lock_guard<std::mutex> lock(m_slot->mutex);
        outcomes.swap(m_slot->imap);
    }
    if (serial != m_nSerial || !m_bSignedIn || m_bEnded) {
        if (!outcomes.empty())
            WriteLog("a check of an ended session was dropped");
        return;
    }
    for (Slot::ImapOutcome& o : outcomes) {
        // Stored once the mail is announced, with the batch where there is
        // one (one commit): a crash between announcing and storing
        // announces a mail again rather than never.
        const bool moved = o.state.uidValidity != m_imapState.uidValidity || o.state.lastUid != m_imapState.lastUid;
        m_imapState = o.state;
        // A mail the server told of is announced whether or not a check
        // was asked for; a check that was asked for ends here.
        const bool asked = m_bCheckRunning;
        m_bCheckRunning = false;
        const bool userAsked = m_bUserCheck && (o.userAsked || !o.outcome.reached);
        if (userAsked)
            m_bUserCheck = false;
        if (asked || !o.outcome.reached || !o.outcome.records.empty()) {
            FinishCheck(std::move(o.outcome), userAsked, moved ? std::optional<ImapState>(o.state) : std::nullopt);
            if (m_bEnded)
                return;
        }
        // Also stored alone: unchanged after a batch's commit, it writes nothing.
        if (moved)
            emit imapStateChanged(m_imapState);
    }
}

void AccountSession::OnCheckDone(unsigned serial)
{
    std::optional<CheckOutcome> outcome;
    {
        std::lock_guard<std::mutex> lock(m_slot->mutex);
        outcome.swap(m_slot->check);
    }
    if (serial != m_nSerial || !m_bSignedIn || m_bEnded || !outcome) {
        WriteLog("a check of an ended session was dropped");
        return;
    }
    m_bCheckRunning = false;
    const bool userAsked = m_bUserCheck;
    m_bUserCheck = false;
    FinishCheck(std::move(*outcome), userAsked);
    if (m_bMailPending && !m_bEnded)
        StartCheck(m_nDeferredFlag);
}

void AccountSession::FinishCheck(CheckOutcome outcome, bool userAsked, std::optional<ImapState> imapState)
{
    CheckReport report;
    report.reached = outcome.reached;
    report.refusal = outcome.refusal;
    report.userAsked = userAsked;
    m_bReachable = outcome.reached;
    m_strLastCheckTime = NowTime();
    m_lastCheck = outcome.reached ? CheckState::Ok : CheckState::Failed;
    if (!outcome.records.empty()) {
        // The batch is the latest ten; only mails this account has not
        // announced yet count. Each keeps the time it was first fetched, by
        // which a mail without a date is placed among the others.
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        std::map<std::string, int64_t> arrived;
        for (MailSummary& mail : outcome.records) {
            mail.account = m_record.user;
            const auto known = m_arrived.find(mail.messageid);
            mail.arrivedAt = !mail.messageid.empty() && known != m_arrived.end() ? known->second : now;
            if (!mail.messageid.empty())
                arrived[mail.messageid] = mail.arrivedAt;
        }
        m_arrived = std::move(arrived);
        report.fetched = true;
        report.stored = outcome.stored;
        report.imapState = imapState;
        report.fresh = CountUnannounced(outcome.records, outcome.previousCount);
        m_announced += report.fresh;
        m_mails = std::move(outcome.records);
    }
    emit checkDone(report);
}

int AccountSession::CountUnannounced(const std::vector<MailSummary>& batch, int previousCount)
{
    // A mail whose position is past the count of the check before arrived
    // since, whatever its id. Below that, only an id tells a new mail from
    // an old one, and only while ids stay put: when none of the old
    // positions shows an id announced before, the server changes its ids
    // (or this session has seen none yet) and the count alone decides.
    // Ids given to several mails were dropped by the check.
    bool oldIds = false;
    bool idsKept = false;
    for (const MailSummary& mail : batch) {
        if (mail.messageid.empty() || mail.msid >= previousCount)
            continue;
        oldIds = true;
        idsKept = idsKept || m_announcedIds.count(mail.messageid) != 0;
    }
    const bool idsTell = !oldIds || idsKept;
    int fresh = 0;
    for (const MailSummary& mail : batch) {
        const bool positionNew = previousCount < 0 || mail.msid >= previousCount;
        const bool idNew = !mail.messageid.empty() && m_announcedIds.count(mail.messageid) == 0;
        if (positionNew || (idsTell && idNew))
            ++fresh;
        if (!mail.messageid.empty())
            m_announcedIds.insert(mail.messageid);
    }
    return fresh;
}

// ------------------------------------------------------------------ log-out

void AccountSession::End()
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    ++m_nSerial;
    m_bSignedIn = false;
    m_bSignInRunning = false;
    m_bCheckRunning = false;
    m_bMailPending = false;
    KillTimer(kTimerPollMail);
    KillTimer(kTimerLoginDelay);
    m_bLoginDelayWait = false;
    m_record.password.clear();
    m_mails.clear();
    m_announcedIds.clear();
    m_arrived.clear();
    m_announced = 0;
    // A check that still runs keeps its own reference to the session; it
    // stops at its next wait on the server. The IMAP watch ends likewise.
    if (m_imapWatch)
        m_imapWatch->RequestStop();
    if (m_tenMail)
        m_tenMail->CancelSignIn();
    m_tenMail.reset();
    if (m_signInThread)
        m_cancelledSignIns.push_back(std::move(m_signInThread));
    // The handle stays until the object goes: a late result still arrives
    // and is dropped by its serial.
}

// ------------------------------------------------------- timers, messages

void AccountSession::OnTimer(int id)
{
    switch (id) {
    case kTimerPollMail:
        if (m_bSignedIn && !m_bCheckRunning)
            emit pollDue();
        break;
    case kTimerLoginDelay:
        KillTimer(kTimerLoginDelay);
        m_bLoginDelayWait = false;
        if (m_bSignedIn && !m_bCheckRunning)
            StartCheck(m_nDeferredFlag);
        break;
    default:
        break;
    }
}

LResult AccountSession::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case kMsgSignInDone:
        OnSignInDone(static_cast<unsigned>(wParam));
        return 0;
    case kMsgCheckDone:
        OnCheckDone(static_cast<unsigned>(wParam));
        return 0;
    case kMsgImapOutcome:
        OnImapOutcomes(static_cast<unsigned>(wParam));
        return 0;
    default:
        return MessageWindow::OnMessage(msg, wParam, lParam);
    }
}

}  // namespace norvane
