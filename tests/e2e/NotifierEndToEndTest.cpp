// The notifier end to end: the main window as the program runs it, signing
// in to a real Dovecot and talking to the operator's services played by the
// demo simulator, all on 127.0.0.1. Nothing is shown on a screen: Qt runs
// offscreen, message boxes and the browser are recorded, the network state
// is forced and the timers are ticked by hand where waiting would be slow.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/NorvaneClientApp.h"
#include "mail/LatestTenMail.h"
#include "platform/MessageHub.h"
#include "platform/SingleInstance.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/DovecotServer.h"
#include "tools/demo/DemoServices.h"
#include "ui/CupgradeDlg.h"
#include "ui/NewsDlg.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"
#include "ui/WriteMessageDlg.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace norvane::test {
namespace {

// What every test of this executable shares: one Dovecot and one set of
// demo services (the program's POP3 session is process-wide and keeps the
// port it was first made with).
class World {
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    DovecotServer& Pop() { return m_pop; }
    const demo::DemoState& State() const { return m_services->State(); }
    Settings MakeSettings() const
    {
        Settings s = State().settings;
        s.pop3Port = m_pop.Port();
        return s;
    }
    std::string Password(const std::string& address) const { return State().Find(address)->password; }

    // Lines the services have logged since the last call.
    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::vector<std::string> lines;
        lines.swap(m_log);
        return lines;
    }
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        for (const std::string& line : m_log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    static constexpr const char* kKelvo = "xiaoming@kelvo.test";
    static constexpr const char* kOrvik = "alice@orvik.test";
    static constexpr const char* kOther = "bob@acme.test";

private:
    World()
    {
        demo::ServiceOptions options;
        options.newsIntervalSeconds = 3600;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        };
        m_services = std::make_unique<demo::DemoServices>(demo::MakeDemoState({}, false, nullptr), options);
        if (m_services->Start(m_error) != 0)
            return;
        for (const demo::DemoAccount& a : m_services->State().accounts) {
            m_pop.AddUser(a.address, a.password);
        }
        if (!m_pop.Start()) {
            m_error = "dovecot: " + m_pop.LastError();
            return;
        }
        for (const demo::DemoAccount& a : m_services->State().accounts)
            for (int i = 1; i <= 3; ++i)
                m_pop.Deliver(a.address, Mail("E2E mail " + std::to_string(i), "Body of mail " + std::to_string(i)));
        m_ready = true;
    }

public:
    static std::string Mail(const std::string& subject, const std::string& body)
    {
        return "From: Sender <sender@mail.test>\r\nTo: someone@mail.test\r\nSubject: " + subject +
               "\r\nDate: Mon, 9 Mar 2015 08:05:01 +0800\r\nMessage-ID: <" + subject.substr(subject.size() - 1) +
               "@mail.test>\r\n\r\n" + body + "\r\n";
    }

private:
    std::unique_ptr<demo::DemoServices> m_services;
    DovecotServer m_pop;
    bool m_ready = false;
    std::string m_error;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

class EndToEnd : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(World::Get().Ready()) << World::Get().Error();
        m_settings = World::Get().MakeSettings();
        World::Get().TakeLog();
    }

    void TypeLogin(CNorvaneClientDlg& w, const std::string& account, const std::string& password,
                   const std::string& popServer = "", std::optional<Pop3Security> security = std::nullopt)
    {
        w.AccountBox()->setEditText(QString::fromStdString(account));
        w.PasswordBox()->setText(QString::fromStdString(password));
        w.Advance()->SetFields(popServer, "");
        w.Advance()->SetSecurity(security);
    }

    // Signs in through the window and waits for the first announcement.
    CNorvaneClientDlg& SignIn(const std::string& account, const std::string& popServer = "",
                              std::optional<Pop3Security> security = std::nullopt)
    {
        CNorvaneClientDlg& w = MakeWindow(m_settings);
        App().ShowAtStart();
        TypeLogin(w, account, World::Get().Password(account), popServer, security);
        Command(IDC_LOGIN);
        EXPECT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; })) << Popups().LastReminderText();
        EXPECT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
        return w;
    }

    Settings m_settings;
};

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, e);
    }
};

TEST_F(EndToEnd, AutoLoginAtStartShowsOnlyTheTrayIcon)
{
    RememberAccount(m_settings, World::kOrvik, World::Get().Password(World::kOrvik), 1, 1);
    m_notifier = std::make_unique<Notifier>(m_settings);
    m_notifier->Init();
    CNorvaneClientDlg& w = m_notifier->Login();
    ShowCounter counter;
    w.installEventFilter(&counter);
    m_notifier->ShowAtStart();

    EXPECT_EQ(Session().StartupAutoLogin(), 1);
    EXPECT_TRUE(Tray()->IsAdded());
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; })) << Popups().LastReminderText();
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    EXPECT_EQ(counter.shows, 0);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Session().IsLoginRunning(), 1);  // stays so after an auto-login
    EXPECT_EQ(Session().MailboxKind(), 2);
    EXPECT_TRUE(Menu().Action(ID_AUTOLOGIN)->isChecked());
}

TEST_F(EndToEnd, GoodLoginAnnouncesTheNewestMailAsOneOfN)
{
    CNorvaneClientDlg& w = SignIn(World::kKelvo);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Session().MailboxKind(), 1);
    PopNewMailDlg* popup = Popups().NewMailDlg();
    const int total = World::Get().Pop().MessageCount(World::kKelvo);
    ASSERT_GE(total, 3);
    EXPECT_EQ(popup->m_nCurrent, 1);
    EXPECT_EQ(popup->m_nTotal, std::min(total, 10));
    EXPECT_EQ(popup->ControlText(PopNewMailDlg::kIdIndex), QString("1"));
    EXPECT_EQ(popup->ControlText(PopNewMailDlg::kIdCount), QString("/%1").arg(std::min(total, 10)));
    ASSERT_FALSE(Session().PopupMails().empty());
    // Newest first: the last delivered mail is number 1.
    EXPECT_EQ(Session().PopupMails()[0].msid, total - 1);
    EXPECT_EQ(popup->m_mails[0].subject, Session().PopupMails()[0].subject);
    EXPECT_TRUE(popup->m_pMailDb->HasUserRows(World::kKelvo));

    // The tray: the account of 19 characters is shortened in tip and menu.
    ASSERT_EQ(std::string(World::kKelvo).size(), 19u);
    // Then the mails announced since the mailbox was opened, and the last
    // check.
    const QString tip = TrayTip();
    EXPECT_TRUE(tip.startsWith(QString::fromUtf8("NorvanePC客户端\r\n账号:xiaoming@kelvo.tes...\r\n当前版本: 1.9.131127\r\n")))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8("新到邮件: %1 封\r\n").arg(std::min(total, 10)))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QRegularExpression(QString::fromUtf8("上次检查: \\d\\d:\\d\\d:\\d\\d 成功\r\n$"))))
        << tip.toStdString();
    EXPECT_EQ(Tray()->Tip(), TrayTip());
    TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmRButtonUp);
    EXPECT_TRUE(WaitUntil([&] { return Menu().Menu()->isVisible(); }, 3000));
    EXPECT_EQ(Menu().Action(ID_LOGOUT)->text(), QString::fromUtf8("xiaoming@kelvo.tes...注销"));
    EXPECT_TRUE(Menu().Action(ID_OPENMAILBOX)->isEnabled());
    Menu().Menu()->hide();

    // The tray icon turns coloured once the check is over.
    Session().TriggerTimer(kTimerConnect);
    EXPECT_TRUE(Session().TrayIsColoured());
    // The usage report went out once.
    EXPECT_TRUE(WaitUntil([&] { return World::Get().Logged("usage report of xiaoming@kelvo.test"); }, 10000));
}

TEST_F(EndToEnd, NewMailAndTheTrayCheckRefreshThePopupFromMailOne)
{
    SignIn(World::kOrvik);
    PopNewMailDlg* popup = Popups().NewMailDlg();
    popup->m_nCurrent = 2;

    // A timer-1 tick with nothing new announces nothing.
    const std::string newest = Session().PopupMails()[0].subject;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return !Session().IsCheckRunning(); }));
    EXPECT_EQ(popup->m_nCurrent, 2);

    ASSERT_TRUE(World::Get().Pop().Deliver(World::kOrvik, World::Mail("Fresh news 9", "Just arrived")));
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return !Session().PopupMails().empty() && Session().PopupMails()[0].subject == "Fresh news 9"; }));
    EXPECT_EQ(popup->m_nCurrent, 1);
    EXPECT_TRUE(popup->isVisible());

    // "检查新邮件" with nothing new announces the newest again.
    popup->m_nCurrent = 3;
    Command(ID_CHECKMAIL);
    ASSERT_TRUE(WaitUntil([&] { return popup->m_nCurrent == 1; }));
    EXPECT_EQ(Session().PopupMails()[0].subject, "Fresh news 9");
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(EndToEnd, FailedLoginsShowTheirReminderAndOpenThePanel)
{
    struct Case {
        const char* name;
        std::string password;
        std::string popServer;
        int code;
        const char* text;
    } cases[] = {
        {"wrong password", "not-the-password", "", 3, "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？"},
        {"wrong server", World::Get().Password(World::kOrvik), "127.0.0.2", 2,
         "  服务器连接失败，请确认您的pop收件服务器地址是否正确？"},
    };
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    for (const Case& c : cases) {
        TypeLogin(w, World::kOrvik, c.password, c.popServer);
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return !Session().IsSignInRunning(); })) << c.name;
        EXPECT_EQ(Session().LastLoginResult(), c.code) << c.name;
        EXPECT_EQ(Popups().LastReminderTitle(), "登录错误提醒") << c.name;
        EXPECT_EQ(Popups().LastReminderText(), c.text) << c.name;
        EXPECT_TRUE(WaitUntil([&] { return w.Advance()->isVisible(); }, 3000)) << c.name;
        EXPECT_FALSE(Session().IsLoggedIn());
        EXPECT_TRUE(w.AccountBox()->isVisible());
        EXPECT_FALSE(Session().TrayIsColoured());
        Command(IDC_ADVANCE);  // closes the panel for the next case
        EXPECT_FALSE(w.Advance()->isVisible());
    }
}

TEST_F(EndToEnd, OtherMailboxHasNoWebMailboxEntry)
{
    // A typed server other than the enterprise host makes the kind 4. It
    // would be reached over SSL/TLS; this test server speaks plain POP3, so
    // the user chooses 不加密.
    SignIn(World::kOther, "localhost", Pop3Security::kPlain);
    ASSERT_EQ(Session().MailboxKind(), 4);
    TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmRButtonUp);
    EXPECT_FALSE(Menu().Action(ID_OPENMAILBOX)->isEnabled());
    Menu().Menu()->hide();
    TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmLButtonDblClk);
    Pump(500);
    EXPECT_TRUE(m_browser.Urls().empty());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(EndToEnd, TrayDoubleClickOpensTheWebMailboxSignedIn)
{
    struct Case {
        const char* account;
        const char* expectedPart;
    } cases[] = {
        {World::kKelvo, "/kelvo/sso?ticket="},     // mail API sign-on, then its page
        {World::kOrvik, "loginSingle.perform"},    // signed URL built locally
        {World::kOther, "/corp/"},                 // the enterprise web mailbox
    };
    for (const Case& c : cases) {
        SignIn(c.account);
        const size_t before = m_browser.Urls().size();
        TrayP()->SendMessage(WM_TRAYNOTIFY, kTrayIconId, kWmLButtonDblClk);
        ASSERT_TRUE(WaitUntil([&] { return m_browser.Urls().size() > before; })) << c.account;
        const std::string url = m_browser.Urls().back();
        EXPECT_NE(url.find(c.expectedPart), std::string::npos) << url;
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        Command(ID_EXIT);
    }
}

TEST_F(EndToEnd, NetworkOutageGreysTheIconAndDefersTheCheck)
{
    SignIn(World::kKelvo);
    Session().TriggerTimer(kTimerConnect);
    ASSERT_TRUE(Session().TrayIsColoured());

    // The watch's notice greys the icon; no timer has to run for it.
    SetNetworkStateOverride(false);
    EXPECT_FALSE(Session().TrayIsColoured());
    EXPECT_EQ(Session().IsNetDown(), 1);
    ASSERT_TRUE(World::Get().Pop().Deliver(World::kKelvo, World::Mail("While offline 8", "waiting")));
    Session().TriggerTimer(kTimerPollMail);
    EXPECT_EQ(Session().IsMailPending(), 1);
    EXPECT_FALSE(Session().IsCheckRunning());
    Session().TriggerTimer(kTimerConnect);
    EXPECT_FALSE(Session().TrayIsColoured());
    // Entering the mailbox, the news and the SMS window wait for the network.
    Command(ID_OPENMAILBOX);
    Command(ID_NEWS);
    Command(ID_SMS);
    Pump(300);
    EXPECT_TRUE(m_browser.Urls().empty());
    EXPECT_EQ(Popups().SmsWindow(), nullptr);

    SetNetworkStateOverride(true);
    EXPECT_EQ(Session().IsNetDown(), 0);
    EXPECT_EQ(Session().IsMailPending(), 0);
    EXPECT_TRUE(Session().IsCheckRunning());
    ASSERT_TRUE(WaitUntil([&] { return !Session().PopupMails().empty() && Session().PopupMails()[0].subject == "While offline 8"; }));
}

TEST_F(EndToEnd, SecondStartWhileSignedInShowsTheShortcutReminder)
{
    CNorvaneClientDlg& w = SignIn(World::kOrvik);
    QTemporaryDir lockDir;
    ASSERT_TRUE(lockDir.isValid());
    SingleInstance first(QString::fromLatin1(kSoleInstanceName), lockDir.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::kFirst);
    CNorvaneClientApp::ForwardNotices(first, App());

    std::atomic<bool> handed{false};
    std::thread second([&] {
        SingleInstance other(QString::fromLatin1(kSoleInstanceName), lockDir.path());
        if (other.Acquire() == SingleInstance::kOther)
            handed = other.HandOver(static_cast<quint32>(SECOND_INSTANCE_NOTICE));
    });
    ASSERT_TRUE(WaitUntil([&] { return Popups().LastReminderTitle() == "快捷方式点击提醒"; }, 10000));
    second.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(Popups().LastReminderText(), "噢，您已经登录了，要切换账号请注销后重新登录");
    EXPECT_TRUE(Popups().RemindDlg()->isVisible());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(EndToEnd, NewsShowsAndLogoutJoinsTheThreadInsideItsSend)
{
    // First a session whose news reaches the popup.
    {
        SignIn(World::kKelvo);
        ASSERT_TRUE(WaitUntil([&] { return Popups().NewsPopup()->isVisible(); }));
        EXPECT_TRUE(Session().NewsThreadRunning());
        EXPECT_EQ(Popups().TimerPeriod(kTimerNewsIdle), kNewsIdleMs);
        // "热点" fetches again at once: the sleeping thread makes way for a
        // new one, which brings the article back.
        Popups().NewsPopup()->hide();
        Command(ID_NEWS);
        ASSERT_TRUE(WaitUntil([&] { return Popups().NewsPopup()->isVisible(); }));
        EXPECT_TRUE(Session().NewsThreadRunning());
        EXPECT_FALSE(Session().IsNewsPending());
        // Exit while the thread sleeps: it is joined before ExitProgram returns.
        Command(ID_EXIT);
        EXPECT_FALSE(Session().NewsThreadRunning());
        EXPECT_FALSE(Popups().NewsPopup()->isVisible());
    }
    // Then a log-out while the thread waits in its send to the window: the
    // window thread is kept busy (no events) until the article was served.
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    TypeLogin(w, World::kKelvo, World::Get().Password(World::kKelvo));
    World::Get().TakeLog();
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    for (int i = 0; i < 400 && !World::Get().Logged("article list"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(World::Get().Logged("article list"));
    // Until the thread has the article and its send to the window waits.
    auto sendWaits = [&] {
        NewsSnapshot news;
        if (!ReadNewsItem(Session().News(), news, std::chrono::milliseconds(0)) || news.title.empty())
            return false;
        std::lock_guard<std::mutex> lock(detail::HubMutex());
        return detail::HasPendingSendLocked(QThread::currentThread());
    };
    for (int i = 0; i < 2000 && !sendWaits(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sendWaits()) << "the news thread never came to its send";
    Command(ID_LOGOUT);
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(Session().NewsThreadRunning());
    EXPECT_FALSE(Popups().NewsPopup()->isVisible());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(EndToEnd, SmsWindowOnlyForKelvoAccounts)
{
    {
        SignIn(World::kOrvik);
        Command(ID_SMS);
        EXPECT_EQ(Popups().SmsWindow(), nullptr);
        EXPECT_EQ(Popups().LastReminderTitle(), "发送提醒");
        EXPECT_EQ(Popups().LastReminderText(), "免费发短信目前仅支持Ostrel号码注册的Kelvo邮箱帐号");
        Command(ID_EXIT);
    }
    SignIn(World::kKelvo);
    Command(ID_SMS);
    WriteMessageDlg* sms = Popups().SmsWindow();
    ASSERT_NE(sms, nullptr);
    EXPECT_TRUE(sms->isVisible());
    EXPECT_EQ(sms->WindowRect().size(), QSize(480, 320));
    // A second command while it is open changes nothing.
    Command(ID_SMS);
    EXPECT_EQ(Popups().SmsWindow(), sms);
    // Its close report destroys it and hides the reminder.
    Popups().SendMessage(WM_SMSRESULT, kSmsSendOk);
    Popups().SendMessage(WM_SMSCLOSED);
    EXPECT_EQ(Popups().SmsWindow(), nullptr);
    EXPECT_FALSE(Popups().RemindDlg()->isVisible());
}

TEST_F(EndToEnd, AutoLoginToggleFromTheMenuIsStored)
{
    SignIn(World::kOrvik);
    EXPECT_FALSE(Menu().Action(ID_AUTOLOGIN)->isChecked());
    Command(ID_AUTOLOGIN);
    EXPECT_TRUE(Menu().Action(ID_AUTOLOGIN)->isChecked());
    StoredAccount stored = LoadStored(m_settings, World::kOrvik);
    EXPECT_EQ(stored.autoLogin, 1);
    EXPECT_EQ(stored.savePwd, 1);
    EXPECT_EQ(stored.pwd, World::Get().Password(World::kOrvik));
    Command(ID_AUTOLOGIN);
    EXPECT_EQ(LoadStored(m_settings, World::kOrvik).autoLogin, 0);
}

TEST_F(EndToEnd, UpgradeOfferAndInstallation)
{
    // Services of their own that offer a signed package.
    demo::ServiceOptions options;
    options.offerUpgrade = true;
    options.log = [](const std::string&) {};
    demo::DemoServices agent(World::Get().State(), options);
    std::string error;
    ASSERT_EQ(agent.Start(error), 0) << error;
    m_settings.agentPort = agent.Ports().agent;

    struct Case {
        const char* name;
        bool goodKey;
    } cases[] = {{"package of another publisher", false}, {"signed package", true}};
    for (const Case& c : cases) {
        Settings settings = m_settings;
        if (!c.goodKey)
            settings.upgradePublicKey = std::string(64, '7');
        CNorvaneClientDlg& w = MakeWindow(settings);
        TypeLogin(w, World::kOrvik, World::Get().Password(World::kOrvik));
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Popups().UpgradeDlg()->isVisible(); })) << c.name;
        EXPECT_EQ(Popups().TimerPeriod(kTimerRemind), kRemindMs);
        Popups().SendMessage(WM_INSTALLUPGRADE);
        std::ifstream logFile(GetDataDir() + "log.txt", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        if (c.goodKey) {
            EXPECT_TRUE(Session().IsEnded()) << c.name;
            // The notifier says why it went away.
            EXPECT_NE(log.find("upgrade: the installer has started; the notifier quits"), std::string::npos);
        } else {
            EXPECT_EQ(log.find("the notifier quits"), std::string::npos);
            EXPECT_FALSE(Session().IsEnded()) << c.name;
            EXPECT_EQ(Popups().LastReminderTitle(), "更新提醒");
            EXPECT_EQ(Popups().LastReminderText(), "安装程序失败,下次登录后再更新...");
            Command(ID_EXIT);
        }
        m_notifier.reset();
    }
}

}  // namespace
}  // namespace norvane::test
