// The IMAP response reader on byte streams: responses split anywhere,
// literals inside FETCH, bounds that drop or fail, and the parsers of the
// responses the client reads.
#include "mail/ImapResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norvane;

namespace {

// Feeds `stream` in pieces of `step` bytes; the responses read.
std::vector<ImapResponse> ReadAll(ImapResponseReader& reader, const std::string& stream, size_t step)
{
    std::vector<ImapResponse> out;
    for (size_t i = 0; i < stream.size(); i += step) {
        if (!reader.Feed(stream.data() + i, std::min(step, stream.size() - i)))
            break;
        ImapResponse r;
        while (reader.Next(r))
            out.push_back(r);
    }
    return out;
}

const std::string kFetchStream =
    "* 2 FETCH (UID 17 FLAGS (\\Recent) BODY[HEADER] {18}\r\n"
    "Subject: a {3}\r\n\r\n"
    " BODY[TEXT]<0> {11}\r\n"
    "line 1\r\n)\r\n"
    " INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n"
    "* 3 EXISTS\r\n"
    "a4 OK Fetch completed.\r\n";

}  // namespace

// One stream of a FETCH with two literals, untagged data and the tagged end
// reads the same whatever the pieces it arrives in.
TEST(ImapResponseReaderTest, FetchWithLiteralsReadsTheSameInAnyPieces)
{
    for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, kFetchStream.size()}) {
        SCOPED_TRACE(step);
        ImapResponseReader reader;
        const std::vector<ImapResponse> rs = ReadAll(reader, kFetchStream, step);
        ASSERT_FALSE(reader.Failed()) << reader.FailReason();
        ASSERT_EQ(rs.size(), 3u);
        ImapFetch f;
        ASSERT_TRUE(ParseImapFetch(rs[0], f));
        EXPECT_EQ(f.seq, 2u);
        EXPECT_EQ(f.uid, 17u);
        ASSERT_TRUE(f.hasHeader && f.hasText && f.hasFlags);
        EXPECT_EQ(f.header.data, "Subject: a {3}\r\n\r\n");
        EXPECT_EQ(f.text.data, "line 1\r\n)\r\n");
        EXPECT_FALSE(f.header.cut);
        EXPECT_EQ(f.flags, std::vector<std::string>{"\\Recent"});
        EXPECT_TRUE(rs[1].hasNumber);
        EXPECT_EQ(rs[1].number, 3u);
        EXPECT_EQ(rs[1].keyword, "EXISTS");
        EXPECT_EQ(rs[2].kind, ImapResponse::Kind::kTagged);
        EXPECT_EQ(rs[2].tag, "a4");
        EXPECT_EQ(rs[2].status, "OK");
        EXPECT_FALSE(reader.MidResponse());
    }
}

// The kinds of line and what the reader makes of them.
TEST(ImapResponseReaderTest, ClassifiesResponseLines)
{
    struct Case {
        std::string line;
        ImapResponse::Kind kind;
        std::string tag, status, code, codeArg, keyword;
        bool hasNumber;
        uint32_t number;
    } cases[] = {
        {"* OK [UIDVALIDITY 3857529045] UIDs valid", ImapResponse::Kind::kUntagged, "", "OK", "UIDVALIDITY",
         "3857529045", "OK", false, 0},
        {"* ok [uidnext 4392] Predicted next UID", ImapResponse::Kind::kUntagged, "", "OK", "UIDNEXT", "4392", "OK",
         false, 0},
        {"* 172 EXISTS", ImapResponse::Kind::kUntagged, "", "", "", "", "EXISTS", true, 172},
        {"* 4 expunge", ImapResponse::Kind::kUntagged, "", "", "", "", "EXPUNGE", true, 4},
        {"* BYE Server shutting down.", ImapResponse::Kind::kUntagged, "", "BYE", "", "", "BYE", false, 0},
        {"+ idling", ImapResponse::Kind::kContinuation, "", "", "", "", "", false, 0},
        {"+", ImapResponse::Kind::kContinuation, "", "", "", "", "", false, 0},
        {"a2 NO [AUTHENTICATIONFAILED] Authentication failed.", ImapResponse::Kind::kTagged, "a2", "NO",
         "AUTHENTICATIONFAILED", "", "NO", false, 0},
        {"a3 OK [READ-ONLY] Examine completed", ImapResponse::Kind::kTagged, "a3", "OK", "READ-ONLY", "", "OK",
         false, 0},
        // A count past 32 bits is no number.
        {"* 4294967296 EXISTS", ImapResponse::Kind::kUntagged, "", "", "", "", "4294967296", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ImapResponseReader reader;
        const std::vector<ImapResponse> rs = ReadAll(reader, c.line + "\r\n", 1000);
        ASSERT_EQ(rs.size(), 1u);
        const ImapResponse& r = rs[0];
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.codeArg, c.codeArg);
        EXPECT_EQ(r.keyword, c.keyword);
        EXPECT_EQ(r.hasNumber, c.hasNumber);
        EXPECT_EQ(r.number, c.number);
    }
}

// A literal over the bound is read past and cut, the next response intact;
// a line over the bound, or a malformed tag, fails the stream for good.
TEST(ImapResponseReaderTest, BoundsDropLiteralBytesAndFailLongLines)
{
    {
        ImapResponseReader reader(1024, 16);
        const std::string big(100000, 'x');
        const std::string stream =
            "* 1 FETCH (BODY[TEXT]<0> {" + std::to_string(big.size()) + "}\r\n" + big + ")\r\n* 2 EXISTS\r\n";
        const std::vector<ImapResponse> rs = ReadAll(reader, stream, 4096);
        ASSERT_FALSE(reader.Failed());
        ASSERT_EQ(rs.size(), 2u);
        ImapFetch f;
        ASSERT_TRUE(ParseImapFetch(rs[0], f));
        EXPECT_EQ(f.text.data, std::string(16, 'x'));
        EXPECT_EQ(f.text.size, big.size());
        EXPECT_TRUE(f.text.cut);
        EXPECT_EQ(rs[1].keyword, "EXISTS");
    }
    struct Bad {
        const char* name;
        std::string stream;
    } bads[] = {
        {"long line without end", std::string(2000, 'a')},
        {"long response over literals", "* 1 FETCH (X {1}\r\n" + std::string(600, 'a') + " {1}\r\n" +
                                            std::string(600, 'b') + ")\r\n"},
        {"huge literal", "* 1 FETCH (X {99999999999999999}\r\n"},
        {"tag with a quote", "a\"1 OK done\r\n"},
        {"NUL in a line", std::string("* OK a\0b\r\n", 10)},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        ImapResponseReader reader(1024, 16);
        ReadAll(reader, b.stream, 100);
        EXPECT_TRUE(reader.Failed());
        EXPECT_FALSE(reader.Feed("* 1 EXISTS\r\n", 12));
        ImapResponse r;
        EXPECT_FALSE(reader.Next(r));
    }
}

TEST(ImapResponseReaderTest, ParsesFetchSearchAndCapabilities)
{
    struct FetchCase {
        std::string line;
        bool ok;
        uint32_t uid;
        std::string header, text;
    } fetches[] = {
        {"* 1 FETCH (UID 9 BODY[HEADER] \"Subject: \\\"q\\\\\" BODY[TEXT]<0> NIL)", true, 9,
         "Subject: \"q\\", ""},
        {"* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] \"x\" ENVELOPE (NIL (\"a\" (b))) UID 4)", true, 4, "", ""},
        {"* 1 FETCH (UID 9", false, 0, "", ""},
        {"* 1 FETCH (UID \"9\")", false, 0, "", ""},
        {"* 1 FETCH (BODY[TEXT] \"unterminated)", false, 0, "", ""},
        {"* 1 FETCH UID 9", false, 0, "", ""},
        {"* FETCH (UID 9)", false, 0, "", ""},
    };
    for (const FetchCase& c : fetches) {
        SCOPED_TRACE(c.line);
        ImapResponseReader reader;
        const std::vector<ImapResponse> rs = ReadAll(reader, c.line + "\r\n", 1000);
        ASSERT_EQ(rs.size(), 1u);
        ImapFetch f;
        ASSERT_EQ(ParseImapFetch(rs[0], f), c.ok);
        if (c.ok) {
            EXPECT_EQ(f.uid, c.uid);
            EXPECT_EQ(f.header.data, c.header);
            EXPECT_EQ(f.text.data, c.text);
        }
    }

    struct SearchCase {
        std::string line;
        bool ok;
        std::vector<uint32_t> uids;
    } searches[] = {
        {"* SEARCH", true, {}},
        {"* SEARCH 2 84 882", true, {2, 84, 882}},
        {"* SEARCH 2 x", false, {}},
        {"* SEARCH 4294967296", false, {}},
        {"* 3 EXISTS", false, {}},
    };
    for (const SearchCase& c : searches) {
        SCOPED_TRACE(c.line);
        ImapResponseReader reader;
        const std::vector<ImapResponse> rs = ReadAll(reader, c.line + "\r\n", 1000);
        ASSERT_EQ(rs.size(), 1u);
        std::vector<uint32_t> uids;
        EXPECT_EQ(ParseImapSearch(rs[0], uids), c.ok);
        if (c.ok) {
            EXPECT_EQ(uids, c.uids);
        }
    }

    struct CapCase {
        std::string line;
        bool ok;
        std::vector<std::string> caps;
    } caps[] = {
        {"* CAPABILITY IMAP4rev1 idle STARTTLS", true, {"IMAP4REV1", "IDLE", "STARTTLS"}},
        {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] Ready.", true, {"IMAP4REV1", "LOGINDISABLED"}},
        {"a1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in", true, {"IMAP4REV1", "IDLE"}},
        {"* OK Ready.", false, {}},
    };
    for (const CapCase& c : caps) {
        SCOPED_TRACE(c.line);
        ImapResponseReader reader;
        const std::vector<ImapResponse> rs = ReadAll(reader, c.line + "\r\n", 1000);
        ASSERT_EQ(rs.size(), 1u);
        std::vector<std::string> got;
        EXPECT_EQ(ParseImapCapabilities(rs[0], got), c.ok);
        EXPECT_EQ(got, c.caps);
    }
}
