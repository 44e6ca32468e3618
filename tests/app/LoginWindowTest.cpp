// The login window and the main window's handling while nobody is signed
// in: start-up, refused logins, the account box, the check boxes, the
// advanced panel, the tray, the keys and the message table.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/PopSecurityChoice.h"
#include "storage/SqliteTable.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "ui/NewsDlg.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

namespace norvane::test {
namespace {

FakePop3& Pop3()
{
    return SharedFakePop3();
}

class LoginWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Pop3().Listening());
        Pop3().Reset();
        m_connections = Pop3().Connections();
        m_settings = BaseSettings();
        m_settings.pop3Port = Pop3().Port();
    }
    int NewConnections() const { return Pop3().Connections() - m_connections; }

    void Type(QWidget* w, const QString& text) { QTest::keyClicks(w, text); }
    // Keys as a user types them: to whichever widget has the focus.
    void TypeAtFocus(const QString& text)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
    }

    void ShowActive(CNorvaneClientDlg& w)
    {
        App().ShowAtStart();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    // As a user does it: click the account box, type, click the password
    // box (`loaded`: what it must show then), type, click 登录. The server
    // must get exactly that account and password.
    void SignInWithTheMouse(CNorvaneClientDlg& w, const std::string& user, const std::string& pwd,
                            const std::string& loaded = "")
    {
        QLineEdit* account = w.AccountBox()->lineEdit();
        QLineEdit* password = w.PasswordBox();
        QWidget* login = w.findChild<QWidget*>("loginButton");
        ASSERT_NE(login, nullptr);
        QTest::mouseClick(account, Qt::LeftButton);
        TypeAtFocus(QString::fromStdString(user));
        QTest::mouseClick(password, Qt::LeftButton);
        EXPECT_TRUE(password->hasFocus()) << "the focus stays where the user clicked";
        EXPECT_EQ(password->text().toStdString(), loaded);
        TypeAtFocus(QString::fromStdString(pwd));
        EXPECT_EQ(account->text().toStdString(), user);
        EXPECT_EQ(password->text().toStdString(), pwd);
        // A check of an earlier session may still be talking to the server:
        // its lines would land among this sign-in's.
        ASSERT_TRUE(WaitUntil([&] { return Pop3().Active() == 0; }));
        const size_t before = Pop3().Lines().size();
        QTest::mouseClick(login, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
        const std::vector<std::string> lines = Pop3().Lines();
        ASSERT_GE(lines.size(), before + 2);
        EXPECT_EQ(lines[before], "USER " + user);
        EXPECT_EQ(lines[before + 1], "PASS " + pwd);
    }

    Settings m_settings;
    int m_connections = 0;
};

TEST_F(LoginWindowTest, StartWithoutAutoLoginShowsTheLoginWindowAndSignsNothingIn)
{
    RememberAccount(m_settings, "alice@kelvo.test", "pw", 1, 0);
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    Pump(300);

    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QString("Norvane"));
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(Session().StartupAutoLogin());
    ASSERT_NE(Tray(), nullptr);
    EXPECT_TRUE(Tray()->IsAdded());
    EXPECT_FALSE(Session().TrayIsColoured());
    EXPECT_EQ(TrayTip(), QString("NorvanePC"));
    EXPECT_FALSE(Menu().Action(ID_AUTOLOGIN)->isChecked());
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_FALSE(w.StatusLabel()->isVisible());
    ASSERT_EQ(w.AccountBox()->count(), 1);
    EXPECT_EQ(w.AccountBox()->itemText(0), QString("alice@kelvo.test"));
    EXPECT_EQ(NewConnections(), 0);
}

TEST_F(LoginWindowTest, RefusedLoginsShowTheirReminderWithoutAnyTraffic)
{
    struct Case {
        const char* account;
        const char* password;
        const char* text;
    } cases[] = {
        {"", "secret", "  请输入账号"},
        {"alice@kelvo.test", "", "  请输入密码"},
        {"alice@kelvo.test", "请输入密码", "  请输入密码"},  // the prompt is no password
        {"al ice@kelvo.test", "secret", "  您的账号输入有误请重新输入"},
        {"alice@localhost", "secret", "  您的账号输入有误请重新输入"},
        {"alice", "secret", "  您的账号输入有误请重新输入"},
    };
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    for (const Case& c : cases) {
        w.AccountBox()->setEditText(QString::fromUtf8(c.account));
        w.PasswordBox()->setText(QString::fromUtf8(c.password));
        Command(IDC_LOGIN);
        EXPECT_EQ(Popups().LastReminderTitle(), "登录错误提醒") << c.account;
        EXPECT_EQ(Popups().LastReminderText(), c.text) << c.account;
        EXPECT_TRUE(Popups().RemindDlg()->isVisible()) << c.account;
        EXPECT_FALSE(Session().IsLoggedIn());
        EXPECT_FALSE(Session().IsSignInRunning());
        EXPECT_FALSE(Session().IsLoginRunning());
        // The window is usable again at once, and says why in its status
        // line.
        EXPECT_TRUE(w.AccountBox()->isVisible()) << c.account;
        EXPECT_FALSE(w.StatusLabel()->isVisible()) << c.account;
        EXPECT_TRUE(w.ReasonLabel()->isVisible()) << c.account;
        EXPECT_EQ(w.ReasonLabel()->text(), QString::fromUtf8(c.text).trimmed()) << c.account;
    }
    Pump(200);
    EXPECT_EQ(NewConnections(), 0);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(LoginWindowTest, PhonePrefixCompletesElevenDigitsWithTheKelvoDomainSelected)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    QLineEdit* edit = w.AccountBox()->lineEdit();
    Type(edit, "134");
    Type(edit, "12345678");
    EXPECT_EQ(edit->text(), QString("13412345678@kelvo.test"));
    EXPECT_EQ(edit->selectedText(), QString("@kelvo.test"));
    // Typing on replaces the completed domain.
    Type(edit, "@");
    EXPECT_EQ(edit->text(), QString("13412345678@"));

    // A number that does not start with a prefix stays as typed.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    Type(edit, "13912345678");
    EXPECT_EQ(edit->text(), QString("13912345678"));

    // Pasted at once: the prefix was never seen on its own.
    edit->clear();
    QGuiApplication::clipboard()->setText("13512345678");
    edit->paste();
    EXPECT_EQ(edit->text(), QString("13512345678"));
}

TEST_F(LoginWindowTest, SelectingAnAccountLoadsItAndEmptyingTheBoxClearsTheRest)
{
    RememberAccount(m_settings, "bob@orvik.test", "bobpw", 1, 0, "pop.bob.test", "smtp.bob.test");
    RememberAccount(m_settings, "carol@orvik.test", "carolpw", 0, 0);  // password not kept
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    QComboBox* box = w.AccountBox();
    ASSERT_EQ(box->count(), 2);
    ASSERT_EQ(box->itemText(1), QString("bob@orvik.test"));

    box->setCurrentIndex(1);
    w.OnAccountSelChange();
    EXPECT_EQ(w.PasswordBox()->text(), QString("bobpw"));
    EXPECT_TRUE(w.SavePwdBox()->isChecked());
    EXPECT_FALSE(w.AutoLoginBox()->isChecked());
    EXPECT_EQ(w.Advance()->PopServer(), "pop.bob.test");
    EXPECT_EQ(w.Advance()->SmtpServer(), "smtp.bob.test");

    // Emptying the account box by hand empties what belongs to it.
    QLineEdit* edit = box->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    EXPECT_FALSE(w.SavePwdBox()->isChecked());
    EXPECT_FALSE(w.AutoLoginBox()->isChecked());
    EXPECT_TRUE(w.Advance()->PopServer().empty());
    EXPECT_TRUE(w.Advance()->SmtpServer().empty());

    // An account without a remembered password fills nothing.
    box->setCurrentIndex(0);
    w.OnAccountSelChange();
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    EXPECT_FALSE(w.SavePwdBox()->isChecked());
}

TEST_F(LoginWindowTest, TypingARememberedAccountThenClickingThePasswordBoxKeepsThePassword)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    ShowActive(w);
    // The first time the account is new; the login remembers it.
    SignInWithTheMouse(w, "alice@kelvo.test", FakePop3::kPassword);
    ASSERT_TRUE(LoadStored(m_settings, "alice@kelvo.test").found);

    // Logged out from the tray, the same steps: now the account is a
    // remembered one, loaded as the account box loses the focus.
    Menu().Action(ID_LOGOUT)->trigger();
    ASSERT_FALSE(Session().IsLoggedIn());
    ShowActive(w);
    ASSERT_EQ(w.AccountBox()->findText("alice@kelvo.test"), 0);
    SignInWithTheMouse(w, "alice@kelvo.test", FakePop3::kPassword);
    EXPECT_EQ(Session().User(), "alice@kelvo.test");
}

TEST_F(LoginWindowTest, TypingOverARememberedPasswordReplacesIt)
{
    RememberAccount(m_settings, "alice@kelvo.test", "old-password", 1, 0);
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    ShowActive(w);
    SignInWithTheMouse(w, "alice@kelvo.test", FakePop3::kPassword, "old-password");
}

TEST_F(LoginWindowTest, PickingAnAccountFromTheListLoadsItWhereTheFocusIs)
{
    RememberAccount(m_settings, "bob@orvik.test", "bobpw", 1, 0, "pop.bob.test", "");
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    ShowActive(w);
    QComboBox* box = w.AccountBox();
    QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
    // Typing part of it loads nothing yet.
    TypeAtFocus("bo");
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    // Down arrow picks the remembered account from the list.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), QString("bob@orvik.test"));
    EXPECT_EQ(w.PasswordBox()->text(), QString("bobpw"));
    EXPECT_EQ(w.Advance()->PopServer(), "pop.bob.test");
    EXPECT_TRUE(box->lineEdit()->hasFocus());
}

// 安全连接: 自动 until the user chooses, and 自动 names what it stands for
// with the account and server as typed; a saved account brings back its
// choice, an older row what it used then.
TEST_F(LoginWindowTest, SecurityChoiceFollowsTheTypedServerAndTheSavedAccount)
{
    RememberAccount(m_settings, "bob@orvik.test", "bobpw", 1, 0, "pop.bob.test");  // older row: typed server
    RememberAccount(m_settings, "dave@orvik.test", "davepw", 1, 0, "127.0.0.1");  // older row: the rules' host
    RememberAccount(m_settings, "erin@orvik.test", "erinpw", 1, 0, "mail.erin.test:1995");
    {
        SqliteTable table(DatabasePath(), kLoginMailTable);
        ASSERT_EQ(table.Open(kCreateLoginMailTable, m_settings.databaseKey), 0);
        ASSERT_EQ(table.SetPopSecurity("erin@orvik.test", static_cast<int>(Pop3Security::kStartTls)), 0);
    }
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    AdvanceDlg* panel = w.Advance();
    QComboBox* security = panel->SecurityBox();
    ASSERT_EQ(security->count(), 4);
    EXPECT_EQ(security->itemText(1), QString("SSL/TLS"));
    EXPECT_EQ(security->itemText(2), QString("STARTTLS"));
    EXPECT_EQ(security->itemText(3), QString::fromUtf8("不加密"));
    EXPECT_EQ(security->currentIndex(), 0);
    // Nothing typed: no server can be told yet.
    EXPECT_EQ(security->currentText(), QString::fromUtf8("自动"));
    EXPECT_FALSE(panel->Security().has_value());
    EXPECT_FALSE(panel->EffectiveSecurity().has_value());

    // The account's rules (plain for the rules' host), a typed server
    // (SSL/TLS), the rules' host typed out (the rules again).
    Type(w.AccountBox()->lineEdit(), "a@orvik.test");
    EXPECT_EQ(security->currentText(), QString::fromUtf8("自动 (不加密)"));
    QTest::keyClicks(panel->PopEdit(), "mail.example:995");
    EXPECT_EQ(security->currentText(), QString::fromUtf8("自动 (SSL/TLS)"));
    EXPECT_FALSE(panel->Security().has_value()) << "shown, not chosen";
    EXPECT_EQ(panel->EffectiveSecurity(), Pop3Security::kTls);
    panel->PopEdit()->clear();
    QTest::keyClicks(panel->PopEdit(), "127.0.0.1:110");
    EXPECT_EQ(security->currentText(), QString::fromUtf8("自动 (不加密)"));
    EXPECT_EQ(panel->EffectiveSecurity(), Pop3Security::kPlain);

    // A choice stays whatever is typed after it, until the fields clear.
    security->setCurrentIndex(2);
    QTest::keyClicks(panel->PopEdit(), "0");
    EXPECT_EQ(panel->Security(), Pop3Security::kStartTls);
    EXPECT_EQ(panel->EffectiveSecurity(), Pop3Security::kStartTls);
    panel->ClearFields();
    EXPECT_FALSE(panel->Security().has_value());
    EXPECT_EQ(security->currentIndex(), 0);

    struct Case {
        const char* account;
        std::optional<Pop3Security> expected;
    } cases[] = {
        {"bob@orvik.test", Pop3Security::kPlain},
        {"dave@orvik.test", Pop3Security::kPlain},  // the rules' security (plain by default)
        {"erin@orvik.test", Pop3Security::kStartTls},
    };
    QComboBox* box = w.AccountBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        box->setCurrentIndex(box->findText(c.account));
        w.OnAccountSelChange();
        EXPECT_EQ(panel->Security(), c.expected);
    }

    // What a sign-in asks for: the choice, else what 自动 stands for.
    const PopServerRules rules = PopServerRules::FromSettings(m_settings);
    EXPECT_EQ(EffectivePopSecurity(Pop3Security::kPlain, rules, "a@orvik.test", "mail.example"), Pop3Security::kPlain);
    EXPECT_EQ(EffectivePopSecurity(std::nullopt, rules, "a@orvik.test", ""), Pop3Security::kPlain);
    EXPECT_EQ(EffectivePopSecurity(std::nullopt, rules, "a@orvik.test", "127.0.0.1"), Pop3Security::kPlain);
    EXPECT_EQ(EffectivePopSecurity(std::nullopt, rules, "a@orvik.test", "mail.example"), Pop3Security::kTls);
    EXPECT_EQ(EffectivePopSecurity(std::nullopt, rules, "no-at-sign", ""), std::nullopt);
}

TEST_F(LoginWindowTest, AutoLoginImpliesSavedPasswordAndBackwards)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    Pump(50);
    QCheckBox* save = w.SavePwdBox();
    QCheckBox* autoLogin = w.AutoLoginBox();

    QTest::mouseClick(autoLogin, Qt::LeftButton);
    EXPECT_TRUE(autoLogin->isChecked());
    EXPECT_TRUE(save->isChecked());
    EXPECT_EQ(w.AutoLoginFlag(), 1);
    EXPECT_EQ(w.SavePwdFlag(), 1);

    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(save->isChecked());
    EXPECT_FALSE(autoLogin->isChecked());
    EXPECT_EQ(w.AutoLoginFlag(), 0);
    EXPECT_EQ(w.SavePwdFlag(), 0);

    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(save->isChecked());
    EXPECT_FALSE(autoLogin->isChecked());
    EXPECT_EQ(w.SavePwdFlag(), 1);
    EXPECT_EQ(w.AutoLoginFlag(), 0);

    QTest::mouseClick(autoLogin, Qt::LeftButton);
    QTest::mouseClick(autoLogin, Qt::LeftButton);
    EXPECT_TRUE(save->isChecked());
    EXPECT_EQ(w.AutoLoginFlag(), 0);
}

TEST_F(LoginWindowTest, OffersAtMostEightAccountsNewestFirst)
{
    for (int i = 0; i < 10; ++i)
        RememberAccount(m_settings, "user" + std::to_string(i) + "@kelvo.test", "pw", 1, 0);
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    QComboBox* box = w.AccountBox();
    ASSERT_EQ(box->count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(box->itemText(i), QString("user%1@kelvo.test").arg(9 - i)) << i;
    // Filling again (as a login does) keeps the order.
    w.FillAccountCombo();
    EXPECT_EQ(box->itemText(0), QString("user9@kelvo.test"));
    EXPECT_TRUE(box->currentText().isEmpty());
}

TEST_F(LoginWindowTest, EscapeKeepsTheProgramAndEnterLogsIn)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    QTest::keyClick(&w, Qt::Key_Escape);
    Pump(50);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(Session().IsEnded());
    EXPECT_TRUE(Tray()->IsAdded());

    QTest::keyClick(w.AccountBox()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(Popups().LastReminderText(), "  请输入账号");
    w.AccountBox()->setEditText("alice@kelvo.test");
    QTest::keyClick(w.PasswordBox(), Qt::Key_Return);
    EXPECT_EQ(Popups().LastReminderText(), "  请输入密码");
}

TEST_F(LoginWindowTest, AdvancedPanelDocksUnderTheWindowAndBothMoveTogether)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    w.move(100, 100);
    Pump(50);
    AdvanceDlg* panel = w.Advance();

    // A press on the link toggles the panel.
    QTest::mouseClick(&w, Qt::LeftButton, {}, w.ControlRect(IDC_ADVANCE).center());
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(w.IsAdvanceShown(), 1);
    EXPECT_EQ(panel->WindowRect().topLeft(), QPoint(100, 100 + w.height() - 1));

    // Dragging the panel brings the window along, overlapping by a pixel.
    QRect proposed(300, 400, panel->width(), panel->height());
    w.SendMessage(WM_ADVANCEMOVING, reinterpret_cast<WParam>(&proposed));
    EXPECT_EQ(w.WindowRect().topLeft(), QPoint(300, 400 - w.height() + 1));

    // Dragging the window by its background brings the panel along.
    const QPoint grab(20, 60);
    QTest::mousePress(&w, Qt::LeftButton, {}, grab);
    QTest::mouseMove(&w, grab + QPoint(30, 20));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, grab + QPoint(30, 20));
    const QRect moved = w.WindowRect();
    EXPECT_NE(moved.topLeft(), QPoint(300, 400 - w.height() + 1));
    EXPECT_EQ(panel->WindowRect().topLeft(), QPoint(moved.left(), moved.top() + moved.height() - 1));

    Command(IDC_ADVANCE);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(w.IsAdvanceShown(), 0);
}

TEST_F(LoginWindowTest, TrayAndCommandsWithoutASession)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    Pump(50);
    ASSERT_FALSE(w.isVisible());

    // Right click: no menu; left click: the login window.
    EXPECT_EQ(TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmRButtonUp), 0);
    EXPECT_FALSE(Menu().Menu()->isVisible());
    Tray()->Activate(kWmLButtonDown);
    EXPECT_TRUE(w.isVisible());
    // Another icon's callback is not ours.
    EXPECT_EQ(TrayP()->SendMessage(WM_TRAYNOTIFY, 129, kWmLButtonDown), 1);

    const std::pair<int, const char*> commands[] = {
        {ID_OPENMAILBOX, "您还没有登录不能操作"},
        {ID_NEWS, "您还没有登录不能查看新闻"},
        {ID_LOGOUT, "您还没有登录不能注销"},
    };
    for (const auto& [command, text] : commands) {
        m_boxes.clear();
        Command(command);
        ASSERT_EQ(m_boxes.size(), 1u) << command;
        EXPECT_EQ(m_boxes[0].text, text);
    }
    m_boxes.clear();
    for (int quiet : {ID_CHECKMAIL, ID_SMS, ID_NOTHING, ID_AUTOLOGIN, IDCANCEL_ESC})
        Command(quiet);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(Popups().RemindDlg()->isVisible());
    EXPECT_EQ(NewConnections(), 0);
}

TEST_F(LoginWindowTest, SecondStartWhileSignedOutBringsTheWindowBack)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    ASSERT_FALSE(w.isVisible());
    TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, SECOND_INSTANCE_NOTICE);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(Popups().RemindDlg()->isVisible());
}

TEST_F(LoginWindowTest, SmsResultsShowTheirTextUnderOneTitle)
{
    MakeWindow(m_settings);
    const std::pair<WParam, const char*> cases[] = {
        {4012, "收信人号码错误，请重新输入！"}, {4015, "发送成功！"}, {4021, "您的额度不够，发送失败！"},
        {4016, ""},  // outside the table: the title alone
    };
    for (const auto& [code, text] : cases) {
        Popups().SendMessage(WM_SMSRESULT, code);
        EXPECT_EQ(Popups().LastReminderTitle(), "Norvane发送短信提醒");
        EXPECT_EQ(Popups().LastReminderText(), text) << code;
        EXPECT_TRUE(Popups().RemindDlg()->isVisible());
        EXPECT_EQ(Popups().TimerPeriod(kTimerRemind), kRemindMs);
    }
}

TEST_F(LoginWindowTest, HoverReportsAndRetractTimersDecideWhenPopupsSlideIn)
{
    MakeWindow(m_settings);
    PopNewMailDlg* mail = Popups().NewMailDlg();
    MailSummary record;
    record.subject = "Hello";
    Popups().OnNewMail("", {record});
    ASSERT_TRUE(mail->isVisible());
    EXPECT_TRUE(Session().TrayIsColoured());
    EXPECT_EQ(Popups().TimerPeriod(kTimerCheckMail), kCheckMailMs);

    // The mouse rests on the popup: the 5-second tick leaves it out.
    Popups().SendMessage(WM_POPUPHOVER, kMailOver);
    Popups().TriggerTimer(kTimerCheckMail);
    EXPECT_EQ(mail->m_bDocked, 0);
    EXPECT_EQ(mail->m_bFreshPage, 1);
    EXPECT_TRUE(Popups().IsTimerActive(kTimerCheckMail)) << "still to retract: it ticks on";

    // Leaving it starts the 2-second timer, whose tick retracts it.
    Popups().SendMessage(WM_POPUPHOVER, kMailLeft);
    EXPECT_EQ(Popups().TimerPeriod(kTimerMailLeave), kMailLeaveMs);
    Popups().TriggerTimer(kTimerMailLeave);
    EXPECT_EQ(mail->m_bDocked, 1);
    EXPECT_FALSE(Popups().IsTimerActive(kTimerMailLeave)) << "nothing left to do: it stops";

    // Without the mouse, the 5-second tick retracts a fresh page once.
    mail->m_bDocked = 0;
    mail->ShowPage(1, 1, mail->m_mails);
    Popups().TriggerTimer(kTimerCheckMail);
    EXPECT_EQ(mail->m_bDocked, 1);
    EXPECT_EQ(mail->m_bFreshPage, 0);
    EXPECT_FALSE(Popups().IsTimerActive(kTimerCheckMail));

    // The news popup's codes start its own timer; the reminder retracts at
    // timer 8 once.
    Popups().SendMessage(WM_POPUPHOVER, kNewsLeft);
    EXPECT_EQ(Popups().TimerPeriod(kTimerNewsLeave), kNewsLeaveMs);
    Popups().ShowReminder("标题", "text");
    ASSERT_EQ(Popups().RemindDlg()->m_bAutoHideArmed, 1);
    Popups().TriggerTimer(kTimerRemind);
    EXPECT_EQ(Popups().RemindDlg()->m_bAutoHideArmed, 0);
    EXPECT_EQ(Popups().RemindDlg()->m_bDocked, 1);
    EXPECT_EQ(Popups().RemindDlg()->m_bSlideOut, 1);

    // Shown again while retracted, it slides out and retracts again like
    // the first time.
    Popups().ShowReminder("标题", "again");
    EXPECT_EQ(Popups().RemindDlg()->m_bAutoHideArmed, 1);
    EXPECT_EQ(Popups().RemindDlg()->m_bSlideOut, 0);
    EXPECT_EQ(Popups().TimerPeriod(kTimerRemind), kRemindMs);
    Popups().TriggerTimer(kTimerRemind);
    EXPECT_EQ(Popups().RemindDlg()->m_bAutoHideArmed, 0);
    EXPECT_EQ(Popups().RemindDlg()->m_bSlideOut, 1);
    EXPECT_FALSE(Popups().IsTimerActive(kTimerRemind));
}

TEST_F(LoginWindowTest, ExitRemovesTheTrayIconAndEndsOnce)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    int ended = 0;
    QObject::connect(&App(), &Notifier::ended, [&ended] { ++ended; });
    QTest::mouseClick(w.findChild<QWidget*>("closeButton"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return Session().IsEnded(); }, 2000));
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(Tray()->IsAdded());
    Command(ID_EXIT);
    EXPECT_EQ(ended, 1);
    // Messages to an ended session and its tray are not handled.
    for (const WindowHandle& handle : {Session().Handle(), TrayP()->Handle(), w.Handle()}) {
        bool delivered = true;
        handle.SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmLButtonDown, &delivered);
        EXPECT_FALSE(delivered);
    }
}

}  // namespace
}  // namespace norvane::test
