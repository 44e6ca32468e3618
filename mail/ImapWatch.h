#pragma once
// An IMAP account watched on a thread of its own: signed in and in IDLE, so
// that new mail is fetched and handed over as soon as the server tells of
// it (RFC 2177); without IDLE the same connection is asked on the check
// interval. New mail is told by UID: the UIDVALIDITY of INBOX and the
// highest UID announced are kept. A first sign-in hands over the newest
// mails once, as the first POP3 check does; a new UIDVALIDITY counts from
// the mails there then, so old mail is never announced again. A connection that fails or goes silent
// (a NOOP not answered in time) is made anew after 1 s, doubling up to
// 5 minutes; Reconnect makes it at once.

#include "mail/CheckMailThread.h"
#include "mail/Imap.h"
#include "storage/SqliteTable.h"  // ImapState

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvane {

struct ImapAccount {
    ImapOptions options;
    std::string user;
    std::string password;
    int pollMs = 300000;        // without IDLE: how often the mailbox is asked
    int idleRenewMs = kImapMaxIdleMs;
    int noopMs = 10000;         // a live server answers a NOOP within this
    int firstBackoffMs = 1000;
    int maxBackoffMs = 300000;
};

// The IMAP server of an account whose server box is empty: the rule of its
// domain ("domain=host[:port]", compared without case), else "imap." +
// domain; empty for an account without "@".
std::string ImapServerForAccount(const std::vector<std::string>& rules, const std::string& account);

// The sign-in of a login: connect, LOGIN, EXAMINE, LOGOUT. The codes of
// LatestTenMail::Init: 0 signed in, 1 no address answered, 2 no usable
// greeting (TLS refused or failed: `tlsError` says why), 3 refused.
int ImapSignIn(const ImapAccount& account, Pop3TlsError* tlsError = nullptr);

// One check on a signed-in client whose INBOX is examined: the mails past
// `state` (or, for a first sign-in or a new UIDVALIDITY, the newest ten),
// parsed, newest first; `state` moves on. `all`: the newest ten whatever
// was announced (a check the user asked for). messageid is the UID, msid
// its position among the fetched mails.
CheckOutcome ImapFetchNew(ImapClient& client, const ImapMailbox& mailbox, ImapState& state, bool all);

class ImapWatch {
public:
    // Runs on the watch thread: a check's outcome and the state after it.
    using OutcomeFn = std::function<void(CheckOutcome outcome, ImapState state, bool userAsked)>;

    ImapWatch(ImapAccount account, ImapState state, OutcomeFn onOutcome);
    ~ImapWatch();  // Stop
    ImapWatch(const ImapWatch&) = delete;
    ImapWatch& operator=(const ImapWatch&) = delete;

    void Start();
    // Ends the thread: a wait on the server ends at once. Stop waits for
    // it, RequestStop does not (Running tells when it has returned).
    void Stop();
    void RequestStop();
    // Asks the mailbox now (the user asked when `userAsked`): the outcome
    // comes whatever it finds.
    void CheckNow(bool userAsked);
    // The network came back: the connection is made anew at once.
    void Reconnect();
    // The thread has not returned yet.
    bool Running() const;
    // The server offers IDLE (known once signed in).
    bool HasIdle() const { return m_hasIdle.load(); }

private:
    void Run();
    // Waits up to `ms` for Stop, CheckNow or Reconnect; true when woken.
    bool Sleep(int ms);

    ImapAccount m_account;
    ImapState m_state;
    OutcomeFn m_onOutcome;

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_hasIdle{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_check = false;
    bool m_userCheck = false;
    bool m_reconnect = false;
    std::shared_ptr<ImapClient> m_client;  // the connection in use, for a cancel
};

}  // namespace norvane
