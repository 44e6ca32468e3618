// Sign-in and the new-mail rule against a real Dovecot POP3 server.
#include "mail/LatestTenMail.h"
#include "mail/Pop3.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "tests/fixtures/DovecotServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace norvane;
using norvane::test::DovecotServer;
namespace fs = std::filesystem;

namespace {

// Both the session config and Stored use this key. Stored must open the index table with the same
// key to read the counts the session wrote.
const std::string kKey = "K3yD4t4b";

// Builds a CRLF message whose subject ends in "mail n" and whose Message-ID holds n. With no body
// given, the body is "body n". Mail(7) has subject "mail 7", which Fetched turns back into 7.
std::string Mail(int n, const std::string& body = "")
{
    return "From: Sender <sender@example.org>\r\nTo: user@example.org\r\nSubject: mail " + std::to_string(n) +
           "\r\nMessage-ID: <" + std::to_string(n) + "@example.org>\r\n\r\n" +
           (body.empty() ? "body " + std::to_string(n) + "\r\n" : body);
}

class DovecotTest : public ::testing::Test {
protected:
    // One Dovecot server serves the whole suite, with a separate user for each test so mail counts
    // never cross between tests. A failed start is only recorded here; SetUp then fails each test
    // with the server's last error.
    static void SetUpTestSuite()
    {
        s_server = new DovecotServer;
        for (const char* user : {"rule@example.org", "three@example.org", "big@example.org", "login@example.org"})
            s_server->AddUser(user, "secret");
        s_started = s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_started) << s_server->LastError();
        // Each process and test gets its own directory, emptied first so a leftover from an
        // earlier run with the same name cannot carry a stored count over. APPDATA is pointed at
        // it before any session is built.
        m_dir = fs::temp_directory_path() /
                ("norvane-dovecot-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static LatestTenMailConfig Config(const DovecotServer& server)
    {
        LatestTenMailConfig c;
        // example.org is not in this list, so an Init with an empty server falls to
        // enterpriseHost, and that is set to the Dovecot host.
        c.rules.domains = {"listed.example"};  // the test accounts take the enterprise host
        c.rules.enterpriseHost = server.Host();
        c.port = server.Port();
        c.databaseKey = kKey;
        c.timeouts.connectMs = 5000;
        c.timeouts.readMs = 10000;
        c.timeouts.replyMs = 30000;
        return c;
    }

    static int Stored(const std::string& account)
    {
        SqliteTable t(DatabasePath(), kMailIndexTable);
        t.Open(kCreateMailIndexTable, kKey);
        // If GetMaxSize does not set count, Stored returns this -1.
        int count = -1;
        t.GetMaxSize(account, count);
        return count;
    }

    // The unique id of message n, asked separately with "UIDL n".
    static std::string UidOf(int n, const std::string& user)
    {
        Pop3Address addr;
        Pop3HostEntry host;
        int h = pop3_prepare(s_server->Host().c_str(), s_server->Port(), &addr, &host);
        std::string uid;
        // Uses a connection of its own, apart from the session under test. The reply "+OK 25 xyz"
        // gives "xyz"; a failed step or any other reply leaves the id empty.
        if (h != -1 && pop3_connect(h, &addr) && pop3_user(h, user.c_str()) && pop3_pass(h, "secret")) {
            const char* r = pop3_uidl(h, n);
            std::string line = r ? r : "";
            std::string prefix = "+OK " + std::to_string(n) + " ";
            if (line.rfind(prefix, 0) == 0)
                uid = line.substr(prefix.size());
            pop3_quit(h);
        }
        pop3_disconnect(h, &host);
        return uid;
    }

    // Subject line of a fetched text.
    static std::string SubjectOf(const RawMail& m)
    {
        size_t at = m.text.find("Subject: ");
        if (at == std::string::npos)
            return "";
        // 9 is the length of "Subject: ", and the subject runs to the next CRLF, so "Subject: mail
        // 7\r\n" gives "mail 7".
        return m.text.substr(at + 9, m.text.find("\r\n", at) - at - 9);
    }

    // Message numbers of the fetched mails, from their subjects.
    static std::vector<int> Fetched(const LatestTenMail& session)
    {
        std::vector<int> numbers;
        for (const RawMail& m : session.m_rawMails) {
            std::string s = SubjectOf(m);
            // A subject that does not start with "mail " gives -1, so such a mail shows as a
            // mismatch in the comparison.
            numbers.push_back(s.rfind("mail ", 0) == 0 ? std::stoi(s.substr(5)) : -1);
        }
        return numbers;
    }

    static DovecotServer* s_server;
    static bool s_started;
    fs::path m_dir;
};

DovecotServer* DovecotTest::s_server = nullptr;
bool DovecotTest::s_started = false;

// Counts down, both ends included: Range(25, 16) is 25, 24, ..., 16, the newest-first order in
// which a check fetches.
std::vector<int> Range(int from, int downTo)
{
    std::vector<int> r;
    for (int n = from; n >= downTo; --n)
        r.push_back(n);
    return r;
}

}  // namespace

TEST_F(DovecotTest, SignInCodes)
{
    // Code 0 is a sign-in, and with no server typed the domain rule picks the host. A wrong
    // password, an unknown user, and an account with neither "@" nor a typed server all give 3.
    LatestTenMail session(Config(*s_server));
    EXPECT_EQ(session.Init("login@example.org", "", "secret"), 0);
    EXPECT_TRUE(session.m_bLoggedIn);
    EXPECT_EQ(session.m_strServer, s_server->Host()) << "chosen by the domain rule";

    EXPECT_EQ(session.Init("login@example.org", s_server->Host(), "secret"), 0);
    EXPECT_EQ(session.Reconnect(), 0);
    EXPECT_EQ(session.Init("login@example.org", s_server->Host(), "wrong"), 3);
    EXPECT_FALSE(session.m_bLoggedIn);
    EXPECT_EQ(session.Init("nobody@example.org", s_server->Host(), "secret"), 3);
    EXPECT_EQ(session.Init("login", "", "secret"), 3);
}

// The Part's sequence of checks on one mailbox.
TEST_F(DovecotTest, NewMailRule)
{
    const std::string user = "rule@example.org";
    for (int n = 1; n <= 25; ++n)
        ASSERT_TRUE(s_server->Deliver(user, Mail(n)));
    LatestTenMail session(Config(*s_server));
    ASSERT_EQ(session.Init(user, s_server->Host(), "secret"), 0);

    // First check: 25..16, msid 24..15, ids paired by number, 25 stored.
    session.CheckMail(1);
    EXPECT_EQ(Fetched(session), Range(25, 16));
    ASSERT_EQ(session.m_rawMails.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(session.m_rawMails[k].index, 24 - k);
        EXPECT_EQ(session.m_rawMails[k].uid, UidOf(25 - k, user)) << "message " << 25 - k;
        EXPECT_FALSE(session.m_rawMails[k].uid.empty());
    }
    EXPECT_EQ(Stored(user), 25);

    // The count is still 25, so this check fetches nothing.
    session.CheckMail(1);
    EXPECT_TRUE(session.m_rawMails.empty()) << "count unchanged";
    EXPECT_EQ(Stored(user), 25);

    ASSERT_TRUE(s_server->Deliver(user, Mail(26)));
    session.CheckMail(1);
    EXPECT_EQ(Fetched(session), Range(26, 17)) << "one new mail announces the newest ten";
    EXPECT_EQ(Stored(user), 26);

    // Removing message 1 twice and delivering two more leaves 26 messages, mails 3 to 28. The
    // count matches the stored one, so the new mails 27 and 28 go unannounced.
    ASSERT_TRUE(s_server->Remove(user, 1));
    ASSERT_TRUE(s_server->Remove(user, 1));
    ASSERT_TRUE(s_server->Deliver(user, Mail(27)));
    ASSERT_TRUE(s_server->Deliver(user, Mail(28)));
    session.CheckMail(1);
    EXPECT_TRUE(session.m_rawMails.empty()) << "two gone, two new: the count alone decides";
    EXPECT_EQ(Stored(user), 26);

    // This leaves 25 messages, mails 4 to 28. The lower count announces nothing but is stored.
    ASSERT_TRUE(s_server->Remove(user, 1));
    session.CheckMail(1);
    EXPECT_TRUE(session.m_rawMails.empty()) << "deleted";
    EXPECT_EQ(Stored(user), 25);

    session.CheckMail(0);
    // Message 25 now holds mail 28, so the newest mail has index 24.
    EXPECT_EQ(Fetched(session), Range(28, 19)) << "the tray command fetches anyway";
    EXPECT_EQ(session.m_rawMails.front().index, 24);
    EXPECT_EQ(Stored(user), 25);
}

TEST_F(DovecotTest, SmallMailboxGivesEachMailOnce)
{
    const std::string user = "three@example.org";
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(s_server->Deliver(user, Mail(n)));
    LatestTenMail session(Config(*s_server));
    ASSERT_EQ(session.Init(user, s_server->Host(), "secret"), 0);
    // With fewer than ten mails, all three come once, newest first, and the oldest has index 0.
    session.CheckMail(1);
    EXPECT_EQ(Fetched(session), Range(3, 1));
    ASSERT_EQ(session.m_rawMails.size(), 3u);
    EXPECT_EQ(session.m_rawMails[2].index, 0);
    EXPECT_EQ(session.m_rawMails[2].text.find("body 1\r\n") != std::string::npos, true);
}

TEST_F(DovecotTest, BigMessageIsCutAndTheSessionStaysInStep)
{
    const std::string user = "big@example.org";
    std::string body;
    // The body grows past 200000 bytes, and every seventh line starts with "." so the server must
    // dot-stuff it on the wire. The fetched text, cut to kMaxText, must equal a prefix of the
    // unstuffed original.
    for (int i = 0; body.size() < 200000; ++i)
        body += (i % 7 == 0 ? "." : "") + std::string(76, 'a' + i % 26) + "\r\n";  // some lines need stuffing
    ASSERT_TRUE(s_server->Deliver(user, Mail(1)));
    ASSERT_TRUE(s_server->Deliver(user, Mail(2, body)));
    ASSERT_TRUE(s_server->Deliver(user, Mail(3)));
    LatestTenMail session(Config(*s_server));
    ASSERT_EQ(session.Init(user, s_server->Host(), "secret"), 0);
    session.CheckMail(1);
    ASSERT_EQ(session.m_rawMails.size(), 3u);
    EXPECT_EQ(session.m_rawMails[1].text.size(), RawMail::kMaxText);
    EXPECT_EQ(session.m_rawMails[1].text, Mail(2, body).substr(0, RawMail::kMaxText));
    // Mail 1 arrives whole after the cut mail, which shows the connection stayed in step past the
    // part that was not kept.
    EXPECT_EQ(session.m_rawMails[2].text, Mail(1)) << "the RETR after the big one";
}

TEST_F(DovecotTest, ServerGoneBeforeTheCheckKeepsTheStoredCount)
{
    // This test starts a server of its own, so stopping it leaves the shared server running for
    // the other tests.
    DovecotServer own;
    ASSERT_TRUE(own.AddUser("gone@example.org", "secret"));
    ASSERT_TRUE(own.Start()) << own.LastError();
    for (int n = 1; n <= 4; ++n)
        ASSERT_TRUE(own.Deliver("gone@example.org", Mail(n)));
    LatestTenMail session(Config(own));
    ASSERT_EQ(session.Init("gone@example.org", own.Host(), "secret"), 0);
    session.CheckMail(1);
    EXPECT_EQ(Stored("gone@example.org"), 4);

    own.Stop();
    // With its server stopped, the check cannot sign in: it fetches no mails and the stored 4
    // stays.
    session.CheckMail(1);
    EXPECT_TRUE(session.m_rawMails.empty());
    EXPECT_EQ(Stored("gone@example.org"), 4) << "a failed sign-in stores no count";
}
