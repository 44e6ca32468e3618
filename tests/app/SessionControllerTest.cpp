// The session controller alone, without a widget or a display: a
// QCoreApplication, a recording presenter, and the scripted POP3 server.
// What presenters are told, in which order, and what the status says.

#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "app/SessionRules.h"
#include "platform/Network.h"
#include "tests/app/FakePop3.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "norvane_session_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

::testing::Environment* const kCoreEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Writes down every report as one word, and keeps the last status.
class RecordingPresenter : public SessionPresenter {
public:
    std::vector<std::string> events;
    SessionStatus status;
    std::vector<MailSummary> lastMail;
    std::vector<std::pair<std::string, std::string>> reminders;
    std::vector<std::string> notices;
    int failedResult = 0;
    std::string failedReason;

    void OnStatusChanged(const SessionStatus& s) override { status = s; }
    void OnSigningIn(const std::string&) override { events.push_back("signing-in"); }
    void OnSignInFailed(const std::string&, int result, const std::string& reason) override
    {
        events.push_back("failed");
        failedResult = result;
        failedReason = reason;
    }
    void OnSignedIn(const std::string&) override { events.push_back("signed-in"); }
    void OnSignedOut(const std::string&) override { events.push_back("signed-out"); }
    void OnCheckStarted(const std::string&) override { events.push_back("check"); }
    void OnCheckDone(const std::string&) override { events.push_back("checked"); }
    void OnNotice(const std::string& text) override { notices.push_back(text); }
    void OnNewMail(const std::string&, const std::vector<MailSummary>& mails) override
    {
        events.push_back("new-mail");
        lastMail = mails;
    }
    void OnReminder(const std::string& title, const std::string& text) override
    {
        reminders.emplace_back(title, text);
    }
    void OnOpenSms(const std::string&) override { events.push_back("sms"); }
    void OnEnded() override { events.push_back("ended"); }

    size_t Count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
};

class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvane-session-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("APPDATA", m_root.c_str(), 1);
        SetNetworkStateOverride(true);
        ASSERT_TRUE(SharedFakePop3().Listening());
        SharedFakePop3().Reset();
        m_settings.kelvoDomain = "kelvo.test";
        m_settings.orvikDomain = "orvik.test";
        m_settings.popDomains = {"p1.test", "p2.test", "p3.test", "kelvo.test", "p5.test"};
        m_settings.popEntry4Host = "127.0.0.1";
        m_settings.databaseKey = "K3yD4t4b";
        m_settings.pop3Port = SharedFakePop3().Port();
        m_session = std::make_unique<SessionController>(m_settings);
        m_session->AddPresenter(&m_presenter);
    }
    void TearDown() override
    {
        SharedFakePop3().Release();
        m_session.reset();
        SetNetworkStateOverride(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    static bool WaitUntil(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

    void SignIn(const std::string& user = "alice@kelvo.test")
    {
        LoginRequest request;
        request.user = user;
        request.password = FakePop3::kPassword;
        ASSERT_EQ(m_session->ManualLogin(request), SessionController::kLoginPending);
        ASSERT_TRUE(WaitUntil([&] { return m_session->IsLoggedIn() != 0; }));
        ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count("checked") >= 1; }));
    }

    std::string m_root;
    Settings m_settings;
    RecordingPresenter m_presenter;
    std::unique_ptr<SessionController> m_session;
};

TEST_F(SessionControllerTest, SignInChecksAndAnnouncesTheLatestMailsOnce)
{
    SignIn();
    const std::vector<std::string> expected = {"signing-in", "signed-in", "check", "checked", "new-mail"};
    EXPECT_EQ(m_presenter.events, expected);
    ASSERT_EQ(m_presenter.lastMail.size(), 3u);
    EXPECT_EQ(m_presenter.lastMail[0].messageid, "uid-3");
    EXPECT_TRUE(m_presenter.status.signedIn);
    EXPECT_EQ(m_presenter.status.account, "alice@kelvo.test");
    EXPECT_EQ(m_presenter.status.mailboxKind, kKindKelvo);
    EXPECT_EQ(m_presenter.status.lastCheck, CheckState::Ok);
    EXPECT_FALSE(m_presenter.status.lastCheckTime.empty());
    EXPECT_EQ(m_presenter.status.announced, 3);

    // Asked again, the same mails are shown again but not counted again;
    // a new one counts once.
    m_session->OnCommand(ID_CHECKMAIL);
    ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count("new-mail") == 2; }));
    EXPECT_EQ(m_presenter.status.announced, 3);
    SharedFakePop3().messages = 4;
    m_session->TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count("new-mail") == 3; }));
    EXPECT_EQ(m_presenter.lastMail[0].messageid, "uid-4");
    EXPECT_EQ(m_presenter.status.announced, 4);

    // Opening the mailbox resets what has been announced since.
    m_session->OnMailboxOpened();
    EXPECT_EQ(m_presenter.status.announced, 0);
}

TEST_F(SessionControllerTest, ACheckTheUserAskedForThatCannotReachTheServerSaysSo)
{
    SignIn();
    const size_t before = m_presenter.reminders.size();

    // No network at all: told at once.
    SetNetworkStateOverride(false);
    m_session->OnCommand(ID_CHECKMAIL);
    ASSERT_EQ(m_presenter.reminders.size(), before + 1);
    EXPECT_EQ(m_presenter.reminders.back().first, "检查新邮件提醒");
    EXPECT_EQ(m_presenter.status.lastCheck, CheckState::Failed);
    // The timer's own check waits quietly for the network.
    m_session->TriggerTimer(kTimerPollMail);
    EXPECT_EQ(m_presenter.reminders.size(), before + 1);

    // The network is back but the server closes every connection (closing
    // first: the check that waited for the network starts as it returns).
    // The user's check is told of once it has failed, however it met the
    // one that was waiting.
    SharedFakePop3().dropConnections = true;
    SetNetworkStateOverride(true);
    m_session->OnCommand(ID_CHECKMAIL);
    ASSERT_TRUE(WaitUntil([&] { return m_presenter.reminders.size() >= before + 2; }));
    EXPECT_EQ(m_presenter.status.lastCheck, CheckState::Failed);
    EXPECT_EQ(m_presenter.reminders.back().second, "  无法连接邮件服务器，请稍后再试");
}

TEST_F(SessionControllerTest, RefusedSignInAndLogoutAreReportedToEveryPresenter)
{
    LoginRequest request;
    request.user = "alice@kelvo.test";
    request.password = "wrong";
    m_session->ManualLogin(request);
    ASSERT_TRUE(WaitUntil([&] { return !m_session->IsSignInRunning(); }));
    EXPECT_EQ(m_presenter.failedResult, 3);
    EXPECT_EQ(m_presenter.failedReason, "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？");
    ASSERT_FALSE(m_presenter.reminders.empty());
    EXPECT_EQ(m_presenter.reminders.back().second, m_presenter.failedReason);

    // A malformed account never reaches the server.
    request.user = "no-at-sign";
    m_session->ManualLogin(request);
    EXPECT_EQ(m_presenter.failedResult, -1);

    SignIn();
    m_session->OnCommand(ID_LOGOUT);
    EXPECT_EQ(m_presenter.events.back(), "signed-out");
    EXPECT_FALSE(m_presenter.status.signedIn);
    EXPECT_FALSE(m_presenter.status.coloured);
    EXPECT_EQ(m_presenter.status.announced, 0);
    EXPECT_TRUE(m_presenter.notices.empty());

    m_session->OnCommand(ID_EXIT);
    EXPECT_EQ(m_presenter.events.back(), "ended");
    EXPECT_TRUE(m_session->IsEnded());
}

// ---------------------------------------------------------------------------
// Servers that are not Dovecot: a scripted mailbox whose ids, capabilities
// and refusals each test chooses. Mail n is "Subject: mail n".

class ScriptedMailbox {
public:
    enum class Ids { kStable, kNone, kChanging, kShared };

    std::atomic<int> messages{3};
    std::atomic<Ids> ids{Ids::kStable};
    std::atomic<int> loginDelay{0};  // announced in CAPA and enforced
    std::string passReply = "+OK\r\n";  // set before the first sign-in

    ScriptedMailbox() : m_server([this](ScriptedPeer& peer) { Serve(peer); }) {}
    uint16_t Port() const { return m_server.Port(); }
    int Connections() const { return m_server.Connections(); }
    std::vector<std::string> Lines() const { return m_server.Lines(); }
    int TooSoon() const { return m_tooSoon.load(); }

private:
    void Serve(ScriptedPeer& peer)
    {
        const int session = ++m_sessions;
        peer.Send("+OK scripted\r\n");
        std::string cmd;
        while (peer.ReadLine(cmd)) {
            const int n = messages.load();
            if (cmd.rfind("USER ", 0) == 0) {
                peer.Send("+OK\r\n");
            } else if (cmd.rfind("PASS ", 0) == 0) {
                if (!SignInAllowed()) {
                    ++m_tooSoon;
                    peer.Send("-ERR [LOGIN-DELAY] wait a little\r\n");
                } else {
                    peer.Send(passReply);
                }
            } else if (cmd == "CAPA") {
                std::string capa = "+OK\r\nTOP\r\nUIDL\r\n";
                if (loginDelay > 0)
                    capa += "LOGIN-DELAY " + std::to_string(loginDelay.load()) + "\r\n";
                peer.Send(capa + ".\r\n");
            } else if (cmd == "STAT") {
                peer.Send("+OK " + std::to_string(n) + " 0\r\n");
            } else if (cmd == "UIDL" && ids != Ids::kNone) {
                std::string r = "+OK\r\n";
                for (int i = 1; i <= n; ++i) {
                    std::string id = "id-" + std::to_string(i);
                    if (ids == Ids::kChanging)
                        id += "-" + std::to_string(session);
                    else if (ids == Ids::kShared)
                        id = i % 2 ? "odd" : "even";
                    r += std::to_string(i) + " " + id + "\r\n";
                }
                peer.Send(r + ".\r\n");
            } else if (cmd.rfind("TOP ", 0) == 0) {
                const std::string k = cmd.substr(4, cmd.find(' ', 4) - 4);
                peer.Send("+OK\r\nSubject: mail " + k + "\r\n\r\nbody\r\n.\r\n");
            } else if (cmd == "QUIT") {
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown\r\n");
            }
        }
    }

    bool SignInAllowed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (loginDelay > 0 && m_lastLogin && now - *m_lastLogin < std::chrono::seconds(loginDelay.load()))
            return false;
        m_lastLogin = now;
        return true;
    }

    std::atomic<int> m_sessions{0};
    std::atomic<int> m_tooSoon{0};
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_lastLogin;
    ScriptedLineServer m_server;  // last: its threads use the members above
};

class ScriptedServerTest : public SessionControllerTest {
protected:
    // A controller of its own, on the scripted server's port.
    void Start(ScriptedMailbox& box)
    {
        m_settings.pop3Port = box.Port();
        m_own = std::make_unique<SessionController>(m_settings);
        m_own->AddPresenter(&m_seen);
    }
    void TearDown() override
    {
        m_own.reset();
        SessionControllerTest::TearDown();
    }
    bool SignInOwn()
    {
        LoginRequest request;
        request.user = "bob@kelvo.test";
        request.password = "pw";
        m_own->ManualLogin(request);
        return WaitUntil([&] { return !m_own->IsSignInRunning(); });
    }

    RecordingPresenter m_seen;
    std::unique_ptr<SessionController> m_own;
};

// The server says why it refuses a sign-in; the login window and the
// reminder say it in the user's words.
TEST_F(ScriptedServerTest, ARefusedSignInTellsTheServersReason)
{
    const std::string wrong = "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？";
    const std::string later = "  邮件服务器暂时无法登录，请稍后再试";
    const std::string tls = "  邮件服务器要求加密连接，请在高级设置中选择安全连接后再登录";
    const struct {
        const char* reply;
        std::string text;
    } cases[] = {
        {"-ERR [IN-USE] Mailbox is locked by another POP3 session\r\n",
         "  邮箱正被其他程序使用（如另一个收信软件），请关闭它或稍后再试"},
        {"-ERR [LOGIN-DELAY] too soon\r\n", "  邮件服务器限制了两次登录的间隔，请稍后再试"},
        {"-ERR [SYS/TEMP] disk full\r\n", later},
        {"-ERR [SYS/TEMP/DISK] disk full\r\n", later},
        {"-ERR [SYS/PERM] account disabled\r\n", "  邮件服务器拒绝了登录，请联系您的邮箱服务商"},
        {"-ERR [AUTH] Authentication failed.\r\n", wrong},
        {"-ERR invalid password\r\n", wrong},
        {"-ERR [UNKNOWN-CODE] what\r\n", wrong},
        {"-ERR TLS required\r\n", tls},
        {"-ERR plaintext logins are disabled\r\n", tls},
        {"-ERR Login over an unencrypted connection is not allowed\r\n", tls},
        {"-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n", tls},
    };
    for (const auto& c : cases) {
        ScriptedMailbox box;
        box.passReply = c.reply;
        Start(box);
        ASSERT_TRUE(SignInOwn()) << c.reply;
        EXPECT_EQ(m_seen.failedResult, 3) << c.reply;  // the codes stay as they were
        EXPECT_EQ(m_seen.failedReason, c.text) << c.reply;
        ASSERT_FALSE(m_seen.reminders.empty()) << c.reply;
        EXPECT_EQ(m_seen.reminders.back().second, c.text) << c.reply;
        m_own.reset();
    }
}

// 新到邮件 counts the mails that were not announced before, also where the
// server lists no ids, changes them every session or gives several mails
// one id.
TEST_F(ScriptedServerTest, NewMailCountsOnlyMailsNotAnnouncedBefore)
{
    for (const auto ids : {ScriptedMailbox::Ids::kStable, ScriptedMailbox::Ids::kNone,
                           ScriptedMailbox::Ids::kChanging, ScriptedMailbox::Ids::kShared}) {
        const int row = static_cast<int>(ids);
        ScriptedMailbox box;
        box.ids = ids;
        box.messages = 12;
        Start(box);
        ASSERT_TRUE(SignInOwn()) << row;
        ASSERT_TRUE(m_own->IsLoggedIn()) << row;
        ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("new-mail") == 1; })) << row;
        EXPECT_EQ(m_seen.status.announced, 10) << row << ": a first check counts its batch";

        box.messages = 14;  // grown by 2
        m_own->TriggerTimer(kTimerPollMail);
        ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("new-mail") == 2; })) << row;
        EXPECT_EQ(m_seen.status.announced, 12) << row;
        ASSERT_EQ(m_seen.lastMail.size(), 10u) << row;  // the popup still shows the newest ten
        if (ids == ScriptedMailbox::Ids::kShared) {
            EXPECT_EQ(m_seen.lastMail[0].messageid, "") << "an id given to several mails is no id";
        }

        // Asked for with nothing new: shown again, counted nowhere.
        m_own->OnCommand(ID_CHECKMAIL);
        ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("new-mail") == 3; })) << row;
        EXPECT_EQ(m_seen.status.announced, 12) << row;

        box.messages = 15;
        m_own->TriggerTimer(kTimerPollMail);
        ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("new-mail") == 4; })) << row;
        EXPECT_EQ(m_seen.status.announced, 13) << row;
        m_own.reset();
        m_seen = RecordingPresenter();
        std::filesystem::remove(std::filesystem::path(m_root) / "norvanedata" / "norvane.db");
    }
}

// A server with a LOGIN-DELAY: the first check runs on the login's own
// session, and a check asked for too soon waits, says when it runs, and
// never signs in before the server allows it.
TEST_F(ScriptedServerTest, LoginDelayIsWaitedFor)
{
    ScriptedMailbox box;
    box.loginDelay = 5;  // long enough for the login and first check to end well inside it
    Start(box);
    ASSERT_TRUE(SignInOwn());
    ASSERT_TRUE(m_own->IsLoggedIn());
    ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("checked") == 1; }));
    EXPECT_EQ(m_seen.status.lastCheck, CheckState::Ok);
    EXPECT_EQ(box.Connections(), 1) << "login and first check on one session";
    const std::vector<std::string> first = {"USER bob@kelvo.test", "PASS pw", "CAPA", "STAT", "UIDL",
                                            "TOP 3 1200",          "TOP 2 1200", "TOP 1 1200", "QUIT"};
    EXPECT_EQ(box.Lines(), first);

    const size_t reminders = m_seen.reminders.size();
    m_own->OnCommand(ID_CHECKMAIL);
    ASSERT_EQ(m_seen.reminders.size(), reminders + 1);
    EXPECT_EQ(m_seen.reminders.back().first, "检查新邮件提醒");
    EXPECT_NE(m_seen.reminders.back().second.find("邮件服务器要求两次登录间隔5秒，将于"), std::string::npos)
        << m_seen.reminders.back().second;
    EXPECT_EQ(m_seen.Count("check"), 1) << "not started yet";
    m_own->TriggerTimer(kTimerPollMail);  // the timer's check waits as well
    EXPECT_EQ(m_seen.Count("check"), 1);

    ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("checked") == 2; }));
    EXPECT_EQ(m_seen.status.lastCheck, CheckState::Ok);
    EXPECT_EQ(m_seen.Count("new-mail"), 2) << "the user's check shows the mails again";
    EXPECT_EQ(box.TooSoon(), 0);
    EXPECT_EQ(box.Connections(), 2);
}

// A check the user asked for that the server refuses says why.
TEST_F(ScriptedServerTest, ARefusedCheckTellsTheUserWhy)
{
    ScriptedMailbox box;
    Start(box);
    ASSERT_TRUE(SignInOwn());
    ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("checked") == 1; }));
    box.passReply = "-ERR [IN-USE] Mailbox is locked by another POP3 session\r\n";
    m_own->OnCommand(ID_CHECKMAIL);
    ASSERT_TRUE(WaitUntil([&] { return m_seen.Count("checked") == 2; }));
    EXPECT_EQ(m_seen.status.lastCheck, CheckState::Failed);
    ASSERT_FALSE(m_seen.reminders.empty());
    EXPECT_EQ(m_seen.reminders.back().second, "  邮箱正被其他程序使用（如另一个收信软件），请关闭它或稍后再试");
}

// ---------------------------------------------- the network, without a poll

TEST_F(SessionControllerTest, TheNetworkIsFollowedByItsNoticesAndNothingTicksBetweenChecks)
{
    SignIn();
    // At rest between checks only the five-minute poll is armed.
    EXPECT_FALSE(m_session->IsTimerActive(kTimerConnect));
    EXPECT_TRUE(m_session->Account(m_session->User())->IsTimerActive(kTimerPollMail));
    EXPECT_TRUE(m_presenter.status.coloured);

    // The network goes: grey at the notice, and the due check waits for it
    // with nothing ticking.
    SetNetworkStateOverride(false);
    EXPECT_FALSE(m_presenter.status.coloured);
    EXPECT_EQ(m_session->IsNetDown(), 1);
    m_session->TriggerTimer(kTimerPollMail);
    EXPECT_EQ(m_session->IsMailPending(), 1);
    EXPECT_FALSE(m_session->IsCheckRunning());
    EXPECT_FALSE(m_session->IsTimerActive(kTimerConnect));

    // It comes back: the waiting check starts on the notice itself, and the
    // icon blinks (timer 7) only while it runs.
    SharedFakePop3().holdStat = true;
    const int stats = SharedFakePop3().StatsSeen();
    SetNetworkStateOverride(true);
    EXPECT_EQ(m_session->IsNetDown(), 0);
    EXPECT_EQ(m_session->IsMailPending(), 0);
    EXPECT_TRUE(m_session->IsCheckRunning());
    EXPECT_EQ(m_session->TimerPeriod(kTimerConnect), kConnectMs);
    ASSERT_TRUE(WaitUntil([&] { return SharedFakePop3().StatsSeen() > stats; }));
    const size_t checked = m_presenter.Count("checked");
    SharedFakePop3().Release();
    ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count("checked") > checked; }));
    EXPECT_FALSE(m_session->IsTimerActive(kTimerConnect));
    EXPECT_TRUE(m_presenter.status.coloured) << "the blink ends on the coloured icon";
}

}  // namespace
}  // namespace norvane::test
