// POP3 over TLS (implicit and STLS) against a real Dovecot with certificates
// made here, the refusals with their reasons, and servers that misbehave.
#include "mail/LatestTenMail.h"
#include "mail/Pop3.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ScriptedLineServer.h"
#include "tests/fixtures/SilentServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::ScriptedLineServer;
using norvane::test::ScriptedPeer;
using norvane::test::SilentServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

// Account of the shared server that gets exactly three mails at suite start; the first test counts
// on that number, and no other test delivers to it.
const std::string kUser = "tls@example.org";
const std::string kPassword = "s3cret-pw";
// Kept apart from kUser so the 1 201 mails of the long-reply test never change the three mails
// that kUser's checks expect.
const std::string kBulkUser = "bulk@example.org";  // for long replies

// Fixture whose server and test CA are built once for the whole suite and shared through the
// static pointers, while each test gets its own data directory and log file.
class Pop3TlsTest : public ::testing::Test {
protected:
    // Users and the TLS certificate are set before Start. A failure here does not stop the suite
    // at once: it is kept in s_started and reported by the SetUp of every test, with both error
    // texts.
    static void SetUpTestSuite()
    {
        s_pki = new TestPki;
        // Issued by the test CA for the name localhost, the host every sign-in below connects to,
        // so the host name check passes.
        TestCert good = s_pki->Issue("good", {"localhost"});
        s_server = new DovecotServer;
        s_server->AddUser(kUser, kPassword);
        s_server->AddUser(kBulkUser, kPassword);
        s_server->SetTls(DovecotServer::Tls::kYes, good.cert, good.key);
        s_started = s_pki->Ok() && s_server->Start();
        // Mails go in as 1, 2, 3, so the newest one, which the check lists first, is the one with
        // "body 3".
        for (int i = 1; i <= 3; ++i)
            s_server->Deliver(kUser, "Subject: mail " + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) +
                                         "\r\n");
    }
    // The server is deleted before the PKI whose certificate files it uses; both pointers are
    // reset so a later suite start begins empty.
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_pki;
        s_server = nullptr;
        s_pki = nullptr;
    }

    // The directory is named after the process id and the test, and is emptied first so leftovers
    // of an earlier run are not read. APPDATA is pointed there and the logger opened in it, so
    // LogText sees only what this test logged.
    void SetUp() override
    {
        ASSERT_TRUE(s_started) << s_pki->LastError() << s_server->LastError();
        m_dir = fs::temp_directory_path() /
                ("norvane-tls-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
        Logger::Instance().Open(LogPath());
    }
    void TearDown() override
    {
        // The logger is closed before the directory holding its file is removed.
        Logger::Instance().Close();
        fs::remove_all(m_dir);
    }
    std::string LogPath() const { return (m_dir / "log.txt").string(); }
    // Reads the whole log as bytes; a log that cannot be opened gives an empty string.
    std::string LogText() const
    {
        std::ifstream in(LogPath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Base configuration for the shared server, with its plain and TLS ports and the test CA file
    // so its certificate verifies. Tests copy it and change only the fields their case needs.
    static LatestTenMailConfig Config()
    {
        LatestTenMailConfig c;
        c.rules.domains = {"listed.example"};
        c.rules.enterpriseHost = "localhost";
        c.port = s_server->Port();
        c.tlsPort = s_server->TlsPort();
        c.caFile = s_pki->CaFile();
        c.databaseKey = "K3yD4t4b";
        // Times in milliseconds: 5 s to connect, 10 s per read, 30 s per reply. The silent-server
        // test sets far shorter ones to bound its run.
        c.timeouts.connectMs = 5000;
        c.timeouts.readMs = 10000;
        c.timeouts.replyMs = 30000;
        return c;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; s_started stays false unless
    // both the PKI and the server are ready.
    static TestPki* s_pki;
    static DovecotServer* s_server;
    static bool s_started;
    fs::path m_dir;
};

TestPki* Pop3TlsTest::s_pki = nullptr;
DovecotServer* Pop3TlsTest::s_server = nullptr;
bool Pop3TlsTest::s_started = false;

// A full check over each protected road: sign-in, STAT, UIDL and RETR.
TEST_F(Pop3TlsTest, SignInAndCheckOverImplicitTlsAndStls)
{
    // server is the text of the server box (empty leaves it to the rules). security is the user's
    // choice (nullopt lets the session resolve it). expected is what the session must end up
    // using.
    struct Case {
        const char* name;
        std::string server;
        std::optional<Pop3Security> security;
        Pop3Security expected;
    } cases[] = {
        {"POP3S chosen", "localhost:" + std::to_string(s_server->TlsPort()), Pop3Security::kTls, Pop3Security::kTls},
        {"STLS chosen", "localhost:" + std::to_string(s_server->Port()), Pop3Security::kStartTls,
         Pop3Security::kStartTls},
        {"rule's host with its security", "", std::nullopt, Pop3Security::kStartTls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatestTenMailConfig config = Config();
        // The rules ask for STLS on their host, so the third case, with neither a choice nor a
        // typed server, can only get kStartTls from here.
        config.rules.enterpriseSecurity = Pop3Security::kStartTls;
        // A typed server is the rules' host only in the last case.
        config.rules.enterpriseHost = c.server.empty() ? "localhost" : "pop.corp.example";
        // A new session per case, so no sign-in state carries over between roads.
        LatestTenMail session(config);
        // Init returns 0 when sign-in succeeds; on failure the server's log is printed to show
        // what it saw.
        ASSERT_EQ(session.Init(kUser, c.server, kPassword, c.security), 0) << s_server->LogText();
        EXPECT_EQ(session.m_security, c.expected);
        EXPECT_EQ(session.LastTlsError(), Pop3TlsError::kNone);
        EXPECT_EQ(session.CheckMail(0), 0);
        // These are kUser's three mails. The first entry is the newest, the third delivered, and
        // it carries index 2.
        ASSERT_EQ(session.m_rawMails.size(), 3u);
        EXPECT_NE(session.m_rawMails[0].text.find("body 3"), std::string::npos);
        EXPECT_EQ(session.m_rawMails[0].index, 2);
        EXPECT_FALSE(session.m_rawMails[0].uid.empty());
        // The next check signs in again over the same road.
        EXPECT_EQ(session.Reconnect(), 0);
    }
}

// Replies far longer than a TLS record and than one read: a listing of
// 1 200 lines and a message of 300 KB with lines to unstuff arrive whole.
TEST_F(Pop3TlsTest, LongRepliesArriveWholeOverTls)
{
    // 1 200 short mails plus the big one give kBulkUser 1 201 messages, so the UIDL listing spans
    // many TLS records and reads.
    for (int i = 1; i <= 1200; ++i)
        ASSERT_TRUE(s_server->Deliver(kBulkUser, "Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n"));
    // Lines run from 0 to 99 bytes of one letter, and every third line begins with '.'. The server
    // must dot-stuff those lines and the client unstuff them for the text to compare equal. The
    // loop stops at the first line that brings the message to 300 000 bytes or more.
    std::string big = "Subject: big\r\n\r\n";
    for (int i = 0; big.size() < 300000; ++i)
        big += (i % 3 == 0 ? "." : "") + std::string(i % 100, static_cast<char>('a' + i % 26)) + "\r\n";
    ASSERT_TRUE(s_server->Deliver(kBulkUser, big));

    // The low-level calls are used in their order. pop3_prepare resolves the host and makes a
    // handle (-1 on failure). Then come connect, USER and PASS, each giving nullptr on failure,
    // then the commands, QUIT and disconnect.
    Pop3Address addr;
    Pop3HostEntry host;
    Pop3TlsOptions tls;
    tls.security = Pop3Security::kTls;
    tls.caFile = s_pki->CaFile();
    const int h = pop3_prepare("localhost", s_server->TlsPort(), &addr, &host, Config().timeouts, tls);
    ASSERT_NE(h, -1);
    ASSERT_NE(pop3_connect(h, &addr), nullptr);
    ASSERT_NE(pop3_user(h, kBulkUser.c_str()), nullptr);
    ASSERT_NE(pop3_pass(h, kPassword.c_str()), nullptr);
    // uidl2array puts the message count first. So 1 201 messages give 1 202 entries: entry 0 is
    // "1201" and entries 1 to 1 201 are the ids.
    const std::vector<std::string> ids = uidl2array(pop3_uidl(h, 0));
    ASSERT_EQ(ids.size(), 1202u);
    EXPECT_EQ(ids[0], "1201");
    for (size_t n = 1; n < ids.size(); ++n)
        ASSERT_FALSE(ids[n].empty()) << n;
    // uidl2range over messages 1 192 to 1 201 must give the last ten ids, ids[1192] to ids[1201].
    EXPECT_EQ(uidl2range(pop3_uidl(h, 0), 1192, 1201), std::vector<std::string>(ids.end() - 10, ids.end()));
    const char* text = retr2msg(pop3_retr(h, 1201));
    ASSERT_NE(text, nullptr);
    // Compared as a std::string. The stream message is kept short so that a 300 KB mismatch is not
    // printed.
    EXPECT_TRUE(text == big) << "the message differs";
    // STAT still counts 1 201 after the reads.
    EXPECT_EQ(stat2num(pop3_stat(h)), 1201);
    pop3_quit(h);
    pop3_disconnect(h, &host);
}

// Each certificate fault is refused with its reason, over both roads, and
// the account never signs in.
TEST_F(Pop3TlsTest, CertificateFaultsAreRefusedWithTheirReason)
{
    // Each certificate comes from the test PKI with one fault. logged is only the start of the log
    // line, which goes on with the host and port.
    struct Case {
        const char* name;
        TestCert cert;
        Pop3TlsError expected;
        const char* logged;  // the English reason in the log
    } cases[] = {
        {"unknown CA", s_pki->Issue("unknown", {"localhost"}, -1, 30, true), Pop3TlsError::kCertUnverified,
         "pop3 tls failed : server certificate could not be verified (localhost:"},
        {"other host", s_pki->Issue("other", {"mail.other.example"}), Pop3TlsError::kHostMismatch,
         "pop3 tls failed : server certificate is for another host name (localhost:"},
        {"expired", s_pki->Issue("expired", {"localhost"}, -30, -1), Pop3TlsError::kCertExpired,
         "pop3 tls failed : server certificate expired or not yet valid (localhost:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a server of its own, so the shared server keeps its good certificate.
        DovecotServer server;
        server.AddUser(kUser, kPassword);
        server.SetTls(DovecotServer::Tls::kYes, c.cert.cert, c.cert.key);
        ASSERT_TRUE(server.Start()) << server.LastError();
        LatestTenMailConfig config = Config();
        // Both ports point at this case's server.
        config.port = server.Port();
        config.tlsPort = server.TlsPort();
        // The same fault must be found over implicit TLS and over STLS on the plain port.
        for (Pop3Security security : {Pop3Security::kTls, Pop3Security::kStartTls}) {
            SCOPED_TRACE(Pop3SecurityName(security));
            LatestTenMail session(config);
            // 2 is the result every refused TLS sign-in in this file expects.
            EXPECT_EQ(session.Init(kUser, "localhost", kPassword, security), 2);
            EXPECT_EQ(session.LastTlsError(), c.expected);
            // After the refusal the session is neither signed in nor left with an open socket.
            EXPECT_FALSE(session.m_bLoggedIn);
            EXPECT_FALSE(pop3_connected(session.m_socket));
        }
        // Checked once after both roads, since both write to the same log; the password must
        // appear nowhere in it.
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        EXPECT_EQ(LogText().find(kPassword), std::string::npos);
        // Dovecot saw no login attempt at all.
        EXPECT_EQ(server.LogText().find("Login:"), std::string::npos) << server.LogText();
        // The password must not reach the server either, in any line it logged.
        EXPECT_EQ(server.LogText().find(kPassword), std::string::npos);
    }
}

// A server that does not offer STLS (or refuses it) ends the sign-in before
// USER: the password never travels in clear.
TEST(Pop3StlsScripted, NoStlsMeansNoUserOrPass)
{
    // Three ways a server can fail to give STLS; in each, sign-in must stop before USER is sent.
    struct Case {
        const char* name;
        const char* capa;  // the answer to CAPA
        const char* stls;  // the answer to STLS, if it is asked
    } cases[] = {
        {"CAPA without STLS", "+OK\r\nUSER\r\nUIDL\r\n.\r\n", "-ERR no\r\n"},
        {"no CAPA", "-ERR unknown command\r\n", "+OK go\r\n"},
        {"STLS listed but refused", "+OK\r\nSTLS\r\nUSER\r\n.\r\n", "-ERR not now\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends the greeting, then answers CAPA and STLS from the case and any other line with +OK
        // (+OK bye for QUIT). This goes on until the client closes or 5 s pass without a line. The
        // lines it reads are what server.Lines() returns.
        ScriptedLineServer server([&c](ScriptedPeer& peer) {
            peer.Send("+OK ready\r\n");
            std::string line;
            while (peer.ReadLine(line, 5000)) {
                if (line == "CAPA")
                    peer.Send(c.capa);
                else if (line == "STLS")
                    peer.Send(c.stls);
                else
                    peer.Send(line == "QUIT" ? "+OK bye\r\n" : "+OK\r\n");
            }
        });
        ASSERT_TRUE(server.Listening());
        LatestTenMailConfig config;
        config.port = server.Port();
        // The read time-out matches the peer's own 5 s wait.
        config.timeouts.readMs = 5000;
        LatestTenMail session(config);
        // In "no CAPA" the peer would accept STLS, yet kNoStls is still expected: a failed CAPA
        // must end the sign-in without STLS being tried.
        EXPECT_EQ(session.Init("user@example.org", server.Host(), "pw", Pop3Security::kStartTls), 2);
        EXPECT_EQ(session.LastTlsError(), Pop3TlsError::kNoStls);
        EXPECT_EQ(session.Reconnect(), 2);  // the check thread's sign-in is held to the same rule
        session.m_strPassword.clear();
        // rfind(prefix, 0) is 0 only when the line starts with the prefix, so these checks fail on
        // any USER or PASS line the server received.
        for (const std::string& line : server.Lines()) {
            EXPECT_NE(line.rfind("USER", 0), 0u) << line;
            EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
        }
    }
}

// Clear-text bytes after the STLS reply would later pass as protected
// answers: refused before any handshake.
TEST(Pop3StlsScripted, DataInjectedAfterStlsIsRefused)
{
    // The +OK to STLS and an extra line arrive in one send. Bytes already read past the STLS reply
    // must end the sign-in with kHandshake, and USER is never sent.
    ScriptedLineServer server([](ScriptedPeer& peer) {
        peer.Send("+OK ready\r\n");
        std::string line;
        while (peer.ReadLine(line, 5000)) {
            if (line == "CAPA")
                peer.Send("+OK\r\nSTLS\r\n.\r\n");
            else if (line == "STLS")
                peer.Send("+OK begin\r\n+OK injected\r\n");
        }
    });
    LatestTenMailConfig config;
    config.port = server.Port();
    LatestTenMail session(config);
    EXPECT_EQ(session.Init("user@example.org", server.Host(), "pw", Pop3Security::kStartTls), 2);
    EXPECT_EQ(session.LastTlsError(), Pop3TlsError::kHandshake);
    for (const std::string& line : server.Lines())
        EXPECT_NE(line.rfind("USER", 0), 0u) << line;
}

// A server that accepts the connection and says nothing during the
// handshake: the sign-in ends after the read time-out, not never.
TEST(Pop3TlsSilent, SilentHandshakeEndsWithinTheTimeOut)
{
    // Accepts connections and never writes; Accepted counts them.
    SilentServer silent;
    ASSERT_GT(silent.Port(), 0);
    LatestTenMailConfig config;
    // Only the TLS port is set and kTls is chosen, so the session connects there and waits in the
    // handshake.
    config.tlsPort = silent.Port();
    config.timeouts.connectMs = 2000;
    // The 500 ms read time-out bounds that wait; the 10 s limit below leaves room for slow
    // machines.
    config.timeouts.readMs = 500;
    config.timeouts.replyMs = 1500;
    LatestTenMail session(config);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Init("user@example.org", "127.0.0.1", "pw", Pop3Security::kTls), 2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(session.LastTlsError(), Pop3TlsError::kHandshake);
    // One accepted connection: the session does not connect a second time.
    EXPECT_EQ(silent.Accepted(), 1);
    EXPECT_LT(took, std::chrono::seconds(10));  // generous: the point is that it ends
}

// Which protection and port a sign-in uses, by choice, rules and typed server.
TEST(Pop3Security, ResolvedFromChoiceRulesAndTypedServer)
{
    // Four listed domains, but the security list gives entries to the first two only, so the other
    // two resolve to plain. The fourth has its own host in entry4Host.
    LatestTenMailConfig config;
    config.rules.domains = {"kelvo.example", "one.example", "two.example", "four.example"};
    config.rules.entry4Host = "pop.corp.four.example";
    config.rules.security = {Pop3Security::kTls, Pop3Security::kStartTls};  // the rest: plain
    // Accounts outside the listed domains use the enterprise host with kPlain.
    config.rules.enterpriseHost = "pop.corp.orvik.example";
    config.rules.enterpriseSecurity = Pop3Security::kPlain;
    const PopServerRules& r = config.rules;
    using S = Pop3Security;
    struct Case {
        const char* account;
        const char* server;
        std::optional<S> chosen;
        S expected;
    } cases[] = {
        {"a@kelvo.example", "", std::nullopt, S::kTls},
        {"a@one.example", "", std::nullopt, S::kStartTls},
        {"a@two.example", "", std::nullopt, S::kPlain},             // no entry in the list: plain
        {"a@four.example", "", std::nullopt, S::kPlain},
        {"a@corp.example", "", std::nullopt, S::kPlain},            // enterprise host
        {"a@one.example", "pop.one.example", std::nullopt, S::kStartTls},  // the rule's host typed back
        {"a@one.example", "pop.one.example:1110", std::nullopt, S::kStartTls},
        {"a@one.example", "mail.one.example", std::nullopt, S::kTls},      // any other typed server
        {"noat", "mail.example", std::nullopt, S::kTls},
        {"a@kelvo.example", "", S::kPlain, S::kPlain},              // the user's choice wins
        {"a@two.example", "mail.example", S::kStartTls, S::kStartTls},
    };
    // ResolveSecurity is static and needs no session. Typing the rule's host back, with or without
    // a port, keeps the rule's security. Any other typed server, or an account without '@', gives
    // kTls. A chosen security wins in both rows that give one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " " + c.server);
        EXPECT_EQ(LatestTenMail::ResolveSecurity(r, c.account, c.server, c.chosen), c.expected);
    }
    // With a fifth argument of kPlain, a typed server that would otherwise give kTls gives kPlain.
    EXPECT_EQ(LatestTenMail::ResolveSecurity(r, "a@x.example", "old.example", std::nullopt, S::kPlain), S::kPlain);

    // The ports that go with them, and host:port typed in the server box.
    struct PortCase {
        const char* server;
        std::optional<S> chosen;
        const char* host;
        uint16_t port;
    } ports[] = {
        {"mail.example", std::nullopt, "mail.example", 110},  // no choice: plain text, as before
        {"mail.example", S::kTls, "mail.example", 995},
        {"mail.example", S::kStartTls, "mail.example", 110},
        {"mail.example", S::kPlain, "mail.example", 110},
        {"mail.example:2995", S::kTls, "mail.example", 2995},
        {"[::1]:1995", std::nullopt, "::1", 1995},
        {"::1", S::kTls, "::1", 995},
        {"mail.example:0", S::kTls, "", 995},         // no such port: nothing is opened
        {"mail.example:99999", std::nullopt, "", 110},
        {"mail.example:", std::nullopt, "", 110},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE(c.server);
        LatestTenMail session(config);
        const int rc = session.Init("a@two.example", c.server, "pw", c.chosen);
        EXPECT_EQ(session.m_strHost, c.host);
        EXPECT_EQ(session.m_nPort, c.port);
        // Only the refused inputs have their result checked: Init returns 1 and opens nothing.
        if (std::string(c.host).empty()) {
            EXPECT_EQ(rc, 1);
        }
    }
}

}  // namespace
