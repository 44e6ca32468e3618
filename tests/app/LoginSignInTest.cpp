// The login window's sign-in as the user drives it: the security the
// 安全连接 box shows is the one the server sees, a sign-in can be cancelled,
// a failed one keeps the user's choices, a refused save is told, and what
// the window and its panel look like when a reason is long or the panel
// has its security row. Also the log lines of a check and of the start.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/LoginLayout.h"
#include "storage/SqliteTable.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ScriptedLineServer.h"
#include "tests/fixtures/TestPki.h"
#include "ui/PngUtil.h"
#include "ui/PopNewMailDlg.h"
#include "ui/TransparentBitmapButton.h"

#include <sys/resource.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

namespace norvane::test {
namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string LogText()
{
    return FileText(GetDataDir() + "log.txt");
}

class LoginSignInTest : public AppTest {
protected:
    // As a user types: into the account box, the password box and, when
    // given, the advanced panel's POP3 field (the panel opened by its link).
    void TypeLogin(CNorvaneClientDlg& w, const std::string& user, const std::string& pwd)
    {
        QTest::keyClicks(w.AccountBox()->lineEdit(), QString::fromStdString(user));
        QTest::keyClicks(w.PasswordBox(), QString::fromStdString(pwd));
    }
    void OpenAdvance(CNorvaneClientDlg& w)
    {
        if (!w.Advance()->isVisible())
            Command(IDC_ADVANCE);
        ASSERT_TRUE(w.Advance()->isVisible());
    }
    static void Choose(AdvanceDlg* panel, const char* text)
    {
        const int index = panel->SecurityBox()->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << text;
        panel->SecurityBox()->setCurrentIndex(index);
    }
    static QString Shown(CNorvaneClientDlg& w) { return w.Advance()->SecurityBox()->currentText(); }
};

// ------------------------------------------------ shown security == used

// A Dovecot that offers STLS on its plain port and implicit TLS on its TLS
// port, with a certificate for both names of the loopback; one user per
// road.
class LoginSecurityTest : public LoginSignInTest {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new TestPki;
        const TestCert cert = s_pki->Issue("server", {"localhost", "127.0.0.1"});
        s_server = new DovecotServer;
        for (const char* user : kUsers)
            s_server->AddUser(user, "pw");
        s_server->SetTls(DovecotServer::Tls::kYes, cert.cert, cert.key);
        s_started = s_pki->Ok() && s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_pki;
        s_server = nullptr;
        s_pki = nullptr;
    }
    void SetUp() override
    {
        LoginSignInTest::SetUp();
        ASSERT_TRUE(s_started) << s_pki->LastError() << s_server->LastError();
    }

    // The rules send every corp.test account to localhost.
    static Settings TlsSettings(const char* enterpriseSecurity)
    {
        Settings s = BaseSettings();
        s.orvikEnterprisePopHost = "localhost";
        s.enterprisePopSecurity = enterpriseSecurity;
        s.pop3Port = s_server->Port();
        s.pop3sPort = s_server->TlsPort();
        s.caFile = s_pki->CaFile();
        return s;
    }

    // Whether the server's login of `user` came over TLS; none until the
    // server has logged it.
    static std::optional<bool> ServerSawTls(const std::string& user)
    {
        std::istringstream log(s_server->LogText());
        std::string line;
        while (std::getline(log, line))
            if (line.find("Login: user=<" + user + ">") != std::string::npos)
                return line.find(", TLS") != std::string::npos;
        return std::nullopt;
    }

    static constexpr const char* kUsers[] = {"rule-plain@corp.test", "rule-tls@corp.test",  "rule-stls@corp.test",
                                             "same-host@corp.test",  "other-host@corp.test", "port-stls@corp.test",
                                             "port-tls@corp.test",   "port-plain@corp.test", "saved-stls@corp.test",
                                             "saved-old@corp.test",  "auto-stls@corp.test",  "auto-old@corp.test"};
    static TestPki* s_pki;
    static DovecotServer* s_server;
    static bool s_started;
};

TestPki* LoginSecurityTest::s_pki = nullptr;
DovecotServer* LoginSecurityTest::s_server = nullptr;
bool LoginSecurityTest::s_started = false;

TEST_F(LoginSecurityTest, TheSecurityShownIsTheSecurityTheServerSees)
{
    const std::string plainPort = std::to_string(s_server->Port());
    const std::string tlsPort = std::to_string(s_server->TlsPort());
    struct Case {
        const char* user;
        const char* rules;          // the rules' security for localhost
        std::string typed;          // POP3 field as typed; empty: left alone
        const char* chosen;         // row picked in 安全连接; null: untouched
        std::string savedServer;    // the account is remembered with this server
        int savedSecurity;          // and this security (-1: an older row without one)
        const char* shown;
        bool tls;
    } cases[] = {
        {"rule-plain@corp.test", "plain", "", nullptr, "", 0, "自动 (不加密)", false},
        {"rule-tls@corp.test", "tls", "", nullptr, "", 0, "自动 (SSL/TLS)", true},
        {"rule-stls@corp.test", "starttls", "", nullptr, "", 0, "自动 (STARTTLS)", true},
        // The rules' host typed out is still the rules' host.
        {"same-host@corp.test", "plain", "localhost", nullptr, "", 0, "自动 (不加密)", false},
        {"other-host@corp.test", "plain", "127.0.0.1", nullptr, "", 0, "自动 (SSL/TLS)", true},
        {"port-stls@corp.test", "plain", "127.0.0.1:" + plainPort, "STARTTLS", "", 0, "STARTTLS", true},
        {"port-tls@corp.test", "plain", "127.0.0.1:" + tlsPort, nullptr, "", 0, "自动 (SSL/TLS)", true},
        {"port-plain@corp.test", "tls", "localhost:" + plainPort, "不加密", "", 0, "不加密", false},
        {"saved-stls@corp.test", "plain", "", nullptr, "127.0.0.1:" + plainPort,
         static_cast<int>(Pop3Security::kStartTls), "STARTTLS", true},
        // Saved before 安全连接 existed: what it used then, plain text.
        {"saved-old@corp.test", "tls", "", nullptr, "127.0.0.1:" + plainPort, -1, "不加密", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const Settings settings = TlsSettings(c.rules);
        const bool saved = !c.savedServer.empty();
        if (saved) {
            RememberAccount(settings, c.user, "pw", 1, 0, c.savedServer);
            if (c.savedSecurity >= 0) {
                SqliteTable table(DatabasePath(), kLoginMailTable);
                ASSERT_EQ(table.Open(kCreateLoginMailTable, settings.databaseKey), 0);
                ASSERT_EQ(table.SetPopSecurity(c.user, c.savedSecurity), 0);
            }
        }
        CNorvaneClientDlg& w = MakeWindow(settings);
        App().ShowAtStart();
        if (saved) {
            QComboBox* box = w.AccountBox();
            box->setCurrentIndex(box->findText(c.user));
            w.OnAccountSelChange();
            ASSERT_EQ(w.PasswordBox()->text(), QString("pw"));
        } else {
            TypeLogin(w, c.user, "pw");
        }
        OpenAdvance(w);
        if (!c.typed.empty())
            QTest::keyClicks(w.Advance()->PopEdit(), QString::fromStdString(c.typed));
        if (c.chosen)
            Choose(w.Advance(), c.chosen);
        EXPECT_EQ(Shown(w), QString::fromUtf8(c.shown));

        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() || !Session().IsSignInRunning(); }));
        ASSERT_TRUE(Session().IsLoggedIn()) << Popups().LastReminderText() << s_server->LogText();
        std::optional<bool> tls;
        ASSERT_TRUE(WaitUntil([&] { return (tls = ServerSawTls(c.user)).has_value(); }));
        EXPECT_EQ(*tls, c.tls) << "shown " << c.shown;
    }
}

// The auto-login at start signs in as the account was saved: its server
// and the security the login window would show for it.
TEST_F(LoginSecurityTest, TheAutoLoginUsesTheSavedServerAndSecurity)
{
    const std::string plainPort = std::to_string(s_server->Port());
    struct Case {
        const char* user;
        int savedSecurity;  // -1: an older row without one
        bool tls;
    } cases[] = {
        {"auto-stls@corp.test", static_cast<int>(Pop3Security::kStartTls), true},
        {"auto-old@corp.test", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // The rules would say SSL/TLS on the TLS port for localhost.
        const Settings settings = TlsSettings("tls");
        {
            SqliteTable table(DatabasePath(), kLoginMailTable);
            ASSERT_EQ(table.Open(kCreateLoginMailTable, settings.databaseKey), 0);
            ASSERT_EQ(table.InsertLoginAccoutToDB(c.user, "pw", "127.0.0.1:" + plainPort, "", "20240101", "120000", 1,
                                                  1),
                      0);
            if (c.savedSecurity >= 0) {
                ASSERT_EQ(table.SetPopSecurity(c.user, c.savedSecurity), 0);
            }
        }
        MakeWindow(settings);
        ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() || Session().LastLoginResult() != 0; }));
        ASSERT_TRUE(Session().IsLoggedIn()) << Popups().LastReminderText() << s_server->LogText();
        EXPECT_EQ(Session().Current().popServer, "127.0.0.1:" + plainPort);
        std::optional<bool> tls;
        ASSERT_TRUE(WaitUntil([&] { return (tls = ServerSawTls(c.user)).has_value(); }));
        EXPECT_EQ(*tls, c.tls);
        // The next case's account is the one marked for auto-login.
        Menu().Action(ID_LOGOUT)->trigger();
    }
}

// ------------------------------------------------------------ cancel

// A server that greets only when told to, then notes whether the client
// sent anything before it closed.
class HeldServer {
public:
    HeldServer()
        : m_server([this](ScriptedPeer& peer) {
              while (!release.load() && !m_stop.load())
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              peer.Send("+OK held POP3 ready\r\n");
              std::string line;
              if (peer.ReadLine(line, 20000))
                  sent = line;
              ended = true;
          })
    {
    }
    ~HeldServer() { m_stop = true; }
    uint16_t Port() const { return m_server.Port(); }
    int Connections() const { return m_server.Connections(); }

    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::string sent;  // read once `ended`

private:
    std::atomic<bool> m_stop{false};
    ScriptedLineServer m_server;
};

TEST_F(LoginSignInTest, ASignInCanBeCancelledAtOnceAndSendsNothingMore)
{
    HeldServer held;
    Settings settings = BaseSettings();
    settings.pop3Port = held.Port();
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", "secret");
    Command(IDC_LOGIN);
    ASSERT_TRUE(Session().IsSignInRunning());
    ASSERT_TRUE(WaitUntil([&] { return held.Connections() == 1; }));

    // 登录 reads 取消 while the sign-in runs.
    CTransparentBitmapButton* button = w.LoginButton();
    EXPECT_TRUE(w.StatusLabel()->isVisible());
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(w.IsCancelShown());
    EXPECT_FALSE(w.AccountBox()->isVisible());

    QTest::mouseClick(button, Qt::LeftButton);
    // Ended while the server has not even greeted.
    ASSERT_TRUE(WaitUntil([&] { return !Session().IsSignInRunning(); }));
    EXPECT_FALSE(held.ended.load());
    // The window is back as the user left it.
    EXPECT_FALSE(w.IsCancelShown());
    EXPECT_EQ(w.ControlRect(IDC_LOGIN).topLeft(), layout::kLoginButton);
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_FALSE(w.StatusLabel()->isVisible());
    EXPECT_EQ(w.AccountBox()->currentText(), QString("alice@kelvo.test"));
    EXPECT_EQ(w.PasswordBox()->text(), QString("secret"));
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(Session().IsLoginRunning());
    EXPECT_FALSE(Session().TrayIsColoured());

    // The abandoned attempt ends without waiting for the silent server (its
    // read time-out is far longer than this wait), and its result goes
    // nowhere.
    ASSERT_TRUE(WaitUntil([] { return LogText().find("a late sign-in result was dropped") != std::string::npos; }));
    // The server greets late: the connection is closed, nothing was sent.
    held.release = true;
    ASSERT_TRUE(WaitUntil([&] { return held.ended.load(); }));
    EXPECT_EQ(held.sent, "") << "nothing after the greeting";
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_NE(Popups().LastReminderTitle(), SessionController::kLoginErrorTitle);
    EXPECT_TRUE(w.AccountBox()->isVisible());
}

TEST_F(LoginSignInTest, EscapeCancelsAndTheNextSignInDoesNotWaitForTheCancelledOne)
{
    HeldServer held;
    Settings settings = FakePop3Settings();
    settings.popEntry4Host = "127.0.0.1:" + std::to_string(held.Port());  // the rules' host holds
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return held.Connections() == 1; }));
    QTest::keyClick(&w, Qt::Key_Escape);
    ASSERT_FALSE(Session().IsSignInRunning());
    EXPECT_TRUE(w.AccountBox()->isVisible());

    // While the cancelled attempt still waits, a sign-in to a server that
    // answers goes through.
    OpenAdvance(w);
    QTest::keyClicks(w.Advance()->PopEdit(), QString("127.0.0.1:%1").arg(SharedFakePop3().Port()));
    Choose(w.Advance(), "不加密");
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; })) << Popups().LastReminderText();
    EXPECT_FALSE(held.ended.load());
    held.release = true;
    ASSERT_TRUE(WaitUntil([&] { return held.ended.load(); }));
    EXPECT_EQ(held.sent, "");
    ASSERT_TRUE(WaitUntil([] { return LogText().find("a late sign-in result was dropped") != std::string::npos; }));
    EXPECT_TRUE(Session().IsLoggedIn()) << "the old result leaves the new session alone";
}

// ------------------------------------------------ a failure keeps choices

TEST_F(LoginSignInTest, AFailedSignInKeepsTheTypedServerSecurityAndPassword)
{
    Settings settings = FakePop3Settings();
    RememberAccount(settings, "alice@kelvo.test", "oldpw", 1, 0, "pop.old.test");
    {
        SqliteTable table(DatabasePath(), kLoginMailTable);
        ASSERT_EQ(table.Open(kCreateLoginMailTable, settings.databaseKey), 0);
        ASSERT_EQ(table.SetPopSecurity("alice@kelvo.test", static_cast<int>(Pop3Security::kStartTls)), 0);
    }
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    AdvanceDlg* panel = w.Advance();

    // Typed, not picked: opening 高级 brings the remembered settings.
    QTest::keyClicks(w.AccountBox()->lineEdit(), "alice@kelvo.test");
    OpenAdvance(w);
    EXPECT_EQ(panel->PopServer(), "pop.old.test");
    EXPECT_EQ(Shown(w), QString("STARTTLS"));
    EXPECT_EQ(w.PasswordBox()->text(), QString("oldpw"));

    // The user changes all three; the server refuses the password.
    const QString server = QString("127.0.0.1:%1").arg(SharedFakePop3().Port());
    panel->PopEdit()->clear();
    QTest::keyClicks(panel->PopEdit(), server);
    Choose(panel, "不加密");
    QTest::keyClicks(w.PasswordBox(), "wrong");
    ASSERT_EQ(w.PasswordBox()->text(), QString("wrong"));
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return !Session().IsSignInRunning(); }));
    ASSERT_EQ(Session().LastLoginResult(), 3);
    // The refusal opens the panel with the POP3 server: still the user's.
    ASSERT_TRUE(WaitUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->PopServer(), server.toStdString());
    EXPECT_EQ(panel->Security(), Pop3Security::kPlain);
    EXPECT_EQ(w.PasswordBox()->text(), QString("wrong"));
    EXPECT_EQ(w.AccountBox()->currentText(), QString("alice@kelvo.test"));

    // Closing and opening 高级 again changes nothing either.
    Command(IDC_ADVANCE);
    Command(IDC_ADVANCE);
    EXPECT_EQ(panel->PopServer(), server.toStdString());
    EXPECT_EQ(w.PasswordBox()->text(), QString("wrong"));
}

TEST_F(LoginSignInTest, OpeningTheAdvancedPanelNeverClearsATypedPassword)
{
    Settings settings = FakePop3Settings();
    RememberAccount(settings, "bob@orvik.test", "bobpw", 1, 0, "pop.bob.test");
    struct Case {
        const char* account;
        const char* server;  // what the panel shows then
    } cases[] = {
        {"new@kelvo.test", ""},                // not remembered
        {"bob@orvik.test", "pop.bob.test"},    // remembered, typed password wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        CNorvaneClientDlg& w = MakeWindow(settings);
        App().ShowAtStart();
        TypeLogin(w, c.account, "typed-pw");
        OpenAdvance(w);
        EXPECT_EQ(w.PasswordBox()->text(), QString("typed-pw"));
        EXPECT_EQ(w.Advance()->PopServer(), c.server);
        EXPECT_EQ(w.AccountBox()->currentText(), QString::fromUtf8(c.account));
    }
}

// ------------------------------------------------ a save the disk refuses

// Every file write past `bytes` fails as on a full disk (EFBIG), for this
// process only, until the object goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(LoginSignInTest, AnAccountTheDiskRefusesIsToldAndTheOldRowStays)
{
    Settings settings = FakePop3Settings();
    RememberAccount(settings, "alice@kelvo.test", "oldpw", 1, 0, "old.server.test", "smtp.old.test");
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    {
        FileSizeLimit full(0);
        ASSERT_TRUE(full.Ok());
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() || !Session().IsSignInRunning(); }));
        ASSERT_TRUE(Session().IsLoggedIn()) << "the sign-in itself is not spoilt";
        ASSERT_TRUE(WaitUntil([&] { return Popups().LastReminderTitle() == SessionController::kSaveFailTitle; }));
        EXPECT_EQ(Popups().LastReminderText(), SessionController::kSaveFailText);
    }
    const StoredAccount stored = LoadStored(settings, "alice@kelvo.test");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.pwd, "oldpw");
    EXPECT_EQ(stored.pop, "old.server.test");
    EXPECT_EQ(stored.smtp, "smtp.old.test");

    // With room again the account is saved as usual (log-out saves it).
    Menu().Action(ID_LOGOUT)->trigger();
    EXPECT_EQ(LoadStored(settings, "alice@kelvo.test").pop, "127.0.0.1");
}

// ------------------------------------------------------------ looks

TEST_F(LoginSignInTest, ALongReasonWrapsAndTheWindowGrowsToHoldIt)
{
    Settings settings = FakePop3Settings();
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    const int skinHeight = w.height();
    // SSL/TLS against a server that speaks plain POP3: the handshake fails
    // with the longest of the reasons.
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    OpenAdvance(w);
    QTest::keyClicks(w.Advance()->PopEdit(), QString("127.0.0.1:%1").arg(SharedFakePop3().Port()));
    Choose(w.Advance(), "SSL/TLS");
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return !Session().IsSignInRunning(); }));
    ASSERT_EQ(Session().LastLoginResult(), 2);
    const QString reason = QString::fromStdString(Popups().LastReminderText()).trimmed();
    QLabel* label = w.ReasonLabel();
    ASSERT_GT(QFontMetrics(label->font()).horizontalAdvance(reason), label->width()) << "a reason that needs wrapping";

    EXPECT_EQ(label->text(), reason) << "whole, not elided";
    EXPECT_TRUE(label->wordWrap());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_GE(label->height(), 2 * QFontMetrics(label->font()).lineSpacing());
    EXPECT_TRUE(QRect(QPoint(), w.size()).contains(label->geometry())) << "inside the window";
    EXPECT_GT(w.height(), skinHeight);
    // The panel the refusal opens docks under the grown window.
    ASSERT_TRUE(WaitUntil([&] { return w.Advance()->isVisible(); }));
    EXPECT_EQ(w.Advance()->WindowRect().top(), w.WindowRect().top() + w.height() - 1);

    // A short reason takes one line, and the window its skin's height.
    w.AccountBox()->setEditText(QString());
    Command(IDC_LOGIN);
    EXPECT_EQ(label->text(), QString::fromUtf8("请输入账号"));
    EXPECT_EQ(w.height(), skinHeight);
    EXPECT_EQ(w.Advance()->WindowRect().top(), w.WindowRect().top() + w.height() - 1);
}

TEST_F(LoginSignInTest, TheSecurityRowIsInsideThePanelsFrame)
{
    CNorvaneClientDlg& w = MakeWindow(BaseSettings());
    App().ShowAtStart();
    AdvanceDlg* panel = w.Advance();
    OpenAdvance(w);
    const QRect inner = QRect(QPoint(), panel->size()).adjusted(1, 1, -1, -1);
    QLabel* label = panel->findChild<QLabel*>("securityLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(inner.contains(label->geometry()));
    EXPECT_TRUE(inner.contains(panel->SecurityBox()->geometry()));

    // The skin's frame runs round the whole panel: its bottom edge is the
    // panel's, and its side edge passes the security row.
    QImage skin;
    ASSERT_TRUE(LoadPng(skin, AdvanceDlg::kBackgroundImage));
    ASSERT_GT(panel->height(), skin.height());
    const QImage shot = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage frame = skin.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(panel->width() / 2, panel->height() - 1), frame.pixel(skin.width() / 2, skin.height() - 1));
    EXPECT_EQ(shot.pixel(0, panel->SecurityBox()->geometry().center().y()), frame.pixel(0, skin.height() / 2));
}

// ------------------------------------------------------------ log lines

TEST_F(LoginSignInTest, ACheckThatAnnouncesAndTheStartWriteTheirLogLines)
{
    Settings settings = FakePop3Settings();
    settings.agentScheme = "ftp";
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    EXPECT_NE(LogText().find("settings : agent.scheme is \"ftp\", not http or https: that service is off\r\n"),
              std::string::npos)
        << LogText();

    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    // After the popup is up: the retract timer, then the handler's end.
    const std::string log = LogText();
    const size_t start = log.find("--- start OnNewMailPopup-----\r\n");
    const size_t shown = log.find("----end ShowNewMailInfoDlg----\r\n", start);
    const size_t end = log.find("start m_timer_CheckMail\r\n--ShowNewMailInfoDlg--\n---end OnNewMailPopup---------\r\n", shown);
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_NE(shown, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;

    // The tray's 检查新邮件 writes the line as it starts the check.
    const size_t before = LogText().size();
    Menu().Action(ID_CHECKMAIL)->trigger();
    EXPECT_NE(LogText().find("--ShowNewMailInfoDlg--\n---end OnNewMailPopup---------\r\n", before), std::string::npos);
}

}  // namespace
}  // namespace norvane::test
