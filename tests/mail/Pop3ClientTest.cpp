/*
 * Tests the POP3 client in two ways: pure parsers (stat2num, uidl2array, uidl2range,
 * uidl2uniquerange, capa2logindelay, pop3_refusal) on fixed reply strings, and live sessions
 * against a ScriptedLineServer on loopback. In a session the server thread sends the greeting and
 * canned replies, and records each command line it reads; the test thread drives the client
 * through a handle. The calls on a handle run in order: pop3_prepare resolves and gives the handle
 * (-1 on failure), pop3_connect returns the greeting, the commands follow, and pop3_disconnect
 * ends it. The later tests also check reply framing, cut-off replies, time limits, and how spare
 * buffer sets pass from a closed connection to the next.
 */
#include "mail/Pop3.h"
#include "tests/fixtures/ScriptedLineServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace norvane;
using norvane::test::ScriptedLineServer;
using norvane::test::ScriptedPeer;

namespace {

Pop3Timeouts Short()
{
    // Short limits keep a hung test to seconds; the dripping-server test below widens readMs and
    // replyMs from this base.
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
    // The connect is tried only when prepare gave a handle, so on a failed prepare the greeting is
    // null and -1 comes back for the test to check.
    int h = pop3_prepare(server.Host().c_str(), server.Port(), &addr, &host, t);
    greeting = h == -1 ? nullptr : pop3_connect(h, &addr);
    return h;
}

// Answers every command with the next canned reply, recording what came.
ScriptedLineServer::Script Replies(std::string greeting, std::vector<std::string> replies)
{
    // The script runs on the server's thread after Replies has returned, so greeting and replies
    // are captured by copy.
    return [greeting, replies](ScriptedPeer& peer) {
        peer.Send(greeting);
        std::string line;
        for (const std::string& r : replies) {
            // A failed read means the client hung up, so no further canned reply is sent.
            if (!peer.ReadLine(line))
                return;
            peer.Send(r);
        }
        // Once the replies run out the peer stays connected, so the client's disconnect ends the
        // session rather than the script.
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
    // stat2num gives the message count, and -1 for a refusal, null, a missing or non-numeric
    // count, a negative or overflowing one, or text after the size ("+OK 3 0 -ERR"); a bare "+OK
    // 5" and a doubled space are accepted.
    for (const Case& c : cases)
        EXPECT_EQ(stat2num(c.reply), c.count) << (c.reply ? c.reply : "(null)");
}

TEST(Pop3Client, UniqueIdsByMessageNumber)
{
    // A 5000-byte id checks that ids are not cut to a fixed length.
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
        {"number past the largest int ignored", "+OK\r\n2147483648 x\r\n1 a\r\n", {"1", "a"}},
        {"twenty digits ignored", "+OK\r\n99999999999999999999 x\r\n1 a\r\n", {"1", "a"}},
        {"leading zeros, however many", "+OK\r\n0000000000000000000001 a\r\n02 b\r\n", {"2", "a", "b"}},
        {"number zero ignored", "+OK\r\n0 z\r\n1 a\r\n", {"1", "a"}},
        {"text after the id", "+OK\r\n1 a extra\r\n", {"1", "a"}},
        {"5 000-byte id kept whole", "+OK\r\n1 " + longId + "\r\n", {"1", longId}},
        {"last line without its end", "+OK\r\n1 a\r\n2 b", {"2", "a", "b"}},
        {"empty listing", "+OK\r\n", {"0"}},
        {"refused", "-ERR no UIDL", {"0"}},
        {"status only", "+OK", {"0"}},
    };
    for (const Case& c : cases) {
        // uidl2array puts the highest accepted message number at index 0 and each id at its
        // number, with "" for gaps; e.g. "line without an id" gives {"2", "", "b"}, and a repeated
        // number keeps its first id.
        EXPECT_EQ(uidl2array(c.listing.c_str()), c.ids) << c.what;
        // A range of numbers gives what the whole array has for them.
        for (auto [first, last] : {std::pair{1, 4}, std::pair{2, 2}, std::pair{3, 5}}) {
            // The expected slice pads numbers past the array with "", so for the plain listing
            // 3..5 is {"c", "", ""}.
            std::vector<std::string> slice;
            for (int n = first; n <= last; ++n)
                slice.push_back(static_cast<size_t>(n) < c.ids.size() ? c.ids[n] : "");
            EXPECT_EQ(uidl2range(c.listing.c_str(), first, last), slice) << c.what << " " << first << ".." << last;
        }
    }
    // A null listing reads as zero messages, and a null range still gives one empty id per number.
    EXPECT_EQ(uidl2array(nullptr), std::vector<std::string>{"0"});
    EXPECT_EQ(uidl2range(nullptr, 1, 2), (std::vector<std::string>{"", ""}));
    // A range that starts at 0 or runs backwards gives no entries at all.
    EXPECT_TRUE(uidl2range("+OK\r\n1 a\r\n", 0, 1).empty());
    EXPECT_TRUE(uidl2range("+OK\r\n1 a\r\n", 2, 1).empty());
}

// An id that several messages share is dropped from the range, wherever
// the other message is; anything else gives what uidl2range gives.
TEST(Pop3Client, SharedIdsAreLeftOutOfARange)
{
    struct Case {
        const char* what;
        const char* listing;
        int first, last;
        std::vector<std::string> ids;
    } cases[] = {
        {"all distinct", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n", 1, 3, {"a", "b", "c"}},
        {"two in the range", "+OK\r\n1 a\r\n2 b\r\n3 a\r\n", 1, 3, {"", "b", ""}},
        {"the other one before the range", "+OK\r\n1 x\r\n2 b\r\n3 x\r\n", 2, 3, {"b", ""}},
        {"the other one after the range", "+OK\r\n1 a\r\n2 x\r\n3 x\r\n", 1, 2, {"a", ""}},
        {"one number listed twice is no sharing", "+OK\r\n1 a\r\n1 a\r\n2 b\r\n", 1, 2, {"a", "b"}},
        {"a second line of a number does not count", "+OK\r\n1 a\r\n2 b\r\n2 a\r\n", 1, 2, {"a", "b"}},
        {"a number above the line count does not count", "+OK\r\n1 a\r\n2 b\r\n9 a\r\n", 1, 2, {"a", "b"}},
        {"ids differ in case", "+OK\r\n1 a\r\n2 A\r\n", 1, 2, {"a", "A"}},
        {"ids of one length differing in the last byte", "+OK\r\n1 0000000a00000001\r\n2 0000000a00000002\r\n", 1, 2,
         {"0000000a00000001", "0000000a00000002"}},
        {"a shared 13-byte id", "+OK\r\n1 abcdefghijklm\r\n2 b\r\n3 abcdefghijklm\r\n", 2, 3, {"b", ""}},
        {"refused", "-ERR no", 1, 2, {"", ""}},
    };
    // Only distinct message numbers within the listed count can share an id, and ids are compared
    // byte for byte, case included.
    for (const Case& c : cases)
        EXPECT_EQ(uidl2uniquerange(c.listing, c.first, c.last), c.ids) << c.what;

    // A long listing: the ten newest, one of them named again far before
    // them, and two of them naming each other, among ids that share their
    // first bytes.
    std::string listing = "+OK\r\n";
    std::vector<std::string> expected;
    // Message 2995 reuses the id of message 17, far before the range, and 2999 and 3000 share
    // "twin"; every id starts "00001234-", so only the bytes after it tell them apart.
    for (int n = 1; n <= 3000; ++n) {
        std::string id = "00001234-" + std::to_string(n);
        if (n == 2995)
            id = "00001234-17";
        if (n == 2999 || n == 3000)
            id = "twin";
        listing += std::to_string(n) + " " + id + "\r\n";
        if (n > 2990)
            expected.push_back(n == 2995 || n >= 2999 ? "" : id);
    }
    // Of the ten ids for 2991..3000, three come back empty: 2995, 2999 and 3000.
    EXPECT_EQ(uidl2uniquerange(listing.c_str(), 2991, 3000), expected);
}

TEST(Pop3Client, LoginDelayFromCapa)
{
    struct Case {
        const char* listing;
        int seconds;
    } cases[] = {
        {"+OK\r\nTOP\r\nLOGIN-DELAY 900\r\nUIDL\r\n.\r\n", 900},
        {"+OK\r\nLOGIN-DELAY 60 USER\r\n", 60},  // before sign-in: the most it can be
        {"+OK\nlogin-delay 5\n", 5},
        {"+OK\r\nTOP\r\nUIDL\r\n", 0},
        {"+OK\r\nLOGIN-DELAY\r\nLOGIN-DELAY x\r\n", 0},
        {"+OK\r\nLOGIN-DELAY 99999999999\r\n", 0},
        {"+OK LOGIN-DELAY 30\r\n", 0},  // the status line is not a capability
        {"-ERR unknown command", 0},
        {nullptr, 0},
    };
    // capa2logindelay takes the first number after a LOGIN-DELAY line, matched in any case; a
    // missing, non-numeric or overflowing value, a status line, a refusal or null gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(capa2logindelay(c.listing), c.seconds) << (c.listing ? c.listing : "null");
}

TEST(Pop3Client, RefusalReasons)
{
    struct Case {
        const char* reply;
        Pop3Refusal refusal;
    } cases[] = {
        {"-ERR [IN-USE] Mailbox is locked by another POP3 session", Pop3Refusal::kInUse},
        {"-ERR [in-use] locked", Pop3Refusal::kInUse},
        {"-ERR [LOGIN-DELAY] wait", Pop3Refusal::kLoginDelay},
        {"-ERR [SYS/TEMP] try later", Pop3Refusal::kSysTemp},
        {"-ERR [SYS/TEMP/DISK] full", Pop3Refusal::kSysTemp},
        {"-ERR [SYS/PERM] gone", Pop3Refusal::kSysPerm},
        {"-ERR [SYS] half a code", Pop3Refusal::kOther},
        {"-ERR [SYS/TEMPORARY] not that code", Pop3Refusal::kOther},
        {"-ERR [AUTH] Authentication failed.", Pop3Refusal::kAuth},
        {"-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.",
         Pop3Refusal::kTlsRequired},
        {"-ERR TLS required", Pop3Refusal::kTlsRequired},
        {"-ERR Use STARTTLS first", Pop3Refusal::kTlsRequired},
        {"-ERR cleartext logins disabled", Pop3Refusal::kTlsRequired},
        {"-ERR [IN-USE] locked; TLS would not help", Pop3Refusal::kInUse},  // the code comes first
        {"-ERR invalid user name or password", Pop3Refusal::kOther},
        {"-ERR [NEW-CODE] something", Pop3Refusal::kOther},
        {"-ERR [unclosed", Pop3Refusal::kOther},
        {"+OK -ERR inside", Pop3Refusal::kOther},
        {"+OK welcome", Pop3Refusal::kNone},
        {nullptr, Pop3Refusal::kNone},
    };
    // A bracketed code decides the kind, and TLS wording without a code gives kTlsRequired;
    // "[AUTH]" with TLS wording also gives kTlsRequired, while "[IN-USE]" keeps its code. Any
    // "+OK" reply is kNone unless it contains "-ERR".
    for (const Case& c : cases)
        EXPECT_EQ(pop3_refusal(c.reply), c.refusal) << (c.reply ? c.reply : "null");
}

TEST(Pop3Client, MultiLineRepliesAreUnstuffedAndKeepTheSessionInStep)
{
    // One 200 000-byte line with no break in it checks that line length sets no limit.
    const std::string big(200000, 'x');  // one line without a break
    // The replies line up one to one with the commands in the order listed at the end of this
    // test.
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
    // retr2msg drops the status line and the final dot line and removes one leading dot from each
    // line: "..." becomes "..", and ". not the end" becomes " not the end".
    const char* msg = retr2msg(pop3_retr(h, 1));
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "Subject: dots\r\n\r\n.leading dot\r\n..\r\n-ERR in a body\r\n not the end\r\n");
    msg = retr2msg(pop3_retr(h, 2));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg), big + "\r\n");
    // A refusal comes back as the status line without its CRLF, and retr2msg gives null for it.
    const char* refused = pop3_retr(h, 3);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused, "-ERR no such message");
    EXPECT_EQ(retr2msg(refused), nullptr);
    // The second STAT reads its own reply, so nothing of the earlier multi-line replies was left
    // unread.
    EXPECT_EQ(stat2num(pop3_stat(h)), 2) << "still in step after all of the above";
    EXPECT_NE(pop3_quit(h), nullptr);
    EXPECT_EQ(pop3_disconnect(h, nullptr), 0);
    // A handle already disconnected gives -1.
    EXPECT_EQ(pop3_disconnect(h, nullptr), -1);

    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"STAT", "UIDL", "RETR 1", "RETR 2", "RETR 3", "STAT", "QUIT"}));
}

// Every way the network may cut a reply into reads: the reply comes in two
// writes, split at each byte in turn, and must read the same every time.
TEST(Pop3Client, RepliesSplitAnywhereBetweenReadsReadTheSame)
{
    struct Case {
        const char* what;
        std::string reply;
        std::string message;
    } cases[] = {
        {"CR LF", "+OK\r\nSubject: s\r\n\r\n..x\r\n...\r\n.y.\r\nend.\r\n\r\n.\r\n",
         "Subject: s\r\n\r\n.x\r\n..\r\ny.\r\nend.\r\n\r\n"},
        {"LF", "+OK\n..x\n.\rnot the end\n.\n", ".x\n\rnot the end\n"},
    };
    for (const Case& c : cases) {
        ScriptedLineServer server([&](ScriptedPeer& peer) {
            peer.Send("+OK hi\r\n");
            std::string line;
            // For each cut the server waits for one command and sends the reply in two writes 5 ms
            // apart, so the client's loop below makes exactly as many RETRs as there are cuts.
            for (size_t cut = 1; cut < c.reply.size() && peer.ReadLine(line); ++cut) {
                peer.Send(c.reply.substr(0, cut));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                peer.Send(c.reply.substr(cut));
            }
            peer.WaitUntilClosed();
        });
        const char* greeting = nullptr;
        int h = Open(server, greeting);
        ASSERT_NE(greeting, nullptr);
        // Cuts run from 1 to size-1, so every split point, including inside "\r\n" and the final
        // ".\r\n", is read once.
        for (size_t cut = 1; cut < c.reply.size(); ++cut) {
            const char* msg = retr2msg(pop3_retr(h, 1));
            ASSERT_NE(msg, nullptr) << c.what << ", cut after " << cut;
            EXPECT_EQ(std::string(msg), c.message) << c.what << ", cut after " << cut;
        }
        pop3_disconnect(h, nullptr);
    }
}

// A listing of thousands of lines and a message of hundreds of KB, written
// in pieces of odd sizes: both arrive whole, unstuffed, and the session
// stays in step; the next connection starts clean.
TEST(Pop3Client, HugeRepliesArriveWhole)
{
    std::string listing = "+OK\r\n";
    std::vector<std::string> ids{"20000"};
    for (int n = 1; n <= 20000; ++n) {
        // Index 0 of ids holds the count "20000", in the form uidl2array returns.
        ids.push_back("uid-" + std::to_string(n * 7919) + "-abcdefgh");
        listing += std::to_string(n) + " " + ids.back() + "\r\n";
    }
    listing += ".\r\n";
    std::string message, wire = "+OK\r\n";
    // Every fifth line starts with a dot, which the wire form doubles; when i % 90 == 0 that line
    // is ".\r\n" itself, sent as "..\r\n", which must not end the reply.
    for (int i = 0; message.size() < 1200000; ++i) {
        std::string line = (i % 5 == 0 ? "." : "") + std::string(i % 90, static_cast<char>('a' + i % 26)) + "\r\n";
        message += line;
        wire += (line[0] == '.' ? "." : "") + line;
    }
    wire += ".\r\n";
    auto inPieces = [](ScriptedPeer& peer, const std::string& text) {
        // Pieces run 1000, 2777, 4554, 6331, 8108, 9885, then 2662 and on, so the split points
        // fall at odd offsets throughout the reply.
        for (size_t at = 0, piece = 1000; at < text.size(); at += piece, piece = piece % 9000 + 1777) {
            peer.Send(text.substr(at, piece));
            if (at % 7 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ScriptedLineServer server([&](ScriptedPeer& peer) {
        peer.Send("+OK hi\r\n");
        std::string line;
        while (peer.ReadLine(line)) {
            if (line == "UIDL")
                inPieces(peer, listing);
            else if (line == "RETR 1")
                inPieces(peer, wire);
            else
                peer.Send("+OK 1 2\r\n");
        }
    });
    const char* greeting = nullptr;
    int h = Open(server, greeting);
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(uidl2array(pop3_uidl(h, 0)), ids);
    const char* msg = retr2msg(pop3_retr(h, 1));
    ASSERT_NE(msg, nullptr);
    EXPECT_TRUE(std::string(msg) == message) << "the message differs";
    pop3_trim(h);  // a buffer this long is let go; the session goes on
    EXPECT_EQ(stat2num(pop3_stat(h)), 1);
    msg = retr2msg(pop3_retr(h, 1));
    ASSERT_NE(msg, nullptr);
    EXPECT_TRUE(std::string(msg) == message) << "the message differs after the trim";
    // The last ten ids come from a fresh UIDL after the trim, so the listing is read again in
    // full.
    EXPECT_EQ(uidl2range(pop3_uidl(h, 0), 19991, 20000), std::vector<std::string>(ids.end() - 10, ids.end()));
    pop3_disconnect(h, nullptr);

    ScriptedLineServer next(Replies("+OK again\r\n", {"+OK\r\n1 only\r\n.\r\n"}));
    h = Open(next, greeting);
    ASSERT_STREQ(greeting, "+OK again");
    // The raw UIDL reply of the new connection is exactly the short listing without its dot line,
    // with nothing carried over from the large replies before it.
    EXPECT_STREQ(pop3_uidl(h, 0), "+OK\r\n1 only\r\n");
    pop3_disconnect(h, nullptr);
}

// Accounts that check at the same time each have a connection open: each
// of them leaves its buffers to a later connection, not only the first to
// close, a reused buffer holds nothing of its last reply, and no more sets
// are kept than a few accounts checking together use.
TEST(Pop3Client, ConnectionsOpenAtOnceEachLeaveTheirBuffersToTheNext)
{
    std::string message;
    while (message.size() < 100000)
        message += std::string(70, static_cast<char>('a' + message.size() % 26)) + "\r\n";
    ScriptedLineServer server([&](ScriptedPeer& peer) {
        peer.Send("+OK hi\r\n");
        std::string line;
        while (peer.ReadLine(line))
            peer.Send(line == "RETR 1" ? "+OK\r\n" + message + ".\r\n" : "+OK 1 " + std::to_string(message.size()) + "\r\n");
    });
    ASSERT_TRUE(server.Listening());
    // All n connections are opened before any of them reads, so they hold their buffers at the
    // same time.
    auto openAtOnce = [&](size_t n) {
        std::vector<int> handles;
        for (size_t i = 0; i < n; ++i) {
            const char* greeting = nullptr;
            handles.push_back(Open(server, greeting));
            EXPECT_STREQ(greeting, "+OK hi");
        }
        for (int h : handles) {
            const char* msg = retr2msg(pop3_retr(h, 1));
            EXPECT_TRUE(msg && msg == message);
        }
        return handles;
    };

    // Takes whatever earlier connections of this process left.
    std::vector<int> first = openAtOnce(kPop3MaxSpareBufferSets);
    EXPECT_EQ(pop3_spare_buffer_sets(), 0u);
    // Each disconnect adds one spare set, not only the first one to close.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(pop3_disconnect(first[i], nullptr), 0);
        EXPECT_EQ(pop3_spare_buffer_sets(), i + 1) << "the buffers of connection " << i + 1 << " are kept";
    }

    // One more at once than sets are kept: four reuse one each, the fifth
    // starts fresh; all read the same.
    std::vector<int> again = openAtOnce(kPop3MaxSpareBufferSets + 1);
    EXPECT_EQ(pop3_spare_buffer_sets(), 0u);
    for (int h : again)
        EXPECT_STREQ(pop3_stat(h), ("+OK 1 " + std::to_string(message.size())).c_str());
    for (int h : again)
        pop3_disconnect(h, nullptr);
    EXPECT_EQ(pop3_spare_buffer_sets(), kPop3MaxSpareBufferSets);
}

TEST(Pop3Client, AMessageCutOffIsNeverTakenAsWhole)
{
    std::string longListing = "+OK\r\n";
    for (int n = 1; n <= 3000; ++n)
        longListing += std::to_string(n) + " uid" + std::to_string(n) + "\r\n";
    struct Case {
        const char* what;
        std::string partial;
        bool listing = false;  // UIDL instead of RETR
    } cases[] = {
        {"closed after some lines", "+OK\r\nSubject: a\r\n\r\nhalf a bo"},
        {"closed before the final dot", "+OK\r\nSubject: a\r\n\r\nbody\r\n"},
        {"closed after the status line", "+OK 500 octets\r\n"},
        {"closed before the status line", ""},
        {"closed in a long reply", "+OK\r\n" + std::string(300000, 'x') + "\r\n"},
        {"closed inside the final line", "+OK\r\nbody\r\n."},
        {"closed after the final dot's CR", "+OK\r\nbody\r\n.\r"},
        {"listing closed in a line", longListing + "3001 ui", true},
        {"listing closed before the final dot", longListing, true},
    };
    for (const Case& c : cases) {
        ScriptedLineServer server([&](ScriptedPeer& peer) {
            peer.Send("+OK hi\r\n");
            std::string line;
            // The peer reads one command, sends the partial reply, and the script ends, which the
            // cases treat as the server closing.
            if (peer.ReadLine(line))
                peer.Send(c.partial);
        });
        const char* greeting = nullptr;
        int h = Open(server, greeting);
        ASSERT_NE(greeting, nullptr) << c.what;
        // Every cut-off reply gives null, even one that stops after the final dot's CR.
        EXPECT_EQ(c.listing ? pop3_uidl(h, 0) : pop3_retr(h, 1), nullptr) << c.what;
        EXPECT_FALSE(pop3_connected(h)) << c.what;
        // Once a reply is cut off the handle counts as disconnected, and the single recorded line
        // shows that STAT was never sent.
        EXPECT_EQ(pop3_stat(h), nullptr) << c.what << ": nothing more is sent on a broken session";
        EXPECT_EQ(server.Lines().size(), 1u) << c.what;
        pop3_disconnect(h, nullptr);
    }
}

TEST(Pop3Client, SilentOrDrippingServersEndInNull)
{
    // No greeting at all.
    {
        // The peer never greets, so pop3_connect returns null while the handle from prepare stays
        // valid for the disconnect.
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
            // One byte every 50 ms for up to 30 s, ending early once the client has gone and Send
            // fails.
            for (int i = 0; i < 600 && peer.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        Pop3Timeouts t = Short();
        // replyMs of 1500 against readMs of 1000 lets only the whole-reply limit end the read.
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
    // Answers two commands, then records whatever else comes until the
    // client hangs up, so a smuggled line would show.
    std::atomic<bool> hungUp{false};
    ScriptedLineServer server([&hungUp](ScriptedPeer& peer) {
        peer.Send("+OK hi\r\n");
        std::string line;
        for (int i = 0; i < 2 && peer.ReadLine(line); ++i)
            peer.Send("+OK\r\n");
        while (peer.ReadLine(line)) {
        }
        hungUp = true;
    });
    const char* greeting = nullptr;
    int h = Open(server, greeting);
    ASSERT_NE(greeting, nullptr);
    // A name or password with CR or LF is refused with null, and nothing is sent for it.
    EXPECT_EQ(pop3_user(h, "a@example.org\r\nDELE 1"), nullptr);
    EXPECT_EQ(pop3_pass(h, "pw\nDELE 1"), nullptr);
    EXPECT_STREQ(pop3_user(h, "a@example.org"), "+OK");
    // Spaces and quotes pass unchanged onto the wire.
    EXPECT_STREQ(pop3_pass(h, "p w'\";"), "+OK");
    pop3_disconnect(h, nullptr);
    // Waits up to 10 s for the server thread to see the hang-up, so any line sent after the two
    // would already be recorded when Lines is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!hungUp && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hungUp) << "the server never saw the connection end";
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER a@example.org", "PASS p w'\";"}));
}

TEST(Pop3Client, ResolvingAndConnecting)
{
    Pop3Address addr;
    Pop3HostEntry host;
    // A host that cannot be resolved, an empty host and a null host all give -1.
    EXPECT_EQ(pop3_prepare("no-such-host.invalid", 0, &addr, &host, Short()), -1);
    EXPECT_EQ(pop3_prepare("", 0, &addr, &host, Short()), -1);
    EXPECT_EQ(pop3_prepare(nullptr, 0, &addr, &host, Short()), -1);

    int h = pop3_prepare("127.0.0.1", 0, &addr, &host, Short());
    ASSERT_NE(h, -1);
    // Port 0 is stored as 110 in the host entry that prepare fills.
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
    // A refused connect gives a null greeting, and the commands after it give null too.
    EXPECT_EQ(pop3_connect(h, &addr), nullptr);
    EXPECT_EQ(pop3_user(h, "a"), nullptr);
    pop3_disconnect(h, &host);

    ScriptedLineServer v6(Replies("+OK over IPv6\r\n", {}), "::1");
    // Hosts without an IPv6 loopback skip the rest of the test rather than fail it.
    if (!v6.Listening())
        GTEST_SKIP() << "no IPv6 loopback";
    h = pop3_prepare("::1", v6.Port(), &addr, &host, Short());
    ASSERT_NE(h, -1);
    EXPECT_STREQ(pop3_connect(h, &addr), "+OK over IPv6");
    pop3_disconnect(h, &host);
}
