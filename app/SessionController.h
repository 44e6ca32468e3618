#pragma once
// The program-wide session controller: signs accounts in and out, runs
// one AccountSession per watched account and the work done once per
// program (the news feed, the version check and upgrade, the network
// watch, the signed-in mailbox opener), and merges what the accounts find
// into one announcement. It has no widgets; what the user sees comes from
// the presenters (SessionPresenter.h) it reports to.
//
// What happens when new mail arrives: OnAccountCheckDone (the one place).
// The account hands over its batch; the controller stores it, merges the
// ten newest mails of every account, colours the icon and tells every
// presenter.
//
// Threads. Everything here runs on the GUI thread. Sign-ins, checks, the
// version check, the news feed, the usage reports and the web sign-on run
// on workers that own copies of their inputs and report back through typed
// signals or messages that carry a serial; a result that arrives for an
// ended session or account is dropped.

#include "app/AccountSession.h"
#include "app/AppMessages.h"
#include "app/SessionPresenter.h"
#include "mail/MailSummary.h"
#include "mail/Pop3Tls.h"
#include "platform/MessageWindow.h"
#include "platform/WorkerThread.h"
#include "services/MailApi.h"
#include "services/NewsClient.h"
#include "services/VersionCheck.h"
#include "support/Settings.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class NetworkWatch;
class SavedPasswords;
class SqliteTable;

// What the login window hands to a sign-in.
struct LoginRequest {
    std::string user;
    std::string password;
    std::string popServer;   // the advanced panel's field; empty: the domain's
    std::string smtpServer;
    // 安全连接 as chosen in the advanced panel; none: automatic.
    std::optional<Pop3Security> security;
    int savePwd = 0;
    int autoLogin = 0;
    // 收信协议: AccountSession::kProtocolPop3 or kProtocolImap.
    int protocol = 0;
};

// A remembered account as the login window loads it.
struct StoredLogin {
    std::string password;
    std::string popServer;
    std::string smtpServer;
    int savePwd = 0;
    int autoLogin = 0;
    int protocol = 0;
};

class SessionController : public MessageWindow {
    Q_OBJECT

public:
    static constexpr char kTitle[] = "Norvane";
    // mainlogin: the POP3 sign-in runs; the result follows with OnSignedIn
    // or OnSignInFailed.
    static constexpr int kLoginPending = -2;
    // The user cancelled the sign-in (OnSignInFailed's result, no reason).
    static constexpr int kLoginCancelled = -3;
    static constexpr char kLoginErrorTitle[] = "登录错误提醒";
    static constexpr char kSaveFailTitle[] = "保存账户提醒";
    static constexpr char kSaveFailText[] = "  账户信息保存失败，请检查磁盘空间；之前保存的账户信息保持不变";
    static constexpr char kAlreadyWatchedText[] = "  该账户已经登录";

    explicit SessionController(const Settings& settings, QObject* parent = nullptr);
    ~SessionController() override;

    void AddPresenter(SessionPresenter* presenter);
    void RemovePresenter(SessionPresenter* presenter);

    // Signs in every watched account (the one marked for auto-login first).
    // Passwords the keyring holds arrive later; for an account without one
    // the presenters are asked (OnPasswordNeeded), one account at a time,
    // while the others run. True when there is such an account.
    bool Start();

    // ---- accounts (remembered ones, oldest first; loaded at construction)
    const std::vector<std::string>& Accounts() const { return m_accounts; }
    bool LoadAccount(const std::string& account, StoredLogin& out) const;
    // The POP3 security remembered with the account (none: automatic).
    std::optional<Pop3Security> StoredSecurity(const std::string& account, const std::string& popServer) const;
    SavedPasswords& Passwords() const { return *m_savedPwds; }

    // ---- session
    // A login the user asked for: the first account, or one more while
    // others run. Refused while the login window's sign-in runs, and for an
    // account already signed in. Returns mainlogin's result.
    int ManualLogin(const LoginRequest& request);
    int mainlogin(const std::string& user, const std::string& pwd, const std::string& popField = {},
                  const std::string& smtpField = {}, std::optional<Pop3Security> chosen = std::nullopt);
    // Ends the sign-ins under way at once: they send nothing more, their
    // results are dropped and the presenters hear OnSignInFailed(account,
    // kLoginCancelled).
    void CancelSignIn();
    int ClassifyMailbox(const std::string& user, const std::string& popServer) const;
    // popupFlag 0: the user asked (always announces, and says when the
    // server cannot be reached). Empty account: every account.
    void StartCheckNewMailThread(int popupFlag, const std::string& account = {});
    int StartCheckNewVesionThread();
    void StartNewsPopThread();
    int CheckNetWorkSate();
    // Empty account: every account.
    void Logout(const std::string& account = {});
    void ExitProgram();
    // The session commands of the menu (ID_* of AppMessages.h), for one
    // account or (empty) as the command stands for all; true when `id` is
    // one of them.
    bool OnCommand(int id, const std::string& account = {});
    // Opens the web mailbox of `account` (empty: the first) signed in.
    void OpenMailbox(const std::string& account, int inboxOnly);
    // Opens the mailbox of the account a mail belongs to, at that mail.
    void OpenMail(const MailSummary& mail);
    // The user opened an account's mailbox some other way (empty: all).
    void OnMailboxOpened(const std::string& account = {});
    void InstallUpgrade();
    // Shows a corner reminder through the presenters.
    void Remind(const std::string& title, const std::string& text);
    void SetTrayIcon(bool coloured);

    // ---- state, read by presenters and tests
    const SessionStatus& Status() const { return m_status; }
    // Any account signed in.
    int IsLoggedIn() const { return m_status.signedIn ? 1 : 0; }
    int IsLoginRunning() const { return m_bLoginRunning; }
    // A sign-in of any account runs.
    bool IsSignInRunning() const;
    int LastLoginResult() const { return m_nLastLoginResult; }
    // The first account's kind, user and record.
    int MailboxKind() const;
    const std::string& User() const;
    const LoginRecord& Current() const;
    // The accounts signed in or signing in, in the order they were added.
    std::vector<std::string> SessionAccounts() const;
    // The account's session; null when it is not signed in or signing in.
    AccountSession* Account(const std::string& account) const;
    int IsCheckRunning() const;
    int IsNetDown() const { return m_bNetDown; }
    int IsMailPending() const;
    int IsNewsPending() const { return m_bNewsPending; }
    int StartupAutoLogin() const { return m_bStartupAutoLogin; }
    int AutoLoginFlag() const { return m_bAutoLogin; }
    bool IsEnded() const { return m_bEnded; }
    bool TrayIsColoured() const { return m_status.coloured; }
    // The mails of the last announcement: the ten newest of every account.
    const std::vector<MailSummary>& PopupMails() const { return m_popupMails; }
    bool NewsThreadRunning() const { return m_newsWorker.Running(); }
    // The article record the news thread fills (under its lock).
    NewsItem& News() { return m_news; }
    const Settings& AppSettings() const { return m_settings; }

signals:
    // ExitProgram has run: the program ends.
    void ended();

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnTimer(int id) override;

private:
    struct VersionContext;
    struct UrlQueue;

    void initSqlite();
    void OnStartupPassword(const std::string& user, const std::string& pwd);
    void AskNextPassword();
    AccountSession* NewAccount(const std::string& user);
    void OnAccountSignInDone(AccountSession* account, int result);
    void ShowLoginError(const std::string& account, int result, const std::string& text);
    void OnAccountCheckStarted(AccountSession* account);
    void OnAccountCheckWaits(AccountSession* account, int64_t ms, bool userAsked);
    void OnAccountCheckDone(AccountSession* account, const CheckReport& report);
    void StartAccountCheck(AccountSession& account, int popupFlag);
    void MergeMails();
    void OpenAccountMailbox(AccountSession& account, int inboxOnly, const MailSummary* shown);
    // Some account is signed in and its server answered, and the network is up.
    bool AnyReachable() const;
    void OnConnectTimer();
    void OnNetworkChanged(bool up);
    void UpdateConnectTimer();
    void OnNewsReady();
    void OnNewVersion(WParam serial);
    void OnSmsCommand(const std::string& account);
    void OnNewsCommand();
    void OnAutoLoginToggle();
    void StopNewsThread();
    void EndAccount(AccountSession* account);
    void ReapWorkers();
    // Saves an account; tells the user when the disk refuses.
    void StoreAccount(const AccountSession& account, int autoLogin);
    // The first signed-in account, or null.
    AccountSession* First() const;
    void PublishStatus();
    template <typename F>
    void Tell(F&& f);

    Settings m_settings;
    std::vector<SessionPresenter*> m_presenters;
    SessionStatus m_status;

    // ---- stored accounts
    std::unique_ptr<SqliteTable> m_pLoginDb;
    std::unique_ptr<SavedPasswords> m_savedPwds;  // uses m_pLoginDb
    std::unique_ptr<SqliteTable> m_pMailDb;
    std::vector<std::string> m_accounts;

    // ---- accounts signed in or signing in, in the order they came; ended
    // ones whose workers still wait on a server are kept until they return.
    std::vector<std::unique_ptr<AccountSession>> m_sessions;
    std::vector<std::unique_ptr<AccountSession>> m_endedSessions;
    // Startup accounts waiting for the user to give their password.
    std::deque<std::string> m_passwordNeeded;
    std::string m_strAskedAccount;  // the one the login window asks for now
    std::string m_strManualAccount;  // the login window's sign-in that runs
    int m_bLoginRunning = 0;
    int m_nLastLoginResult = 0;
    int m_bSavePwd = 0;
    int m_bAutoLogin = 0;
    int m_nProtocol = 0;  // of the sign-in mainlogin starts
    int m_bStartupAutoLogin = 0;
    std::string m_strLoginDate;
    std::string m_strLoginTime;

    // News: the item shared with the thread (declared before the worker,
    // which refers to it).
    NewsItem m_news;
    NewsWorker m_newsWorker;

    std::vector<MailSummary> m_popupMails;
    int m_bBlinkPhase = 0;
    int m_bNetDown = 0;
    // Tells when the network comes or goes; timer 7 runs only while a check
    // runs (the blink) or waits for the network.
    std::unique_ptr<NetworkWatch> m_netWatch;
    int m_bNewsPending = 0;

    // Version check, once per program run while signed in.
    std::shared_ptr<VersionContext> m_upgrade;
    WorkerThread m_versionThread;
    bool m_bVersionChecked = false;

    // Web sign-on of the menu commands and the popup.
    WorkerThread m_mailboxThread;
    std::shared_ptr<UrlQueue> m_urls;

    std::string m_strVersion;
    LoginRecord m_noRecord;  // Current() without a session
    std::string m_strNoUser;
    // Serial of the program's signed-in stretch; results of an older one
    // (the version check) are dropped.
    unsigned m_nSession = 0;
    bool m_bEnded = false;
};

}  // namespace norvane
