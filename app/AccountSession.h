#pragma once
// One watched account: its POP3 session, its sign-in, its own check timer
// and LOGIN-DELAY wait, the mails it has announced and the result of its
// last check. It has no widgets and knows no presenter: it reports to the
// program-wide SessionController through typed signals, on the GUI thread.
//
// Workers get copies of their inputs. A worker's result is an owned value
// it leaves in a slot shared with this object, followed by a posted message
// with the serial of the sign-in it belongs to; a result of an ended
// sign-in is dropped. An ended account may still have a check or sign-in
// running on a silent server: the controller keeps it until Busy() is false
// instead of waiting for it.

#include "mail/CheckMailThread.h"
#include "mail/ImapWatch.h"
#include "mail/MailSummary.h"
#include "mail/Pop3.h"
#include "mail/Pop3Tls.h"
#include "platform/MessageWindow.h"
#include "platform/WorkerThread.h"
#include "support/Settings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {

class LatestTenMail;

// The account of a session: user, password, the POP3 server actually used,
// the SMTP server typed (stored, never used).
struct LoginRecord {
    std::string user;
    std::string password;
    std::string popServer;
    std::string smtpServer;
};

// The result of an account's last new-mail check.
enum class CheckState { None, Ok, Failed };

// What a check handed over, as the controller announces it.
struct CheckReport {
    bool reached = true;
    Pop3Refusal refusal = Pop3Refusal::kNone;
    bool userAsked = false;  // the user asked for this check
    bool fetched = false;    // the check brought a batch (LatestMails() holds it)
    int fresh = 0;           // mails of the batch not announced before
    bool stored = false;     // the check stored the batch with its count
    // An IMAP check's new place in the INBOX, to be stored with the batch.
    std::optional<ImapState> imapState;
};

class AccountSession : public MessageWindow {
    Q_OBJECT

public:
    // Private messages of the account.
    static constexpr unsigned kMsgSignInDone = 0x0400 + 121;
    static constexpr unsigned kMsgCheckDone = 0x0400 + 122;
    static constexpr unsigned kMsgImapOutcome = 0x0400 + 123;
    // One-shot: the check that waited for the server's LOGIN-DELAY.
    static constexpr int kTimerLoginDelay = 10;

    // How the account's mail is read.
    static constexpr int kProtocolPop3 = 0;
    static constexpr int kProtocolImap = 1;

    AccountSession(const Settings& settings, std::string user, QObject* parent = nullptr);
    ~AccountSession() override;  // waits for its workers

    // Starts the POP3 sign-in on a worker; signInDone follows (also when the
    // worker cannot start: then before this returns).
    void SignIn(const std::string& password, const std::string& popField, const std::string& smtpField,
                std::optional<Pop3Security> security);
    // The sign-in under way sends nothing more; its result is dropped.
    void CancelSignIn();

    // POP3 (the default) or IMAP; set before SignIn. An IMAP account starts
    // from `state` (what was announced before; zero: a first sign-in).
    int Protocol() const { return m_nProtocol; }
    void SetProtocol(int protocol) { m_nProtocol = protocol; }
    void SetImapState(const ImapState& state) { m_imapState = state; }
    // The network came back: an IMAP account reconnects at once.
    void NetworkBack();
    // An IMAP account is told of new mail by its server (IDLE): it needs no
    // check timer.
    bool WatchesByIdle() const { return m_imapWatch && m_imapWatch->HasIdle(); }

    // A check: popupFlag 0 is one the user asked for (always fetches). It
    // waits while an earlier check of this account still runs, and for the
    // server's LOGIN-DELAY (waitsForServer then tells how long). An IMAP
    // account's first check starts its watch, which then checks by itself
    // (at once on new mail where the server offers IDLE).
    void StartCheck(int popupFlag);
    // The network is down: the check runs when it comes back (StartPending).
    void DeferCheck(int popupFlag);
    // Starts the check that waited, if any.
    void StartPending();

    // Log-out: results still to come are dropped, timers stop, a sign-in or
    // check under way is cut off at its next wait on the server.
    void End();
    // A worker of this account still runs.
    bool Busy() const;

    // What is stored with the account: remember the password, and sign in
    // at every start.
    int SavePwd() const { return m_bSavePwd; }
    void SetSavePwd(int save) { m_bSavePwd = save; }
    int AutoLogin() const { return m_bAutoLogin; }
    void SetAutoLogin(int autoLogin) { m_bAutoLogin = autoLogin; }
    // A check the user asked for found the network down.
    void NoteOffline();
    // The user opened this account's mailbox: nothing of it is unopened.
    void ClearAnnounced() { m_announced = 0; }

    const std::string& User() const { return m_record.user; }
    const LoginRecord& Record() const { return m_record; }
    bool IsSignedIn() const { return m_bSignedIn; }
    bool IsSignInRunning() const { return m_bSignInRunning; }
    bool IsCheckRunning() const { return m_bCheckRunning; }
    bool IsCheckPending() const { return m_bMailPending; }
    bool IsEnded() const { return m_bEnded; }
    int LastLoginResult() const { return m_nLastLoginResult; }
    int MailboxKind() const { return m_nMailboxKind; }
    void SetMailboxKind(int kind) { m_nMailboxKind = kind; }
    // After a successful sign-in: the protection the connection used.
    Pop3Security Security() const { return m_security; }
    // Why the last sign-in failed on TLS / was refused.
    Pop3TlsError LastTlsError() const;
    Pop3Refusal LastRefusal() const;
    // Server LOGIN-DELAY in seconds (0: none).
    int LoginDelay() const;

    // The latest batch, newest first, each mail tagged with this account and
    // the time it was first fetched.
    const std::vector<MailSummary>& LatestMails() const { return m_mails; }
    int Announced() const { return m_announced; }
    CheckState LastCheck() const { return m_lastCheck; }
    const std::string& LastCheckTime() const { return m_strLastCheckTime; }
    // The server answered the last time it was asked (sign-in or check).
    bool Reachable() const { return m_bReachable; }

signals:
    void signInDone(int result);
    void checkStarted();
    // The check timer is due: the controller starts the check (or defers it
    // while the network is down).
    void pollDue();
    // The check waits for the server's LOGIN-DELAY: `ms` from now.
    void checkWaits(int64_t ms, bool userAsked);
    void checkDone(const CheckReport& report);
    // An IMAP account's mailbox moved on: what to store.
    void imapStateChanged(const ImapState& state);

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnTimer(int id) override;

private:
    struct Slot;

    void OnSignInDone(unsigned serial);
    void OnCheckDone(unsigned serial);
    void OnImapOutcomes(unsigned serial);
    // The common end of a check, POP3 or IMAP.
    void FinishCheck(CheckOutcome outcome, bool userAsked, std::optional<ImapState> imapState = std::nullopt);
    ImapAccount MakeImapAccount(const std::string& popField, std::optional<Pop3Security> security) const;
    void StartImapCheck(int popupFlag);
    // Counts the mails of a batch that were not announced before.
    int CountUnannounced(const std::vector<MailSummary>& batch, int previousCount);

    Settings m_settings;
    LoginRecord m_record;
    std::shared_ptr<LatestTenMail> m_tenMail;
    std::shared_ptr<Slot> m_slot;
    Pop3Security m_security = Pop3Security::kPlain;
    int m_nProtocol = kProtocolPop3;
    // IMAP: the account as signed in, what was announced, the watch.
    ImapAccount m_imapAccount;
    ImapState m_imapState;
    Pop3TlsError m_imapTlsError = Pop3TlsError::kNone;
    Pop3Refusal m_imapRefusal = Pop3Refusal::kNone;
    std::unique_ptr<ImapWatch> m_imapWatch;

    std::unique_ptr<WorkerThread> m_signInThread;
    std::vector<std::unique_ptr<WorkerThread>> m_cancelledSignIns;
    CheckMailThread m_checkThread;
    WorkerThread m_usageThread;

    unsigned m_nSerial = 0;  // of the sign-in; a check carries the one it ran under
    bool m_bSignInRunning = false;
    bool m_bSignedIn = false;
    bool m_bEnded = false;
    int m_nLastLoginResult = 0;
    int m_nMailboxKind = 0;
    int m_bSavePwd = 0;
    int m_bAutoLogin = 0;

    bool m_bCheckRunning = false;
    bool m_bMailPending = false;
    bool m_bUserCheck = false;
    bool m_bLoginDelayWait = false;
    int m_nDeferredFlag = 1;  // popup flag of a check that waits

    std::vector<MailSummary> m_mails;
    std::map<std::string, int64_t> m_arrived;  // message id -> when first fetched
    std::set<std::string> m_announcedIds;
    int m_announced = 0;
    CheckState m_lastCheck = CheckState::None;
    std::string m_strLastCheckTime;
    bool m_bReachable = false;
};

}  // namespace norvane
