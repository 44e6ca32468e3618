#include "app/NorvaneClientDlg.h"

#include "app/AdvanceDlg.h"
#include "app/LoginLayout.h"
#include "app/SavedPasswords.h"
#include "app/SessionRules.h"
#include "app/PopSecurityChoice.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "platform/Fonts.h"
#include "platform/MessageBox.h"
#include "platform/Network.h"
#include "platform/Screen.h"
#include "platform/Shell.h"
#include "platform/Skin.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "ui/CupgradeDlg.h"
#include "ui/NewsDlg.h"
#include "ui/PngUtil.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/WriteMessageDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace norvane {

namespace {

constexpr char kLoginBackground[] = "res\\login_bg.png";
constexpr char kLogoImage[] = "res\\logo.png";
constexpr char kInputImage[] = "res\\login_input.png";
constexpr char kPasswordPrompt[] = "请输入密码";
constexpr char kAccountPrompt[] = "Orvik邮箱/Kelvo邮箱账号";
constexpr char kLoginErrorTitle[] = "登录错误提醒";
constexpr char kBrowserFailTitle[] = "打开网页提醒";
constexpr char kBrowserFailText[] = "无法打开浏览器";
constexpr int kMaxAccountChars = 99;
const QColor kLinkColour(8, 110, 194);

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString U(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A label that lets a press through to the window, so that it drags the
// window or reaches the link test of the window.
QLabel* MakeLabel(QWidget* parent, const char* text, const QRect& rect, const char* name)
{
    auto* label = new QLabel(U(text), parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    label->setFont(SongFont(12));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// The records of one check, handed to the window inside the synchronous
// WM_CHECKDONE.
struct CNorvaneClientDlg::CheckResult {
    std::vector<MailSummary> records;
};

// What the version thread shares with the window: its inputs, and the
// answer it fills before it posts WM_NEWVERSION.
struct CNorvaneClientDlg::VersionContext {
    explicit VersionContext(const Settings& settings) : params{ServiceEndpoints(settings), {}, {}, {}, {}} {}
    VersionCheckParams params;
    VersionInfo info;
};

// Pages a sign-on worker wants opened; the window opens them on its thread.
struct CNorvaneClientDlg::UrlQueue {
    std::mutex mutex;
    std::deque<std::string> urls;
};

// ------------------------------------------------------------ construction

CNorvaneClientDlg::CNorvaneClientDlg(const Settings& settings, QWidget* parent)
    : WindowBase(parent, kSkinnedWindowFlags), m_settings(settings), m_urls(std::make_shared<UrlQueue>())
{
    setObjectName("loginWindow");
    setWindowIcon(LoadSkinIcon(kAppIconPath));
    // The log holds the current run only; it is the first thing written.
    Logger::Instance().Open(GetDataDir() + "log.txt");
    WriteLogPair("settings", m_settings.loaded ? m_settings.sourcePath.c_str() : "none found, defaults only");
    initSqlite();
    m_strTrayTip = U(kSignedOutTip);
    m_strVersion = m_settings.version;
    m_strDomain.clear();
    m_current = std::make_unique<LoginRecord>();
    m_pParser = MailParser::GetInstance();
    // A page that could not be opened is told, wherever the click came from.
    SetBrowserFailureHandler([this] {
        if (m_remindDlg)
            ShowReminder(kBrowserFailTitle, kBrowserFailText);
    });
}

CNorvaneClientDlg::~CNorvaneClientDlg()
{
    SetBrowserFailureHandler({});
    // No handler runs from here on: workers blocked in a send to this window
    // return at once, so each of them can be waited for.
    Shutdown();
    m_newsWorker.RequestStop();
    WaitDelivering([this] { return !m_newsWorker.Running() || m_newsWorker.Finished(); }, -1);
    m_newsWorker.Join();
    if (m_checkThread.Joinable())
        m_checkThread.Join();
    m_signInThread.Join();
    m_versionThread.Join();
    m_usageThread.Join();
    m_mailboxThread.Join();
    if (m_pSmsWnd) {
        delete m_pSmsWnd;
        m_pSmsWnd = nullptr;
    }
    if (m_tray)
        m_tray->Delete();
}

void CNorvaneClientDlg::initSqlite()
{
    WriteLog("--start initSqlite-----");
    m_pLoginDb = std::make_unique<SqliteTable>(GetDataDir() + kDatabaseFileName, kLoginMailTable);
    if (m_pLoginDb->Open(kCreateLoginMailTable, m_settings.databaseKey) == -1)
        WriteLog("mail_logindb Init error");
    else
        WriteLog("---mail_logindb Init Ok----end initSqlite--------");
    m_savedPwds = std::make_unique<SavedPasswords>(*m_pLoginDb);
}

bool CNorvaneClientDlg::OnInitDialog()
{
    // 1. Icons, title, tray menu with "自动登录" unchecked.
    setWindowIcon(LoadSkinIcon(kAppIconPath));
    setWindowTitle(U(kTitle));
    CreateTrayMenu();
    m_actAutoLogin->setChecked(false);

    // 2. The popups and the advanced panel, hidden.
    m_newMailDlg = std::make_unique<PopNewMailDlg>(m_settings, nullptr, this);
    m_newMailDlg->Create();
    m_newsDlg = std::make_unique<NewsDlg>(nullptr, this);
    m_newsDlg->Create();
    m_upgradeDlg = std::make_unique<CupgradeDlg>(nullptr, this);
    m_upgradeDlg->Create();
    m_remindDlg = std::make_unique<PopRemindDlg>(nullptr, this);
    m_remindDlg->Create();
    m_advanceDlg = std::make_unique<AdvanceDlg>(this);

    // 3. The login controls.
    CreateLoginControls();

    // 4. Remembered accounts.
    if (m_pLoginDb->loadDbAllUserInVector(m_accounts) == -1)
        WriteLog("loadDbAllUserInVector no data Or error");
    FillAccountCombo();

    // 5. Auto-login of the one account marked for it. A password the keyring
    // holds arrives later; the window stays hidden while it is awaited.
    std::string autoUser, autoPwd;
    if (m_pLoginDb->LoadAutoLoginAccount(autoUser, autoPwd) == 0) {
        WriteLog("------AutoLogin");
        m_strUser = autoUser;
        m_bAutoLogin = 1;
        m_bSavePwd = 1;
        m_bStartupAutoLogin = 1;
        m_savedPwds->Recall(autoUser, [this, autoUser](const std::string& pwd) { OnStartupPassword(autoUser, pwd); });
    }

    // 6. While the sign-in runs the window keeps its logging-in state.
    if (!m_bSignInRunning)
        ShowLoginControls(1, 0);
    update();

    // 7. The grey tray icon.
    m_tray = std::make_unique<TrayIcon>(Handle(), WM_TRAYNOTIFY, kTrayIconId);
    m_bTrayColoured = false;
    m_tray->Add(IconFor(false), m_strTrayTip);
    return true;
}

void CNorvaneClientDlg::OnStartupPassword(const std::string& user, const std::string& pwd)
{
    // A login, a log-out or an exit that came first wins over a late answer.
    if (!m_bStartupAutoLogin || m_bLogin || m_bSignInRunning || m_bEnded || m_strUser != user)
        return;
    if (!pwd.empty()) {
        m_strPwd = pwd;
        mainlogin(m_strUser, m_strPwd);
        return;
    }
    // No saved password to be had (the keyring lost the entry, or there is
    // no keyring now): ask for it, with the account and its choices kept.
    WriteLog("AutoLogin: no saved password, asking for it");
    m_bStartupAutoLogin = 0;
    {
        QSignalBlocker block(m_comboAccount);
        m_comboAccount->setEditText(U(user));
    }
    m_editPassword->clear();
    m_chkSavePwd->setChecked(true);
    m_chkAutoLogin->setChecked(true);
    // An answer during OnInitDialog leaves the showing to ShowAtStart.
    if (m_tray)
        ShowAtStart();
}

void CNorvaneClientDlg::StoreAccount(int autoLogin)
{
    m_savedPwds->Store(m_current->user, m_current->password, m_current->popServer, m_current->smtpServer,
                       m_strLoginDate, m_strLoginTime, m_bSavePwd, autoLogin);
}

void CNorvaneClientDlg::ShowAtStart()
{
    // A start that signs in by itself shows only the tray icon.
    if (m_bStartupAutoLogin)
        return;
    const QRect screen = ScreenRect();
    move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    show();
    raise();
    activateWindow();
}

void CNorvaneClientDlg::CreateTrayMenu()
{
    m_trayMenu = new QMenu(U("托盘"), this);
    m_trayMenu->setObjectName("trayMenu");
    auto add = [this](QMenu* menu, int command, const char* text) {
        QAction* a = menu->addAction(U(text));
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return a;
    };
    add(m_trayMenu, ID_OPENMAILBOX, "进入邮箱");
    add(m_trayMenu, ID_CHECKMAIL, "检查新邮件");
    add(m_trayMenu, ID_NEWS, "热点");
    // The free-SMS window has no other way in.
    add(m_trayMenu, ID_SMS, "免费发短信");
    QMenu* settings = m_trayMenu->addMenu(U("设置"));
    settings->setObjectName("settingsMenu");
    m_actAutoLogin = add(settings, ID_AUTOLOGIN, "自动登录");
    m_actAutoLogin->setCheckable(true);
    m_trayMenu->addSeparator();
    m_actLogout = add(m_trayMenu, ID_LOGOUT, "注销");
    add(m_trayMenu, ID_EXIT, "退出");

    m_registerMenu = new QMenu(U("SetLink"), this);
    m_registerMenu->setObjectName("registerMenu");
    add(m_registerMenu, ID_REG_ORVIK, "Orvik邮箱");
    add(m_registerMenu, ID_REG_KELVO, "Kelvo邮箱");
}

QAction* CNorvaneClientDlg::MenuAction(int command) const
{
    for (QMenu* menu : {m_trayMenu, m_registerMenu}) {
        if (!menu)
            continue;
        for (QAction* a : menu->actions()) {
            if (a->data().toInt() == command && !a->isSeparator())
                return a;
            if (QMenu* sub = a->menu())
                for (QAction* s : sub->actions())
                    if (s->data().toInt() == command)
                        return s;
        }
    }
    return nullptr;
}

void CNorvaneClientDlg::CreateLoginControls()
{
    QImage bg;
    if (LoadPng(bg, kLoginBackground))
        resize(bg.size());
    else
        resize(360, 260);

    m_lblAccount = MakeLabel(this, "账号：", layout::kAccountLabel, "accountLabel");
    m_lblPassword = MakeLabel(this, "密码：", layout::kPasswordLabel, "passwordLabel");

    // The boxes sit on the painted input frames: no frame or background of
    // their own.
    const QString boxStyle =
        "QComboBox, QLineEdit { background: transparent; border: none; padding-left: 2px; }"
        "QComboBox::drop-down { border: none; width: 0px; }"
        "QComboBox::down-arrow { image: none; }";
    m_comboAccount = new QComboBox(this);
    m_comboAccount->setObjectName("accountBox");
    m_comboAccount->setEditable(true);
    m_comboAccount->setInsertPolicy(QComboBox::NoInsert);
    m_comboAccount->setFont(SongFont(12));
    m_comboAccount->setStyleSheet(boxStyle);
    m_comboAccount->setPlaceholderText(U(kAccountPrompt));
    m_comboAccount->lineEdit()->setPlaceholderText(U(kAccountPrompt));
    m_comboAccount->setGeometry(layout::kAccountBox);

    m_editPassword = new QLineEdit(this);
    m_editPassword->setObjectName("passwordBox");
    m_editPassword->setEchoMode(QLineEdit::Password);
    m_editPassword->setFont(SongFont(12));
    m_editPassword->setStyleSheet(boxStyle);
    m_editPassword->setPlaceholderText(U(kPasswordPrompt));
    m_editPassword->setGeometry(layout::kPasswordBox);

    m_chkSavePwd = new QCheckBox(U("保存密码"), this);
    m_chkSavePwd->setObjectName("savePwdBox");
    m_chkSavePwd->setFont(SongFont(12));
    m_chkSavePwd->setGeometry(layout::kSavePwdBox);
    m_chkAutoLogin = new QCheckBox(U("自动登录"), this);
    m_chkAutoLogin->setObjectName("autoLoginBox");
    m_chkAutoLogin->setFont(SongFont(12));
    m_chkAutoLogin->setGeometry(layout::kAutoLoginBox);

    m_lnkRegister = MakeLabel(this, "新用户注册", layout::kRegisterLink, "registerLink");
    m_lblStatus = MakeLabel(this, "正在登录...", layout::kStatusLabel, "statusLabel");
    m_lblStatus->setAlignment(Qt::AlignCenter);
    m_lblStatus->hide();
    m_lnkAdvance = MakeLabel(this, "高级", layout::kAdvanceLink, "advanceLink");
    for (QLabel* link : {m_lnkRegister, m_lnkAdvance}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, kLinkColour);
        link->setPalette(palette);
    }

    auto button = [this](int id, const QPoint& at, const char* normal, const char* pressed, const char* name) {
        auto* b = new CTransparentBitmapButton(this, id, QRect(at, QSize(1, 1)));
        b->setObjectName(name);
        b->SetImages(U(normal), U(pressed));
        connect(b, &CTransparentBitmapButton::clicked, this, [this](int command) { OnCommand(command); });
        return b;
    };
    m_btnLogin = button(IDC_LOGIN, layout::kLoginButton, "res//login_btn_normal.png", "res//login_btn_pressed.png",
                        "loginButton");
    m_btnDown = button(IDC_DOWNLIST, layout::kListArrow, "res//downlist_normal.png", "res//downlist_pressed.png",
                       "downListButton");
    m_btnMin = button(IDC_MINIMIZE, QPoint(width() - 50, 0), "res\\min_nor.png", "res\\min_pressed.png",
                      "minimizeButton");
    m_btnClose = button(IDC_CLOSE, QPoint(width() - 25, 0), "res\\close_nor.png", "res\\close_pressed.png",
                        "closeButton");

    SetRoundRectRegion(0, 0, width(), height(), 5, 5);

    connect(m_comboAccount, &QComboBox::activated, this, [this](int) { OnAccountSelChange(); });
    // Only the user's own edits count, as the edit notification of the box.
    connect(m_comboAccount->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { OnAccountEditChange(text); });
    m_editPassword->installEventFilter(this);
    connect(m_editPassword, &QLineEdit::textEdited, this, [this] { m_bPasswordLoaded = false; });
    connect(m_chkSavePwd, &QCheckBox::clicked, this, [this] { OnSavePwdClicked(); });
    connect(m_chkAutoLogin, &QCheckBox::clicked, this, [this] { OnAutoLoginClicked(); });
    setTabOrder(m_comboAccount, m_editPassword);
    setTabOrder(m_editPassword, m_chkSavePwd);
    setTabOrder(m_chkSavePwd, m_chkAutoLogin);
}

QRect CNorvaneClientDlg::ControlRect(int id) const
{
    switch (id) {
    case 1000: return m_lblAccount->geometry();
    case 1001: return m_lblPassword->geometry();
    case IDC_ACCOUNT: return m_comboAccount->geometry();
    case IDC_PASSWORD: return m_editPassword->geometry();
    case IDC_SAVEPWD: return m_chkSavePwd->geometry();
    case IDC_AUTOLOGIN: return m_chkAutoLogin->geometry();
    case IDC_REGISTER: return m_lnkRegister->geometry();
    case IDC_STATUS: return m_lblStatus->geometry();
    case IDC_ADVANCE: return m_lnkAdvance->geometry();
    case IDC_LOGIN: return m_btnLogin->geometry();
    case IDC_DOWNLIST: return m_btnDown->geometry();
    case IDC_MINIMIZE: return m_btnMin->geometry();
    case IDC_CLOSE: return m_btnClose->geometry();
    default: return {};
    }
}

QIcon CNorvaneClientDlg::IconFor(bool coloured) const
{
    return LoadSkinIcon(coloured ? kTrayIconColourPath : kTrayIconGreyPath);
}

std::string CNorvaneClientDlg::AccountText() const
{
    return m_comboAccount->currentText().toStdString();
}

// ------------------------------------------------------------------ login

void CNorvaneClientDlg::OnManualLogin()
{
    // One login at a time, and none over a session that is signed in.
    if (m_bSignInRunning || m_bLogin)
        return;
    const QString account = m_comboAccount->currentText();
    const QString password = m_editPassword->text();
    if (account.isEmpty()) {
        ShowReminder(kLoginErrorTitle, "  请输入账号");
        return;
    }
    if (password.isEmpty() || password == U(kPasswordPrompt)) {
        ShowReminder(kLoginErrorTitle, "  请输入密码");
        return;
    }
    m_strUser = account.toStdString();
    m_strPwd = password.toStdString();
    // What is stored with the account follows the boxes the user sees.
    m_bSavePwd = m_chkSavePwd->isChecked() ? 1 : 0;
    m_bAutoLogin = m_chkAutoLogin->isChecked() ? 1 : 0;
    m_bManualLogin = true;
    if (mainlogin(m_strUser, m_strPwd) != kLoginPending) {
        m_bManualLogin = false;
        m_bLoginRunning = 0;
    }
}

int CNorvaneClientDlg::mainlogin(const std::string& user, const std::string& pwd)
{
    if (m_bSignInRunning)
        return kLoginPending;
    m_bLoginRunning = 1;
    WriteLog("-----start---mianLogin()----");
    if (user.empty() || pwd.empty()) {
        WriteLog("No Valid Useraccout and pwd");
        return 3;
    }
    WriteLog("Start LatestTenMail::GetInstance()->Init");

    std::string domain;
    if (!MatchAccount(user, nullptr, &domain)) {
        m_strDomain.clear();
        ShowLoginError(kLoginErrorTitle, "  您的账号输入有误请重新输入");
        return 3;
    }
    m_strDomain = domain;

    const std::string popField = m_advanceDlg->PopServer();
    const std::string smtpField = m_advanceDlg->SmtpServer();
    const std::optional<Pop3Security> security =
        EffectivePopSecurity(m_advanceDlg->Security(), PopServerRules::FromSettings(m_settings), user, popField);
    m_current->user = user;
    m_current->password = pwd;
    m_current->smtpServer = smtpField;

    ShowLoginControls(0, 1);
    if (m_advanceDlg->isVisible()) {
        m_advanceDlg->hide();
        m_bAdvanceShown = 0;
    }

    // The sign-in runs on a worker so that the window keeps painting its
    // logging-in state; its result continues the login in OnSignInDone.
    const unsigned serial = ++m_nSession;
    // Each login has a session object of its own, shared with the workers
    // that use it and gone once the last of them lets it go.
    auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(m_settings));
    m_pTenMail = session;
    m_bSignInRunning = true;
    m_signInThread.Join();  // an earlier sign-in has posted its result already
    const WindowHandle window = Handle();
    const int rc = m_signInThread.Start([session, user, popField, pwd, security, window, serial] {
        const int r = session->Init(user, popField, pwd, security);
        window.PostMessage(WM_SIGNINDONE, serial, r);
    });
    if (rc != 0) {
        // No thread: sign in here, as the window thread would.
        OnSignInDone(serial, session->Init(user, popField, pwd, security));
        return m_nLastLoginResult;
    }
    return kLoginPending;
}

void CNorvaneClientDlg::OnSignInDone(WParam serial, LParam result)
{
    if (serial != m_nSession || !m_bSignInRunning)
        return;
    m_bSignInRunning = false;
    WriteLog("End LatestTenMail::GetInstance()->Init");
    const int r = static_cast<int>(result);
    m_nLastLoginResult = r;

    switch (r) {
    case 0: {
        WriteLog("Login mainlogin success ");
        m_remindDlg->hide();
        SetTimer(kTimerConnect, kConnectMs);
        WriteLog("start m_timer_Connect");
        m_bLogin = 1;
        LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
        m_current->popServer = m_pTenMail ? m_pTenMail->m_strServer : std::string();
        StoreAccount(m_bAutoLogin);
        if (m_pTenMail)
            RememberPopSecurity(*m_pLoginDb, m_current->user, m_pTenMail->m_security);
        m_actAutoLogin->setChecked(m_bAutoLogin != 0);
        FillAccountCombo();
        m_nMailboxKind = ClassifyMailbox(m_current->user, m_current->popServer);
        m_newMailDlg->m_strAccount = m_current->user;
        m_newMailDlg->m_strPassword = m_current->password;
        m_newMailDlg->m_nMailboxKind = m_nMailboxKind;
        m_newMailDlg->hide();
        m_newMailDlg->update();
        m_newMailDlg->m_nCurrent = 1;
        StartCheckNewMailThread(1);
        WriteLog("StartCheckNewMailThread");
        StartCheckNewVesionThread();
        WriteLog("StartCheckNewVesionThread");
        StartNewsPopThread();
        StartCheckEffectUserThread();
        WriteLog("StartCheckEffectUserThread");
        UpdateTrayTip(m_strUser, m_strVersion);
        break;
    }
    case 1:
        ShowLoginError(kLoginErrorTitle, "  网络错误");
        break;
    case 2:
        // A protected connection that failed says what failed.
        ShowLoginError(kLoginErrorTitle,
                       m_pTenMail && m_pTenMail->LastTlsError() != Pop3TlsError::kNone
                           ? TlsFailureReminder(m_pTenMail->LastTlsError())
                           : std::string("  服务器连接失败，请确认您的pop收件服务器地址是否正确？"));
        PostMessage(WM_COMMAND, IDC_ADVANCE);
        break;
    case 3:
        ShowLoginError(kLoginErrorTitle, "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？");
        PostMessage(WM_COMMAND, IDC_ADVANCE);
        break;
    default:
        WriteLog("---end mainlogin()-------");
        break;
    }
    if (m_bManualLogin) {
        m_bManualLogin = false;
        m_bLoginRunning = 0;
        update();
    }
}

void CNorvaneClientDlg::ShowLoginError(const std::string& title, const std::string& text)
{
    m_bLoginRunning = 0;
    WriteLog("mainlogin error");
    m_bLogin = 0;
    ShowReminder(title, text);
    m_pTenMail.reset();
    SendMessage(WM_SETTRAYICON, 0);
    ShowLoginControls(1, 0);
    update();
}

int CNorvaneClientDlg::ClassifyMailbox(const std::string& user, const std::string& popServer) const
{
    return norvane::ClassifyMailbox(user, popServer, m_settings.kelvoDomain, m_settings.orvikDomain,
                                    m_settings.orvikEnterprisePopHost);
}

int CNorvaneClientDlg::CheckNetWorkSate()
{
    if (IsNetworkConnected())
        return 1;
    WriteLog("--CheckNetWorkSate----Disconnect--");
    return 0;
}

// ----------------------------------------------------------- session work

void CNorvaneClientDlg::ReapWorkers()
{
    // Join only workers that have ended; a running one is left alone.
    for (WorkerThread* w : {&m_versionThread, &m_usageThread, &m_mailboxThread})
        if (w->IsStarted() && !w->IsRunning())
            w->Join();
}

void CNorvaneClientDlg::StartCheckNewMailThread(int popupFlag)
{
    // A check the user asked for stays one that always fetches while it
    // waits.
    if (popupFlag == 0)
        m_nDeferredFlag = 0;
    if (!CheckNetWorkSate()) {
        m_bNetDown = 1;
        m_bMailPending = 1;
        return;
    }
    m_bMailPending = 0;
    m_bNetDown = 0;
    if (m_bCheckRunning)
        return;
    if (!m_pTenMail)
        return;
    if (m_checkThread.Joinable()) {
        const bool finished = m_checkFinished && m_checkFinished->load();
        // This session's last check has been handled: its thread is only
        // returning from the send.
        const bool returning = m_nCheckSession == m_nSession;
        if (!finished && !returning) {
            // A check of an ended session still runs and uses the parser;
            // timer 7 starts this one when it is over.
            m_bMailPending = 1;
            return;
        }
        m_checkThread.Join();
    }
    popupFlag = std::min(popupFlag, m_nDeferredFlag);
    m_nDeferredFlag = 1;

    SetTimer(kTimerPollMail, kPollMailMs);
    SetTimer(kTimerCheckMail, kCheckMailMs);

    m_bCheckRunning = 1;
    m_pTenMail->m_rawMails.clear();
    m_pParser->m_list.clear();
    CheckMailBlock block;
    block.tenMail = m_pTenMail;
    block.parser = m_pParser;
    block.popupFlag = popupFlag;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_checkFinished = finished;
    const WindowHandle window = Handle();
    const unsigned serial = m_nSession;
    m_nCheckSession = serial;
    const int rc = m_checkThread.Start(block, [window, serial, finished](std::vector<MailSummary> records) {
        CheckResult result{std::move(records)};
        window.SendMessage(WM_CHECKDONE, serial, reinterpret_cast<LParam>(&result));
        finished->store(true);
    });
    if (rc != 0) {
        WriteLog("the new-mail check thread could not start");
        m_bCheckRunning = 0;
    }
}

int CNorvaneClientDlg::StartCheckNewVesionThread()
{
    auto context = std::make_shared<VersionContext>(m_settings);
    context->params.account = m_strUser;
    context->params.version = m_strVersion;
    context->params.channel = m_settings.channel;
    context->params.setupPath = UpgradeSetupPath();
    RemoveUpgradeFiles(context->params.setupPath);
    ReapWorkers();
    const WindowHandle window = Handle();
    const unsigned serial = m_nSession;
    // The package is downloaded on the worker, before the window hears of it.
    const int rc = m_versionThread.Start([context, window, serial] {
        VersionCheckThread(context->params, context->info,
                           [window, serial](const VersionInfo&) { window.PostMessage(WM_NEWVERSION, serial); });
    });
    if (rc != 0)
        return -1;
    m_upgrade = context;
    return 0;
}

void CNorvaneClientDlg::StartNewsPopThread()
{
    if (!CheckNetWorkSate()) {
        m_bNetDown = 1;
        m_bNewsPending = 1;
        return;
    }
    m_bNewsPending = 0;
    m_bNetDown = 0;
    if (m_newsWorker.Running() && !m_newsWorker.Finished()) {
        // A thread that was asked to end is restarted once it has; one that
        // runs on is left to its cycle.
        if (m_news.stop.load())
            m_bNewsPending = 1;
        return;
    }
    NewsThreadConfig config = NewsThreadConfig::FromSettings(m_settings);
    const WindowHandle window = Handle();
    config.onNewsReady = [window] { window.SendMessage(WM_NEWSREADY); };
    if (!m_newsWorker.Start(m_news, std::move(config)))
        m_bNewsPending = 1;
}

void CNorvaneClientDlg::StartCheckEffectUserThread()
{
    UsageReportParams params{ServiceEndpoints(m_settings), m_strUser, m_settings.channel};
    ReapWorkers();
    if (m_usageThread.Start([params] { UsageReportThread(&params); }) != 0)
        WriteLog("the usage report thread could not start");
}

void CNorvaneClientDlg::StopNewsThread()
{
    if (!m_newsWorker.Running())
        return;
    m_newsDlg->hide();
    m_newsWorker.RequestStop();
    // The thread may be inside its synchronous send to this window: keep
    // handling sent messages while waiting.
    WaitDelivering([this] { return m_newsWorker.Finished(); }, -1);
    m_newsWorker.Join();
}

void CNorvaneClientDlg::DestroySmsWindow()
{
    if (!m_pSmsWnd)
        return;
    WriteMessageDlg* window = m_pSmsWnd;
    m_pSmsWnd = nullptr;
    window->hide();
    // It may be inside the handler that reported its closing.
    window->deleteLater();
}

void CNorvaneClientDlg::HideAllPopups()
{
    m_newMailDlg->hide();
    m_newsDlg->hide();
    m_upgradeDlg->hide();
    m_remindDlg->hide();
}

void CNorvaneClientDlg::Logout()
{
    if (!m_bLogin) {
        MessageBox(this, U("您还没有登录不能注销"), U(kTitle), kMbOk | kMbIconInformation);
        return;
    }
    // Results of the session that ends now are dropped from here on.
    ++m_nSession;

    m_bAutoLogin = 0;
    StoreAccount(0);

    m_bLoginRunning = 0;
    {
        QSignalBlocker block(m_comboAccount);
        m_comboAccount->setCurrentIndex(-1);
        m_comboAccount->clearEditText();
    }
    m_editPassword->clear();
    m_advanceDlg->ClearFields();
    m_chkSavePwd->setChecked(false);
    m_chkAutoLogin->setChecked(false);
    m_strPwd.clear();
    m_strUser.clear();

    m_pLoginDb->loadDbAllUserInVector(m_accounts);
    FillAccountCombo();

    KillTimer(kTimerRemind);
    KillTimer(kTimerCheckMail);
    KillTimer(kTimerNewsIdle);
    KillTimer(kTimerConnect);

    m_bLogin = 0;
    m_bSavePwd = 0;
    m_bAutoLogin = 0;
    m_nMailboxKind = 0;
    m_bStartupAutoLogin = 0;
    m_bCheckRunning = 0;
    m_bMailPending = 0;
    m_bNewsPending = 0;
    m_nDeferredFlag = 1;

    HideAllPopups();
    // A check that still runs keeps its own reference to the session.
    m_pTenMail.reset();

    DestroySmsWindow();
    StopNewsThread();

    SetTrayIcon(false);
    show();
    ShowLoginControls(1, 0);
    UpdateTrayTip(m_strUser, m_strVersion);
    update();
}

void CNorvaneClientDlg::ExitProgram()
{
    if (m_bEnded)
        return;
    m_bLogin = 0;
    ++m_nSession;
    if (m_tray)
        m_tray->Delete();
    m_pTenMail.reset();
    for (int id : {kTimerPollMail, kTimerCheckMail, kTimerNewsIdle, kTimerMailLeave, kTimerNewsLeave, kTimerConnect,
                   kTimerRemind})
        KillTimer(id);
    StopNewsThread();
    if (m_newMailDlg)
        HideAllPopups();
    if (m_advanceDlg)
        m_advanceDlg->hide();
    hide();
    // The window is gone for every worker from here on.
    Shutdown();
    m_bEnded = true;
    DestroySmsWindow();
    emit ended();
}

// --------------------------------------------------------------- commands

void CNorvaneClientDlg::OnCommand(int id)
{
    if (m_bEnded)
        return;
    switch (id) {
    case IDOK_ENTER:
    case IDC_LOGIN:
        OnManualLogin();
        break;
    case IDC_ADVANCE:
        OnAdvanceToggle();
        break;
    case IDC_DOWNLIST:
        // The skinned arrow covers the box's own arrow: it opens the list.
        if (m_comboAccount->count() > 0)
            m_comboAccount->showPopup();
        break;
    case IDC_MINIMIZE:
        showMinimized();
        break;
    case IDC_CLOSE:
    case ID_EXIT:
        ExitProgram();
        break;
    case ID_OPENMAILBOX:
        if (m_bLogin)
            OpenMailbox(m_nMailboxKind, 1);
        else
            MessageBox(this, U("您还没有登录不能操作"), U(kTitle), kMbOk | kMbIconInformation);
        break;
    case ID_CHECKMAIL:
        if (m_bLogin) {
            StartCheckNewMailThread(0);
            WriteLog("--ShowNewMailInfoDlg--\n---end OnNewMailPopup---------");
        }
        break;
    case ID_NEWS:
        if (!m_bLogin) {
            MessageBox(this, U("您还没有登录不能查看新闻"), U(kTitle), kMbOk | kMbIconInformation);
        } else if (!m_bNetDown) {
            WriteLog("StartNewsPopThread");
            if (m_newsWorker.Running() && !m_newsWorker.Finished()) {
                // "Now": the sleeping thread ends and a new one fetches at
                // once (timer 7 starts it, without blocking the window).
                m_newsWorker.RequestStop();
                m_bNewsPending = 1;
            } else {
                StartNewsPopThread();
            }
        }
        break;
    case ID_SMS:
        OnSmsCommand();
        break;
    case ID_LOGOUT:
        Logout();
        break;
    case ID_AUTOLOGIN:
        OnAutoLoginToggle();
        break;
    case ID_REG_ORVIK:
        OpenUrl(m_settings.orvikRegisterUrl);
        break;
    case ID_REG_KELVO:
        OpenUrl(m_settings.kelvoRegisterUrl);
        break;
    default:
        // Escape (2), 32782 and anything else: nothing.
        break;
    }
}

void CNorvaneClientDlg::OnAutoLoginToggle()
{
    if (!m_bLogin)
        return;
    LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
    if (m_bAutoLogin) {
        m_bAutoLogin = 0;
        m_actAutoLogin->setChecked(false);
    } else {
        m_bAutoLogin = 1;
        m_bSavePwd = 1;
        m_actAutoLogin->setChecked(true);
    }
    StoreAccount(m_bAutoLogin);
    update();
}

void CNorvaneClientDlg::OnSmsCommand()
{
    if (!m_bLogin || m_bNetDown)
        return;
    if (m_nMailboxKind != kKindKelvo) {
        ShowReminder("发送提醒", "免费发短信目前仅支持Ostrel号码注册的Kelvo邮箱帐号");
        return;
    }
    if (m_pSmsWnd)
        return;
    auto* window = new WriteMessageDlg(m_settings, m_current->user, this);
    window->setWindowIcon(windowIcon());
    window->Create();
    const int w = ScreenWidth(), h = ScreenHeight();
    window->Place(w / 2 - 240, h / 2 - 160, 480, 320, kPlaceTop | kPlaceShow);
    window->SetRoundRectRegion(1, 1, 480, 320, 7, 7);
    m_pSmsWnd = window;
}

void CNorvaneClientDlg::OnSmsClosed()
{
    DestroySmsWindow();
    m_remindDlg->hide();
}

// ------------------------------------------------------------ tray, popups

void CNorvaneClientDlg::SetTrayIcon(bool coloured)
{
    if (m_bTrayColoured == coloured)
        return;
    m_bTrayColoured = coloured;
    if (m_tray)
        m_tray->ModifyIcon(IconFor(coloured));
}

void CNorvaneClientDlg::UpdateTrayTip(const std::string& user, const std::string& version)
{
    m_strTrayTip = U(TrayTipText(m_bLogin != 0, user, version));
    if (m_tray)
        m_tray->ModifyTip(m_strTrayTip);
}

void CNorvaneClientDlg::ShowLoginWindow()
{
    if (m_tray)
        m_tray->Add(IconFor(m_bTrayColoured), m_strTrayTip);  // restores a lost icon
    showNormal();
    raise();
    activateWindow();
}

void CNorvaneClientDlg::ShowReminder(const std::string& title, const std::string& text)
{
    m_strReminderTitle = title;
    m_strReminderText = text;
    m_remindDlg->SetReminder(U(title), U(text));
    m_remindDlg->PlaceInSlot(ScreenHeight() / 2 - 222, false);
    m_remindDlg->ShowPopup(300, kAwBlend | kAwHorNegative);
    SetTimer(kTimerRemind, kRemindMs);
    m_remindDlg->update();
}

void CNorvaneClientDlg::OpenMailbox(int kind, int inboxOnly)
{
    if (m_bNetDown)
        return;
    std::optional<MailSummary> shown;
    if (!inboxOnly && !m_popupMails.empty()) {
        const int current = std::clamp(m_newMailDlg->m_nCurrent, 1, static_cast<int>(m_popupMails.size()));
        shown = m_popupMails[static_cast<size_t>(current - 1)];
    }
    if (kind == kKindOrvik || kind == kKindOrvikEnterprise) {
        // Built locally, no traffic: opened at once.
        WebLoginConfig config(m_settings);
        EnterOrvikMailbox(config, shown ? &*shown : nullptr, m_strUser, kind, inboxOnly != 0,
                          [](const std::string& url) { return OpenUrl(url) == 0; });
        return;
    }
    if (kind != kKindKelvo)
        return;
    // Two calls to the mail API: on a worker, so that a slow server cannot
    // freeze the window; the pages are opened back on this thread.
    ReapWorkers();
    if (m_mailboxThread.IsStarted()) {
        WriteLog("the web mailbox is being opened already");
        return;
    }
    const WindowHandle window = Handle();
    auto urls = m_urls;
    const Settings settings = m_settings;
    const std::string account = m_strUser;
    const std::string password = m_strPwd;
    m_mailboxThread.Start([settings, account, password, shown, inboxOnly, window, urls] {
        MailApiClient client(settings);
        EnterKelvoMailbox(client, shown ? &*shown : nullptr, account, password, inboxOnly != 0,
                          [window, urls](const std::string& url) {
                              if (!IsOpenableUrl(url))
                                  return false;
                              {
                                  std::lock_guard<std::mutex> lock(urls->mutex);
                                  urls->urls.push_back(url);
                              }
                              return window.PostMessage(WM_OPENURLREADY);
                          });
    });
}

void CNorvaneClientDlg::OnNewMailPopup(WParam serial, const CheckResult* result)
{
    if (serial != m_nSession || !m_bLogin || !result) {
        WriteLog("a check of an ended session was dropped");
        return;
    }
    hide();
    WriteLog("--- start OnNewMailPopup-----");
    m_bCheckRunning = 0;
    m_mailpraservector = result->records;
    if (m_mailpraservector.empty()) {
        WriteLog("----m_mailpraservector is NULL----\n----end OnNewMailPopup---------");
        return;
    }
    m_popupMails = m_mailpraservector;
    m_bMailLeft = 0;
    m_bMailHover = 0;
    m_newMailDlg->update();
    if (m_newMailDlg->m_pMailDb)
        m_newMailDlg->m_pMailDb->SaveMails(m_strUser, m_popupMails);
    m_newMailDlg->m_mails = m_popupMails;
    m_newMailDlg->m_nCurrent = 1;
    m_newMailDlg->m_nTotal = static_cast<int>(m_popupMails.size());
    m_newMailDlg->ShowPage(1, m_newMailDlg->m_nTotal, m_newMailDlg->m_mails);
    if (m_newMailDlg->isVisible())
        m_newMailDlg->SlideFromEdge();
    else
        ShowNewMailInfoDlg();
    SetTimer(kTimerCheckMail, kCheckMailMs);
    WriteLog("start m_timer_CheckMail");
    WriteLog("--ShowNewMailInfoDlg--\n---end OnNewMailPopup---------");
}

void CNorvaneClientDlg::ShowNewMailInfoDlg()
{
    WriteLog("----start ShowNewMailInfoDlg----");
    SendMessage(WM_SETTRAYICON, 1);
    m_bMailLeft = 0;
    m_bMailHover = 0;
    m_newMailDlg->PlaceInSlot(ScreenHeight() / 2 - 73, false);
    m_newMailDlg->ShowPopup(300, kAwBlend | kAwHorNegative);
    m_newMailDlg->RedrawTexts();
    SetTimer(kTimerCheckMail, kCheckMailMs);
    WriteLog("----end ShowNewMailInfoDlg----");
}

void CNorvaneClientDlg::OnNewsReady()
{
    // News that reaches a window without a session is not shown.
    if (!m_bLogin)
        return;
    SendMessage(WM_SETTRAYICON, 1);
    m_bNewsHover = 0;
    m_bNewsLeft = 0;
    // A popup out or retracted to its edge takes the new article whole too.
    NewsSnapshot news;
    const bool haveNews = ReadNewsItem(m_news, news, std::chrono::milliseconds(500));
    if (haveNews)
        m_newsDlg->SetArticle(news);
    if (m_newsDlg->isVisible()) {
        m_newsDlg->SlideFromEdge();
    } else if (haveNews) {
        hide();
        m_newsDlg->PlaceInSlot(ScreenHeight() / 2 + 73, true);
        m_newsDlg->ShowPopup(500, kAwBlend | kAwSlide);
        m_newsDlg->RedrawAll();
    }
    SetTimer(kTimerNewsIdle, kNewsIdleMs);
}

void CNorvaneClientDlg::OnNewVersion(WParam serial)
{
    if (serial != m_nSession || !m_bLogin || !m_upgrade)
        return;
    m_upgradeDlg->PlaceInSlot(ScreenHeight() / 2 - 222, false);
    m_upgradeDlg->ShowUpgrade();
    m_upgradeDlg->SetUpgradeTexts(U(kUpgradeOfferTitle), U(kUpgradeOfferText));
    SetTimer(kTimerRemind, kRemindMs);
}

void CNorvaneClientDlg::OnInstallUpgrade()
{
    const std::string setup = m_upgrade ? m_upgrade->params.setupPath : UpgradeSetupPath();
    if (InstallUpgrade(setup, m_settings.upgradePublicKey) == 0) {
        OnCommand(IDC_CLOSE);  // the installer replaces the program's files
        return;
    }
    ShowReminder(kUpgradeFailTitle, kUpgradeFailText);
}

void CNorvaneClientDlg::OpenTrayMenu()
{
    m_actLogout->setText(U(LogoutItemText(m_strUser)));
    MenuAction(ID_OPENMAILBOX)->setEnabled(m_nMailboxKind != kKindOther);
    m_trayMenu->popup(CursorPos());
}

LResult CNorvaneClientDlg::OnTrayNotify(LParam mouse)
{
    switch (mouse) {
    case kWmLButtonDown:
        if (!m_bLogin)
            ShowLoginWindow();
        break;
    case kWmLButtonDblClk:
        if (!m_bLogin)
            ShowLoginWindow();
        else if (m_nMailboxKind != kKindOther)
            OpenMailbox(m_nMailboxKind, 1);
        break;
    case kWmRButtonUp:
        if (m_bLogin)
            OpenTrayMenu();
        break;
    case SECOND_INSTANCE_NOTICE:
        if (m_bLogin)
            ShowReminder("快捷方式点击提醒", "噢，您已经登录了，要切换账号请注销后重新登录");
        else
            ShowLoginWindow();  // what the second start's foreground request does
        break;
    default:
        break;
    }
    return 0;
}

void CNorvaneClientDlg::OnConnectTimer()
{
    if (m_bCheckRunning) {
        m_bBlinkPhase = m_bBlinkPhase ? 0 : 1;
        SetTrayIcon(m_bBlinkPhase == 0);
    } else {
        SetTrayIcon(true);
    }
    if (!CheckNetWorkSate()) {
        if (m_bMailPending || m_bNewsPending) {
            m_bBlinkPhase = m_bBlinkPhase ? 0 : 1;
            SendMessage(WM_SETTRAYICON, static_cast<WParam>(m_bBlinkPhase));
        }
        SetTrayIcon(false);
        m_bNetDown = 1;
    } else {
        if (m_bMailPending)
            StartCheckNewMailThread(1);
        else if (m_bNewsPending)
            StartNewsPopThread();
        m_bNetDown = 0;
    }
}

void CNorvaneClientDlg::OnTimer(int id)
{
    switch (id) {
    case kTimerPollMail:
        if (m_bLogin && !m_bCheckRunning)
            StartCheckNewMailThread(1);
        break;
    case kTimerNewsIdle:
        if (!m_bNewsHover && !m_bNewsLeft && m_newsDlg->isVisible() && m_newsDlg->m_bAutoHideArmed) {
            m_newsDlg->m_bAutoHideArmed = 0;
            m_newsDlg->SlideToEdge();
        }
        break;
    case kTimerCheckMail:
        if (!m_bMailLeft && !m_bMailHover && m_newMailDlg->isVisible() && m_newMailDlg->m_bFreshPage) {
            m_newMailDlg->m_bFreshPage = 0;
            m_newMailDlg->SlideToEdge();
        }
        break;
    case kTimerMailLeave:
        if (m_bMailLeft) {
            m_newMailDlg->SlideToEdge();
            m_bMailLeft = 0;
        }
        break;
    case kTimerNewsLeave:
        if (m_bNewsLeft) {
            m_newsDlg->SlideToEdge();
            m_bNewsLeft = 0;
        }
        break;
    case kTimerConnect:
        OnConnectTimer();
        break;
    case kTimerRemind:
        if (m_upgradeDlg->isVisible() && m_upgradeDlg->m_bAutoHideArmed) {
            m_upgradeDlg->m_bAutoHideArmed = 0;
            m_upgradeDlg->SlideToEdge();
        }
        if (m_remindDlg->isVisible() && m_remindDlg->m_bAutoHideArmed) {
            m_remindDlg->m_bAutoHideArmed = 0;
            m_remindDlg->SlideToEdge();
        }
        break;
    default:
        break;
    }
}

LResult CNorvaneClientDlg::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case WM_TRAYNOTIFY:
        if (wParam != kTrayIconId)
            return 1;
        return OnTrayNotify(lParam);
    case WM_SETTRAYICON:
        SetTrayIcon(wParam != 0);
        return 0;
    case WM_POPUPHOVER:
        switch (wParam) {
        case kNewsLeft:
            m_bNewsHover = 0;
            m_bNewsLeft = 1;
            SetTimer(kTimerNewsLeave, kNewsLeaveMs);
            break;
        case kNewsOver:
            m_bNewsLeft = 0;
            m_bNewsHover = 1;
            break;
        case kMailLeft:
            m_bMailHover = 0;
            m_bMailLeft = 1;
            SetTimer(kTimerMailLeave, kMailLeaveMs);
            break;
        case kMailOver:
            m_bMailLeft = 0;
            m_bMailHover = 1;
            break;
        default:
            break;
        }
        return 0;
    case WM_NEWSREADY:
        OnNewsReady();
        return 0;
    case WM_OPENMAILBOX:
        if (m_bLogin)
            OpenMailbox(m_nMailboxKind, 0);
        return 0;
    case WM_CHECKDONE:
        OnNewMailPopup(wParam, reinterpret_cast<const CheckResult*>(lParam));
        return 0;
    case WM_SMSCLOSED:
        OnSmsClosed();
        return 0;
    case WM_SMSRESULT:
        ShowReminder("Norvane发送短信提醒", SmsResultText(static_cast<int>(wParam)));
        return 0;
    case WM_NEWVERSION:
        OnNewVersion(wParam);
        return 0;
    case WM_INSTALLUPGRADE:
        OnInstallUpgrade();
        return 0;
    case WM_ADVANCEMOVING:
        if (wParam)
            OnAdvanceMoving(*reinterpret_cast<const QRect*>(wParam));
        return 0;
    case WM_COMMAND:
        OnCommand(static_cast<int>(wParam));
        return 0;
    case WM_SIGNINDONE:
        OnSignInDone(wParam, lParam);
        return 0;
    case WM_OPENURLREADY: {
        std::deque<std::string> urls;
        {
            std::lock_guard<std::mutex> lock(m_urls->mutex);
            urls.swap(m_urls->urls);
        }
        for (const std::string& url : urls)
            OpenUrl(url);
        return 0;
    }
    default:
        return WindowBase::OnMessage(msg, wParam, lParam);
    }
}

// ------------------------------------------------------------ login window

void CNorvaneClientDlg::ShowLoginControls(int show, int showStatus)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblAccount, m_lblPassword, m_chkSavePwd, m_chkAutoLogin,
                                                      m_comboAccount, m_editPassword, m_lnkRegister, m_btnLogin,
                                                      m_btnDown, m_lnkAdvance})
        w->setVisible(show != 0);
    m_lblStatus->setVisible(showStatus != 0);
    if (show)
        update();
    else
        repaint();
}

void CNorvaneClientDlg::FillAccountCombo()
{
    // Table order is oldest first; the box offers the newest eight first.
    QSignalBlocker block(m_comboAccount);
    m_comboAccount->clear();
    const size_t n = std::min(m_accounts.size(), static_cast<size_t>(kMaxAccountsShown));
    for (size_t i = 0; i < n; ++i) {
        const std::string& account = m_accounts[m_accounts.size() - 1 - i];
        m_comboAccount->insertItem(static_cast<int>(i), U(account).left(kMaxAccountChars));
    }
    m_comboAccount->setCurrentIndex(-1);
    m_comboAccount->clearEditText();
}

void CNorvaneClientDlg::LoadAccountIntoControls(const std::string& account)
{
    std::string pwd, pop, smtp;
    int savePwd = 0, autoLogin = 0;
    if (!m_pLoginDb->LoadAccount(account, pwd, savePwd, autoLogin, pop, smtp)) {
        pwd.clear();
        pop.clear();
        smtp.clear();
        savePwd = 0;
        autoLogin = 0;
    }
    m_chkSavePwd->setChecked(savePwd != 0);
    m_chkAutoLogin->setChecked(autoLogin != 0);
    if (savePwd)
        m_bSavePwd = 1;
    if (autoLogin)
        m_bAutoLogin = 1;
    m_editPassword->setText(U(pwd));
    m_bPasswordLoaded = !pwd.empty();
    if (pwd.empty() && savePwd)
        FillPasswordFromKeyring(account);
    m_advanceDlg->SetFields(pop, smtp);
    m_advanceDlg->SetSecurity(
        StoredPopSecurity(*m_pLoginDb, PopServerRules::FromSettings(m_settings), account, pop));
    // The focus stays where the user put it: a load that comes from leaving
    // the account box must not pull the typing back into it.
}

bool CNorvaneClientDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A user who types into a box holding a remembered password means a new
    // one; appending to text they cannot see would send neither.
    if (watched == m_editPassword && event->type() == QEvent::KeyPress && m_bPasswordLoaded) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool erase = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete;
        if (erase || (!key->text().isEmpty() && key->text().at(0).isPrint())) {
            m_bPasswordLoaded = false;
            m_editPassword->clear();
            return erase;
        }
    }
    return WindowBase::eventFilter(watched, event);
}

void CNorvaneClientDlg::FillPasswordFromKeyring(const std::string& account)
{
    // By the time the keyring answers the user may have moved on: only the
    // same account with a still empty box takes the password.
    m_savedPwds->RecallFromKeyring(account, [this, account](const std::string& pwd) {
        if (pwd.empty() || m_bLogin || m_bSignInRunning || AccountText() != account ||
            !m_editPassword->text().isEmpty())
            return;
        m_editPassword->setText(U(pwd));
        m_bPasswordLoaded = true;
    });
}

void CNorvaneClientDlg::OnAccountSelChange()
{
    const int index = m_comboAccount->currentIndex();
    if (index < 0)
        return;
    LoadAccountIntoControls(m_comboAccount->itemText(index).toStdString());
}

void CNorvaneClientDlg::OnAccountEditChange(const QString& text)
{
    const std::string t = text.toStdString();
    if (t.size() == 3) {
        m_bPhonePrefix = IsPhonePrefix(t, m_settings.phonePrefixes) ? 1 : 0;
    } else if (t.empty()) {
        m_editPassword->clear();
        m_chkSavePwd->setChecked(false);
        m_chkAutoLogin->setChecked(false);
        m_advanceDlg->ClearFields();
    }
    if (m_bPhonePrefix && IsElevenDigits(t) && !m_settings.kelvoDomain.empty()) {
        QLineEdit* edit = m_comboAccount->lineEdit();
        const QString completed = text + "@" + U(m_settings.kelvoDomain);
        edit->setText(completed);
        // Typing on replaces the domain part.
        edit->setSelection(static_cast<int>(text.size()), static_cast<int>(completed.size() - text.size()));
        m_bPhonePrefix = 0;
    }
}

void CNorvaneClientDlg::OnSavePwdClicked()
{
    if (m_chkSavePwd->isChecked()) {
        m_bSavePwd = 1;
    } else {
        m_bSavePwd = 0;
        m_bAutoLogin = 0;
        m_chkAutoLogin->setChecked(false);
    }
}

void CNorvaneClientDlg::OnAutoLoginClicked()
{
    if (m_chkAutoLogin->isChecked()) {
        m_bSavePwd = 1;
        m_bAutoLogin = 1;
        m_chkSavePwd->setChecked(true);
    } else {
        m_bAutoLogin = 0;
    }
}

void CNorvaneClientDlg::OnAdvanceToggle()
{
    if (!m_advanceDlg->isVisible())
        m_advanceDlg->show();
    LoadAccountIntoControls(AccountText());
    if (!m_bAdvanceShown) {
        m_bAdvanceShown = 1;
        const QRect own = WindowRect();
        m_advanceDlg->Place(own.left(), own.top() + own.height() - 1, m_advanceDlg->width(), m_advanceDlg->height(),
                            kPlaceShow | kPlaceTop | kPlaceNoSize);
    } else {
        m_bAdvanceShown = 0;
        m_advanceDlg->hide();
    }
}

void CNorvaneClientDlg::OnAdvanceMoving(const QRect& panel)
{
    MoveWindow(QRect(panel.left(), panel.top() - height() + 1, width(), height()));
}

void CNorvaneClientDlg::OnMoving(QRect& proposed, const QPoint&)
{
    if (m_advanceDlg)
        m_advanceDlg->MoveWindow(QRect(proposed.left(), proposed.top() + proposed.height() - 1, m_advanceDlg->width(),
                                       m_advanceDlg->height()));
}

void CNorvaneClientDlg::OnLButtonDown(const QPoint& pos)
{
    if (m_lnkRegister->isVisible() && m_lnkRegister->geometry().contains(pos))
        m_registerMenu->popup(CursorPos());
    else if (m_lnkAdvance->isVisible() && m_lnkAdvance->geometry().contains(pos))
        OnAdvanceToggle();
    StartDrag();
}

void CNorvaneClientDlg::OnMouseMove(const QPoint& pos)
{
    const bool overLink = (m_lnkRegister->isVisible() && m_lnkRegister->geometry().contains(pos)) ||
                          (m_lnkAdvance->isVisible() && m_lnkAdvance->geometry().contains(pos));
    if (overLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CNorvaneClientDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (isMinimized()) {
        const QPixmap icon = windowIcon().pixmap(32, 32);
        painter.drawPixmap((width() - icon.width()) / 2, (height() - icon.height()) / 2, icon);
        return;
    }
    QImage bg;
    if (LoadPng(bg, kLoginBackground)) {
        PremultiplyAlpha(bg);
        DrawImage(painter, bg, 0, 0);
        if (!(m_bLogin && m_bLoginRunning))
            DrawSkinImage(painter, kLogoImage, layout::kLogo.x(), layout::kLogo.y());
        if (!m_bLoginRunning) {
            QImage input;
            if (LoadPng(input, kInputImage)) {
                PremultiplyAlpha(input);
                DrawImage(painter, input, layout::kAccountFrame.x(), layout::kAccountFrame.y());
                DrawImage(painter, input, layout::kPasswordFrame.x(), layout::kPasswordFrame.y());
            }
        }
    }
    // The links are underlined along their bottom edge.
    painter.setPen(kLinkColour);
    for (QLabel* link : {m_lnkRegister, m_lnkAdvance}) {
        if (link && link->isVisible()) {
            const QRect r = link->geometry();
            painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        }
    }
}

void CNorvaneClientDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnCommand(IDOK_ENTER);
        e->accept();
        return;
    case Qt::Key_Escape:
        // Escape would end the program and leave the tray icon behind.
        e->accept();
        return;
    default:
        WindowBase::keyPressEvent(e);
    }
}

void CNorvaneClientDlg::closeEvent(QCloseEvent* e)
{
    // A close request of the desktop is the close button.
    e->ignore();
    if (!m_bEnded)
        OnCommand(IDC_CLOSE);
}

}  // namespace norvane
