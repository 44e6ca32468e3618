#pragma once
// The session controller: signs an account in, runs its background work and
// signs it out again. It has no widgets; what the user sees of the session
// comes from the presenters (SessionPresenter.h) it reports to.
//
// What happens when new mail arrives: OnCheckDone (the one place). The
// check thread hands over the records; the controller stores them,
// counts them as announced, colours the icon and tells every presenter.
//
// Threads. Everything here runs on the GUI thread. The POP3 sign-in of a
// login, the new-mail check, the version check, the news feed, the usage
// report and the web sign-on run on workers that own copies of their inputs
// and report back through the messages of AppMessages.h. Every session gets
// a serial number; a result that arrives for an ended session is dropped,
// and a session object a worker still uses stays alive with it.

#include "app/AppMessages.h"
#include "app/SessionPresenter.h"
#include "mail/CheckMailThread.h"
#include "mail/MailSummary.h"
#include "mail/Pop3Tls.h"
#include "platform/MessageWindow.h"
#include "platform/WorkerThread.h"
#include "services/MailApi.h"
#include "services/NewsClient.h"
#include "services/UsageReport.h"
#include "services/VersionCheck.h"
#include "support/Settings.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {

class LatestTenMail;
class MailParser;
class NetworkWatch;
class SavedPasswords;
class SqliteTable;

// The account of the session: user, password, the POP3 server actually
// used, the SMTP server typed (stored, never used).
struct LoginRecord {
    std::string user;
    std::string password;
    std::string popServer;
    std::string smtpServer;
};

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
};

// A remembered account as the login window loads it.
struct StoredLogin {
    std::string password;
    std::string popServer;
    std::string smtpServer;
    int savePwd = 0;
    int autoLogin = 0;
};

class SessionController : public MessageWindow {
    Q_OBJECT

public:
    static constexpr char kTitle[] = "Norvane";
    // mainlogin: the POP3 sign-in runs; the result follows with WM_SIGNINDONE.
    static constexpr int kLoginPending = -2;
    // The user cancelled the sign-in (OnSignInFailed's result, no reason).
    static constexpr int kLoginCancelled = -3;
    static constexpr char kLoginErrorTitle[] = "登录错误提醒";
    static constexpr char kSaveFailTitle[] = "保存账户提醒";
    static constexpr char kSaveFailText[] = "  账户信息保存失败，请检查磁盘空间；之前保存的账户信息保持不变";

    explicit SessionController(const Settings& settings, QObject* parent = nullptr);
    ~SessionController() override;

    void AddPresenter(SessionPresenter* presenter);
    void RemovePresenter(SessionPresenter* presenter);

    // Signs in the remembered account marked for auto-login. A password the
    // keyring holds arrives later; without one the presenters are asked for
    // it (OnPasswordNeeded). True when there is such an account.
    bool Start();

    // ---- accounts (remembered ones, oldest first; loaded at construction)
    const std::vector<std::string>& Accounts() const { return m_accounts; }
    bool LoadAccount(const std::string& account, StoredLogin& out) const;
    // The POP3 security remembered with the account (none: automatic).
    std::optional<Pop3Security> StoredSecurity(const std::string& account, const std::string& popServer) const;
    SavedPasswords& Passwords() const { return *m_savedPwds; }

    // ---- session
    // A login the user asked for: refused while one runs or a session is
    // signed in. Returns mainlogin's result.
    int ManualLogin(const LoginRequest& request);
    int mainlogin(const std::string& user, const std::string& pwd, const std::string& popField = {},
                  const std::string& smtpField = {}, std::optional<Pop3Security> chosen = std::nullopt);
    // Ends the running sign-in at once: it sends nothing more, its result
    // is dropped and the presenters hear OnSignInFailed(kLoginCancelled).
    void CancelSignIn();
    int ClassifyMailbox(const std::string& user, const std::string& popServer) const;
    // popupFlag 0: the user asked (always announces, and says when the
    // server cannot be reached).
    void StartCheckNewMailThread(int popupFlag);
    int StartCheckNewVesionThread();
    void StartNewsPopThread();
    void StartCheckEffectUserThread();
    int CheckNetWorkSate();
    void Logout();
    void ExitProgram();
    // The session commands of the menu (ID_* of AppMessages.h); true when
    // `id` is one of them.
    bool OnCommand(int id);
    // Opens the web mailbox (`shown`: at that mail), signed in.
    void OpenMailbox(int kind, int inboxOnly, const MailSummary* shown = nullptr);
    // The user opened the mailbox some other way (the popup's subject).
    void OnMailboxOpened();
    void InstallUpgrade();
    // Shows a corner reminder through the presenters.
    void Remind(const std::string& title, const std::string& text);
    void SetTrayIcon(bool coloured);

    // ---- state, read by presenters and tests
    const SessionStatus& Status() const { return m_status; }
    int IsLoggedIn() const { return m_bLogin; }
    int IsLoginRunning() const { return m_bLoginRunning; }
    bool IsSignInRunning() const { return m_bSignInRunning; }
    int LastLoginResult() const { return m_nLastLoginResult; }
    int MailboxKind() const { return m_nMailboxKind; }
    int IsCheckRunning() const { return m_bCheckRunning; }
    int IsNetDown() const { return m_bNetDown; }
    int IsMailPending() const { return m_bMailPending; }
    int IsNewsPending() const { return m_bNewsPending; }
    int StartupAutoLogin() const { return m_bStartupAutoLogin; }
    int AutoLoginFlag() const { return m_bAutoLogin; }
    bool IsEnded() const { return m_bEnded; }
    bool TrayIsColoured() const { return m_status.coloured; }
    const std::string& User() const { return m_strUser; }
    const LoginRecord& Current() const { return *m_current; }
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
    struct CheckResult;
    struct VersionContext;
    struct UrlQueue;

    void initSqlite();
    void OnStartupPassword(const std::string& user, const std::string& pwd);
    void OnSignInDone(WParam serial, LParam result);
    void ShowLoginError(int result, const std::string& text);
    // Counts the mails of a batch that were not announced before.
    int CountUnannounced(const std::vector<MailSummary>& batch, int previousCount);
    void OnConnectTimer();
    void OnNetworkChanged(bool up);
    void UpdateConnectTimer();
    void OnCheckDone(WParam serial, const CheckResult* result);
    void OnNewsReady();
    void OnNewVersion(WParam serial);
    void OnSmsCommand();
    void OnNewsCommand();
    void OnAutoLoginToggle();
    void StopNewsThread();
    void EndSession();
    void ReapWorkers();
    // Saves the session's account; tells the user when the disk refuses.
    void StoreAccount(int autoLogin);
    void PublishStatus();
    template <typename F>
    void Tell(F&& f);

    Settings m_settings;
    std::vector<SessionPresenter*> m_presenters;
    SessionStatus m_status;

    // ---- session state
    int m_bLogin = 0;
    int m_bLoginRunning = 0;
    std::unique_ptr<SqliteTable> m_pLoginDb;
    std::unique_ptr<SavedPasswords> m_savedPwds;  // uses m_pLoginDb
    std::unique_ptr<SqliteTable> m_pMailDb;
    std::vector<std::string> m_accounts;
    int m_bSavePwd = 0;
    int m_bAutoLogin = 0;
    std::string m_strLoginDate;
    std::string m_strLoginTime;
    std::string m_strUser;
    std::string m_strPwd;
    int m_bStartupAutoLogin = 0;

    // News: the item shared with the thread (declared before the worker,
    // which refers to it).
    NewsItem m_news;
    NewsWorker m_newsWorker;

    // New-mail check.
    std::vector<MailSummary> m_popupMails;
    std::set<std::string> m_announcedIds;  // of this session
    std::shared_ptr<LatestTenMail> m_pTenMail;
    MailParser* m_pParser = nullptr;
    CheckMailThread m_checkThread;
    std::shared_ptr<std::atomic<bool>> m_checkFinished;
    int m_bCheckRunning = 0;
    int m_bBlinkPhase = 0;
    int m_bNetDown = 0;
    // Tells when the network comes or goes; timer 7 runs only while a check
    // runs (the blink) or waits for an earlier one to end.
    std::unique_ptr<NetworkWatch> m_netWatch;
    int m_bMailPending = 0;
    int m_bNewsPending = 0;
    int m_nDeferredFlag = 1;       // popup flag of a check that waits
    bool m_bUserCheck = false;     // the running check is one the user asked for
    bool m_bLoginDelayWait = false;  // a check waits for the server's LOGIN-DELAY
    unsigned m_nCheckSession = 0;  // session of the last check thread

    // Version check and usage report, one run each per login.
    std::shared_ptr<VersionContext> m_upgrade;
    WorkerThread m_versionThread;
    WorkerThread m_usageThread;

    // POP3 sign-in of a login; cancelled ones that still wait on their
    // server are let go of here and joined once they have ended.
    std::unique_ptr<WorkerThread> m_signInThread;
    std::vector<std::unique_ptr<WorkerThread>> m_cancelledSignIns;
    bool m_bSignInRunning = false;
    bool m_bManualLogin = false;
    int m_nLastLoginResult = 0;

    // Web sign-on of the menu commands.
    WorkerThread m_mailboxThread;
    std::shared_ptr<UrlQueue> m_urls;

    std::string m_strVersion;
    std::string m_strDomain;
    std::unique_ptr<LoginRecord> m_current;
    int m_nMailboxKind = 0;
    // Serial of the session; results of an older serial are dropped.
    unsigned m_nSession = 0;
    bool m_bEnded = false;
};

}  // namespace norvane
