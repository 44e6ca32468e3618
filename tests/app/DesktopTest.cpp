// The notifier on today's desktops, headless: desktop notifications against
// a notification server of the test's own on a private session bus, the
// status window where there is no tray, a tray that appears (and goes)
// later, and the autostart entry.

#include "app/AdvanceDlg.h"
#include "app/DesktopNotifier.h"
#include "app/StatusWindow.h"
#include "platform/Autostart.h"
#include "support/TripleDes.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"

#include <QAction>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>


namespace norvane::test {
namespace {

// A session bus of the test's own that starts no service by itself, set up
// before anything talks D-Bus.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start(false)) << m_bus.LastError();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str(), 1);
    }
    void TearDown() override { m_bus.Stop(); }
    QString Address() const { return QString::fromStdString(m_bus.Address()); }

private:
    SecretServiceBus m_bus;
};

PrivateBus* const kBus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

}  // namespace

// org.freedesktop.Notifications as a desktop provides it, recording each
// call; ActionInvoked is emitted by the test to play a click.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0;
    };
    std::vector<Call> calls;
    std::vector<uint> closed;

public slots:
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        const uint id = replaces != 0 ? replaces : ++m_lastId;
        calls.push_back({app, replaces, summary, body, actions, id});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return {"actions", "body"}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = "norvane-test";
        version = "1";
        specVersion = "1.2";
        return "fake";
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_lastId = 40;
};

namespace {

constexpr char kOrvikUser[] = "bob@orvik.test";
constexpr char kBaseUrl[] = "http://mail.orvik.test";

class DesktopTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_settings = FakePop3Settings();
        ASSERT_TRUE(SharedFakePop3().Listening());
        m_settings.webSysId = "100000001";
        m_settings.webAppKey = "appkey";
        m_settings.webSignKey1 = "signkey1";
        m_settings.webSignKey2 = "signkey2";
        m_settings.webSignKey3 = "signkey3";
        m_settings.webPersonalBaseUrl = kBaseUrl;
        m_config = m_root + "/config";
        ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    }
    void TearDown() override
    {
        SharedFakePop3().Release();
        AppTest::TearDown();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Signs the Orvik account in through the login window.
    void SignIn(CNorvaneClientDlg& w)
    {
        w.AccountBox()->setEditText(kOrvikUser);
        w.PasswordBox()->setText(FakePop3::kPassword);
        w.Advance()->SetFields("127.0.0.1", "");
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; })) << Popups().LastReminderText();
        ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    }

    // The JSON of the Orvik sign-on page the browser was sent to.
    static std::string SignOnDocument(const std::string& url)
    {
        const std::string prefix = std::string(kBaseUrl) + "/webmail/loginSingle.perform?sysId=100000001&appSignature=";
        if (url.rfind(prefix, 0) != 0)
            return "not a sign-on page: " + url;
        std::string cipher;
        const std::string hex = url.substr(prefix.size());
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            cipher += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        std::string doc;
        TripleDesDecrypt(cipher, "signkey1", "signkey2", "signkey3", doc);
        return doc;
    }

    Settings m_settings;
    std::string m_config;
};

// ------------------------------------------------------- notifications

class NotificationTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        m_bus = QDBusConnection::connectToBus(kBus->Address(), "norvane-test-notifications");
        ASSERT_TRUE(m_bus.isConnected());
        ASSERT_TRUE(m_bus.registerObject("/org/freedesktop/Notifications", &m_server,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_bus.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override
    {
        m_bus.unregisterService("org.freedesktop.Notifications");
        m_bus.unregisterObject("/org/freedesktop/Notifications");
        DesktopTest::TearDown();
    }

    FakeNotificationServer m_server;
    QDBusConnection m_bus{QString()};
};

TEST_F(NotificationTest, NewMailIsOneNotificationThatIsReplacedAndOpensTheNewestMail)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    EXPECT_TRUE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked()) << "on by default";
    SignIn(w);
    ASSERT_TRUE(WaitUntil([&] { return m_server.calls.size() == 1; }));
    const FakeNotificationServer::Call first = m_server.calls[0];
    EXPECT_EQ(first.app, "Norvane");
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, QString("3 封新邮件"));
    EXPECT_EQ(first.body, QString("Sender 3\nMail number 3"));
    EXPECT_TRUE(first.actions.contains("default"));
    EXPECT_TRUE(TrayTip().contains(QString("新到邮件: 3 封"))) << TrayTip().toStdString();

    // The next announcement replaces it, counting every mail not yet seen.
    SharedFakePop3().messages = 4;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return m_server.calls.size() == 2; }));
    EXPECT_EQ(m_server.calls[1].replaces, first.id);
    EXPECT_EQ(m_server.calls[1].summary, QString("4 封新邮件"));
    EXPECT_EQ(m_server.calls[1].body, QString("Sender 4\nMail number 4"));

    // A click on it opens the newest mail, signed in, as the popup's
    // subject does; the mails count as seen and the notification goes.
    Popups().NewMailDlg()->m_nCurrent = 2;  // the popup shows another page meanwhile
    emit m_server.ActionInvoked(first.id, "default");
    ASSERT_TRUE(WaitUntil([&] { return !m_browser.Urls().empty(); }));
    const std::string doc = SignOnDocument(m_browser.Urls()[0]);
    EXPECT_EQ(doc.rfind("{account:\"bob@orvik.test\",", 0), 0u) << doc;
    EXPECT_NE(doc.find("messageId:\"uid-4\""), std::string::npos) << doc;
    ASSERT_TRUE(WaitUntil([&] { return Session().Status().announced == 0; }));
    EXPECT_FALSE(TrayTip().contains(QString("新到邮件"))) << TrayTip().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !m_server.closed.empty(); }));
    EXPECT_EQ(m_server.closed.back(), first.id);

    // An action of a notification that is not ours opens nothing.
    emit m_server.ActionInvoked(first.id + 100, "default");
    Pump(200);
    EXPECT_EQ(m_browser.Urls().size(), 1u);
}

TEST_F(NotificationTest, TurnedOffInTheSettingsMenuStaysOff)
{
    MakeWindow(m_settings);
    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    EXPECT_FALSE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    EXPECT_FALSE(App().Notifications().IsEnabled());

    // Remembered by the next start.
    m_notifier.reset();
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    EXPECT_FALSE(App().Notifications().IsEnabled());
    EXPECT_FALSE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    SignIn(w);
    Pump(300);
    EXPECT_TRUE(m_server.calls.empty());
    EXPECT_TRUE(TrayTip().contains(QString("新到邮件: 3 封"))) << "the tooltip still counts";

    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    EXPECT_TRUE(App().Notifications().IsEnabled());
}

// ---------------------------------------------------- no tray, a tray later

class NoTrayTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        TrayIcon::SetSystemTrayOverride(false);
    }
    QPushButton* Button(int command) const { return App().Status()->CommandButton(command); }
};

TEST_F(NoTrayTest, StatusWindowCarriesEveryCommandOfTheTrayMenu)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    ASSERT_EQ(TrayP(), nullptr);
    StatusWindow* status = App().Status();
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible()) << "nothing to show before a sign-in";
    EXPECT_TRUE(w.isVisible());

    SignIn(w);
    ASSERT_TRUE(WaitUntil([&] { return status->isVisible() && !w.isVisible(); }));
    EXPECT_EQ(status->AccountText(), QString("账号: bob@orvik.test"));
    EXPECT_TRUE(status->LastCheckText().startsWith(QString("上次检查: "))) << status->LastCheckText().toStdString();
    EXPECT_TRUE(status->LastCheckText().endsWith(QString(" 成功")));
    EXPECT_EQ(status->AnnouncedText(), QString("新到邮件: 3 封"));

    // Closing it hides it; the session goes on, and a second start brings
    // it back.
    status->close();
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(Session().IsLoggedIn());
    App().OnSecondStart();
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(Popups().RemindDlg()->isVisible()) << "no 'already signed in' reminder without a tray";

    // 进入邮箱: the inbox, signed in; the announced mails count as seen.
    QTest::mouseClick(Button(ID_OPENMAILBOX), Qt::LeftButton);
    ASSERT_EQ(m_browser.Urls().size(), 1u);
    EXPECT_EQ(SignOnDocument(m_browser.Urls()[0]).find("messageId"), std::string::npos);
    EXPECT_EQ(status->AnnouncedText(), QString("新到邮件: 无"));

    // 检查新邮件: a check runs.
    const int stats = SharedFakePop3().StatsAnswered();
    QTest::mouseClick(Button(ID_CHECKMAIL), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return SharedFakePop3().StatsAnswered() > stats && !Session().IsCheckRunning(); }));

    // 热点: the news fetch is started (or restarted).
    QTest::mouseClick(Button(ID_NEWS), Qt::LeftButton);
    EXPECT_TRUE(Session().NewsThreadRunning() || Session().IsNewsPending());

    // 免费发短信: Orvik accounts are told that it is for Kelvo accounts.
    QTest::mouseClick(Button(ID_SMS), Qt::LeftButton);
    EXPECT_EQ(Popups().LastReminderTitle(), "发送提醒");

    // 设置: the settings submenu with its three items.
    QTest::mouseClick(Button(0), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Menu().SettingsMenu()->isVisible(); }, 2000));
    EXPECT_EQ(Menu().SettingsMenu()->actions().size(), 3);
    Menu().SettingsMenu()->hide();
    EXPECT_TRUE(m_boxes.empty());

    // 注销: back to the login window.
    QTest::mouseClick(Button(ID_LOGOUT), Qt::LeftButton);
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(w.isVisible());
    // Signed out, a second start brings the login window forward.
    w.hide();
    App().OnSecondStart();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(status->isVisible());

    // 退出 ends the program.
    SharedFakePop3().messages = 4;
    SignIn(w);
    ASSERT_TRUE(WaitUntil([&] { return status->isVisible(); }));
    int ended = 0;
    QObject::connect(&App(), &Notifier::ended, [&ended] { ++ended; });
    QTest::mouseClick(Button(ID_EXIT), Qt::LeftButton);
    EXPECT_TRUE(Session().IsEnded());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(status->isVisible());
}

TEST_F(NoTrayTest, ATrayThatAppearsLaterTakesTheSessionAndOneThatGoesGivesItBack)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    SignIn(w);
    ASSERT_TRUE(WaitUntil([&] { return App().Status() && App().Status()->isVisible(); }));

    // The watch notices the tray by itself.
    TrayIcon::SetSystemTrayOverride(true);
    ASSERT_TRUE(WaitUntil([&] { return TrayP() != nullptr; }));
    EXPECT_EQ(App().Status(), nullptr);
    EXPECT_TRUE(Tray()->IsAdded());
    EXPECT_TRUE(TrayTip().contains(QString("bob@orvik.test"))) << TrayTip().toStdString();
    EXPECT_TRUE(Session().TrayIsColoured());
    // A second start now reminds that the session runs.
    App().OnSecondStart();
    EXPECT_TRUE(Popups().RemindDlg()->isVisible());

    // The tray goes away: the status window comes back with the session.
    TrayIcon::SetSystemTrayOverride(false);
    App().CheckTray();
    EXPECT_EQ(TrayP(), nullptr);
    ASSERT_NE(App().Status(), nullptr);
    EXPECT_TRUE(App().Status()->isVisible());
    EXPECT_EQ(App().Status()->AccountText(), QString("账号: bob@orvik.test"));
}

// ------------------------------------------------------------ autostart

class AutostartTest : public DesktopTest {};

TEST_F(AutostartTest, EntryFollowsTheMenuItemAndTheConfigurationDirectory)
{
    struct Case {
        const char* name;
        const char* configHome;  // null: unset
        std::string expected;
    };
    const std::string home = m_root + "/home";
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "set", m_config + "/autostart/norvane.desktop"},
        {"XDG_CONFIG_HOME unset", nullptr, home + "/.config/autostart/norvane.desktop"},
        {"XDG_CONFIG_HOME relative", "relative/dir", home + "/.config/autostart/norvane.desktop"},
    };
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    for (const Case& c : cases) {
        if (!c.configHome)
            ::unsetenv("XDG_CONFIG_HOME");
        else if (std::string(c.configHome) == "set")
            ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        else
            ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
        EXPECT_EQ(AutostartEntryPath().toStdString(), c.expected) << c.name;

        const QString program = QString::fromStdString(m_root) + "/opt/nor vane%/bin/NorvaneClient";
        ASSERT_TRUE(EnableAutostart(program)) << c.name;
        EXPECT_TRUE(IsAutostartEnabled());
        QFile entry(AutostartEntryPath());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        EXPECT_TRUE(text.contains("Exec=\"" + QString(program).replace("%", "%%") + "\"\n")) << text.toStdString();
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {AutostartEntryPath()});
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        }
        ASSERT_TRUE(DisableAutostart());
        EXPECT_FALSE(QFile::exists(AutostartEntryPath())) << c.name;
        EXPECT_TRUE(DisableAutostart()) << "nothing left to remove";
    }
    ::setenv("HOME", oldHome.c_str(), 1);

    // The menu item writes the entry for the running program, shows whether
    // it exists, and removes it.
    ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    MakeWindow(m_settings);
    QAction* item = Menu().Action(ID_AUTOSTART);
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains("Exec=" + QCoreApplication::applicationFilePath()));
    entry.close();
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(IsAutostartEnabled());
    // An entry made elsewhere shows when the menu opens.
    ASSERT_TRUE(EnableAutostart("/usr/bin/true"));
    emit Menu().SettingsMenu()->aboutToShow();
    EXPECT_TRUE(item->isChecked());
}

}  // namespace
}  // namespace norvane::test

#include "DesktopTest.moc"
