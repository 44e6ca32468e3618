// IMAP accounts in the running session, against a real Dovecot that serves
// IMAP (with IDLE, and once without) beside POP3: what the user is told when
// mail arrives, when the server goes away and comes back, when the mailbox
// is numbered anew, and after a restart; and the login window's choice of
// IMAP. The session controller runs without windows; a keyring on a private
// bus keeps the passwords of watched accounts across a restart.

#include "app/AccountSession.h"
#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/SavedPasswords.h"
#include "mail/ImapWatch.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "tests/fixtures/WalCommits.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

::testing::Environment* const kBusEnvironment = ::testing::AddGlobalTestEnvironment(new SecretServiceBusEnvironment);

// One Dovecot that offers IDLE and one that does not, both serving POP3 too.
// Every test takes users of its own; they exist before the servers start.
class Servers {
public:
    static Servers& Get()
    {
        static Servers servers;
        return servers;
    }
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    DovecotServer& Idle() { return m_idle; }
    DovecotServer& Polled() { return m_polled; }
    std::string NewUser()
    {
        EXPECT_LT(m_next, kUsers) << "make kUsers larger";
        return User(++m_next);
    }
    static std::string Password(const std::string& user) { return "pw-" + user.substr(0, user.find('@')); }

private:
    static constexpr int kUsers = 20;
    static std::string User(int n) { return "box" + std::to_string(n) + "@home.test"; }

    Servers()
    {
        m_idle.EnableImap(true);
        m_polled.EnableImap(false);
        for (int n = 1; n <= kUsers; ++n)
            for (DovecotServer* s : {&m_idle, &m_polled})
                s->AddUser(User(n), Password(User(n)));
        for (DovecotServer* s : {&m_idle, &m_polled})
            if (!s->Start()) {
                m_error = "dovecot: " + s->LastError();
                return;
            }
        m_ready = true;
    }

    DovecotServer m_idle;
    DovecotServer m_polled;
    int m_next = 0;
    bool m_ready = false;
    std::string m_error;
};

std::string Mail(const std::string& subject, const std::string& date)
{
    return "From: Sender <sender@mail.test>\r\nTo: someone@home.test\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + subject + "@mail.test>\r\n\r\nBody of " + subject + "\r\n";
}

std::string ReadFixture(const std::string& name)
{
    const char* root = std::getenv("NORVANE_SOURCE_DIR");
    std::ifstream in(fs::path(root ? root : ".") / "tests/mail/fixtures" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every announcement as the presenters hear it, and the reminders.
class Recorder : public SessionPresenter {
public:
    struct Announcement {
        std::string account;
        std::vector<MailSummary> batch;  // the merged batch shown
    };
    std::vector<Announcement> announcements;
    std::vector<std::pair<std::string, std::string>> reminders;
    std::vector<std::string> passwordNeeded;
    std::map<std::string, int> checksDone;

    void OnNewMail(const std::string& account, const std::vector<MailSummary>& mails) override
    {
        announcements.push_back({account, mails});
    }
    void OnReminder(const std::string& title, const std::string& text) override { reminders.emplace_back(title, text); }
    void OnPasswordNeeded(const std::string& account) override { passwordNeeded.push_back(account); }
    void OnCheckDone(const std::string& account) override { ++checksDone[account]; }

    int AnnouncementsOf(const std::string& account) const
    {
        return static_cast<int>(std::count_if(announcements.begin(), announcements.end(),
                                              [&](const Announcement& a) { return a.account == account; }));
    }
};

class ImapAccountTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Servers::Get().Ready()) << Servers::Get().Error();
        m_settings = BaseSettings();
        m_settings.pop3Port = Servers::Get().Idle().Port();
        Launch();
    }
    void TearDown() override
    {
        End();
        AppTest::TearDown();
    }

    void Launch()
    {
        m_seen = Recorder();
        m_session = std::make_unique<SessionController>(m_settings);
        m_session->AddPresenter(&m_seen);
    }
    void End()
    {
        if (!m_session)
            return;
        EXPECT_TRUE(WaitUntil([&] { return m_session->Passwords().Pending() == 0; }));
        m_session.reset();
    }

    // Signs the account in, watched and its password saved, over IMAP or
    // POP3 on `server` in clear; waits for its first check.
    void Watch(DovecotServer& server, const std::string& user, int protocol)
    {
        LoginRequest request;
        request.user = user;
        request.password = Servers::Password(user);
        request.protocol = protocol;
        const uint16_t port = protocol == AccountSession::kProtocolImap ? server.ImapPort() : server.Port();
        request.popServer = server.Host() + ":" + std::to_string(port);
        request.security = Pop3Security::kPlain;
        request.savePwd = 1;
        request.autoLogin = 1;
        ASSERT_EQ(m_session->ManualLogin(request), SessionController::kLoginPending);
        ASSERT_TRUE(WaitUntil([&] { return Checked(user); })) << user << ": " << LastReminder();
    }

    bool Checked(const std::string& user) const
    {
        const AccountSession* a = m_session->Account(user);
        return a && a->IsSignedIn() && a->LastCheck() != CheckState::None && !a->IsCheckRunning();
    }
    // The batch shown now holds a mail of that subject, of that account.
    bool Shown(const std::string& user, const std::string& subject) const
    {
        const std::vector<MailSummary>& mails = m_session->PopupMails();
        return std::any_of(mails.begin(), mails.end(),
                           [&](const MailSummary& m) { return m.account == user && m.subject == subject; });
    }
    int Announced(const std::string& user) const
    {
        for (const AccountStatus& s : m_session->Status().accounts)
            if (s.account == user)
                return s.announced;
        return -1;
    }
    // Subjects of the mails of `user` in the batch shown, in its order.
    std::vector<std::string> ShownSubjects(const std::string& user) const
    {
        std::vector<std::string> subjects;
        for (const MailSummary& m : m_session->PopupMails())
            if (m.account == user)
                subjects.push_back(m.subject);
        return subjects;
    }
    std::string LastReminder() const { return m_seen.reminders.empty() ? "" : m_seen.reminders.back().second; }

    Settings m_settings;
    Recorder m_seen;
    std::unique_ptr<SessionController> m_session;
};

// ---------------------------------------------------------------------------

// The server tells of the mail while the account idles: it is announced
// though no check is asked for, and reads as the same mail read over POP3.
TEST_F(ImapAccountTest, MailIsAnnouncedWhenTheServerTellsOfItAndReadsAsOverPop3)
{
    DovecotServer& server = Servers::Get().Idle();
    const std::string imapUser = Servers::Get().NewUser();
    const std::string popUser = Servers::Get().NewUser();
    ASSERT_TRUE(server.Deliver(imapUser, Mail("before", "Mon, 09 Mar 2015 08:00:00 +0000")));
    ASSERT_NO_FATAL_FAILURE(Watch(server, imapUser, AccountSession::kProtocolImap));
    ASSERT_NO_FATAL_FAILURE(Watch(server, popUser, AccountSession::kProtocolPop3));
    ASSERT_TRUE(Shown(imapUser, "before"));
    ASSERT_TRUE(WaitUntil([&] { return m_session->Account(imapUser)->WatchesByIdle(); }));
    const int imapBefore = m_seen.AnnouncementsOf(imapUser);
    // The saved passwords leave the account table once the keyring holds
    // them, each with a commit of its own: not counted below.
    ASSERT_TRUE(WaitUntil([&] { return m_session->Passwords().Pending() == 0; }));
    const std::string database = GetDataDir() + kDatabaseFileName;
    const int commitsBefore = WalCommits(database);

    const std::string mail = ReadFixture("gb2312-base64-converted.eml");
    ASSERT_FALSE(mail.empty());
    ASSERT_TRUE(server.Deliver(imapUser, mail));
    ASSERT_TRUE(WaitUntil([&] { return m_seen.AnnouncementsOf(imapUser) > imapBefore; })) << LastReminder();
    EXPECT_EQ(Announced(imapUser), 2);
    // The batch and the account's place in its INBOX: one commit, one sync.
    EXPECT_EQ(WalCommits(database), commitsBefore + 1);
    const std::vector<MailSummary>& batch = m_seen.announcements.back().batch;
    const auto imap = std::find_if(batch.begin(), batch.end(), [&](const MailSummary& m) { return m.account == imapUser; });
    ASSERT_NE(imap, batch.end());
    const MailSummary overImap = *imap;

    // The same mail to the POP3 account, found by its check.
    ASSERT_TRUE(server.Deliver(popUser, mail));
    m_session->Account(popUser)->TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Announced(popUser) == 1; })) << LastReminder();
    const auto pop = std::find_if(m_session->PopupMails().begin(), m_session->PopupMails().end(),
                                  [&](const MailSummary& m) { return m.account == popUser; });
    ASSERT_NE(pop, m_session->PopupMails().end());
    EXPECT_FALSE(overImap.subject.empty());
    EXPECT_EQ(overImap.subject, pop->subject);
    EXPECT_EQ(overImap.frommail, pop->frommail);
    EXPECT_EQ(overImap.frommailname, pop->frommailname);
    EXPECT_EQ(overImap.date, pop->date);
    EXPECT_EQ(overImap.sentAt, pop->sentAt);
    EXPECT_EQ(overImap.mailbody, pop->mailbody);
}

// A server without IDLE is asked on the check timer, and by 检查新邮件;
// nothing is told before: an account on a server with IDLE, sent the same
// mail at the same time, hears of it first.
TEST_F(ImapAccountTest, AServerWithoutIdleIsAskedOnTheCheckTimerAndByTheUser)
{
    DovecotServer& server = Servers::Get().Polled();
    const std::string user = Servers::Get().NewUser();
    const std::string idling = Servers::Get().NewUser();
    ASSERT_NO_FATAL_FAILURE(Watch(server, user, AccountSession::kProtocolImap));
    ASSERT_NO_FATAL_FAILURE(Watch(Servers::Get().Idle(), idling, AccountSession::kProtocolImap));
    EXPECT_FALSE(m_session->Account(user)->WatchesByIdle());

    const struct {
        const char* what;
        bool byUser;
    } rows[] = {{"the check timer", false}, {"检查新邮件", true}};
    int delivered = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WaitUntil([&] { return m_session->Account(idling)->WatchesByIdle() && Checked(idling); }));
        const std::string subject = std::string("polled-") + (row.byUser ? "user" : "timer");
        ASSERT_TRUE(server.Deliver(user, Mail(subject, "Tue, 10 Mar 2015 03:00:00 +0000")));
        ASSERT_TRUE(Servers::Get().Idle().Deliver(idling, Mail(subject, "Tue, 10 Mar 2015 03:00:00 +0000")));
        ++delivered;
        ASSERT_TRUE(WaitUntil([&] { return Shown(idling, subject); })) << LastReminder();
        EXPECT_FALSE(Shown(user, subject));
        EXPECT_EQ(Announced(user), delivered - 1);

        const size_t reminders = m_seen.reminders.size();
        if (row.byUser)
            m_session->OnCommand(ID_CHECKMAIL, user);
        else
            m_session->TriggerTimer(kTimerPollMail);
        ASSERT_TRUE(WaitUntil([&] { return Shown(user, subject); })) << LastReminder();
        EXPECT_EQ(Announced(user), delivered);
        EXPECT_EQ(m_seen.reminders.size(), reminders) << LastReminder();
    }
}

// The server goes away while the account idles and comes back with mail
// that arrived meanwhile: announced once, and the watch goes on.
TEST_F(ImapAccountTest, AfterTheServerRestartsWhatArrivedMeanwhileIsAnnouncedOnce)
{
    DovecotServer& server = Servers::Get().Idle();
    const std::string user = Servers::Get().NewUser();
    ASSERT_TRUE(server.Deliver(user, Mail("old", "Mon, 09 Mar 2015 08:00:00 +0000")));
    ASSERT_NO_FATAL_FAILURE(Watch(server, user, AccountSession::kProtocolImap));
    ASSERT_TRUE(WaitUntil([&] { return m_session->Account(user)->WatchesByIdle(); }));
    ASSERT_EQ(Announced(user), 1);

    // Down: the connection is cut, and the watch tells of it.
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return m_session->Account(user)->LastCheck() == CheckState::Failed; }));
    EXPECT_TRUE(m_seen.reminders.empty()) << "the watch's own retries are quiet";
    // The user who asks meanwhile is told.
    m_session->OnCommand(ID_CHECKMAIL, user);
    ASSERT_TRUE(WaitUntil([&] { return !m_seen.reminders.empty(); }));
    EXPECT_EQ(m_seen.reminders.back().first, "检查新邮件提醒");
    EXPECT_EQ(m_seen.reminders.back().second, "  无法连接邮件服务器，请稍后再试");
    m_seen.reminders.clear();
    ASSERT_TRUE(server.Deliver(user, Mail("meanwhile", "Tue, 10 Mar 2015 03:00:00 +0000")));
    ASSERT_TRUE(server.Restart()) << server.LastError();
    ASSERT_TRUE(WaitUntil([&] { return Shown(user, "meanwhile"); })) << LastReminder();
    EXPECT_EQ(m_session->Account(user)->LastCheck(), CheckState::Ok);
    EXPECT_EQ(ShownSubjects(user), std::vector<std::string>{"meanwhile"});
    EXPECT_EQ(Announced(user), 2);

    // The reconnected watch idles again: a later mail comes by itself, and
    // "meanwhile" was not counted a second time on the way.
    ASSERT_TRUE(server.Deliver(user, Mail("after", "Wed, 11 Mar 2015 03:00:00 +0000")));
    ASSERT_TRUE(WaitUntil([&] { return Shown(user, "after"); })) << LastReminder();
    EXPECT_EQ(Announced(user), 3);
    EXPECT_EQ(m_seen.AnnouncementsOf(user), 3);
    EXPECT_TRUE(m_seen.reminders.empty()) << LastReminder();
}

// The mailbox is numbered anew (its UID list lost): the mail still there is
// not announced again, and a mail delivered later is, though its new UID is
// below the highest one announced before.
TEST_F(ImapAccountTest, AMailboxNumberedAnewAnnouncesOnlyWhatArrivesAfter)
{
    DovecotServer& server = Servers::Get().Idle();
    const std::string user = Servers::Get().NewUser();
    for (const char* subject : {"first", "second", "kept"})
        ASSERT_TRUE(server.Deliver(user, Mail(subject, "Mon, 09 Mar 2015 08:00:00 +0000")));
    ASSERT_NO_FATAL_FAILURE(Watch(server, user, AccountSession::kProtocolImap));
    ASSERT_EQ(Announced(user), 3);
    std::vector<ImapState> states;
    QObject::connect(m_session->Account(user), &AccountSession::imapStateChanged,
                     [&states](const ImapState& s) { states.push_back(s); });
    // A new UIDVALIDITY is the time the list is made: let a second pass.
    const std::time_t signedIn = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) > signedIn; }));

    server.Stop();
    ASSERT_TRUE(server.Remove(user, 1));
    ASSERT_TRUE(server.Remove(user, 1));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(server.Dir() + "/mail/" + user, ec))
        if (e.path().filename().string().rfind("dovecot", 0) == 0)
            fs::remove_all(e.path(), ec);
    ASSERT_TRUE(server.Restart()) << server.LastError();
    ASSERT_TRUE(WaitUntil([&] { return !states.empty(); })) << LastReminder();
    EXPECT_EQ(states.back().lastUid, 1u);
    const int announcements = m_seen.AnnouncementsOf(user);

    ASSERT_TRUE(server.Deliver(user, Mail("fresh", "Tue, 10 Mar 2015 03:00:00 +0000")));
    ASSERT_TRUE(WaitUntil([&] { return Shown(user, "fresh"); })) << LastReminder();
    EXPECT_EQ(m_seen.AnnouncementsOf(user), announcements + 1);
    EXPECT_EQ(Announced(user), 4);
    EXPECT_EQ(ShownSubjects(user), std::vector<std::string>{"fresh"});
}

// An IMAP and a POP3 account of one server: their new mails in one batch,
// newest first by the time sent, each with its account.
TEST_F(ImapAccountTest, ImapAndPop3AccountsShareOnePopupNewestFirst)
{
    DovecotServer& server = Servers::Get().Idle();
    const std::string imapUser = Servers::Get().NewUser();
    const std::string popUser = Servers::Get().NewUser();
    ASSERT_NO_FATAL_FAILURE(Watch(server, imapUser, AccountSession::kProtocolImap));
    ASSERT_NO_FATAL_FAILURE(Watch(server, popUser, AccountSession::kProtocolPop3));
    ASSERT_TRUE(WaitUntil([&] { return m_session->Account(imapUser)->WatchesByIdle(); }));

    // The IMAP mail is delivered first but was sent after the POP3 one.
    ASSERT_TRUE(server.Deliver(imapUser, Mail("imap-news", "Tue, 10 Mar 2015 11:30:00 +0800")));
    ASSERT_TRUE(server.Deliver(popUser, Mail("pop-news", "Tue, 10 Mar 2015 03:00:00 +0000")));
    ASSERT_TRUE(WaitUntil([&] { return Shown(imapUser, "imap-news"); })) << LastReminder();
    m_session->TriggerTimer(kTimerPollMail);  // every account's check
    ASSERT_TRUE(WaitUntil([&] { return Shown(popUser, "pop-news"); })) << LastReminder();

    std::vector<std::pair<std::string, std::string>> batch;
    for (const MailSummary& m : m_seen.announcements.back().batch)
        batch.emplace_back(m.account, m.subject);
    const std::vector<std::pair<std::string, std::string>> expected = {{imapUser, "imap-news"},
                                                                       {popUser, "pop-news"}};
    EXPECT_EQ(batch, expected);
    EXPECT_EQ(Announced(imapUser), 1);
    EXPECT_EQ(Announced(popUser), 1);
}

// The program starts again with the watched IMAP account: it signs in over
// IMAP again, announces nothing it announced before, and what came while it
// was not running once.
TEST_F(ImapAccountTest, ARestartKeepsTheProtocolAndAnnouncesNothingTwice)
{
    DovecotServer& server = Servers::Get().Idle();
    const std::string user = Servers::Get().NewUser();
    ASSERT_TRUE(server.Deliver(user, Mail("seen-1", "Mon, 09 Mar 2015 08:00:00 +0000")));
    ASSERT_NO_FATAL_FAILURE(Watch(server, user, AccountSession::kProtocolImap));
    ASSERT_TRUE(server.Deliver(user, Mail("seen-2", "Mon, 09 Mar 2015 09:00:00 +0000")));
    ASSERT_TRUE(WaitUntil([&] { return Shown(user, "seen-2"); })) << LastReminder();
    ASSERT_EQ(Announced(user), 2);

    const struct {
        const char* what;
        const char* arrives;  // delivered while the program is not running
    } rows[] = {{"nothing new", nullptr}, {"a mail came meanwhile", "meanwhile"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        End();
        if (row.arrives) {
            ASSERT_TRUE(server.Deliver(user, Mail(row.arrives, "Tue, 10 Mar 2015 03:00:00 +0000")));
        }
        Launch();
        ASSERT_TRUE(m_session->Start());
        ASSERT_TRUE(WaitUntil([&] { return Checked(user); })) << LastReminder();
        EXPECT_TRUE(m_seen.passwordNeeded.empty());
        EXPECT_EQ(m_session->Account(user)->Protocol(), AccountSession::kProtocolImap);
        ASSERT_TRUE(WaitUntil([&] { return m_session->Account(user)->WatchesByIdle(); }));
        if (row.arrives) {
            ASSERT_TRUE(WaitUntil([&] { return Shown(user, row.arrives); })) << LastReminder();
            EXPECT_EQ(ShownSubjects(user), std::vector<std::string>{row.arrives});
            EXPECT_EQ(Announced(user), 1);
        }
        // A mail delivered now comes by IDLE and alone: nothing old came
        // with or before it.
        const std::string next = std::string("next-") + (row.arrives ? "2" : "1");
        ASSERT_TRUE(server.Deliver(user, Mail(next, "Wed, 11 Mar 2015 03:00:00 +0000")));
        ASSERT_TRUE(WaitUntil([&] { return Shown(user, next); })) << LastReminder();
        EXPECT_EQ(m_seen.AnnouncementsOf(user), row.arrives ? 2 : 1);
        EXPECT_EQ(Announced(user), row.arrives ? 2 : 1);
        const std::vector<std::string> only = {next};
        EXPECT_EQ(ShownSubjects(user), only);
    }
}

// 收信协议 set to IMAP in the login window's advanced panel: the account
// signs in over IMAP (the same server box holds the IMAP port) and is kept
// as an IMAP account.
using ImapLoginWindowTest = AppTest;

TEST_F(ImapLoginWindowTest, ImapChosenInTheAdvancedPanelSignsInOverImapAndIsKept)
{
    ASSERT_TRUE(Servers::Get().Ready()) << Servers::Get().Error();
    DovecotServer& server = Servers::Get().Idle();
    const std::string user = Servers::Get().NewUser();
    ASSERT_TRUE(server.Deliver(user, Mail("hello", "Mon, 09 Mar 2015 08:00:00 +0000")));
    Settings settings = BaseSettings();
    settings.pop3Port = server.Port();
    CNorvaneClientDlg& w = MakeWindow(settings);
    App().ShowAtStart();
    QTest::keyClicks(w.AccountBox()->lineEdit(), QString::fromStdString(user));
    QTest::keyClicks(w.PasswordBox(), QString::fromStdString(Servers::Password(user)));
    Command(IDC_ADVANCE);
    ASSERT_TRUE(w.Advance()->isVisible());
    w.Advance()->SetFields(server.Host() + ":" + std::to_string(server.ImapPort()), "");
    w.Advance()->SetSecurity(Pop3Security::kPlain);
    QComboBox* protocol = w.Advance()->ProtocolBox();
    const int imap = protocol->findText("IMAP");
    ASSERT_GE(imap, 0);
    protocol->setCurrentIndex(imap);
    Command(IDC_LOGIN);

    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<MailSummary>& mails = Session().PopupMails();
        return std::any_of(mails.begin(), mails.end(), [&](const MailSummary& m) { return m.subject == "hello"; });
    })) << (m_boxes.empty() ? "" : m_boxes.back().text);
    ASSERT_NE(Session().Account(user), nullptr);
    EXPECT_EQ(Session().Account(user)->Protocol(), AccountSession::kProtocolImap);
    StoredLogin stored;
    ASSERT_TRUE(Session().LoadAccount(user, stored));
    EXPECT_EQ(stored.protocol, AccountSession::kProtocolImap);
    EXPECT_TRUE(WaitUntil([&] { return Session().Passwords().Pending() == 0; }));
}

// The watch alone, its next try ten minutes off after the server went
// away: the network coming back (Reconnect) or the user asking (CheckNow)
// brings it back at once, with what arrived meanwhile.
TEST(ImapWatchTest, TheNetworkBackOrTheUserReconnectsAtOnceWhateverTheBackoff)
{
    ASSERT_TRUE(Servers::Get().Ready()) << Servers::Get().Error();
    DovecotServer& server = Servers::Get().Idle();
    const struct {
        const char* what;
        bool byUser;
    } rows[] = {{"the network is back", false}, {"the user asks", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string user = Servers::Get().NewUser();
        ASSERT_TRUE(server.Deliver(user, Mail("old", "Mon, 09 Mar 2015 08:00:00 +0000")));
        ImapAccount account;
        account.options.host = server.Host();
        account.options.port = server.ImapPort();
        account.options.security = Pop3Security::kPlain;
        account.user = user;
        account.password = Servers::Password(user);
        account.firstBackoffMs = 600000;
        account.maxBackoffMs = 600000;

        struct Heard {
            std::vector<std::string> subjects;
            bool reached = false;
            bool userAsked = false;
        };
        std::mutex mutex;
        std::vector<Heard> heard;
        const auto last = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return heard.empty() ? Heard{} : heard.back();
        };
        ImapWatch watch(account, ImapState{}, [&](CheckOutcome outcome, ImapState, bool userAsked) {
            Heard h{{}, outcome.reached, userAsked};
            for (const MailSummary& m : outcome.records)
                h.subjects.push_back(m.subject);
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(h);
        });
        watch.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return last().reached && watch.HasIdle(); }, 30000));
        EXPECT_EQ(last().subjects, std::vector<std::string>{"old"});

        server.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !last().reached; }, 30000));
        ASSERT_TRUE(server.Deliver(user, Mail("meanwhile", "Tue, 10 Mar 2015 03:00:00 +0000")));
        ASSERT_TRUE(server.Restart()) << server.LastError();
        if (row.byUser)
            watch.CheckNow(true);
        else
            watch.Reconnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return last().reached; }, 60000));
        // The user's check shows the newest again, as over POP3.
        const std::vector<std::string> expected =
            row.byUser ? std::vector<std::string>{"meanwhile", "old"} : std::vector<std::string>{"meanwhile"};
        EXPECT_EQ(last().subjects, expected);
        EXPECT_EQ(last().userAsked, row.byUser);
        watch.Stop();
        EXPECT_FALSE(watch.Running());
    }
}

}  // namespace
}  // namespace norvane::test
