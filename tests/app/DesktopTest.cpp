// The notifier on today's desktops, headless: desktop notifications against
// a notification server of the test's own on a private session bus, the
// status window where there is no tray, a tray that appears (and goes)
// later, and the autostart entry.

#include "app/AdvanceDlg.h"
#include "app/DesktopNotifier.h"
#include "app/StatusWindow.h"
#include "platform/Autostart.h"
#include "platform/EventSound.h"
#include "platform/Screen.h"
#include "support/TripleDes.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"

#include <QAction>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <optional>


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
        // Sounds the tests ask for reach no sound server of the machine's.
        ::setenv("PULSE_SERVER", "unix:/nonexistent/norvane-test-pulse", 1);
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
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Image {
        QString signature;
        int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray data;
    };
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        std::optional<Image> image;
        uint id = 0;
    };
    std::vector<Call> calls;
    std::vector<uint> closed;
    QStringList capabilities{"actions", "body"};
    bool refuse = false;  // answer Notify with an error

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        Call call{app, replaces, icon, summary, body, actions, hints, std::nullopt, 0};
        if (hints.contains("image-data")) {
            const QDBusArgument arg = hints.value("image-data").value<QDBusArgument>();
            Image image;
            image.signature = arg.currentSignature();
            arg.beginStructure();
            arg >> image.width >> image.height >> image.rowstride >> image.alpha >> image.bits >> image.channels >>
                image.data;
            arg.endStructure();
            call.image = image;
        }
        if (refuse) {
            calls.push_back(call);
            sendErrorReply(QDBusError::Failed, "refused");
            return 0;
        }
        call.id = replaces != 0 ? replaces : ++m_lastId;
        calls.push_back(call);
        return call.id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return capabilities; }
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
        // Icon themes of the test's own: empty until a test installs the icon.
        m_data = m_root + "/share";
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
            if (const char* old = std::getenv(name))
                m_oldEnv.emplace_back(name, old);
        ::setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_root + "/system-share").c_str(), 1);
    }
    void TearDown() override
    {
        SharedFakePop3().Release();
        AppTest::TearDown();
        SetWindowCapabilitiesOverride(std::nullopt);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            ::unsetenv(name);
        for (const auto& [name, value] : m_oldEnv)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Where the session is shown: windows placed where asked or not
    // (native Wayland), a tray or none.
    static void UseDesktop(bool canPlace, bool tray)
    {
        SetWindowCapabilitiesOverride(WindowCapabilities{canPlace, canPlace});
        TrayIcon::SetSystemTrayOverride(tray);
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
    std::string m_data;
    std::vector<std::pair<std::string, std::string>> m_oldEnv;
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

    // Ends the notifier and forgets what it kept (the mailbox's count and
    // the preferences): the next one starts as on a new machine.
    void FreshStart()
    {
        m_notifier.reset();
        m_server.calls.clear();
        for (const char* name : {"norvane.db", "preferences.ini"})
            QFile::remove(QString::fromStdString(m_root) + "/norvanedata/" + name);
    }

    // Signs in without waiting for the popup: the new mail has been
    // announced to every presenter.
    void SignInAnnounced(CNorvaneClientDlg& w)
    {
        w.AccountBox()->setEditText(kOrvikUser);
        w.PasswordBox()->setText(FakePop3::kPassword);
        w.Advance()->SetFields("127.0.0.1", "");
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Session().Status().announced > 0; })) << Popups().LastReminderText();
    }

    // Everything the program sent on its bus so far has reached the server:
    // one call there and back on the same connection.
    static void BusRoundTrip()
    {
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "GetServerInformation")));
        ASSERT_TRUE(WaitUntil([&] { return watcher.isFinished(); }));
    }

    // Installs the program's icon in the test's own hicolor theme.
    void InstallIcon()
    {
        const QString dir = QString::fromStdString(m_data) + "/icons/hicolor/48x48/apps";
        ASSERT_TRUE(QDir().mkpath(dir));
        QImage icon(48, 48, QImage::Format_ARGB32);
        icon.fill(Qt::blue);
        ASSERT_TRUE(icon.save(dir + "/norvane.png"));
    }

    FakeNotificationServer m_server;
    QDBusConnection m_bus{QString()};
};

TEST_F(NotificationTest, TheDefaultFollowsWhereThePopupFitsAndAStoredChoiceWins)
{
    struct Case {
        const char* name;
        bool canPlace;
        bool tray;
        std::optional<bool> stored;  // as an earlier run kept it
        bool expected;
    };
    const Case cases[] = {
        {"X11 or XWayland with a tray", true, true, std::nullopt, false},
        {"X11 without a tray", true, false, std::nullopt, true},
        {"native Wayland with a tray", false, true, std::nullopt, true},
        {"native Wayland without a tray", false, false, std::nullopt, true},
        {"turned on earlier, with a tray", true, true, true, true},
        {"turned off earlier, native Wayland", false, false, false, false},
    };
    const QString prefs = QString::fromStdString(m_root) + "/norvanedata/preferences.ini";
    for (const Case& c : cases) {
        m_notifier.reset();
        QFile::remove(prefs);
        if (c.stored) {
            QSettings stored(prefs, QSettings::IniFormat);
            stored.setValue("notifications/desktop", *c.stored);
        }
        UseDesktop(c.canPlace, c.tray);
        MakeWindow(m_settings);
        EXPECT_EQ(App().Notifications().IsEnabled(), c.expected) << c.name;
        EXPECT_EQ(Menu().Action(ID_DESKTOPNOTIFY)->isChecked(), c.expected) << c.name;
    }

    // Without a choice, the default follows a tray that comes and goes.
    m_notifier.reset();
    QFile::remove(prefs);
    UseDesktop(true, false);
    MakeWindow(m_settings);
    EXPECT_TRUE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    TrayIcon::SetSystemTrayOverride(true);
    App().CheckTray();
    EXPECT_FALSE(App().Notifications().IsEnabled());
    EXPECT_FALSE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
}

TEST_F(NotificationTest, EachAnnouncementShowsOneBanner)
{
    struct Case {
        const char* name;
        bool canPlace;
        bool tray;
        bool notification;  // the desktop's notification; else the popup
    };
    const Case cases[] = {
        {"X11 or XWayland with a tray", true, true, false},
        {"native Wayland", false, true, true},
        {"no tray", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshStart();
        UseDesktop(c.canPlace, c.tray);
        CNorvaneClientDlg& w = MakeWindow(m_settings);
        SignInAnnounced(w);
        if (c.notification) {
            ASSERT_TRUE(WaitUntil([&] { return m_server.calls.size() == 1; }));
            BusRoundTrip();
            EXPECT_FALSE(Popups().NewMailDlg()->isVisible());
            // The popup holds the batch all the same.
            EXPECT_EQ(Popups().NewMailDlg()->m_nTotal, 3);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
            BusRoundTrip();
            EXPECT_TRUE(m_server.calls.empty());
        }
        Command(ID_LOGOUT);
    }
}

TEST_F(NotificationTest, ARefusedNotificationLeavesTheBannerToThePopup)
{
    UseDesktop(false, true);
    m_server.refuse = true;
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    SignInAnnounced(w);
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    EXPECT_EQ(m_server.calls.size(), 1u);
}

TEST_F(NotificationTest, HintsCarryTheCategoryTheIconAndTheSound)
{
    m_server.capabilities << "sound";
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    ASSERT_TRUE(App().Notifications().IsEnabled());
    EXPECT_FALSE(Menu().Action(ID_SOUND)->isChecked()) << "the sound is off by default";

    // Run from the build tree: no theme has the icon, the picture goes.
    SignIn(w);
    ASSERT_TRUE(WaitUntil([&] { return m_server.calls.size() == 1; }));
    const FakeNotificationServer::Call first = m_server.calls[0];
    EXPECT_EQ(first.hints.value("category").toString(), QString("email.arrived"));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), QString("norvane"));
    EXPECT_TRUE(first.icon.isEmpty()) << "a name no theme has: " << first.icon.toStdString();
    ASSERT_TRUE(first.image.has_value());
    EXPECT_EQ(first.image->signature, QString("(iiibiiay)"));
    EXPECT_EQ(first.image->width, 64);
    EXPECT_EQ(first.image->height, 64);
    EXPECT_EQ(first.image->rowstride, 64 * 4);
    EXPECT_TRUE(first.image->alpha);
    EXPECT_EQ(first.image->bits, 8);
    EXPECT_EQ(first.image->channels, 4);
    ASSERT_EQ(first.image->data.size(), 64 * 64 * 4);
    // The picture itself, not an empty square: the envelope's tile is opaque
    // in the middle.
    EXPECT_EQ(static_cast<unsigned char>(first.image->data[(32 * 64 + 32) * 4 + 3]), 255);
    EXPECT_FALSE(first.hints.contains("sound-name"));
    EXPECT_EQ(App().Notifications().Sound().Wait(), EventSound::Outcome::None);

    // Installed in the theme, with the sound on: the name and the sound go.
    InstallIcon();
    Menu().Action(ID_SOUND)->trigger();
    EXPECT_TRUE(Menu().Action(ID_SOUND)->isChecked());
    SharedFakePop3().messages = 4;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return m_server.calls.size() == 2; }));
    const FakeNotificationServer::Call second = m_server.calls[1];
    EXPECT_EQ(second.icon, QString("norvane"));
    EXPECT_FALSE(second.image.has_value());
    EXPECT_EQ(second.hints.value("sound-name").toString(), QString("message-new-email"));
    EXPECT_EQ(second.hints.value("category").toString(), QString("email.arrived"));
    EXPECT_EQ(App().Notifications().Sound().Wait(), EventSound::Outcome::None) << "the server plays it";

    // Both choices are remembered by the next start.
    m_notifier.reset();
    MakeWindow(m_settings);
    EXPECT_TRUE(Menu().Action(ID_SOUND)->isChecked());
    EXPECT_TRUE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
}

TEST_F(NotificationTest, TheSoundPlaysByItselfWhereNoNotificationCarriesIt)
{
    struct Case {
        const char* name;
        bool notifications;
        bool serverSound;
    };
    const Case cases[] = {
        {"notifications off", false, true},
        {"a server that plays no sounds", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshStart();
        m_server.capabilities = QStringList{"actions", "body"};
        if (c.serverSound)
            m_server.capabilities << "sound";
        CNorvaneClientDlg& w = MakeWindow(m_settings);
        if (c.notifications)
            Menu().Action(ID_DESKTOPNOTIFY)->trigger();
        Menu().Action(ID_SOUND)->trigger();
        SignIn(w);
        // Played, or tried and failed for want of a sound device: either
        // way it was asked for, once the announcement came.
        EXPECT_NE(App().Notifications().Sound().Wait(), EventSound::Outcome::None);
        BusRoundTrip();
        EXPECT_EQ(m_server.calls.size(), c.notifications ? 1u : 0u);
        Command(ID_LOGOUT);
    }
}

TEST_F(NotificationTest, NewMailIsOneNotificationThatIsReplacedAndOpensTheNewestMail)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    // Turned on beside the popups.
    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    ASSERT_TRUE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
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
    // subject does; the mails count as seen, the notification goes, and so
    // does the popup that shows the mail.
    Popups().NewMailDlg()->m_nCurrent = 2;  // the popup shows another page meanwhile
    ASSERT_TRUE(Popups().NewMailDlg()->isVisible());
    emit m_server.ActionInvoked(first.id, "default");
    ASSERT_TRUE(WaitUntil([&] { return !m_browser.Urls().empty(); }));
    EXPECT_FALSE(Popups().NewMailDlg()->isVisible());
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
    // Where they are on by default, and the popups cannot be placed.
    UseDesktop(false, true);
    MakeWindow(m_settings);
    ASSERT_TRUE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    EXPECT_FALSE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    EXPECT_FALSE(App().Notifications().IsEnabled());

    // Remembered by the next start.
    m_notifier.reset();
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    EXPECT_FALSE(App().Notifications().IsEnabled());
    EXPECT_FALSE(Menu().Action(ID_DESKTOPNOTIFY)->isChecked());
    SignIn(w);  // the popup is the banner now
    Pump(300);
    EXPECT_TRUE(m_server.calls.empty());
    EXPECT_TRUE(TrayTip().contains(QString("新到邮件: 3 封"))) << "the tooltip still counts";

    Menu().Action(ID_DESKTOPNOTIFY)->trigger();
    EXPECT_TRUE(App().Notifications().IsEnabled());
}

TEST(EventSoundTest, AMissingLibraryOrSoundServerPlaysNothingAndHoldsNothingUp)
{
    EventSound missing("libnorvane-no-such-sound.so.0");
    ASSERT_TRUE(missing.Play("message-new-email", "test"));
    EXPECT_EQ(missing.Wait(), EventSound::Outcome::NoLibrary);
    ASSERT_TRUE(missing.Play("message-new-email", "test")) << "a failed sound does not block the next";
    EXPECT_EQ(missing.Wait(), EventSound::Outcome::NoLibrary);

    // The real library without a sound server: tried, and the result told.
    EventSound real;
    ASSERT_TRUE(real.Play("message-new-email", "test"));
    const EventSound::Outcome outcome = real.Wait();
    EXPECT_TRUE(outcome == EventSound::Outcome::Played || outcome == EventSound::Outcome::Failed)
        << "libcanberra0 not installed? outcome " << static_cast<int>(outcome);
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
    EXPECT_EQ(Menu().SettingsMenu()->actions().size(), 4);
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

// The entry starts the program the way it runs now: the settings file that
// NORVANE_SETTINGS named and the arguments go with it.
TEST_F(AutostartTest, EntryStartsTheProgramWithItsSettingsFileAndArguments)
{
    ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    struct Case {
        const char* name;
        AutostartCommand command;
        QString exec;
    } cases[] = {
        {"program only", {"/opt/norvane/NorvaneClient", {}, {}}, "Exec=/opt/norvane/NorvaneClient\n"},
        {"settings file", {"/opt/norvane/NorvaneClient", {}, "/etc/norvane/demo.ini"},
         "Exec=env NORVANE_SETTINGS=/etc/norvane/demo.ini /opt/norvane/NorvaneClient\n"},
        {"quoted parts", {"/opt/nor vane/NorvaneClient", {"-platform", "xcb", "a b"}, "/home/u/my settings.ini"},
         "Exec=env \"NORVANE_SETTINGS=/home/u/my settings.ini\" \"/opt/nor vane/NorvaneClient\" -platform xcb "
         "\"a b\"\n"},
    };
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    for (const Case& c : cases) {
        ASSERT_TRUE(EnableAutostart(c.command)) << c.name;
        QFile entry(AutostartEntryPath());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        EXPECT_TRUE(text.contains(c.exec)) << c.name << "\n" << text.toStdString();
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {AutostartEntryPath()});
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << c.name << validate.readAllStandardOutput().toStdString();
        }
    }
    ASSERT_TRUE(DisableAutostart());

    // The menu item of a program started with NORVANE_SETTINGS (relative
    // here) writes that file's absolute path.
    const QString settingsFile = QString::fromStdString(m_root) + "/norvane.ini";
    ::setenv("NORVANE_SETTINGS", "norvane.ini", 1);
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(m_root));
    MakeWindow(m_settings);
    Menu().Action(ID_AUTOSTART)->trigger();
    QDir::setCurrent(oldDir);
    ::unsetenv("NORVANE_SETTINGS");
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll())
                    .contains("Exec=env NORVANE_SETTINGS=" + settingsFile + " " +
                              QCoreApplication::applicationFilePath() + "\n"));
    // A refusal is told under a reminder's title.
    entry.close();
    ASSERT_TRUE(DisableAutostart());
    ::setenv("XDG_CONFIG_HOME", (m_root + "/missing").c_str(), 1);
    QFile blocker(QString::fromStdString(m_root) + "/missing");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder would go
    blocker.close();
    Menu().Action(ID_AUTOSTART)->trigger();
    EXPECT_EQ(Popups().LastReminderTitle(), "开机启动提醒");
    EXPECT_EQ(Popups().LastReminderText(), "  无法更改开机启动设置");
}

}  // namespace
}  // namespace norvane::test

#include "DesktopTest.moc"
