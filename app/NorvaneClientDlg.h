#pragma once
// The main window of NorvaneClient: the login window, the owner of the tray
// icon, of every popup and of all timers, and the session controller that
// signs an account in, runs its background work and signs it out again.
//
// Threads. Everything here runs on the window thread. The POP3 sign-in of
// a login, the new-mail check, the version check, the news feed, the usage
// report and the web sign-on run on workers that own copies of their
// inputs and report back through the messages of AppMessages.h. Every
// session gets a serial number; a result that arrives for an ended session
// is dropped, and a session object a worker still uses stays alive with it.

#include "app/AppMessages.h"
#include "mail/CheckMailThread.h"
#include "mail/MailSummary.h"
#include "platform/TrayIcon.h"
#include "platform/WindowBase.h"
#include "platform/WorkerThread.h"
#include "services/MailApi.h"
#include "services/NewsClient.h"
#include "services/UsageReport.h"
#include "services/VersionCheck.h"
#include "support/Settings.h"

#include <QIcon>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace norvane {

class AdvanceDlg;
class CTransparentBitmapButton;
class CupgradeDlg;
class LatestTenMail;
class MailParser;
class NewsDlg;
class PopNewMailDlg;
class PopRemindDlg;
class SavedPasswords;
class SqliteTable;
class WriteMessageDlg;

// The account of the session: user, password, the POP3 server actually
// used, the SMTP server typed (stored, never used).
struct LoginRecord {
    std::string user;
    std::string password;
    std::string popServer;
    std::string smtpServer;
};

class CNorvaneClientDlg : public WindowBase {
    Q_OBJECT

public:
    static constexpr char kTitle[] = "Norvane";
    static constexpr int kMaxAccountsShown = 8;
    // mainlogin: the POP3 sign-in runs; the result follows with WM_SIGNINDONE.
    static constexpr int kLoginPending = -2;

    explicit CNorvaneClientDlg(const Settings& settings, QWidget* parent = nullptr);
    ~CNorvaneClientDlg() override;

    // Creates popups, panel, controls and tray icon, fills the accounts and
    // runs the auto-login. Call once.
    bool OnInitDialog();
    // Shows the login window unless the start signed in by itself.
    void ShowAtStart();

    // ---- session
    int mainlogin(const std::string& user, const std::string& pwd);
    void ShowLoginError(const std::string& title, const std::string& text);
    int ClassifyMailbox(const std::string& user, const std::string& popServer) const;
    void StartCheckNewMailThread(int popupFlag);
    int StartCheckNewVesionThread();
    void StartNewsPopThread();
    void StartCheckEffectUserThread();
    int CheckNetWorkSate();
    void Logout();
    void ExitProgram();
    // The command handler (menu items, buttons, keys, WM_COMMAND).
    void OnCommand(int id);
    void OnManualLogin();

    // ---- login window
    void ShowLoginControls(int show, int showStatus);
    void FillAccountCombo();
    void ShowLoginWindow();
    void OnAccountSelChange();
    void OnAccountEditChange(const QString& text);
    void OnSavePwdClicked();
    void OnAutoLoginClicked();
    void OnAdvanceToggle();

    // ---- tray and popups
    void SetTrayIcon(bool coloured);
    void UpdateTrayTip(const std::string& user, const std::string& version);
    void ShowReminder(const std::string& title, const std::string& text);
    void OpenMailbox(int kind, int inboxOnly);
    void ShowNewMailInfoDlg();

    // ---- state, read by tests and by the application object
    int IsLoggedIn() const { return m_bLogin; }
    int IsLoginRunning() const { return m_bLoginRunning; }
    bool IsSignInRunning() const { return m_bSignInRunning; }
    int LastLoginResult() const { return m_nLastLoginResult; }
    int MailboxKind() const { return m_nMailboxKind; }
    int IsCheckRunning() const { return m_bCheckRunning; }
    int IsNetDown() const { return m_bNetDown; }
    int IsMailPending() const { return m_bMailPending; }
    int IsNewsPending() const { return m_bNewsPending; }
    int IsAdvanceShown() const { return m_bAdvanceShown; }
    int SavePwdFlag() const { return m_bSavePwd; }
    int AutoLoginFlag() const { return m_bAutoLogin; }
    int StartupAutoLogin() const { return m_bStartupAutoLogin; }
    bool IsEnded() const { return m_bEnded; }
    bool TrayIsColoured() const { return m_bTrayColoured; }
    const QString& TrayTip() const { return m_strTrayTip; }
    const std::string& User() const { return m_strUser; }
    const LoginRecord& Current() const { return *m_current; }
    const std::vector<std::string>& Accounts() const { return m_accounts; }
    const std::vector<MailSummary>& PopupMails() const { return m_popupMails; }
    bool NewsThreadRunning() const { return m_newsWorker.Running(); }
    // The article record the news thread fills (under its lock).
    NewsItem& News() { return m_news; }
    // The last reminder shown: title and text.
    const std::string& LastReminderTitle() const { return m_strReminderTitle; }
    const std::string& LastReminderText() const { return m_strReminderText; }

    TrayIcon* Tray() const { return m_tray.get(); }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QAction* MenuAction(int command) const;
    QMenu* RegisterMenu() const { return m_registerMenu; }
    QComboBox* AccountBox() const { return m_comboAccount; }
    QLineEdit* PasswordBox() const { return m_editPassword; }
    QCheckBox* SavePwdBox() const { return m_chkSavePwd; }
    QCheckBox* AutoLoginBox() const { return m_chkAutoLogin; }
    QLabel* StatusLabel() const { return m_lblStatus; }
    QRect ControlRect(int id) const;
    AdvanceDlg* Advance() const { return m_advanceDlg.get(); }
    const SavedPasswords& Passwords() const { return *m_savedPwds; }
    PopNewMailDlg* NewMailDlg() const { return m_newMailDlg.get(); }
    NewsDlg* NewsPopup() const { return m_newsDlg.get(); }
    CupgradeDlg* UpgradeDlg() const { return m_upgradeDlg.get(); }
    PopRemindDlg* RemindDlg() const { return m_remindDlg.get(); }
    WriteMessageDlg* SmsWindow() const { return m_pSmsWnd; }

signals:
    // ExitProgram has run: the program ends.
    void ended();

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;
    void OnTimer(int id) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void OnMoving(QRect& proposed, const QPoint& cursor) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CheckResult;
    struct VersionContext;
    struct UrlQueue;

    void initSqlite();
    void CreateLoginControls();
    void CreateTrayMenu();
    void OnSignInDone(WParam serial, LParam result);
    LResult OnTrayNotify(LParam mouse);
    void OnConnectTimer();
    void OnNewMailPopup(WParam serial, const CheckResult* result);
    void OnNewsReady();
    void OnNewVersion(WParam serial);
    void OnInstallUpgrade();
    void OnSmsCommand();
    void OnSmsClosed();
    void OnAutoLoginToggle();
    void OnAdvanceMoving(const QRect& panel);
    void OpenTrayMenu();
    void LoadAccountIntoControls(const std::string& account);
    void OnStartupPassword(const std::string& user, const std::string& pwd);
    void FillPasswordFromKeyring(const std::string& account);
    void StoreAccount(int autoLogin);
    void StopNewsThread();
    void DestroySmsWindow();
    void HideAllPopups();
    void EndSession();
    void ReapWorkers();
    QIcon IconFor(bool coloured) const;
    std::string AccountText() const;

    Settings m_settings;

    // ---- session state
    int m_bLogin = 0;
    int m_bLoginRunning = 0;
    std::unique_ptr<SqliteTable> m_pLoginDb;
    std::unique_ptr<SavedPasswords> m_savedPwds;  // uses m_pLoginDb
    std::vector<std::string> m_accounts;
    int m_bPhonePrefix = 0;
    // The password box holds a remembered password the user has not typed
    // in: the first key typed there replaces it.
    bool m_bPasswordLoaded = false;
    int m_bSavePwd = 0;
    int m_bAutoLogin = 0;
    int m_bNewsHover = 0;
    int m_bNewsLeft = 0;
    int m_bMailHover = 0;
    int m_bMailLeft = 0;
    int m_bAdvanceShown = 0;
    std::string m_strLoginDate;
    std::string m_strLoginTime;
    std::string m_strUser;
    std::string m_strPwd;
    std::unique_ptr<TrayIcon> m_tray;
    bool m_bTrayColoured = false;
    int m_bStartupAutoLogin = 0;

    std::unique_ptr<PopNewMailDlg> m_newMailDlg;
    std::unique_ptr<NewsDlg> m_newsDlg;
    std::unique_ptr<CupgradeDlg> m_upgradeDlg;
    std::unique_ptr<PopRemindDlg> m_remindDlg;
    WriteMessageDlg* m_pSmsWnd = nullptr;
    std::unique_ptr<AdvanceDlg> m_advanceDlg;

    // News: the item shared with the thread (declared before the worker,
    // which refers to it).
    NewsItem m_news;
    NewsWorker m_newsWorker;

    // New-mail check.
    std::vector<MailSummary> m_mailpraservector;
    std::vector<MailSummary> m_popupMails;
    std::shared_ptr<LatestTenMail> m_pTenMail;
    MailParser* m_pParser = nullptr;
    CheckMailThread m_checkThread;
    std::shared_ptr<std::atomic<bool>> m_checkFinished;
    int m_bCheckRunning = 0;
    int m_bBlinkPhase = 0;
    int m_bNetDown = 0;
    int m_bMailPending = 0;
    int m_bNewsPending = 0;
    int m_nDeferredFlag = 1;      // popup flag of a check that waits
    unsigned m_nCheckSession = 0;  // session of the last check thread

    // Version check and usage report, one run each per login.
    std::shared_ptr<VersionContext> m_upgrade;
    WorkerThread m_versionThread;
    WorkerThread m_usageThread;

    // POP3 sign-in of a login.
    WorkerThread m_signInThread;
    bool m_bSignInRunning = false;
    bool m_bManualLogin = false;
    int m_nLastLoginResult = 0;
    std::string m_strSignInPop;

    // Web sign-on of the tray commands.
    WorkerThread m_mailboxThread;
    std::shared_ptr<UrlQueue> m_urls;

    QString m_strTrayTip;
    std::string m_strVersion;
    std::string m_strDomain;
    std::unique_ptr<LoginRecord> m_current;
    int m_nMailboxKind = 0;
    // Serial of the session; results of an older serial are dropped.
    unsigned m_nSession = 0;
    bool m_bEnded = false;
    std::string m_strReminderTitle;
    std::string m_strReminderText;

    // ---- controls
    QMenu* m_trayMenu = nullptr;
    QAction* m_actLogout = nullptr;
    QAction* m_actAutoLogin = nullptr;
    QMenu* m_registerMenu = nullptr;
    QLabel* m_lblAccount = nullptr;     // 1000
    QLabel* m_lblPassword = nullptr;    // 1001
    QComboBox* m_comboAccount = nullptr;  // 1004
    QLineEdit* m_editPassword = nullptr;  // 1005
    QCheckBox* m_chkSavePwd = nullptr;    // 1007
    QCheckBox* m_chkAutoLogin = nullptr;  // 1008
    QLabel* m_lnkRegister = nullptr;    // 1011
    QLabel* m_lblStatus = nullptr;      // 1012
    QLabel* m_lnkAdvance = nullptr;     // 1017
    CTransparentBitmapButton* m_btnLogin = nullptr;  // 1002
    CTransparentBitmapButton* m_btnDown = nullptr;   // 2001
    CTransparentBitmapButton* m_btnMin = nullptr;    // 2003
    CTransparentBitmapButton* m_btnClose = nullptr;  // 2005
};

}  // namespace norvane
