// The check thread end to end: Dovecot, the POP3 session, the parser.
#include "mail/CheckMailThread.h"
#include "mail/Pop3.h"
#include "storage/SqliteTable.h"
#include "tests/fixtures/DovecotServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace norvane;
using norvane::test::DovecotServer;
namespace fs = std::filesystem;

namespace {

// The check stores with this key, and the test opens the mail table with it again, so the two uses
// must match.
const std::string kKey = "K3yD4t4b";

// Every message has the same sender and the same Date header, so all records can be checked
// against one timestamp. Only the number n in the subject and body tells the messages apart.
std::string Mail(int n)
{
    return "From: Sender <sender@example.org>\r\nTo: user@example.org\r\nSubject: mail " + std::to_string(n) +
           "\r\nDate: Tue, 5 Mar 2024 09:07:00 +0800\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nbody " +
           std::to_string(n) + "\r\n";
}

// A message nested one multipart inside the other until it nearly fills
// the 81 919 bytes a check keeps.
std::string DeeplyNested()
{
    // Each loop level appends one multipart header and its opening delimiter to `open`. It also
    // puts its closing delimiter in front of `close`, so the levels close innermost first.
    std::string head = "From: deep@example.org\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    std::string open, close;
    int level = 0;
    // The loop stops as soon as the three parts reach 81000 bytes. That leaves room for the text
    // part under the 81 919 a check keeps.
    for (; head.size() + open.size() + close.size() < 81000; ++level) {
        // Appended, not "b" + std::to_string(level): GCC 12 takes that form
        // for an overlapping copy when optimising.
        std::string b = "b";  // none is a prefix of another
        // The trailing "z" is what keeps the names apart: without it "b1" would be a prefix of
        // "b10", and a parser looking for "--b1" would stop at the wrong level.
        b.append(std::to_string(level)).append("z");
        open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
        close = "\r\n--" + b + "--\r\n" + close;
    }
    return head + open + "Content-Type: text/plain\r\n\r\ndeep body" + close;
}

class CheckMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name carries the process id and the test name, so parallel runs and tests
        // do not share it. The remove_all just after it clears anything a crashed run left.
        m_dir = fs::temp_directory_path() /
                ("norvane-check-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The third argument 1 overwrites any APPDATA already set, and it is set before any
        // session exists.
        setenv("APPDATA", m_dir.c_str(), 1);
        // The account must be added before Start. An ASSERT failing in SetUp ends the test before
        // its body runs.
        ASSERT_TRUE(m_server.AddUser("user@example.org", "secret"));
        ASSERT_TRUE(m_server.Start()) << m_server.LastError();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Only the host, port and key are set; every other field keeps its default.
    LatestTenMailConfig Config() const
    {
        LatestTenMailConfig c;
        c.rules.enterpriseHost = m_server.Host();
        c.port = m_server.Port();
        c.databaseKey = kKey;
        return c;
    }

    // Runs one check on its own thread, as the session does. The caller's
    // `session` may be dropped while it runs (a log-out).
    static CheckOutcome CheckOn(std::shared_ptr<LatestTenMail>& session, int popupFlag, bool dropWhileRunning = false)
    {
        // The callback fills the promise from the check thread, and get() below blocks until it
        // has run. Join then waits for the thread to end.
        std::promise<CheckOutcome> done;
        CheckMailThread thread;
        EXPECT_EQ(thread.Start({session, popupFlag},
                               [&done](CheckOutcome outcome) { done.set_value(std::move(outcome)); }),
                  0);
        // The reset comes only after Start has returned, so the check was already handed the
        // session when the caller's pointer goes.
        if (dropWhileRunning)
            session.reset();
        CheckOutcome outcome = done.get_future().get();
        thread.Join();
        return outcome;
    }
    // The session is taken by value, so CheckOn's reference binds to this copy and the caller's
    // pointer is untouched.
    static std::vector<MailSummary> Check(std::shared_ptr<LatestTenMail> session, int popupFlag)
    {
        return CheckOn(session, popupFlag).records;
    }

    // This opens a second POP3 session of its own and asks UIDL for message n. The uid is what
    // follows "+OK n " in the reply, and it stays empty if any step fails or the reply has another
    // form.
    std::string UidOf(int n)
    {
        Pop3Address addr;
        Pop3HostEntry host;
        int h = pop3_prepare(m_server.Host().c_str(), m_server.Port(), &addr, &host);
        std::string uid;
        if (h != -1 && pop3_connect(h, &addr) && pop3_user(h, "user@example.org") && pop3_pass(h, "secret")) {
            const char* r = pop3_uidl(h, n);
            std::string prefix = "+OK " + std::to_string(n) + " ";
            if (r && std::string(r).rfind(prefix, 0) == 0)
                uid = std::string(r).substr(prefix.size());
        }
        // The disconnect is reached on every path, including when pop3_prepare returned -1.
        pop3_disconnect(h, &host);
        return uid;
    }

    DovecotServer m_server;
    fs::path m_dir;
};

}  // namespace

TEST_F(CheckMailTest, NewestTenBecomeRecordsNewestFirst)
{
    for (int n = 1; n <= 12; ++n)
        ASSERT_TRUE(m_server.Deliver("user@example.org", Mail(n)));
    auto session = std::make_shared<LatestTenMail>(Config());
    ASSERT_EQ(session->Init("user@example.org", "", "secret"), 0);

    // Log-out while the check runs: the check still finishes.
    auto loggedOut = session;
    // A copy is passed for the drop, so only that copy is reset and `session` still owns the
    // object for the checks further down.
    CheckOutcome first = CheckOn(loggedOut, 1, true);
    EXPECT_TRUE(first.reached);
    EXPECT_EQ(first.previousCount, 0);
    EXPECT_EQ(first.refusal, Pop3Refusal::kNone);
    const std::vector<MailSummary>& records = first.records;
    ASSERT_EQ(records.size(), 10u);
    // Records run newest first. For k = 0, n = 12 and msid = 11, so msid is the zero-based place
    // in the mailbox; the last record, k = 9, is mail 3.
    for (int k = 0; k < 10; ++k) {
        const int n = 12 - k;
        EXPECT_EQ(records[k].subject, "mail " + std::to_string(n));
        EXPECT_EQ(records[k].frommail, "sender@example.org");
        EXPECT_EQ(records[k].mailbody.rfind("body " + std::to_string(n), 0), 0u) << records[k].mailbody;
        EXPECT_EQ(records[k].msid, n - 1);
        EXPECT_EQ(records[k].messageid, UidOf(n));
        EXPECT_FALSE(records[k].messageid.empty());
        // 09:07 at +0800 is 01:07 UTC, and sentAt holds that instant as seconds.
        EXPECT_EQ(records[k].sentAt, 1709600820) << "Tue, 5 Mar 2024 09:07:00 +0800";
        EXPECT_TRUE(records[k].account.empty()) << "the session names the account, not the check";
    }

    // Stored with the count before it was handed over.
    EXPECT_TRUE(first.stored);
    SqliteTable info(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(info.Open(kCreateMailInfoTable, kKey), 0);
    EXPECT_TRUE(info.HasUserRows("user@example.org"));

    // With popup flag 1 and an unchanged count nothing comes back. With flag 0 the same ten
    // records come back again.
    EXPECT_TRUE(Check(session, 1).empty()) << "nothing new";
    EXPECT_EQ(Check(session, 0).size(), 10u) << "the tray command";
    EXPECT_TRUE(session->m_rawMails.empty()) << "parsed texts are not held until the next check";
}

TEST_F(CheckMailTest, DeeplyNestedMailParsesOnTheCheckThread)
{
    ASSERT_TRUE(m_server.Deliver("user@example.org", DeeplyNested()));
    auto session = std::make_shared<LatestTenMail>(Config());
    ASSERT_EQ(session->Init("user@example.org", "", "secret"), 0);
    std::vector<MailSummary> records = Check(session, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subject, "deep");
    // The single deep message is message 1 on the server, so its msid is 0.
    EXPECT_EQ(records[0].msid, 0);
}

// Two accounts, each with its session and check thread, checked at once
// (the ThreadSanitizer build runs this too): neither sees the other's mail
// or count.
TEST_F(CheckMailTest, TwoAccountsCheckedAtOnceEachGetTheirOwnMail)
{
    ASSERT_TRUE(m_server.AddUser("other@example.org", "other-secret"));
    for (int n = 1; n <= 12; ++n)
        ASSERT_TRUE(m_server.Deliver("user@example.org", Mail(n)));
    for (int n = 101; n <= 103; ++n)
        ASSERT_TRUE(m_server.Deliver("other@example.org", Mail(n)));
    auto user = std::make_shared<LatestTenMail>(Config());
    auto other = std::make_shared<LatestTenMail>(Config());
    ASSERT_EQ(user->Init("user@example.org", "", "secret"), 0);
    ASSERT_EQ(other->Init("other@example.org", "", "other-secret"), 0);

    // Each Running owns its promise and its thread, so both checks run at once and neither can
    // fill the other's promise.
    struct Running {
        std::promise<CheckOutcome> done;
        CheckMailThread thread;

        void Start(const std::shared_ptr<LatestTenMail>& session)
        {
            if (thread.Start({session, 1}, [this](CheckOutcome outcome) { done.set_value(std::move(outcome)); }) != 0) {
                ADD_FAILURE() << "the check thread did not start";
                // If Start fails, the promise is still filled, so Wait does not block forever. The
                // outcome is built from an empty first member and false.
                done.set_value(CheckOutcome{{}, false});
            }
        }
        CheckOutcome Wait()
        {
            CheckOutcome outcome = done.get_future().get();
            thread.Join();
            return outcome;
        }
    };
    auto subjects = [](const CheckOutcome& outcome) {
        std::vector<std::string> out;
        for (const MailSummary& m : outcome.records)
            out.push_back(m.subject);
        return out;
    };

    {
        Running a, b;
        a.Start(user);
        b.Start(other);
        CheckOutcome first = a.Wait();
        CheckOutcome second = b.Wait();
        EXPECT_TRUE(first.reached);
        EXPECT_TRUE(second.reached);
        EXPECT_EQ(first.previousCount, 0);
        EXPECT_EQ(second.previousCount, 0);
        std::vector<std::string> expected;
        // Twelve messages were delivered, and the ten newest are mail 12 down to mail 3.
        for (int n = 12; n >= 3; --n)
            expected.push_back("mail " + std::to_string(n));
        EXPECT_EQ(subjects(first), expected);
        EXPECT_EQ(subjects(second), (std::vector<std::string>{"mail 103", "mail 102", "mail 101"}));
        ASSERT_EQ(second.records.size(), 3u);
        EXPECT_EQ(second.records[0].msid, 2);
        EXPECT_EQ(second.records[2].msid, 0);
    }

    // Each account's count was kept apart: the second account's grown
    // mailbox is fetched again, with its one new mail (msid 3) past the
    // count before; the first's is left alone.
    ASSERT_TRUE(m_server.Deliver("other@example.org", Mail(104)));
    // The other account went from 3 to 4 messages, and all four come back, not only the new one.
    // The first account's count is still 12, so it gives no records.
    Running a, b;
    a.Start(user);
    b.Start(other);
    CheckOutcome first = a.Wait();
    CheckOutcome second = b.Wait();
    EXPECT_TRUE(first.reached);
    EXPECT_EQ(first.previousCount, 12);
    EXPECT_TRUE(first.records.empty());
    EXPECT_EQ(second.previousCount, 3);
    EXPECT_EQ(subjects(second), (std::vector<std::string>{"mail 104", "mail 103", "mail 102", "mail 101"}));
}

TEST_F(CheckMailTest, AServerGoneGivesAnOutcomeNotReached)
{
    ASSERT_TRUE(m_server.Deliver("user@example.org", Mail(1)));
    auto session = std::make_shared<LatestTenMail>(Config());
    ASSERT_EQ(session->Init("user@example.org", "", "secret"), 0);
    // The server is stopped after Init, so the check cannot reach it, and previousCount stays -1.
    m_server.Stop();
    CheckOutcome outcome = CheckOn(session, 1);
    EXPECT_FALSE(outcome.reached);
    EXPECT_EQ(outcome.previousCount, -1);
    EXPECT_TRUE(outcome.records.empty());
}

TEST(CheckMailBody, NothingToWorkOnGivesNoRecords)
{
    // A block with no session gives an empty outcome, not reached.
    CheckOutcome none = RunCheckMail(CheckMailBlock{});
    EXPECT_TRUE(none.records.empty());
    EXPECT_FALSE(none.reached);
    auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig{});
    // A session that never ran Init gives the same outcome as no session, with previousCount -1.
    CheckOutcome never = RunCheckMail(CheckMailBlock{session, 0});
    EXPECT_TRUE(never.records.empty()) << "never signed in: the check ends with no records";
    EXPECT_FALSE(never.reached);
    EXPECT_EQ(never.previousCount, -1);
}
