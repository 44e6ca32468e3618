// Several accounts watched at once, against real servers: users of one
// Dovecot, a third account on a scripted POP3 server that can fall silent or
// refuse TLS, and the demo services that record the web sign-on of a clicked
// mail. The notifier runs as the program puts it together, headless; a
// recording presenter hears what every presenter hears. The keyring run
// (NORVANE_TEST_KEYRING=gnome) has a Secret Service on a private bus; the
// other registration runs the restart suite on a bus without one.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "app/PopSecurityChoice.h"
#include "app/SavedPasswords.h"
#include "app/SessionRules.h"
#include "tests/app/AppTestSupport.h"
#include "tests/demo/DemoTestEnv.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "tools/demo/DemoServices.h"
#include "ui/PopNewMailDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <map>
#include <mutex>

namespace norvane::test {
namespace {

::testing::Environment* const kBusEnvironment = ::testing::AddGlobalTestEnvironment(new SecretServiceBusEnvironment);

// One Dovecot and one set of demo services per process; every test makes
// users of its own, so that no mailbox or keyring entry carries over.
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
    std::string PopServer() const { return "127.0.0.1:" + std::to_string(m_pop.Port()); }
    Settings MakeSettings() const
    {
        Settings s = m_services->State().settings;
        s.pop3Port = m_pop.Port();
        return s;
    }
    std::string DemoPassword(const std::string& address) const
    {
        return m_services->State().Find(address)->password;
    }

    // A user of its own for a test, with an empty INBOX. The users exist
    // before Dovecot starts: one added later may not be seen at once.
    std::string NewUser()
    {
        EXPECT_LT(m_users, kUsers) << "make kUsers larger";
        return User(++m_users);
    }
    static std::string Password(const std::string& user) { return "pw-" + user.substr(0, user.find('@')); }
    static std::string User(int n) { return "user" + std::to_string(n) + "@home.test"; }
    static constexpr int kUsers = 40;

    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return std::any_of(m_log.begin(), m_log.end(),
                           [&part](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    std::string LogText()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string all;
        for (const std::string& line : m_log)
            all += line + "\n";
        return all;
    }

    static constexpr const char* kKelvo = "xiaoming@kelvo.test";
    static constexpr const char* kOrvik = "alice@orvik.test";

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
        for (const demo::DemoAccount& a : m_services->State().accounts)
            m_pop.AddUser(a.address, a.password);
        for (int n = 1; n <= kUsers; ++n)
            m_pop.AddUser(User(n), Password(User(n)));
        if (!m_pop.Start()) {
            m_error = "dovecot: " + m_pop.LastError();
            return;
        }
        m_ready = true;
    }

    std::unique_ptr<demo::DemoServices> m_services;
    DovecotServer m_pop;
    bool m_ready = false;
    std::string m_error;
    int m_users = 0;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

std::string Mail(const std::string& subject, const std::string& date)
{
    return "From: Sender <sender@mail.test>\r\nTo: someone@home.test\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + subject + "@mail.test>\r\n\r\nBody of " + subject + "\r\n";
}

// What every presenter is told, by account.
class Recorder : public SessionPresenter {
public:
    struct Failure {
        std::string account;
        int result = 0;
        std::string reason;
    };
    std::vector<std::string> passwordNeeded;
    std::vector<Failure> failures;
    std::vector<std::string> newMailAccounts;  // the account of each announcement
    std::vector<MailSummary> lastBatch;
    std::map<std::string, int> checksDone;

    void OnPasswordNeeded(const std::string& account) override { passwordNeeded.push_back(account); }
    void OnSignInFailed(const std::string& account, int result, const std::string& reason) override
    {
        failures.push_back({account, result, reason});
    }
    void OnCheckDone(const std::string& account) override { ++checksDone[account]; }
    void OnNewMail(const std::string& account, const std::vector<MailSummary>& mails) override
    {
        newMailAccounts.push_back(account);
        lastBatch = mails;
    }
};

// An account as the test signs it in.
struct Login {
    std::string user;
    std::string password;
    std::string popServer;  // empty: the domain's server
    bool savePwd = true;
};

class MultiAccountTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(World::Get().Ready()) << World::Get().Error();
        ASSERT_TRUE(m_third.Listening());
        m_settings = World::Get().MakeSettings();
    }
    void TearDown() override
    {
        if (m_notifier)
            Settle();
        m_third.Release();
        AppTest::TearDown();
    }

    // The program starts: the recorder hears the start's own sign-ins too.
    CNorvaneClientDlg& Launch()
    {
        m_seen = Recorder();
        m_notifier = std::make_unique<Notifier>(m_settings);
        m_notifier->Session().AddPresenter(&m_seen);
        m_notifier->Init();
        App().ShowAtStart();
        return m_notifier->Login();
    }
    // Ends the run as the program does at exit, and starts the next one.
    CNorvaneClientDlg& Restart()
    {
        Settle();
        m_notifier.reset();
        return Launch();
    }
    void Settle()
    {
        ASSERT_TRUE(WaitUntil([&] { return Session().Passwords().Pending() == 0; }));
    }

    Login Dovecot(bool savePwd = true)
    {
        const std::string user = World::Get().NewUser();
        return {user, World::Password(user), World::Get().PopServer(), savePwd};
    }
    Login Third() const
    {
        return {"carl@office.test", FakePop3::kPassword, "127.0.0.1:" + std::to_string(m_third.Port()), true};
    }

    // Types the account into the login window (添加账户 once one runs) and
    // signs in, watched; waits for its first check.
    void Watch(const Login& a)
    {
        if (Session().IsLoggedIn())
            Command(ID_ADDACCOUNT);
        CNorvaneClientDlg& w = App().Login();
        w.AccountBox()->setEditText(QString::fromStdString(a.user));
        w.PasswordBox()->setText(QString::fromStdString(a.password));
        w.Advance()->SetFields(a.popServer, "");
        w.Advance()->SetSecurity(Pop3Security::kPlain);
        w.SavePwdBox()->setChecked(a.savePwd);
        w.AutoLoginBox()->setChecked(true);
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Checked(a.user); })) << a.user << ": " << Popups().LastReminderText();
        Settle();
    }
    void WatchAll(const std::vector<Login>& accounts)
    {
        for (const Login& a : accounts)
            ASSERT_NO_FATAL_FAILURE(Watch(a));
    }

    // The account is signed in and a check of it has ended.
    bool Checked(const std::string& user) const
    {
        const AccountSession* a = Session().Account(user);
        return a && a->IsSignedIn() && a->LastCheck() != CheckState::None && !a->IsCheckRunning();
    }
    // The merged batch shows a mail of that subject, of that account.
    bool Shown(const std::string& user, const std::string& subject) const
    {
        const std::vector<MailSummary>& mails = Session().PopupMails();
        return std::any_of(mails.begin(), mails.end(), [&](const MailSummary& m) {
            return m.account == user && m.subject == subject;
        });
    }
    int Announced(const std::string& user) const
    {
        for (const AccountStatus& s : Session().Status().accounts)
            if (s.account == user)
                return s.announced;
        return -1;
    }
    // (account, subject) of the merged batch (or of `mails`), in its order.
    std::vector<std::pair<std::string, std::string>> Batch() const { return Batch(Session().PopupMails()); }
    static std::vector<std::pair<std::string, std::string>> Batch(const std::vector<MailSummary>& mails)
    {
        std::vector<std::pair<std::string, std::string>> batch;
        for (const MailSummary& m : mails)
            batch.emplace_back(m.account, m.subject);
        return batch;
    }

    Settings m_settings;
    Recorder m_seen;
    FakePop3 m_third;  // serves "Mail number 1..3", sent 2015-03-09 00:05:01 UTC
};

using MultiAccountMailTest = MultiAccountTest;
using MultiAccountSessionTest = MultiAccountTest;
using MultiAccountOpenTest = MultiAccountTest;

// The restart runs once per kind of bus.
class MultiAccountRestartTest : public MultiAccountTest {};

// ---------------------------------------------------------------------------

TEST_F(MultiAccountMailTest, MailOfEveryAccountIsAnnouncedOnceInOnePopupNewestFirst)
{
    const Login ann = Dovecot();
    const Login ben = Dovecot();
    const Login carl = Third();
    m_third.messages = 1;
    Launch();
    WatchAll({ann, ben, carl});
    ASSERT_TRUE(Shown(carl.user, "Mail number 1"));

    // Ann's mail says 10:00 on its sender's clock but was sent an hour
    // before Ben's 03:00 UTC; Ann's account came first and her mail is
    // delivered first: only the instants decide.
    ASSERT_TRUE(World::Get().Pop().Deliver(ann.user, Mail("ann-news", "Tue, 10 Mar 2015 10:00:00 +0800")));
    ASSERT_TRUE(World::Get().Pop().Deliver(ben.user, Mail("ben-news", "Tue, 10 Mar 2015 03:00:00 +0000")));
    Session().TriggerTimer(kTimerPollMail);  // every account's check timer
    ASSERT_TRUE(WaitUntil([&] { return Shown(ann.user, "ann-news") && Shown(ben.user, "ben-news"); }));
    ASSERT_TRUE(WaitUntil([&] { return Checked(carl.user); }));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {ben.user, "ben-news"}, {ann.user, "ann-news"}, {carl.user, "Mail number 1"}};
    EXPECT_EQ(Batch(), expected);
    for (const Login& a : {ann, ben, carl})
        EXPECT_EQ(Announced(a.user), 1) << a.user;
    EXPECT_EQ(m_seen.lastBatch.size(), expected.size());

    // The popup pages through that one batch, each page naming its account.
    PopNewMailDlg* popup = Popups().NewMailDlg();
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->m_mails.size(), expected.size());
    for (size_t page = 0; page < expected.size(); ++page) {
        EXPECT_EQ(popup->m_nCurrent, static_cast<int>(page + 1));
        EXPECT_EQ(popup->m_mails[page].account, expected[page].first);
        EXPECT_TRUE(popup->Control(PopNewMailDlg::kIdAccount)->isVisible()) << page;
        EXPECT_EQ(popup->Control(PopNewMailDlg::kIdAccount)->accessibleName().toStdString(),
                  "收件账户: " + expected[page].first);
        popup->OnNextMail();
    }

    // The next checks find nothing new: nothing counts twice, nothing shows twice.
    const std::map<std::string, int> checks = m_seen.checksDone;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(checks.begin(), checks.end(),
                           [&](const auto& c) { return m_seen.checksDone[c.first] > c.second; });
    }));
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(Batch(), expected);
    for (const Login& a : {ann, ben, carl})
        EXPECT_EQ(Announced(a.user), 1) << a.user;
}

// One account's server falls silent or refuses TLS: the others sign in,
// check on their timers and announce as if they were alone, and the failure
// is told for that account only.
TEST_F(MultiAccountMailTest, OneFailingServerNeitherDelaysNorStopsTheOthers)
{
    enum class Fault { kSilentAtStart, kRefusesTlsAtStart, kSilentInACheck };
    const struct {
        const char* what;
        Fault fault;
    } rows[] = {
        {"silent at the start", Fault::kSilentAtStart},
        {"refusing TLS at the start", Fault::kRefusesTlsAtStart},
        {"silent in a check", Fault::kSilentInACheck},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakePop3 third;
        const Login ann = Dovecot();
        const Login ben = Dovecot();
        const Login carl{"carl@office.test", FakePop3::kPassword, "127.0.0.1:" + std::to_string(third.Port())};
        Launch();
        WatchAll({ann, ben, carl});

        if (row.fault == Fault::kSilentInACheck) {
            third.holdGreeting = true;
        } else {
            if (row.fault == Fault::kSilentAtStart) {
                third.holdGreeting = true;
            } else {
                // 安全连接 STARTTLS chosen for it; the server offers none.
                SqliteTable table(DatabasePath(), kLoginMailTable);
                ASSERT_EQ(table.Open(kCreateLoginMailTable, m_settings.databaseKey), 0);
                ASSERT_EQ(table.SetPopSecurity(carl.user, static_cast<int>(Pop3Security::kStartTls)), 0);
            }
            Restart();
            ASSERT_TRUE(WaitUntil([&] { return Checked(ann.user) && Checked(ben.user); }))
                << Popups().LastReminderText();
        }
        const int greeted = third.Connections();

        // New mail for the two others, found by their check timers.
        ASSERT_TRUE(World::Get().Pop().Deliver(ann.user, Mail("ann-late", "Tue, 10 Mar 2015 10:00:00 +0800")));
        ASSERT_TRUE(World::Get().Pop().Deliver(ben.user, Mail("ben-late", "Tue, 10 Mar 2015 03:00:00 +0000")));
        if (row.fault == Fault::kSilentInACheck) {
            Session().TriggerTimer(kTimerPollMail);  // fans out to all three
            ASSERT_TRUE(WaitUntil([&] { return third.Connections() > greeted; }));
        } else {
            Session().Account(ann.user)->TriggerTimer(kTimerPollMail);
            Session().Account(ben.user)->TriggerTimer(kTimerPollMail);
        }
        ASSERT_TRUE(WaitUntil([&] { return Shown(ann.user, "ann-late") && Shown(ben.user, "ben-late"); }));
        EXPECT_EQ(Announced(ann.user), 1);
        EXPECT_EQ(Announced(ben.user), 1);
        EXPECT_TRUE(Popups().NewMailDlg()->isVisible());

        // Meanwhile the third one still waits on its server, or has failed
        // alone.
        const AccountSession* c = Session().Account(carl.user);
        switch (row.fault) {
        case Fault::kSilentAtStart:
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->IsSignInRunning());
            EXPECT_TRUE(m_seen.failures.empty());
            break;
        case Fault::kSilentInACheck:
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->IsCheckRunning());
            EXPECT_TRUE(c->IsSignedIn());
            break;
        case Fault::kRefusesTlsAtStart:
            EXPECT_EQ(c, nullptr);
            ASSERT_EQ(m_seen.failures.size(), 1u);
            EXPECT_EQ(m_seen.failures[0].account, carl.user);
            EXPECT_EQ(m_seen.failures[0].reason, TlsFailureReminder(Pop3TlsError::kNoStls));
            break;
        }
        EXPECT_TRUE(Session().Account(ann.user)->IsSignedIn());
        EXPECT_TRUE(Session().Account(ben.user)->IsSignedIn());

        if (row.fault == Fault::kSilentInACheck) {
            // Logged out while its check waits: at once, the server still
            // holding the connection; what the check brings later is dropped.
            App().Command(ID_LOGOUT, carl.user);
            EXPECT_EQ(Session().Account(carl.user), nullptr);
            EXPECT_EQ(third.Active(), 1) << "the log-out waited for the silent server";
            third.Release();
            ASSERT_TRUE(WaitUntil([&] { return third.Active() == 0; }));
            ASSERT_TRUE(World::Get().Pop().Deliver(ann.user, Mail("ann-after", "Wed, 11 Mar 2015 03:00:00 +0000")));
            Session().TriggerTimer(kTimerPollMail);
            ASSERT_TRUE(WaitUntil([&] { return Shown(ann.user, "ann-after"); }));
            EXPECT_TRUE(Shown(ben.user, "ben-late"));
            for (const MailSummary& m : Session().PopupMails())
                EXPECT_NE(m.account, carl.user) << m.subject;
        }
        third.Release();
        Settle();
        m_notifier.reset();
    }
}

// ---------------------------------------------------------------------------

TEST_F(MultiAccountSessionTest, LoggingOutOneAccountKeepsTheOthers)
{
    const Login ann = Dovecot();
    const Login ben = Dovecot();
    const Login carl = Third();
    m_third.messages = 1;
    ASSERT_TRUE(World::Get().Pop().Deliver(ann.user, Mail("ann-first", "Tue, 10 Mar 2015 10:00:00 +0800")));
    ASSERT_TRUE(World::Get().Pop().Deliver(ben.user, Mail("ben-first", "Tue, 10 Mar 2015 03:00:00 +0000")));
    Launch();
    WatchAll({ann, ben, carl});
    ASSERT_TRUE(Shown(ann.user, "ann-first") && Shown(ben.user, "ben-first") && Shown(carl.user, "Mail number 1"));

    // Ann, the first one (whose row carries the auto-login flag), goes.
    App().Command(ID_LOGOUT, ann.user);  // 注销 of the menu, for that account
    EXPECT_EQ(Session().Account(ann.user), nullptr);
    EXPECT_TRUE(Session().IsLoggedIn());
    const std::vector<std::pair<std::string, std::string>> left = {{ben.user, "ben-first"},
                                                                   {carl.user, "Mail number 1"}};
    EXPECT_EQ(Batch(), left);
    EXPECT_EQ(Batch(Popups().NewMailDlg()->m_mails), left) << "the popup pages through the others' mail only";
    ASSERT_EQ(Session().Status().accounts.size(), 2u);
    EXPECT_EQ(Session().Status().accounts[0].account, ben.user);
    EXPECT_EQ(Session().Status().accounts[1].account, carl.user);

    // The others' checks go on.
    ASSERT_TRUE(World::Get().Pop().Deliver(ben.user, Mail("ben-second", "Wed, 11 Mar 2015 03:00:00 +0000")));
    m_third.messages = 2;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Shown(ben.user, "ben-second") && Shown(carl.user, "Mail number 2"); }));
    EXPECT_EQ(Announced(ben.user), 2);
    EXPECT_EQ(Announced(carl.user), 2);
    EXPECT_FALSE(Shown(ann.user, "ann-first"));

    // The next start signs in the two still watched, not Ann.
    Restart();
    ASSERT_TRUE(WaitUntil([&] { return Checked(ben.user) && Checked(carl.user); })) << Popups().LastReminderText();
    const std::vector<std::string> watched = {ben.user, carl.user};
    EXPECT_EQ(Session().SessionAccounts(), watched);
    EXPECT_TRUE(m_seen.passwordNeeded.empty());
    EXPECT_EQ(LoadStored(m_settings, ann.user).autoLogin, 0);
    EXPECT_EQ(LoadStored(m_settings, ben.user).autoLogin, 1) << "the first watched row carries the flag";
    EXPECT_EQ(LoadStored(m_settings, carl.user).autoLogin, 0);
}

// An account whose password is not remembered is asked for alone while the
// others sign in and run; given, it joins them.
TEST_F(MultiAccountSessionTest, AnAccountWithoutAPasswordIsAskedForAloneWhileTheOthersRun)
{
    const Login ann = Dovecot();
    Login dan = Dovecot(false);
    // The same Dovecot under another name: the window must sign Dan in to
    // the server he chose, not to the first account's.
    dan.popServer = "localhost:" + std::to_string(World::Get().Pop().Port());
    const Login carl = Third();
    m_third.messages = 1;
    Launch();
    WatchAll({ann, dan, carl});
    Restart();

    ASSERT_TRUE(WaitUntil([&] { return !m_seen.passwordNeeded.empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return Checked(ann.user) && Checked(carl.user); })) << Popups().LastReminderText();
    const std::vector<std::string> asked = {dan.user};
    EXPECT_EQ(m_seen.passwordNeeded, asked);
    EXPECT_EQ(Session().Account(dan.user), nullptr);
    EXPECT_TRUE(m_seen.failures.empty());
    CNorvaneClientDlg& w = App().Login();
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.AccountBox()->currentText().toStdString(), dan.user);
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    // His saved server is in the panel already, before any focus moves.
    EXPECT_EQ(w.Advance()->PopServer(), dan.popServer);

    // The others run meanwhile: their new mail is announced.
    ASSERT_TRUE(World::Get().Pop().Deliver(ann.user, Mail("ann-while-asked", "Tue, 10 Mar 2015 10:00:00 +0800")));
    Session().Account(ann.user)->TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Shown(ann.user, "ann-while-asked"); }));

    // Given, it signs in to its own server and joins the popup.
    ASSERT_TRUE(World::Get().Pop().Deliver(dan.user, Mail("dan-news", "Wed, 11 Mar 2015 03:00:00 +0000")));
    w.PasswordBox()->setText(QString::fromStdString(dan.password));
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Checked(dan.user); })) << Popups().LastReminderText();
    EXPECT_TRUE(m_seen.failures.empty());
    EXPECT_EQ(Session().Account(dan.user)->Record().popServer, dan.popServer);
    std::vector<std::string> all = {ann.user, carl.user, dan.user};
    std::vector<std::string> running = Session().SessionAccounts();
    std::sort(all.begin(), all.end());
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, all);
    ASSERT_TRUE(WaitUntil([&] { return Shown(dan.user, "dan-news"); }));
    EXPECT_TRUE(Shown(ann.user, "ann-while-asked"));
    EXPECT_TRUE(Checked(carl.user));
    EXPECT_EQ(m_seen.passwordNeeded, asked) << "asked once";
}

// ---------------------------------------------------------------------------

TEST_F(MultiAccountRestartTest, ARestartSignsInEveryWatchedAccount)
{
    const bool keyring = WantKeyring();
    const Login ann = Dovecot();
    const Login ben = Dovecot();
    const Login carl = Third();
    Launch();
    WatchAll({ann, ben, carl});

    const int greeted = m_third.Connections();
    Restart();
    ASSERT_TRUE(WaitUntil([&] { return Checked(ann.user) && Checked(ben.user) && Checked(carl.user); }))
        << Popups().LastReminderText();
    EXPECT_GT(m_third.Connections(), greeted);
    EXPECT_TRUE(m_seen.passwordNeeded.empty());
    EXPECT_TRUE(m_seen.failures.empty());
    const std::vector<std::string> order = {ann.user, ben.user, carl.user};
    EXPECT_EQ(Session().SessionAccounts(), order) << "the auto-login account first, then by watch order";
    EXPECT_FALSE(App().Login().isVisible());
    EXPECT_EQ(Session().Status().accounts.size(), 3u);

    // Where the passwords were: the keyring, or the table's protected column.
    Settle();
    for (const Login& a : {ann, ben, carl}) {
        const StoredAccount row = LoadStored(m_settings, a.user);
        ASSERT_TRUE(row.found) << a.user;
        EXPECT_EQ(row.pwd, keyring ? "" : a.password) << a.user;
        EXPECT_EQ(row.savePwd, 1) << a.user;
        EXPECT_EQ(row.autoLogin, a.user == ann.user ? 1 : 0) << a.user;
    }
}

// ---------------------------------------------------------------------------

// Clicking a mail of the merged popup opens its own account's mailbox, signed
// in the way of its kind: Kelvo through the mail API's sign-on, Orvik by a
// signed URL built here; the demo services check and record both.
TEST_F(MultiAccountOpenTest, ClickingAMergedMailOpensItsOwnAccountsMailbox)
{
    ASSERT_TRUE(World::Get().Pop().Deliver(World::kKelvo, Mail("kelvo-click", "Tue, 10 Mar 2015 10:00:00 +0800")));
    ASSERT_TRUE(World::Get().Pop().Deliver(World::kOrvik, Mail("orvik-click", "Tue, 10 Mar 2015 03:00:00 +0000")));
    Launch();
    WatchAll({{World::kKelvo, World::Get().DemoPassword(World::kKelvo), "", true},
              {World::kOrvik, World::Get().DemoPassword(World::kOrvik), "", true}});
    ASSERT_EQ(Session().Account(World::kKelvo)->MailboxKind(), kKindKelvo);
    ASSERT_EQ(Session().Account(World::kOrvik)->MailboxKind(), kKindOrvik);

    const struct {
        const char* account;
        const char* subject;
        const char* urlPart;
        const char* recorded;  // the services' log, before the mail's id
    } cases[] = {
        {World::kKelvo, "kelvo-click", "/kelvo/sso?ticket=", "login URL issued to xiaoming@kelvo.test for mail "},
        {World::kOrvik, "orvik-click", "loginSingle.perform", "Orvik single login of alice@orvik.test opening mail "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        // 检查新邮件 brings the popup out; it is turned to that mail's page and
        // its subject clicked.
        Command(ID_CHECKMAIL);
        ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible() && !Session().IsCheckRunning(); }));
        PopNewMailDlg* popup = Popups().NewMailDlg();
        const auto it = std::find_if(popup->m_mails.begin(), popup->m_mails.end(),
                                     [&](const MailSummary& m) { return m.subject == c.subject; });
        ASSERT_NE(it, popup->m_mails.end());
        const MailSummary mail = *it;
        EXPECT_EQ(mail.account, c.account);
        ASSERT_FALSE(mail.messageid.empty());
        while (popup->m_nCurrent - 1 < it - popup->m_mails.begin())
            popup->OnNextMail();
        const size_t before = m_browser.Urls().size();
        popup->OnSubjectClick();

        ASSERT_TRUE(WaitUntil([&] { return m_browser.Urls().size() > before; }));
        ASSERT_EQ(m_browser.Urls().size(), before + 1);
        const std::string url = m_browser.Urls().back();
        EXPECT_NE(url.find(c.urlPart), std::string::npos) << url;
        const Fetched page = FetchUrl(url);
        EXPECT_EQ(page.status, 200) << url;
        EXPECT_NE(page.body.find("signed in as <b>" + std::string(c.account) + "</b>"), std::string::npos)
            << page.body;
        EXPECT_TRUE(World::Get().Logged(c.recorded + mail.messageid)) << World::Get().LogText();
        EXPECT_EQ(Announced(c.account), 0) << "its mailbox counts as opened";
    }
}

}  // namespace
}  // namespace norvane::test
