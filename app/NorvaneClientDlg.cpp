#include "app/NorvaneClientDlg.h"

#include "platform/MessageBox.h"

#include "app/AdvanceDlg.h"
#include "app/LoginLayout.h"
#include "app/PopSecurityChoice.h"
#include "app/SavedPasswords.h"
#include "app/SessionController.h"
#include "app/SessionRules.h"
#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Shell.h"
#include "platform/Skin.h"
#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"
#include "ui/TransparentBitmapButton.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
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
constexpr int kMaxAccountChars = 99;
const QColor kLinkColour(8, 110, 194);
const QColor kReasonColour(200, 40, 40);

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

// Names, keyboard reach and Tab order of the login window's controls, for
// keyboard and screen-reader users; the mouse works as before.
void SetUpKeyboardAccess(CNorvaneClientDlg& w)
{
    auto button = [&w](const char* name, const char* label) {
        auto* b = w.findChild<CTransparentBitmapButton*>(name);
        if (b)
            b->SetLabel(U(label));
        return b;
    };
    CTransparentBitmapButton* login = button("loginButton", "登录");
    CTransparentBitmapButton* list = button("downListButton", "账号列表");
    CTransparentBitmapButton* minimise = button("minimizeButton", "最小化");
    CTransparentBitmapButton* close = button("closeButton", "关闭");
    w.AccountBox()->setAccessibleName(U("账号"));
    w.AccountBox()->lineEdit()->setAccessibleName(U("账号"));
    w.PasswordBox()->setAccessibleName(U("密码"));

    auto* registerLink = w.findChild<QLabel*>("registerLink");
    MakeKeyboardLink(registerLink, U("新用户注册"), [&w, registerLink] {
        w.RegisterMenu()->popup(registerLink->mapToGlobal(QPoint(0, registerLink->height())));
    });
    auto* advanceLink = w.findChild<QLabel*>("advanceLink");
    MakeKeyboardLink(advanceLink, U("高级"), [&w] { w.OnAdvanceToggle(); });

    SetTabOrder({w.AccountBox(), list, w.PasswordBox(), w.SavePwdBox(), w.AutoLoginBox(), login, registerLink,
                 advanceLink, minimise, close});
}

}  // namespace

// ------------------------------------------------------------ construction

CNorvaneClientDlg::CNorvaneClientDlg(const Settings& settings, SessionController& session, QWidget* parent)
    : WindowBase(parent, kSkinnedWindowFlags),
      m_settings(settings),
      m_rules(PopServerRules::FromSettings(settings)),
      m_session(session)
{
    setObjectName("loginWindow");
    setWindowIcon(LoadSkinIcon(kAppIconPath));
}

CNorvaneClientDlg::~CNorvaneClientDlg()
{
    Shutdown();
}

bool CNorvaneClientDlg::OnInitDialog()
{
    setWindowTitle(U(kTitle));
    CreateRegisterMenu();
    m_advanceDlg = std::make_unique<AdvanceDlg>(this);
    CreateLoginControls();
    // 自动 names what the sign-in of the account in the box will use.
    m_advanceDlg->SetAutoSecurity(
        [this](const std::string& popServer) -> std::optional<Pop3Security> {
            // IMAP: TLS unless chosen otherwise.
            if (m_advanceDlg && m_advanceDlg->Protocol() == AdvanceDlg::kProtocolImap)
                return Pop3Security::kTls;
            return AutoPopSecurity(m_rules, AccountText(), popServer);
        });
    FillAccountCombo();
    ShowLoginControls(1, 0);
    SetUpKeyboardAccess(*this);
    return true;
}

void CNorvaneClientDlg::ShowLoginWindow()
{
    BringToFrontCentred();
}

void CNorvaneClientDlg::CreateRegisterMenu()
{
    m_registerMenu = new QMenu(U("SetLink"), this);
    m_registerMenu->setObjectName("registerMenu");
    for (auto [command, text] : {std::pair{ID_REG_ORVIK, "Orvik邮箱"}, std::pair{ID_REG_KELVO, "Kelvo邮箱"}}) {
        QAction* a = m_registerMenu->addAction(U(text));
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

void CNorvaneClientDlg::CreateLoginControls()
{
    QImage bg;
    if (LoadPng(bg, kLoginBackground))
        resize(bg.size());
    else
        resize(360, 260);
    m_nSkinHeight = height();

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
    m_lblReason = MakeLabel(this, "", layout::kReasonLine, "reasonLabel");
    m_lblReason->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_lblReason->setWordWrap(true);
    {
        QPalette palette = m_lblReason->palette();
        palette.setColor(QPalette::WindowText, kReasonColour);
        m_lblReason->setPalette(palette);
    }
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
    connect(m_comboAccount, &QComboBox::currentTextChanged, this, [this] {
        if (m_advanceDlg)
            m_advanceDlg->RefreshAutoSecurity();
    });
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

std::string CNorvaneClientDlg::AccountText() const
{
    return m_comboAccount->currentText().toStdString();
}

// ------------------------------------------------------------------ login

void CNorvaneClientDlg::OnManualLogin()
{
    // One login from this window at a time.
    if (m_bCancelShown)
        return;
    const QString account = m_comboAccount->currentText();
    const QString password = m_editPassword->text();
    const char* refusal = nullptr;
    if (account.isEmpty())
        refusal = "  请输入账号";
    else if (password.isEmpty() || password == U(kPasswordPrompt))
        refusal = "  请输入密码";
    if (refusal) {
        m_session.Remind(SessionController::kLoginErrorTitle, refusal);
        ShowReason(refusal);
        return;
    }
    LoginRequest request;
    request.user = account.toStdString();
    request.password = password.toStdString();
    request.popServer = m_advanceDlg->PopServer();
    request.smtpServer = m_advanceDlg->SmtpServer();
    // What the box shows is what is used: 自动 goes out as what it stands for.
    request.security = m_advanceDlg->EffectiveSecurity();
    // What is stored with the account follows the boxes the user sees.
    m_bSavePwd = m_chkSavePwd->isChecked() ? 1 : 0;
    m_bAutoLogin = m_chkAutoLogin->isChecked() ? 1 : 0;
    request.savePwd = m_bSavePwd;
    request.autoLogin = m_bAutoLogin;
    request.protocol = m_advanceDlg->Protocol();
    // The controls now hold the user's own choices for this account.
    m_strLoadedAccount = request.user;
    m_strFollowed = request.user;
    if (m_session.ManualLogin(request) == SessionController::kLoginPending && !m_bCancelShown)
        m_strFollowed.clear();  // refused: that account runs already
    update();
}

void CNorvaneClientDlg::ShowReason(const std::string& reason)
{
    const QString text = U(reason).trimmed();
    m_lblReason->setToolTip(text);
    m_lblReason->setText(text);
    // A reason longer than the line wraps, and the window grows to hold it
    // all (and shrinks back for a short one).
    const QRect line = layout::kReasonLine;
    int needed = line.height();
    if (QFontMetrics(m_lblReason->font()).horizontalAdvance(text) > line.width())
        needed = std::max(needed, m_lblReason->heightForWidth(line.width()));
    m_lblReason->setGeometry(line.x(), line.y(), line.width(), needed);
    const int h = needed > line.height() ? std::max(m_nSkinHeight, line.y() + needed + 6) : m_nSkinHeight;
    if (h != height()) {
        resize(width(), h);
        SetRoundRectRegion(0, 0, width(), height(), 5, 5);
        DockAdvance();
        update();
    }
}

void CNorvaneClientDlg::ShowCancelButton(bool cancel)
{
    if (cancel == m_bCancelShown)
        return;
    m_bCancelShown = cancel;
    const QPoint centre = m_btnLogin->geometry().center();
    if (cancel)
        m_btnLogin->SetImages(U("res\\btn_cancel_nor.png"), U("res\\btn_cancel_press.png"));
    else
        m_btnLogin->SetImages(U("res//login_btn_normal.png"), U("res//login_btn_pressed.png"));
    // The two images differ a little in size: same centre.
    QRect r = m_btnLogin->geometry();
    r.moveCenter(centre);
    m_btnLogin->move(r.topLeft());
    m_btnLogin->setAccessibleName(U(cancel ? "取消" : "登录"));
}

void CNorvaneClientDlg::OnPasswordNeeded(const std::string& account)
{
    m_strFollowed = account;
    {
        QSignalBlocker block(m_comboAccount);
        m_comboAccount->setEditText(U(account));
    }
    // Its saved server and 安全连接 go with it, wherever the focus goes.
    m_advanceDlg->ClearFields();
    StoredLogin stored;
    if (m_session.LoadAccount(account, stored)) {
        m_advanceDlg->SetFields(stored.popServer, stored.smtpServer);
        m_advanceDlg->SetProtocol(stored.protocol);
        m_advanceDlg->SetSecurity(m_session.StoredSecurity(account, stored.popServer));
        m_strLoadedAccount = account;
    }
    m_editPassword->clear();
    m_bPasswordLoaded = false;
    m_chkSavePwd->setChecked(true);
    m_chkAutoLogin->setChecked(true);
    ShowLoginWindow();
}

bool CNorvaneClientDlg::Follows(const std::string& account)
{
    // The window shows the sign-in it started, or the first one of a start
    // while nothing else is shown; the other accounts sign in unseen.
    if (m_strFollowed.empty() && !m_bAddMode && !m_session.IsLoggedIn())
        m_strFollowed = account;
    return account == m_strFollowed;
}

void CNorvaneClientDlg::ShowAddAccount()
{
    m_bAddMode = m_session.IsLoggedIn() != 0;
    if (m_bCancelShown) {
        ShowLoginWindow();
        return;
    }
    m_strFollowed.clear();
    ClearControls();
    setWindowTitle(U(m_bAddMode ? kAddAccountTitle : kTitle));
    ShowLoginControls(1, 0);
    ShowLoginWindow();
    m_comboAccount->setFocus();
}

void CNorvaneClientDlg::ClearControls()
{
    {
        QSignalBlocker block(m_comboAccount);
        m_comboAccount->setCurrentIndex(-1);
        m_comboAccount->clearEditText();
    }
    m_editPassword->clear();
    m_advanceDlg->ClearFields();
    m_strLoadedAccount.clear();
    ShowCancelButton(false);
    ShowReason({});
    m_chkSavePwd->setChecked(false);
    m_chkAutoLogin->setChecked(false);
    m_bSavePwd = 0;
    m_bAutoLogin = 0;
    FillAccountCombo();
}

void CNorvaneClientDlg::OnSigningIn(const std::string& account)
{
    if (!Follows(account))
        return;
    ShowReason({});
    ShowLoginControls(0, 1);
    // While the sign-in runs, the login button cancels it.
    ShowCancelButton(true);
    m_btnLogin->show();
    if (m_advanceDlg->isVisible()) {
        m_advanceDlg->hide();
        m_bAdvanceShown = 0;
    }
}

void CNorvaneClientDlg::OnSignInFailed(const std::string& account, int result, const std::string& reason)
{
    if (account != m_strFollowed)
        return;
    // Whatever the user typed and chose stays for the next try.
    ShowCancelButton(false);
    ShowLoginControls(1, 0);
    ShowReason(reason);
    // The server or the account was refused: the panel with the POP3 server.
    if (result == 2 || result == 3)
        PostMessage(WM_COMMAND, IDC_ADVANCE);
    update();
}

void CNorvaneClientDlg::OnSignedIn(const std::string& account)
{
    if (account != m_strFollowed) {
        // Another account of a start or of the list: what the user types
        // into the window shown meanwhile stays, as at a log-out.
        if (!isVisible())
            FillAccountCombo();
        return;
    }
    // Nothing left to cancel; the window shows 正在登录... until the first
    // check has reported.
    ShowCancelButton(false);
    m_btnLogin->hide();
    FillAccountCombo();
    update();
}

void CNorvaneClientDlg::OnCheckDone(const std::string& account)
{
    if (account != m_strFollowed)
        return;
    m_strFollowed.clear();
    m_bAddMode = false;
    setWindowTitle(U(kTitle));
    hide();
}

void CNorvaneClientDlg::OnNews(const NewsSnapshot*)
{
    // Only the window that shows a sign-in goes; one the user types into
    // stays: to add an account, or for an account that is not signed in
    // (its password asked for at start, or its sign-in refused) while the
    // others run.
    const bool waitsForUser = !m_strFollowed.empty() && !m_session.Account(m_strFollowed);
    if (!m_bAddMode && !m_bCancelShown && !waitsForUser)
        hide();
}

void CNorvaneClientDlg::OnNotice(const std::string& text)
{
    MessageBox(nullptr, U(text), U(kTitle), kMbOk | kMbIconInformation);
}

void CNorvaneClientDlg::OnSignedOut(const std::string& account)
{
    if (account == m_strFollowed)
        m_strFollowed.clear();
    if (m_session.IsLoggedIn()) {
        // Others go on: the account is offered in the list again.
        if (!m_bCancelShown && !isVisible())
            FillAccountCombo();
        return;
    }
    m_bAddMode = false;
    m_strFollowed.clear();
    setWindowTitle(U(kTitle));
    ClearControls();
    show();
    ShowLoginControls(1, 0);
    update();
}

void CNorvaneClientDlg::OnEnded()
{
    if (m_advanceDlg)
        m_advanceDlg->hide();
    hide();
    Shutdown();
}

// --------------------------------------------------------------- commands

void CNorvaneClientDlg::OnCommand(int id)
{
    if (m_session.IsEnded())
        return;
    switch (id) {
    case IDOK_ENTER:
        OnManualLogin();
        break;
    case IDC_LOGIN:
        if (m_bCancelShown)
            m_session.CancelSignIn();
        else
            OnManualLogin();
        break;
    case IDC_CLOSE:
        // Adding an account: closing gives up only that.
        if (m_bAddMode && m_session.IsLoggedIn()) {
            if (m_bCancelShown)
                m_session.CancelSignIn();
            m_bAddMode = false;
            m_strFollowed.clear();
            setWindowTitle(U(kTitle));
            hide();
        } else {
            m_session.OnCommand(id);
        }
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
    case ID_REG_ORVIK:
        OpenUrl(m_settings.orvikRegisterUrl);
        break;
    case ID_REG_KELVO:
        OpenUrl(m_settings.kelvoRegisterUrl);
        break;
    default:
        // Escape (2), 32782 and the session's commands.
        m_session.OnCommand(id);
        break;
    }
}

LResult CNorvaneClientDlg::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case WM_ADVANCEMOVING:
        if (wParam)
            OnAdvanceMoving(*reinterpret_cast<const QRect*>(wParam));
        return 0;
    case WM_COMMAND:
        OnCommand(static_cast<int>(wParam));
        return 0;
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
    m_lblReason->setVisible(show != 0);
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
    const std::vector<std::string>& accounts = m_session.Accounts();
    const size_t n = std::min(accounts.size(), static_cast<size_t>(kMaxAccountsShown));
    for (size_t i = 0; i < n; ++i) {
        const std::string& account = accounts[accounts.size() - 1 - i];
        m_comboAccount->insertItem(static_cast<int>(i), U(account).left(kMaxAccountChars));
    }
    m_comboAccount->setCurrentIndex(-1);
    m_comboAccount->clearEditText();
}

void CNorvaneClientDlg::LoadAccountIntoControls(const std::string& account)
{
    StoredLogin stored;
    const bool found = m_session.LoadAccount(account, stored);
    m_chkSavePwd->setChecked(stored.savePwd != 0);
    m_chkAutoLogin->setChecked(stored.autoLogin != 0);
    if (stored.savePwd)
        m_bSavePwd = 1;
    if (stored.autoLogin)
        m_bAutoLogin = 1;
    m_editPassword->setText(U(stored.password));
    m_bPasswordLoaded = !stored.password.empty();
    if (stored.password.empty() && stored.savePwd)
        FillPasswordFromKeyring(account);
    m_advanceDlg->SetFields(stored.popServer, stored.smtpServer);
    m_advanceDlg->SetProtocol(stored.protocol);
    m_advanceDlg->SetSecurity(m_session.StoredSecurity(account, stored.popServer));
    m_strLoadedAccount = found ? account : std::string();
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
    m_session.Passwords().RecallFromKeyring(account, [this, account](const std::string& pwd) {
        if (pwd.empty() || m_session.Account(account) || m_bCancelShown || AccountText() != account ||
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
        m_strLoadedAccount.clear();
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
    // A remembered account brings its settings the first time; what the
    // user typed or chose since (a password, a server, 安全连接, also after
    // a failed sign-in) stays, and an account not remembered clears nothing.
    const std::string account = AccountText();
    StoredLogin stored;
    if (!m_bAdvanceShown && account != m_strLoadedAccount && m_session.LoadAccount(account, stored)) {
        const QString typed = m_bPasswordLoaded ? QString() : m_editPassword->text();
        LoadAccountIntoControls(account);
        if (!typed.isEmpty()) {
            m_editPassword->setText(typed);
            m_bPasswordLoaded = false;
        }
    }
    if (!m_bAdvanceShown) {
        m_bAdvanceShown = 1;
        DockAdvance();
    } else {
        m_bAdvanceShown = 0;
        m_advanceDlg->hide();
    }
}

void CNorvaneClientDlg::DockAdvance()
{
    if (!m_advanceDlg || !m_bAdvanceShown)
        return;
    const QRect own = WindowRect();
    m_advanceDlg->Place(own.left(), own.top() + own.height() - 1, m_advanceDlg->width(), m_advanceDlg->height(),
                        kPlaceShow | kPlaceTop | kPlaceNoSize);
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
        layout::DrawStretchedSkin(painter, bg, height());
        // While this window's sign-in runs the boxes are hidden.
        const bool signingIn = m_lblStatus && m_lblStatus->isVisible();
        if (!(m_session.IsLoggedIn() && signingIn))
            DrawSkinImage(painter, kLogoImage, layout::kLogo.x(), layout::kLogo.y());
        if (!signingIn) {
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
        // Escape would end the program and leave the tray icon behind; it
        // cancels a sign-in that runs.
        if (m_bCancelShown)
            m_session.CancelSignIn();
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
    if (!m_session.IsEnded())
        OnCommand(IDC_CLOSE);
}

}  // namespace norvane
