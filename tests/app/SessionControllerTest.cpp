// The session controller alone, without a widget or a display: a
// QCoreApplication, a recording presenter, and the scripted POP3 server.
// What presenters are told, in which order, and what the status says.

#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "app/SessionRules.h"
#include "platform/MessageBox.h"
#include "platform/Network.h"
#include "tests/app/FakePop3.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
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
    int failedResult = 0;
    std::string failedReason;

    void OnStatusChanged(const SessionStatus& s) override { status = s; }
    void OnSigningIn() override { events.push_back("signing-in"); }
    void OnSignInFailed(int result, const std::string& reason) override
    {
        events.push_back("failed");
        failedResult = result;
        failedReason = reason;
    }
    void OnSignedIn() override { events.push_back("signed-in"); }
    void OnSignedOut() override { events.push_back("signed-out"); }
    void OnCheckStarted() override { events.push_back("check"); }
    void OnCheckDone() override { events.push_back("checked"); }
    void OnNewMail(const std::vector<MailSummary>& mails) override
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
        SetMessageBoxHook([this](const QString&, const QString& text, unsigned) {
            m_boxes.push_back(text.toStdString());
            return kIdOk;
        });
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
        SetMessageBoxHook({});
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
    std::vector<std::string> m_boxes;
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

    // The network is back but the server closes every connection.
    SetNetworkStateOverride(true);
    SharedFakePop3().dropConnections = true;
    const size_t checked = m_presenter.Count("checked");
    m_session->OnCommand(ID_CHECKMAIL);
    ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count("checked") > checked; }));
    EXPECT_EQ(m_presenter.status.lastCheck, CheckState::Failed);
    ASSERT_GE(m_presenter.reminders.size(), before + 2);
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
    EXPECT_TRUE(m_boxes.empty());

    m_session->OnCommand(ID_EXIT);
    EXPECT_EQ(m_presenter.events.back(), "ended");
    EXPECT_TRUE(m_session->IsEnded());
}


// ---------------------------------------------- the network, without a poll

TEST_F(SessionControllerTest, TheNetworkIsFollowedByItsNoticesAndNothingTicksBetweenChecks)
{
    SignIn();
    // At rest between checks only the five-minute poll is armed.
    EXPECT_FALSE(m_session->IsTimerActive(kTimerConnect));
    EXPECT_TRUE(m_session->IsTimerActive(kTimerPollMail));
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
