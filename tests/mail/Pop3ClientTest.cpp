#include "mail/Pop3.h"
#include "tests/fixtures/ScriptedLineServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace norvane;
using norvane::test::ScriptedLineServer;
using norvane::test::ScriptedPeer;

namespace {

Pop3Timeouts Short()
{
    Pop3Timeouts t;
    t.connectMs = 2000;
    t.readMs = 500;
    t.replyMs = 2000;
    return t;
}

// Connects to the scripted server; the greeting is returned in `greeting`.
int Open(const ScriptedLineServer& server, const char*& greeting, Pop3Timeouts t = Short())
{
    Pop3Address addr;
    Pop3HostEntry host;
    int h = pop3_prepare(server.Host().c_str(), server.Port(), &addr, &host, t);
    greeting = h == -1 ? nullptr : pop3_connect(h, &addr);
    return h;
}

// Answers every command with the next canned reply, recording what came.
ScriptedLineServer::Script Replies(std::string greeting, std::vector<std::string> replies)
{
    return [greeting, replies](ScriptedPeer& peer) {
        peer.Send(greeting);
        std::string line;
        for (const std::string& r : replies) {
            if (!peer.ReadLine(line))
                return;
            peer.Send(r);
        }
        peer.WaitUntilClosed();
    };
}

}  // namespace

TEST(Pop3Client, MessageCountFromStat)
{
    struct Case {
        const char* reply;
        int count;
    } cases[] = {
        {"+OK 25 12345", 25}, {"+OK 0 0", 0},      {"+OK  7 100", 7},   {"+OK 5", 5},
        {"-ERR not now", -1}, {nullptr, -1},       {"+OK", -1},         {"+OK abc 5", -1},
        {"+OK 5x 3", -1},     {"+OK -3 9", -1},    {"+OK 99999999999 1", -1},
        {"", -1},             {"+OK 3 0 -ERR", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stat2num(c.reply), c.count) << (c.reply ? c.reply : "(null)");
}

TEST(Pop3Client, UniqueIdsByMessageNumber)
{
    const std::string longId(5000, 'u');
    struct Case {
        const char* what;
        std::string listing;
        std::vector<std::string> ids;
    } cases[] = {
        {"plain", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n", {"3", "a", "b", "c"}},
        {"LF line ends", "+OK\n1 a\n2 b\n", {"2", "a", "b"}},
        {"line without an id", "+OK\r\n1\r\n2 b\r\n", {"2", "", "b"}},
        {"non-numeric number", "+OK\r\nx a\r\n2 b\r\n", {"2", "", "b"}},
        {"number with letters", "+OK\r\n1x a\r\n2 b\r\n", {"2", "", "b"}},
        {"duplicate ids", "+OK\r\n1 same\r\n2 same\r\n", {"2", "same", "same"}},
        {"duplicate numbers: the first wins", "+OK\r\n1 a\r\n1 b\r\n", {"1", "a"}},
        {"out of order", "+OK\r\n2 b\r\n1 a\r\n", {"2", "a", "b"}},
        {"absurd number ignored", "+OK\r\n999999999 x\r\n1 a\r\n", {"1", "a"}},
        {"text after the id", "+OK\r\n1 a extra\r\n", {"1", "a"}},
        {"5 000-byte id kept whole", "+OK\r\n1 " + longId + "\r\n", {"1", longId}},
        {"last line without its end", "+OK\r\n1 a\r\n2 b", {"2", "a", "b"}},
        {"empty listing", "+OK\r\n", {"0"}},
        {"refused", "-ERR no UIDL", {"0"}},
        {"status only", "+OK", {"0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uidl2array(c.listing.c_str()), c.ids) << c.what;
    EXPECT_EQ(uidl2array(nullptr), std::vector<std::string>{"0"});
}

TEST(Pop3Client, MultiLineRepliesAreUnstuffedAndKeepTheSessionInStep)
{
    const std::string big(200000, 'x');  // one line without a break
    ScriptedLineServer server(Replies("+OK hi\r\n", {
        "+OK 2 300\r\n",
        "+OK\r\n1 first\r\n2 second\r\n.\r\n",
        "+OK 120 octets\r\nSubject: dots\r\n\r\n..leading dot\r\n...\r\n-ERR in a body\r\n. not the end\r\n.\r\n",
        "+OK\r\n" + big + "\r\n.\r\n",
        "-ERR no such message\r\n",
        "+OK 2 300\r\n",
        "+OK bye\r\n",
    }));
    ASSERT_TRUE(server.Listening());
    const char* greeting = nullptr;
    int h = Open(server, greeting);
    ASSERT_NE(h, -1);
    ASSERT_STREQ(greeting, "+OK hi");

    EXPECT_EQ(stat2num(pop3_stat(h)), 2);
    EXPECT_EQ(uidl2array(pop3_uidl(h, 0)), (std::vector<std::string>{"2", "first", "second"}));
    const char* msg = retr2msg(pop3_retr(h, 1));
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "Subject: dots\r\n\r\n.leading dot\r\n..\r\n-ERR in a body\r\n not the end\r\n");
    msg = retr2msg(pop3_retr(h, 2));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg), big + "\r\n");
    const char* refused = pop3_retr(h, 3);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused, "-ERR no such message");
    EXPECT_EQ(retr2msg(refused), nullptr);
    EXPECT_EQ(stat2num(pop3_stat(h)), 2) << "still in step after all of the above";
    EXPECT_NE(pop3_quit(h), nullptr);
    EXPECT_EQ(pop3_disconnect(h, nullptr), 0);
    EXPECT_EQ(pop3_disconnect(h, nullptr), -1);

    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"STAT", "UIDL", "RETR 1", "RETR 2", "RETR 3", "STAT", "QUIT"}));
}

TEST(Pop3Client, AMessageCutOffIsNeverTakenAsWhole)
{
    struct Case {
        const char* what;
        std::string partial;
    } cases[] = {
        {"closed after some lines", "+OK\r\nSubject: a\r\n\r\nhalf a bo"},
        {"closed before the final dot", "+OK\r\nSubject: a\r\n\r\nbody\r\n"},
        {"closed after the status line", "+OK 500 octets\r\n"},
        {"closed before the status line", ""},
    };
    for (const Case& c : cases) {
        ScriptedLineServer server([&](ScriptedPeer& peer) {
            peer.Send("+OK hi\r\n");
            std::string line;
            if (peer.ReadLine(line))
                peer.Send(c.partial);
        });
        const char* greeting = nullptr;
        int h = Open(server, greeting);
        ASSERT_NE(greeting, nullptr) << c.what;
        EXPECT_EQ(pop3_retr(h, 1), nullptr) << c.what;
        EXPECT_FALSE(pop3_connected(h)) << c.what;
        EXPECT_EQ(pop3_stat(h), nullptr) << c.what << ": nothing more is sent on a broken session";
        EXPECT_EQ(server.Lines().size(), 1u) << c.what;
        pop3_disconnect(h, nullptr);
    }
}

TEST(Pop3Client, SilentOrDrippingServersEndInNull)
{
    // No greeting at all.
    {
        ScriptedLineServer server([](ScriptedPeer& peer) { peer.WaitUntilClosed(); });
        const char* greeting = "unset";
        int h = Open(server, greeting);
        ASSERT_NE(h, -1);
        EXPECT_EQ(greeting, nullptr);
        pop3_disconnect(h, nullptr);
    }
    // A reply that never ends; each byte comes well within the read time-out,
    // so only the limit on the whole reply ends it.
    {
        ScriptedLineServer server([](ScriptedPeer& peer) {
            peer.Send("+OK hi\r\n");
            std::string line;
            if (!peer.ReadLine(line))
                return;
            peer.Send("+OK\r\n");
            for (int i = 0; i < 600 && peer.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        Pop3Timeouts t = Short();
        t.readMs = 1000;
        t.replyMs = 1500;
        const char* greeting = nullptr;
        int h = Open(server, greeting, t);
        ASSERT_NE(greeting, nullptr);
        EXPECT_EQ(pop3_retr(h, 1), nullptr);
        EXPECT_FALSE(pop3_connected(h));
        pop3_disconnect(h, nullptr);
    }
}

TEST(Pop3Client, LineBreaksInNamesArePutOnTheWireNever)
{
    ScriptedLineServer server(Replies("+OK hi\r\n", {"+OK\r\n", "+OK\r\n"}));
    const char* greeting = nullptr;
    int h = Open(server, greeting);
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(pop3_user(h, "a@example.org\r\nDELE 1"), nullptr);
    EXPECT_EQ(pop3_pass(h, "pw\nDELE 1"), nullptr);
    EXPECT_STREQ(pop3_user(h, "a@example.org"), "+OK");
    EXPECT_STREQ(pop3_pass(h, "p w'\";"), "+OK");
    pop3_disconnect(h, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER a@example.org", "PASS p w'\";"}));
}

TEST(Pop3Client, ResolvingAndConnecting)
{
    Pop3Address addr;
    Pop3HostEntry host;
    EXPECT_EQ(pop3_prepare("no-such-host.invalid", 0, &addr, &host, Short()), -1);
    EXPECT_EQ(pop3_prepare("", 0, &addr, &host, Short()), -1);
    EXPECT_EQ(pop3_prepare(nullptr, 0, &addr, &host, Short()), -1);

    int h = pop3_prepare("127.0.0.1", 0, &addr, &host, Short());
    ASSERT_NE(h, -1);
    EXPECT_EQ(host.port, 110) << "port 0 is the POP3 default";
    EXPECT_EQ(host.name, "127.0.0.1");
    pop3_disconnect(h, &host);

    // Nobody listens on a port that a server just gave up.
    uint16_t port;
    {
        ScriptedLineServer gone([](ScriptedPeer&) {});
        port = gone.Port();
    }
    h = pop3_prepare("127.0.0.1", port, &addr, &host, Short());
    ASSERT_NE(h, -1);
    EXPECT_EQ(pop3_connect(h, &addr), nullptr);
    EXPECT_EQ(pop3_user(h, "a"), nullptr);
    pop3_disconnect(h, &host);

    ScriptedLineServer v6(Replies("+OK over IPv6\r\n", {}), "::1");
    if (!v6.Listening())
        GTEST_SKIP() << "no IPv6 loopback";
    h = pop3_prepare("::1", v6.Port(), &addr, &host, Short());
    ASSERT_NE(h, -1);
    EXPECT_STREQ(pop3_connect(h, &addr), "+OK over IPv6");
    pop3_disconnect(h, &host);
}
