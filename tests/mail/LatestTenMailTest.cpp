/*
 * Tests LatestTenMail against ScriptedLineServer, a local server that runs a script for each
 * connection and records the command lines it receives. Mailbox describes a mailbox, and Serve
 * turns it into a script that answers USER, PASS, STAT, UIDL, CAPA, TOP, RETR and QUIT. Its
 * settings let a test swap in raw replies, refuse a message, refuse TOP or CAPA, or cut the
 * connection during a fetch. The fixture gives each test its own data directory and log file. The
 * tests check result codes, the commands the server saw, the fetched RawMail list, the stored
 * count and the log text. The tests outside the fixture cover the domain rule, the mapping from
 * settings and the error-reply check.
 */
#include "mail/CheckMailThread.h"
#include "mail/LatestTenMail.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "tests/fixtures/ScriptedLineServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace norvane;
using norvane::test::ScriptedLineServer;
using norvane::test::ScriptedPeer;
namespace fs = std::filesystem;

namespace {

// Both Config and StoredCount use this key, so StoredCount reads the counts the sessions wrote.
const std::string kKey = "K3yD4t4b";

PopServerRules Rules()
{
    // The test cases below show the rule. A listed domain gets "pop." in front, so kelvo.example
    // gives pop.kelvo.example. four.example instead takes entry4Host, and any unlisted domain
    // takes enterpriseHost.
    PopServerRules r;
    r.domains = {"kelvo.example", "one.example", "two.example", "four.example", "five.example",
                 "six.example",   "seven.example", "orvik.example", "nine.example"};
    r.entry4Host = "pop.enterprise.four.example";
    r.enterpriseHost = "pop.corp.orvik.example";
    return r;
}

// A mailbox served by the scripted server: enough POP3 to sign in and check.
struct Mailbox {
    std::vector<std::string> messages;  // message n is messages[n - 1]
    std::optional<std::string> uidl;    // a raw UIDL reply instead of the generated one
    std::optional<std::string> stat;    // a raw STAT reply instead of the real count
    // RETR of number cutRetr loses the connection, as `cut` says.
    enum class Cut { Halfway, Drip, AfterStatus, AfterWhole };
    // Messages are numbered from 1, so 0 cuts nothing. Serve handles TOP and RETR in one branch,
    // so a TOP of this number is cut too.
    int cutRetr = 0;
    Cut cut = Cut::Halfway;
    // 0 refuses nothing.
    int refuse = 0;                   // TOP and RETR of this number are refused
    bool top = true;                  // TOP answered; otherwise refused like an unknown command
    std::optional<std::string> capa;  // a raw CAPA reply; none: refused
};

// TOP as RFC 1939 has it: the header, the blank line, `lines` body lines.
std::string TopOf(const std::string& mail, size_t lines)
{
    // A mail with no blank line is returned whole. Each pass of the loop takes one more LF-ended
    // body line and stops at the end of the mail. So a check asking for 1200 lines of these short
    // messages gets the whole text back, which is why the tests compare with Message(n).
    size_t end = mail.find("\r\n\r\n");
    if (end == std::string::npos)
        return mail;
    end += 4;
    for (; lines > 0 && end < mail.size(); --lines) {
        const size_t lf = mail.find('\n', end);
        end = lf == std::string::npos ? mail.size() : lf + 1;
    }
    return mail.substr(0, end);
}

ScriptedLineServer::Script Serve(const Mailbox& box)
{
    // The box is captured by reference, so it must outlive the server. Changes to it, such as a
    // later cutRetr, reach the connections that follow.
    return [&box](ScriptedPeer& peer) {
        peer.Send("+OK scripted\r\n");
        std::string cmd;
        while (peer.ReadLine(cmd)) {
            if (cmd.rfind("USER ", 0) == 0 || cmd.rfind("PASS ", 0) == 0) {
                peer.Send("+OK\r\n");
            } else if (cmd == "STAT") {
                // Without an override, STAT reports the real message count and a size of 0.
                peer.Send(box.stat ? *box.stat : "+OK " + std::to_string(box.messages.size()) + " 0\r\n");
            } else if (cmd == "UIDL") {
                std::string r = "+OK\r\n";
                for (size_t i = 0; i < box.messages.size(); ++i)
                    r += std::to_string(i + 1) + " uid-" + std::to_string(i + 1) + "\r\n";
                // The generated listing pairs each number n with "uid-n"; a raw listing replaces
                // it whole.
                peer.Send(box.uidl ? *box.uidl : r + ".\r\n");
            } else if (cmd == "CAPA" && box.capa) {
                peer.Send(*box.capa);
            } else if ((cmd.rfind("TOP ", 0) == 0 && box.top) || cmd.rfind("RETR ", 0) == 0) {
                const bool top = cmd[0] == 'T';
                const size_t space = cmd.find(' ', top ? 4 : 5);
                // stoul stops at the space, so "TOP 12 1200" gives 12. A TOP without a line count
                // is refused below.
                const size_t n = std::stoul(cmd.substr(top ? 4 : 5));
                if (n < 1 || n > box.messages.size() || static_cast<int>(n) == box.refuse ||
                    (top && space == std::string::npos)) {
                    peer.Send("-ERR no such message\r\n");
                    continue;
                }
                const std::string m =
                    top ? TopOf(box.messages[n - 1], std::stoul(cmd.substr(space + 1))) : box.messages[n - 1];
                if (static_cast<int>(n) != box.cutRetr) {
                    // Texts go out without dot-stuffing. No text used in these tests has a line
                    // starting with ".".
                    peer.Send("+OK\r\n" + m + ".\r\n");
                    continue;
                }
                // Every cut ends the script and so closes the connection. Halfway sends the status
                // and half the text with no terminator. Drip sends that half in 200-byte pieces 20
                // ms apart, faster than the 500 ms read timeout of Config. AfterStatus sends only
                // the status line. AfterWhole sends a full reply, then closes before the next
                // command.
                switch (box.cut) {
                case Mailbox::Cut::Halfway:
                    peer.Send("+OK\r\n" + m.substr(0, m.size() / 2));
                    break;
                case Mailbox::Cut::Drip:
                    peer.Send("+OK\r\n");
                    for (size_t i = 0; i < m.size() / 2; i += 200) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        peer.Send(m.substr(i, 200));
                    }
                    break;
                case Mailbox::Cut::AfterStatus:
                    peer.Send("+OK\r\n");
                    break;
                case Mailbox::Cut::AfterWhole:
                    peer.Send("+OK\r\n" + m + ".\r\n");
                    break;
                }
                return;
            } else if (cmd == "QUIT") {
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown\r\n");
            }
        }
    };
}

std::string Message(int n)
{
    // The mail is only a subject, a blank line and "body n", with no other header.
    return "Subject: mail " + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

class LatestTenMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each process and test gets its own directory, and the log is opened inside it so LogText
        // reads only what this test wrote. The log is closed in TearDown before the directory is
        // removed.
        m_dir = fs::temp_directory_path() /
                ("norvane-ltm-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
        Logger::Instance().Open(GetDataDir() + "log.txt");
    }
    void TearDown() override
    {
        Logger::Instance().Close();
        fs::remove_all(m_dir);
    }

    LatestTenMailConfig Config(uint16_t port) const
    {
        LatestTenMailConfig c;
        c.rules = Rules();
        c.port = port;
        c.databaseKey = kKey;
        // The short 500 ms read timeout makes silent or cut servers end a test quickly.
        c.timeouts.connectMs = 2000;
        c.timeouts.readMs = 500;
        c.timeouts.replyMs = 3000;
        return c;
    }

    std::string LogText() const
    {
        std::ifstream in(GetDataDir() + "log.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    int StoredCount(const std::string& account)
    {
        SqliteTable t(DatabasePath(), kMailIndexTable);
        t.Open(kCreateMailIndexTable, kKey);
        // If GetMaxSize does not set count, StoredCount returns this -1.
        int count = -1;
        t.GetMaxSize(account, count);
        return count;
    }

    fs::path m_dir;
};

}  // namespace

TEST(PopServerRules, ServerChosenByDomain)
{
    const PopServerRules rules = Rules();
    struct Case {
        const char* account;
        int rc;
        const char* server;
    } cases[] = {
        {"a@kelvo.example", 0, "pop.kelvo.example"},
        {"a@nine.example", 0, "pop.nine.example"},
        {"a@KELVO.example", 0, "pop.corp.orvik.example"},  // compared case-sensitively
        {"a@b@orvik.example", 0, "pop.orvik.example"},     // the last "@" counts
        {"a@four.example", 0, "pop.enterprise.four.example"},
        {"a@company.example", 0, "pop.corp.orvik.example"},
        {"a@", 0, "pop.corp.orvik.example"},
        {"no-at-sign", 3, "unchanged"},
        {"", 3, "unchanged"},
    };
    for (const Case& c : cases) {
        // The server name is preset to "unchanged", so the cases with code 3 show the failing call
        // leaves it untouched. "a@" has an empty domain, which is unlisted, so it goes to the
        // enterprise host.
        std::string server = "unchanged";
        EXPECT_EQ(LatestTenMail::PopServerForAccount(rules, c.account, server), c.rc) << c.account;
        EXPECT_EQ(server, c.server) << c.account;
    }
}

TEST(PopServerRules, TakenFromTheDeploymentSettings)
{
    Settings s;
    s.popDomains = Rules().domains;
    s.popEntry4Host = "e4";
    s.orvikEnterprisePopHost = "ent";
    s.pop3Port = 1110;
    s.databaseKey = kKey;
    LatestTenMailConfig c = LatestTenMailConfig::FromSettings(s);
    EXPECT_EQ(c.rules.domains, Rules().domains);
    EXPECT_EQ(c.rules.entry4Host, "e4");
    EXPECT_EQ(c.rules.enterpriseHost, "ent");
    // No settings field is set for the prefix, yet FromSettings gives "pop.".
    EXPECT_EQ(c.rules.prefix, "pop.");
    EXPECT_EQ(c.port, 1110);
    EXPECT_EQ(c.databaseKey, kKey);
}

TEST(PopServerRules, ErrorRepliesAreFoundAnywhere)
{
    EXPECT_FALSE(LatestTenMail::IsErrReply("+OK ready"));
    EXPECT_FALSE(LatestTenMail::IsErrReply(""));
    EXPECT_FALSE(LatestTenMail::IsErrReply(nullptr));
    EXPECT_TRUE(LatestTenMail::IsErrReply("-ERR no"));
    // "-ERR" counts anywhere in the line, even after a leading "+OK". A null pointer and an empty
    // string both count as no error.
    EXPECT_TRUE(LatestTenMail::IsErrReply("+OK fine -ERR not really"));
}

TEST_F(LatestTenMailTest, SignInCodesForWhatServersDo)
{
    // The script sends the greeting, then reads one command for each reply. An empty reply closes
    // the connection instead of answering. After the last reply the script waits for the client to
    // close.
    auto greetThen = [](std::string greeting, std::vector<std::string> replies) -> ScriptedLineServer::Script {
        return [greeting, replies](ScriptedPeer& peer) {
            peer.Send(greeting);
            std::string line;
            for (const std::string& r : replies) {
                if (!peer.ReadLine(line))
                    return;
                if (r.empty())
                    return;  // close instead of answering
                peer.Send(r);
            }
            peer.WaitUntilClosed();
        };
    };
    struct Case {
        const char* what;
        ScriptedLineServer::Script script;
        int rc;
    } cases[] = {
        {"accepted", greetThen("+OK ready\r\n", {"+OK\r\n", "+OK logged in\r\n"}), 0},
        {"empty greeting line", greetThen("\r\n", {"+OK\r\n", "+OK\r\n"}), 0},
        {"error greeting", greetThen("-ERR go away\r\n", {}), 2},
        {"error further on in the greeting", greetThen("+OK hello -ERR busy\r\n", {}), 2},
        {"no greeting, silence", [](ScriptedPeer& p) { p.WaitUntilClosed(); }, 2},
        {"closed right after the greeting", [](ScriptedPeer& p) { p.Send("+OK ready\r\n"); }, 3},
        {"user refused", greetThen("+OK ready\r\n", {"-ERR who?\r\n"}), 3},
        {"password refused", greetThen("+OK ready\r\n", {"+OK\r\n", "-ERR [AUTH] wrong\r\n"}), 3},
        {"no reply to PASS", greetThen("+OK ready\r\n", {"+OK\r\n", ""}), 3},
        {"error inside a positive PASS reply", greetThen("+OK\r\n", {"+OK\r\n", "+OK -ERR\r\n"}), 3},
    };
    // From these cases: a missing or "-ERR" greeting gives 2, any later refusal or close gives 3,
    // and an empty greeting line still signs in. The typed server is kept as m_strServer whatever
    // the outcome.
    for (Case& c : cases) {
        ScriptedLineServer server(c.script);
        ASSERT_TRUE(server.Listening());
        LatestTenMail session(Config(server.Port()));
        EXPECT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), c.rc) << c.what;
        EXPECT_EQ(session.m_bLoggedIn, c.rc == 0) << c.what;
        EXPECT_EQ(session.m_strServer, "127.0.0.1") << c.what;
    }

    LatestTenMail session(Config(110));
    // The host name cannot resolve, so port 110 is never reached and the code is 1. Reconnect
    // after this failed Init also gives 1.
    EXPECT_EQ(session.Init("a@example.org", "no-such-host.invalid", "pw"), 1);
    EXPECT_EQ(session.Reconnect(), 1);
}

// The server's reason is kept from whichever step refused the sign-in,
// beside the unchanged result code, and forgotten by a sign-in that works.
TEST_F(LatestTenMailTest, TheRefusingStepsReasonIsKept)
{
    struct Case {
        const char* what;
        std::string greeting, user, pass;
        int rc;
        Pop3Refusal refusal;
    } cases[] = {
        {"greeting", "-ERR [SYS/TEMP] too many connections\r\n", "", "", 2, Pop3Refusal::kSysTemp},
        {"USER", "+OK\r\n", "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n",
         "", 3, Pop3Refusal::kTlsRequired},
        {"PASS", "+OK\r\n", "+OK\r\n", "-ERR [IN-USE] locked\r\n", 3, Pop3Refusal::kInUse},
        {"PASS without a reason", "+OK\r\n", "+OK\r\n", "-ERR no\r\n", 3, Pop3Refusal::kOther},
        {"accepted", "+OK\r\n", "+OK\r\n", "+OK\r\n", 0, Pop3Refusal::kNone},
    };
    for (const Case& c : cases) {
        ScriptedLineServer server([&c](ScriptedPeer& peer) {
            peer.Send(c.greeting);
            std::string line;
            // The script answers USER, PASS, a refused CAPA and then QUIT. It stops at the first
            // read or send that fails.
            for (const std::string& reply : {c.user, c.pass, std::string("-ERR no CAPA\r\n"), std::string("+OK\r\n")})
                if (!peer.ReadLine(line) || !peer.Send(reply))
                    return;
        });
        LatestTenMail session(Config(server.Port()));
        EXPECT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), c.rc) << c.what;
        // From these cases: the bracketed code sets the refusal, so [SYS/TEMP] gives kSysTemp and
        // [IN-USE] gives kInUse. The plaintext-over-TLS text after [AUTH] gives kTlsRequired, a
        // bare "-ERR" gives kOther, and a sign-in that works gives kNone.
        EXPECT_EQ(session.LastRefusal(), c.refusal) << c.what;
    }
}

TEST_F(LatestTenMailTest, AccountWithoutAtSignNeedsATypedServer)
{
    Mailbox box;
    ScriptedLineServer server(Serve(box));
    LatestTenMailConfig config = Config(server.Port());
    config.rules.enterpriseHost = "127.0.0.1";  // would be reachable, yet must not be tried

    LatestTenMail session(config);
    // With no "@" and no typed server, the code is 3 without any connection, even though the
    // enterprise host would answer.
    EXPECT_EQ(session.Init("no-at-sign", "", "pw"), 3);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(session.Init("no-at-sign", "127.0.0.1", "pw"), 0) << "a typed server is used unchanged";
    EXPECT_EQ(session.Init("a@company.example", "", "pw"), 0) << "unlisted domain: the enterprise host";
    EXPECT_EQ(session.m_strServer, "127.0.0.1");
    // Each sign-in by Init sends USER, PASS, CAPA and QUIT, in that order.
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER no-at-sign", "PASS pw", "CAPA", "QUIT",
                                                        "USER a@company.example", "PASS pw", "CAPA", "QUIT"}));
}

TEST_F(LatestTenMailTest, SignInLogsItsSixLines)
{
    Mailbox box;
    ScriptedLineServer server(Serve(box));
    LatestTenMail session(Config(server.Port()));
    ASSERT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), 0);
    const std::string steps =
        "start pop3_connect()\r\n  end pop3_connect()\r\nstart pop3_user()\r\n  end pop3_user()\r\n"
        "start pop3_pass()\r\n  end pop3_pass()\r\n";
    // The exact log is the two database lines followed by a start and end pair for connect, USER
    // and PASS. The password never appears in it.
    EXPECT_EQ(LogText(), "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n" + steps);
    EXPECT_EQ(LogText().find("pw\r\n"), std::string::npos);

    // Reconnecting before a check logs nothing.
    ASSERT_EQ(session.Reconnect(), 0);
    EXPECT_EQ(LogText(), "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n" + steps);
}

TEST_F(LatestTenMailTest, ASessionOutlivesLogOutWhileACheckHoldsIt)
{
    Mailbox box;
    box.messages = {Message(1)};
    ScriptedLineServer server(Serve(box));

    auto owner = std::make_shared<LatestTenMail>(Config(server.Port()));
    // A failed Init followed by a good one on the same object must leave a usable session.
    EXPECT_EQ(owner->Init("a@example.org", "no-such-host.invalid", "pw"), 1);
    ASSERT_EQ(owner->Init("a@example.org", "127.0.0.1", "pw"), 0) << "a second Init on the same object";
    std::shared_ptr<LatestTenMail> worker = owner;  // a check holds it
    owner.reset();                                  // the account is logged out

    // The dropped session still finishes its check.
    EXPECT_EQ(worker->CheckMail(0), 0);
    ASSERT_EQ(worker->m_rawMails.size(), 1u);
    EXPECT_EQ(worker->m_rawMails[0].text, Message(1));
}

// The login signs in, asks CAPA and logs out; the check signs in anew,
// fetches with TOP (RETR once a server refuses TOP) and logs out.
TEST_F(LatestTenMailTest, ACheckTalksInThisOrderAndFetchesTenNewestFirst)
{
    // The test runs once against a server with TOP and once against one without. The account name
    // differs between the two runs, so their stored counts stay apart.
    for (const bool top : {true, false}) {
        Mailbox box;
        box.top = top;
        for (int i = 1; i <= 12; ++i)
            box.messages.push_back(Message(i));
        ScriptedLineServer server(Serve(box));
        const std::string account = top ? "top@example.org" : "retr@example.org";
        LatestTenMail session(Config(server.Port()));
        ASSERT_EQ(session.Init(account, "127.0.0.1", "pw"), 0);
        EXPECT_EQ(session.CheckMail(1), 0);

        std::vector<std::string> expected = {"USER " + account, "PASS pw", "CAPA", "QUIT", "USER " + account,
                                             "PASS pw", "STAT", "UIDL"};
        // TOP is tried for message 12, the newest. After it is refused, every fetch, 12 included,
        // uses RETR.
        if (!top)
            expected.push_back("TOP 12 1200");  // refused: asked once only
        for (int n = 12; n >= 3; --n)
            expected.push_back((top ? "TOP " : "RETR ") + std::to_string(n) + (top ? " 1200" : ""));
        expected.push_back("QUIT");
        EXPECT_EQ(server.Lines(), expected) << (top ? "TOP" : "RETR");

        ASSERT_EQ(session.m_rawMails.size(), 10u);
        for (int k = 0; k < 10; ++k) {
            // index is the message number less one, and uid comes from the generated "uid-n"
            // listing. Messages 12 down to 3 are the newest ten.
            EXPECT_EQ(session.m_rawMails[k].index, 11 - k);
            EXPECT_EQ(session.m_rawMails[k].uid, "uid-" + std::to_string(12 - k));
            EXPECT_EQ(session.m_rawMails[k].text, Message(12 - k));
        }
        EXPECT_EQ(StoredCount(account), 12);
        EXPECT_EQ(session.m_nPreviousCount, 0);
    }
}

// A server that keeps the mailbox locked until a session has logged out:
// the check's sign-in waits for the old session's QUIT to be answered,
// however slowly, before it sends USER.
TEST_F(LatestTenMailTest, TheNextSignInWaitsUntilTheOldSessionHasLoggedOut)
{
    // These are atomics because the script runs again for each connection. The first PASS takes
    // the lock, and any PASS while it is held is counted in refused.
    std::atomic<bool> locked{false};
    std::atomic<int> refused{0};
    ScriptedLineServer server([&](ScriptedPeer& peer) {
        peer.Send("+OK locking server\r\n");
        std::string cmd;
        while (peer.ReadLine(cmd)) {
            if (cmd.rfind("PASS ", 0) == 0) {
                bool expected = false;
                if (locked.compare_exchange_strong(expected, true)) {
                    peer.Send("+OK\r\n");
                } else {
                    ++refused;
                    peer.Send("-ERR [IN-USE] mailbox locked\r\n");
                }
            } else if (cmd == "QUIT") {
                // QUIT releases the lock only after 300 ms and then answers. A sign-in that sent
                // USER before this reply would find the mailbox still locked.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                locked = false;
                peer.Send("+OK bye\r\n");
                return;
            } else if (cmd == "STAT") {
                peer.Send("+OK 0 0\r\n");
            } else if (cmd == "CAPA") {
                peer.Send("+OK\r\nUSER\r\n.\r\n");
            } else {
                peer.Send("+OK\r\n");
            }
        }
    });
    LatestTenMail session(Config(server.Port()));
    ASSERT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), 0);
    for (int check = 0; check < 2; ++check) {
        EXPECT_EQ(session.Reconnect(), 0);
        EXPECT_EQ(refused.load(), 0);
    }
    // The first Reconnect signs in and keeps its session. The second sends QUIT on that session
    // before signing in again, and refused stays 0.
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER a@example.org", "PASS pw", "CAPA", "QUIT",
                                                        "USER a@example.org", "PASS pw", "QUIT", "USER a@example.org",
                                                        "PASS pw"}));
}

TEST_F(LatestTenMailTest, MalformedUidListingsStillAnnounceTheMails)
{
    const std::string longId(5000, 'u');
    struct Case {
        const char* what;
        std::string listing;
        std::vector<std::string> uids;  // of messages 3, 2, 1
    } cases[] = {
        {"line without an id", "+OK\r\n1 a\r\n2\r\n3 c\r\n.\r\n", {"c", "", "a"}},
        {"non-numeric message number", "+OK\r\n1 a\r\nx b\r\n3 c\r\n.\r\n", {"c", "", "a"}},
        {"5 000-byte id", "+OK\r\n1 a\r\n2 b\r\n3 " + longId + "\r\n.\r\n", {longId, "b", "a"}},
        // An id given to several mails identifies none of them.
        {"duplicate ids", "+OK\r\n1 same\r\n2 same\r\n3 same\r\n.\r\n", {"", "", ""}},
        {"two of three share", "+OK\r\n1 a\r\n2 b\r\n3 a\r\n.\r\n", {"", "b", ""}},
        {"the same line twice", "+OK\r\n1 a\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n", {"c", "b", "a"}},
        {"LF line ends", "+OK\n1 a\n2 b\n3 c\n.\n", {"c", "b", "a"}},
        {"refused", "-ERR not supported\r\n", {"", "", ""}},
        {"fewer entries than STAT", "+OK\r\n1 a\r\n.\r\n", {"", "", "a"}},
        {"more entries than STAT", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n", {"c", "b", "a"}},
    };
    for (const Case& c : cases) {
        Mailbox box;
        box.messages = {Message(1), Message(2), Message(3)};
        box.uidl = c.listing;
        ScriptedLineServer server(Serve(box));
        LatestTenMail session(Config(server.Port()));
        ASSERT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), 0) << c.what;
        EXPECT_EQ(session.CheckMail(0), 0) << c.what;
        ASSERT_EQ(session.m_rawMails.size(), 3u) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(session.m_rawMails[k].uid, c.uids[k]) << c.what << " message " << 3 - k;
            EXPECT_EQ(session.m_rawMails[k].text, Message(3 - k)) << c.what;
            // Bad listings touch only the ids; texts and indexes are the same as with a good
            // listing.
            EXPECT_EQ(session.m_rawMails[k].index, 2 - k) << c.what;
        }
    }
}

TEST_F(LatestTenMailTest, TextIsCutAtTheLimitAndAtTheFirstNul)
{
    Mailbox box;
    const std::string header = "Subject: big\r\n\r\n";
    std::string big = header;
    while (big.size() < 100000)
        big += std::string(70, 'b') + "\r\n";
    // The length 23 keeps the NUL after "ab" inside the string, and the fetched text stops just
    // before it. The second mail grows past 100000 bytes and is cut to kMaxText.
    box.messages = {std::string("Subject: nul\r\n\r\nab\0cd\r\n", 23), big, Message(3)};
    ScriptedLineServer server(Serve(box));
    LatestTenMail session(Config(server.Port()));
    ASSERT_EQ(session.Init("a@example.org", "127.0.0.1", "pw"), 0);
    session.CheckMail(1);
    ASSERT_EQ(session.m_rawMails.size(), 3u);
    EXPECT_EQ(session.m_rawMails[0].text, Message(3));
    EXPECT_EQ(session.m_rawMails[1].text.size(), RawMail::kMaxText);
    EXPECT_EQ(session.m_rawMails[1].text, big.substr(0, RawMail::kMaxText));
    EXPECT_EQ(session.m_rawMails[2].text, "Subject: nul\r\n\r\nab");
}

TEST_F(LatestTenMailTest, ACheckThatLosesItsConnectionTakesNothingAndTheNextAnnouncesAll)
{
    struct Case {
        const char* what;
        int cutRetr;  // of messages 5 down to 1
        Mailbox::Cut cut;
    } cases[] = {
        {"closed halfway through the newest", 5, Mailbox::Cut::Halfway},
        {"closed halfway after two good RETRs", 3, Mailbox::Cut::Halfway},
        {"drips part of a mail, then closes", 4, Mailbox::Cut::Drip},
        {"closed after the status line", 5, Mailbox::Cut::AfterStatus},
        {"closed between two RETRs", 5, Mailbox::Cut::AfterWhole},
        {"closed during the last RETR of the batch", 1, Mailbox::Cut::Halfway},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each row gets its own account, so stored counts never carry from one case to the next.
        const std::string account = "cut" + std::to_string(++row) + "@example.org";
        Mailbox box;
        for (int i = 1; i <= 5; ++i)
            box.messages.push_back(Message(i) + std::string(2000, 'z') + "\r\n");
        box.cutRetr = c.cutRetr;
        box.cut = c.cut;
        {
            ScriptedLineServer server(Serve(box));
            LatestTenMail session(Config(server.Port()));
            ASSERT_EQ(session.Init(account, "127.0.0.1", "pw"), 0) << c.what;
            // With the stored count set to 2 and five mails on the server, the check finds new
            // mail and fetches.
            ASSERT_EQ(session.m_pIndexDb->SetMaxSize(account, 2), 0);
            // A check cut anywhere returns -1, keeps no mail and leaves the stored 2 alone.
            EXPECT_EQ(session.CheckMail(1), -1) << c.what;
            EXPECT_TRUE(session.m_rawMails.empty()) << c.what << ": no blanks, no halves";
            EXPECT_EQ(StoredCount(account), 2) << c.what;
        }
        // The next check that gets through announces all of them.
        box.cutRetr = 0;
        // The first server was destroyed at the end of the block above. This one cuts nothing, so
        // the check fetches all five, newest first, and stores 5.
        ScriptedLineServer server(Serve(box));
        LatestTenMail session(Config(server.Port()));
        ASSERT_EQ(session.Init(account, "127.0.0.1", "pw"), 0) << c.what;
        EXPECT_EQ(session.CheckMail(1), 0) << c.what;
        ASSERT_EQ(session.m_rawMails.size(), 5u) << c.what;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(session.m_rawMails[k].text, box.messages[4 - k]) << c.what;
        EXPECT_EQ(StoredCount(account), 5) << c.what;
    }
}

// The check thread takes each mail as it comes, through one reused buffer:
// it must see what a check that keeps them all would keep, with nothing of
// the mail before (a longer text, an id) left over; and a check cut
// part-way announces none of the mails parsed before the cut.
TEST_F(LatestTenMailTest, MailsHandedOnAsTheyComeAreTheMailsACheckKeeps)
{
    Mailbox box;
    box.messages = {Message(1), Message(2), Message(3) + std::string(5000, 'y') + "\r\n", Message(4)};
    box.refuse = 2;                                                 // an empty text after a long one
    box.uidl = "+OK\r\n1 uid-a\r\n2 uid-b\r\n4 uid-d\r\n.\r\n";  // message 3 has no id
    ScriptedLineServer server(Serve(box));
    auto session = std::make_shared<LatestTenMail>(Config(server.Port()));
    ASSERT_EQ(session->Init("handed@example.org", "127.0.0.1", "pw"), 0);

    ASSERT_EQ(session->CheckMail(0), 0);
    // Fetch order is 4, 3, 2, 1. So kept[1] is message 3 with no id, kept[2] is the refused
    // message 2 with empty text, and kept[3] is message 1.
    const std::vector<RawMail> kept = session->m_rawMails;
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[1].uid, "");
    EXPECT_EQ(kept[2].text, "");
    EXPECT_EQ(kept[3].text, Message(1));
    std::vector<RawMail> handed;
    // When a callback is given, the mails are handed to it one at a time and m_rawMails stays
    // empty. The handed mails must match the kept ones field for field.
    ASSERT_EQ(session->CheckMail(0, [&handed](const RawMail& mail) { handed.push_back(mail); }), 0);
    EXPECT_TRUE(session->m_rawMails.empty());
    ASSERT_EQ(handed.size(), kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(handed[k].text, kept[k].text) << "mail " << k;
        EXPECT_EQ(handed[k].index, kept[k].index) << "mail " << k;
        EXPECT_EQ(handed[k].uid, kept[k].uid) << "mail " << k;
    }

    // In each record, subject comes from the text, msid from index and messageid from uid. A mail
    // with empty text still carries its id, uid-b.
    CheckOutcome outcome = RunCheckMail(CheckMailBlock{session, 0});
    ASSERT_EQ(outcome.records.size(), 4u);
    EXPECT_EQ(outcome.records[1].subject, "mail 3");
    EXPECT_EQ(outcome.records[1].msid, 2);
    EXPECT_EQ(outcome.records[1].messageid, "");
    EXPECT_EQ(outcome.records[2].subject, "");
    EXPECT_EQ(outcome.records[2].messageid, "uid-b");
    EXPECT_EQ(outcome.records[3].subject, "mail 1");

    // The same server now cuts its next connection at message 1, the last fetched. The three mails
    // parsed before the cut yield no records, and reached is false.
    box.cutRetr = 1;  // the oldest, after three mails were parsed
    outcome = RunCheckMail(CheckMailBlock{session, 0});
    EXPECT_TRUE(outcome.records.empty());
    EXPECT_FALSE(outcome.reached);
}

TEST_F(LatestTenMailTest, ARetrRefusedOnALiveConnectionGivesAnEmptyMail)
{
    Mailbox box;
    box.messages = {Message(1), Message(2)};
    // STAT claims 3 messages where the box holds 2, so the server refuses both TOP 3 and RETR 3
    // with "-ERR no such message".
    box.stat = "+OK 3 0\r\n";  // message 3 is refused
    ScriptedLineServer server(Serve(box));
    LatestTenMail session(Config(server.Port()));
    ASSERT_EQ(session.Init("refused@example.org", "127.0.0.1", "pw"), 0);
    EXPECT_EQ(session.CheckMail(1), 0);
    ASSERT_EQ(session.m_rawMails.size(), 3u);
    // The refused message still appears, with empty text and index 2, and the count 3 is stored.
    EXPECT_EQ(session.m_rawMails[0].text, "");
    EXPECT_EQ(session.m_rawMails[0].index, 2);
    EXPECT_EQ(session.m_rawMails[1].text, Message(2));
    EXPECT_EQ(StoredCount("refused@example.org"), 3);
    // TOP refused for a mail that RETR cannot give either: the server has
    // TOP, the mail is gone; the next mails still go by TOP.
    const std::vector<std::string> lines = server.Lines();
    // The last five lines end with QUIT, so this takes the four fetch commands before it.
    const std::vector<std::string> fetches(lines.end() - 5, lines.end() - 1);
    EXPECT_EQ(fetches, (std::vector<std::string>{"TOP 3 1200", "RETR 3", "TOP 2 1200", "TOP 1 1200"}));
}

// A LOGIN-DELAY in CAPA keeps the login's session for the first check,
// which ends it; the next sign-in is due once the delay has passed.
TEST_F(LatestTenMailTest, LoginDelayKeepsTheLoginsSessionForTheFirstCheck)
{
    for (const bool delay : {true, false}) {
        SCOPED_TRACE(delay ? "LOGIN-DELAY 600" : "no LOGIN-DELAY");
        Mailbox box;
        box.messages = {Message(1), Message(2)};
        // With LOGIN-DELAY 600, Init keeps its session open with no QUIT, and the first check uses
        // it, so there is one connection. Afterwards MsUntilSignIn lies between 1 and 600000 ms.
        // Without the delay, Init quits and the check connects again.
        box.capa = delay ? "+OK\r\nTOP\r\nLOGIN-DELAY 600\r\nUIDL\r\n.\r\n" : "+OK\r\nTOP\r\nUIDL\r\n.\r\n";
        ScriptedLineServer server(Serve(box));
        LatestTenMail session(Config(server.Port()));
        ASSERT_EQ(session.Init("delay@example.org", "127.0.0.1", "pw"), 0);
        EXPECT_EQ(session.LoginDelay(), delay ? 600 : 0);
        EXPECT_EQ(session.MsUntilSignIn(), 0) << "the first check may run at once";
        std::vector<std::string> expected = {"USER delay@example.org", "PASS pw", "CAPA"};
        if (!delay)
            expected.push_back("QUIT");
        EXPECT_EQ(server.Lines(), expected);

        ASSERT_EQ(session.CheckMail(0), 0);
        ASSERT_EQ(session.m_rawMails.size(), 2u);
        EXPECT_EQ(session.m_rawMails[0].text, Message(2));
        EXPECT_EQ(server.Connections(), delay ? 1 : 2);
        EXPECT_EQ(server.Lines().back(), "QUIT");
        if (delay) {
            EXPECT_GT(session.MsUntilSignIn(), 0);
            EXPECT_LE(session.MsUntilSignIn(), 600000);
        } else {
            EXPECT_EQ(session.MsUntilSignIn(), 0);
        }
    }
}

TEST_F(LatestTenMailTest, NoSessionOrNoCountLeavesTheStoredCountAlone)
{
    // STAT refused, or the sign-in before the check fails.
    {
        Mailbox box;
        box.messages = {Message(1), Message(2)};
        // With STAT refused the check returns -1, keeps no mail and leaves the stored 7 unchanged.
        box.stat = "-ERR mailbox locked\r\n";
        ScriptedLineServer server(Serve(box));
        LatestTenMail session(Config(server.Port()));
        ASSERT_EQ(session.Init("stat@example.org", "127.0.0.1", "pw"), 0);
        ASSERT_EQ(session.m_pIndexDb->SetMaxSize("stat@example.org", 7), 0);
        EXPECT_EQ(session.CheckMail(0), -1);
        EXPECT_TRUE(session.m_rawMails.empty());
        EXPECT_EQ(StoredCount("stat@example.org"), 7);
    }
    {
        auto box = std::make_unique<Mailbox>();
        box->messages = {Message(1)};
        auto server = std::make_unique<ScriptedLineServer>(Serve(*box));
        LatestTenMail session(Config(server->Port()));
        ASSERT_EQ(session.Init("gone@example.org", "127.0.0.1", "pw"), 0);
        ASSERT_EQ(session.m_pIndexDb->SetMaxSize("gone@example.org", 7), 0);
        // The box was declared before the server, so it outlives it. With the server gone, the
        // check's sign-in fails with -1, and the stored 7 stays.
        server.reset();  // the server is gone
        EXPECT_EQ(session.CheckMail(1), -1);
        EXPECT_TRUE(session.m_rawMails.empty());
        EXPECT_EQ(StoredCount("gone@example.org"), 7);
    }
}

TEST_F(LatestTenMailTest, ASessionLeftByAFailedSignInIsSafeAtExit)
{
    // A session a static still holds after a failed sign-in is destroyed
    // with the other statics; disconnecting it then must still be sound.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs the block in a child process. std::exit runs the static destructors, so
    // a crash while destroying the kept session would change the exit code from 0.
    EXPECT_EXIT(
        {
            static std::shared_ptr<LatestTenMail> kept;
            kept = std::make_shared<LatestTenMail>(Config(1));  // nothing listens on port 1
            kept->Init("a@example.org", "127.0.0.1", "pw");
            std::exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
