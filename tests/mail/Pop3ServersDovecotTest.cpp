// What a notifier owes every POP3 server, against real Dovecot in the
// configurations users meet: mail left unread, the same summary from TOP as
// from RETR, ids shared by equal mails, and a maildrop locked per session.
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "mail/Pop3.h"
#include "support/DataDir.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "secret";

std::string Mail(int n)
{
    return "From: Sender <sender@example.org>\r\nSubject: mail " + std::to_string(n) + "\r\nMessage-ID: <" +
           std::to_string(n) + "@example.org>\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A second mail program on the same mailbox, speaking plain POP3.
class OtherClient {
public:
    OtherClient(const DovecotServer& server, const std::string& user)
    {
        m_handle = pop3_prepare(server.Host().c_str(), server.Port(), &m_addr, &m_host);
        const char* greeting = m_handle == -1 ? nullptr : pop3_connect(m_handle, &m_addr);
        if (greeting && pop3_user(m_handle, user.c_str())) {
            const char* pass = pop3_pass(m_handle, kPassword.c_str());
            m_pass = pass ? pass : "(none)";
        }
    }
    ~OtherClient()
    {
        if (m_handle != -1) {
            pop3_quit(m_handle);
            pop3_disconnect(m_handle, &m_host);
        }
    }
    bool SignedIn() const { return m_pass.rfind("+OK", 0) == 0; }
    const std::string& PassReply() const { return m_pass; }
    // The mail as RETR gives it, kept as a check keeps it.
    std::string Retr(int number)
    {
        const char* text = retr2msg(pop3_retr(m_handle, number));
        return text ? std::string(text, strnlen(text, RawMail::kMaxText)) : std::string();
    }

private:
    int m_handle = -1;
    Pop3Address m_addr;
    Pop3HostEntry m_host;
    std::string m_pass;
};

class Pop3ServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("norvane-servers-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static LatestTenMailConfig Config(const DovecotServer& server)
    {
        LatestTenMailConfig c;
        c.rules.domains = {"listed.example"};  // the test accounts take the enterprise host
        c.rules.enterpriseHost = server.Host();
        c.port = server.Port();
        c.tlsPort = server.TlsPort();
        c.databaseKey = "K3yD4t4b";
        c.timeouts.connectMs = 5000;
        c.timeouts.readMs = 10000;
        c.timeouts.replyMs = 30000;
        return c;
    }

    fs::path m_dir;
};

MailSummary Summary(const std::string& raw)
{
    MailParser parser;
    parser.Parse(raw.c_str());
    return parser.m_cur;
}

}  // namespace

// Checks over POP3 and POP3S leave every mail unseen for the web mailbox
// and IMAP; the user's own RETR still marks one seen (so the flags shown
// here are the ones Dovecot keeps).
TEST_F(Pop3ServersTest, MailStaysUnreadAfterChecksOverPop3AndPop3s)
{
    TestPki pki;
    TestCert cert = pki.Issue("good", {"localhost", "127.0.0.1"});
    DovecotServer server;
    server.SetTls(DovecotServer::Tls::kYes, cert.cert, cert.key);
    for (const char* user : {"plain@example.org", "tls@example.org"})
        server.AddUser(user, kPassword);
    ASSERT_TRUE(pki.Ok() && server.Start()) << pki.LastError() << server.LastError();

    for (const bool tls : {false, true}) {
        const std::string user = tls ? "tls@example.org" : "plain@example.org";
        SCOPED_TRACE(user);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(server.Deliver(user, Mail(i)));
        LatestTenMailConfig config = Config(server);
        config.caFile = pki.CaFile();
        LatestTenMail session(config);
        const std::string typed = tls ? "127.0.0.1:" + std::to_string(server.TlsPort()) : "127.0.0.1";
        ASSERT_EQ(session.Init(user, typed, kPassword, tls ? Pop3Security::kTls : Pop3Security::kPlain), 0)
            << server.LogText();
        for (int popupFlag : {1, 0}) {
            ASSERT_EQ(session.CheckMail(popupFlag), 0);
            ASSERT_EQ(session.m_rawMails.size(), 3u);
            EXPECT_NE(session.m_rawMails[0].text.find("body 3"), std::string::npos);
        }
        const std::vector<std::string> flags = server.MessageFlags(user);
        ASSERT_EQ(flags.size(), 3u);
        for (const std::string& f : flags)
            EXPECT_EQ(f.find('S'), std::string::npos) << "flags " << f;

        {
            OtherClient client(server, user);
            ASSERT_TRUE(client.SignedIn()) << client.PassReply();
            EXPECT_NE(client.Retr(1).find("body 1"), std::string::npos);
        }
        EXPECT_NE(server.MessageFlags(user)[0].find('S'), std::string::npos) << "RETR marks it seen";
    }
}

// The same mail gives the same summary fetched by a check (TOP) as fetched
// whole with RETR, for every mail of the fixtures and the demo mailbox.
TEST_F(Pop3ServersTest, TopGivesTheSummaryRetrGives)
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    const fs::path root = fs::path(src ? src : ".") / "tests" / "mail";
    std::vector<fs::path> files;
    for (const char* sub : {"fixtures", "golden"})
        for (const auto& e : fs::recursive_directory_iterator(root / sub))
            if (e.path().extension() == ".eml")
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 30u) << root;
    std::vector<std::pair<std::string, std::string>> mails;
    for (const fs::path& f : files)
        mails.emplace_back(f.filename().string(), ReadFile(f));
    // Short lines: a style sheet of many more lines than TOP first asks for
    // comes before the text, which a cut at that line count would lose.
    {
        std::string html =
            "From: Shop <news@shop.example>\r\nSubject: short lines\r\nDate: Tue, 5 Mar 2024 09:07:00 +0800\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>\r\n";
        for (int i = 0; i < 3 * LatestTenMail::kTopBodyLines; ++i)
            html += ".c" + std::to_string(i) + "{}\r\n";
        html += "</style></head><body><p>The text after the style sheet.</p></body></html>\r\n";
        mails.emplace_back("short-lines.eml", html);
        std::string plain =
            "From: Log <log@host.example>\r\nSubject: many empty lines\r\nContent-Type: text/plain\r\n\r\n";
        for (int i = 0; i < 2 * LatestTenMail::kTopBodyLines; ++i)
            plain += "\r\n";
        plain += "The text after many empty lines.\r\n";
        mails.emplace_back("empty-lines.eml", plain);
    }

    DovecotServer server;
    const std::string user = "fixtures@example.org";
    server.AddUser(user, kPassword);
    ASSERT_TRUE(server.Start()) << server.LastError();
    LatestTenMail session(Config(server));
    ASSERT_EQ(session.Init(user, "", kPassword), 0);

    // Ten at a time: a check fetches the newest ten.
    int delivered = 0;
    for (size_t first = 0; first < mails.size(); first += LatestTenMail::kMaxMails) {
        const size_t end = std::min(mails.size(), first + LatestTenMail::kMaxMails);
        for (size_t i = first; i < end; ++i, ++delivered)
            ASSERT_TRUE(server.Deliver(user, mails[i].second));
        ASSERT_EQ(session.CheckMail(0), 0);
        ASSERT_EQ(session.m_rawMails.size(), std::min<size_t>(delivered, LatestTenMail::kMaxMails));
        OtherClient client(server, user);
        ASSERT_TRUE(client.SignedIn()) << client.PassReply();
        for (const RawMail& fetched : session.m_rawMails) {
            const size_t fileIndex = static_cast<size_t>(fetched.index);
            if (fileIndex < first)
                continue;  // compared with its own batch
            SCOPED_TRACE(mails[fileIndex].first);
            const MailSummary top = Summary(fetched.text);
            const MailSummary retr = Summary(client.Retr(fetched.index + 1));
            EXPECT_EQ(top.subject, retr.subject);
            EXPECT_EQ(top.frommail, retr.frommail);
            EXPECT_EQ(top.frommailname, retr.frommailname);
            EXPECT_EQ(top.date, retr.date);
            EXPECT_EQ(top.mailbody, retr.mailbody);
            if (mails[fileIndex].first == "short-lines.eml") {
                EXPECT_NE(top.mailbody.find("The text after the style sheet."), std::string::npos) << top.mailbody;
            }
        }
    }
}

// mbox with ids made from the headers: equal mails share an id. Such an
// id identifies none of them, and a new mail equal to an announced one is
// still fetched at its new position.
TEST_F(Pop3ServersTest, IdsSharedByEqualMailsIdentifyNothing)
{
    DovecotServer server;
    server.SetStore(DovecotServer::Store::kMbox);
    server.AddConfig("pop3_uidl_format = %m");
    const std::string user = "mbox@example.org";
    server.AddUser(user, kPassword);
    ASSERT_TRUE(server.Start()) << server.LastError();
    for (int n : {1, 2, 3, 2})  // mail 4 equals mail 2
        ASSERT_TRUE(server.Deliver(user, Mail(n)));

    LatestTenMail session(Config(server));
    ASSERT_EQ(session.Init(user, "", kPassword), 0) << server.LogText();
    ASSERT_EQ(session.CheckMail(1), 0) << server.LogText();
    ASSERT_EQ(session.m_rawMails.size(), 4u);
    std::vector<std::string> uids;
    for (const RawMail& m : session.m_rawMails)
        uids.push_back(m.uid);  // messages 4, 3, 2, 1
    EXPECT_EQ(uids[0], "");
    EXPECT_EQ(uids[2], "");
    EXPECT_FALSE(uids[1].empty());
    EXPECT_FALSE(uids[3].empty());
    EXPECT_NE(uids[1], uids[3]);

    // Another copy arrives: fetched at its position, without an id.
    ASSERT_TRUE(server.Deliver(user, Mail(3)));
    ASSERT_EQ(session.CheckMail(1), 0);
    ASSERT_EQ(session.m_rawMails.size(), 5u);
    EXPECT_EQ(session.m_rawMails[0].index, 4);
    EXPECT_EQ(session.m_rawMails[0].uid, "");
    EXPECT_NE(session.m_rawMails[0].text.find("body 3"), std::string::npos);
    EXPECT_EQ(session.m_nPreviousCount, 4);
}

// With a lock per session the user's own mail program signs in whenever
// the notifier is not checking: after the login and between checks (Dovecot
// holds a second session's sign-in until the lock is free, so a program
// refused here would hang in PASS).
TEST_F(Pop3ServersTest, ALockedMailboxIsFreeBetweenChecks)
{
    DovecotServer server;
    server.AddConfig("pop3_lock_session = yes");
    const std::string user = "locked@example.org";
    server.AddUser(user, kPassword);
    ASSERT_TRUE(server.Start()) << server.LastError();
    ASSERT_TRUE(server.Deliver(user, Mail(1)));

    LatestTenMail session(Config(server));
    ASSERT_EQ(session.Init(user, "", kPassword), 0);
    {
        OtherClient client(server, user);
        EXPECT_TRUE(client.SignedIn()) << "after the login: " << client.PassReply();
    }
    for (int check = 0; check < 2; ++check) {
        ASSERT_EQ(session.CheckMail(0), 0);
        ASSERT_EQ(session.m_rawMails.size(), 1u);
        OtherClient client(server, user);
        EXPECT_TRUE(client.SignedIn()) << "between checks: " << client.PassReply();
    }
}
