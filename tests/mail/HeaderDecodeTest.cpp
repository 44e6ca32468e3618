/*
 * The tests check how mail header text is turned into UTF-8 and how dates are read.
 * DecodeEncodedWord turns header text with encoded words into UTF-8, whatever the charset or
 * transfer letter. DecodeSubject adds the apostrophe rule on top of it, and ParseFrom splits a
 * From value into name and address. Beneath these sit Base64DecodeBytes and QDecodeBytes for the
 * bytes, Utf8ToAnsi and GbToAnsi for the charsets, and CollapseRuns for runs of one character.
 * FormatMailDate and ParseMailDate read Date values: the first gives display text in the local
 * zone that LocalZone sets, and the second gives an instant that does not depend on it.
 */
#include "mail/HeaderDecode.h"
#include "tests/mail/LocalZone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace norvane;

namespace {

const std::string kZhongWen = "\xE4\xB8\xAD\xE6\x96\x87";  // "中文" in UTF-8
// These are the three bytes every repair puts in place of a byte or sequence it cannot convert.
const std::string kFffd = "\xEF\xBF\xBD";

// The note is streamed with each failed expectation, so a failure names its case.
struct Case {
    const char* note;
    std::string input;
    std::string expected;
};

}  // namespace

TEST(DecodeEncodedWord, PrefixTable)
{
    const Case cases[] = {
        {"UTF-8 B word alone", "=?utf-8?B?5Lit5paH?=", kZhongWen},
        {"lower-case b after utf-8", "=?utf-8?b?5Lit5paH?=", kZhongWen},
        {"capital UTF-8 B", "=?UTF-8?B?5Lit5paH?=", kZhongWen},
        {"capital UTF-8 Q", "=?UTF-8?Q?=E4=B8=AD=E6=96=87?=", kZhongWen},
        {"utf-8 Q", "=?utf-8?Q?=E4=B8=AD?=", "\xE4\xB8\xAD"},
        {"utf-8 q", "=?utf-8?q?=e4=b8=ad?=", "\xE4\xB8\xAD"},
        {"gb2312 B", "=?gb2312?B?1tDOxA==?=", kZhongWen},
        {"GB2312 B", "=?GB2312?B?1tDOxA==?=", kZhongWen},
        {"gb2312 Q", "=?gb2312?Q?=D6=D0=CE=C4?=", kZhongWen},
        {"gbk B", "=?gbk?B?wO7LxA==?=", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"GBK B", "=?GBK?B?wO7LxA==?=", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"GB18030 four-byte character", "=?GB18030?B?lDn8Ng==?=", "\xF0\x9F\x98\x80"},
        {"gb18030 B", "=?gb18030?B?ouM=?=", "\xE2\x82\xAC"},
        {"a charset iconv does not know stays raw", "=?x-unknown?Q?caf=E9?=", "=?x-unknown?Q?caf=E9?="},
        {"plain text", "Weekly report", "Weekly report"},
        {"Q escapes of a two-byte character, nothing after", "=?UTF-8?Q?=C3=A9?=", "\xC3\xA9"},
        {"underscore stays an underscore", "=?utf-8?q?a_b?=", "a_b"},
        {"unterminated word runs to the end", "=?utf-8?B?5Lit5paH", kZhongWen},
        {"decoded word ends at its NUL", "=?utf-8?B?QQBC?=", "A"},
        {"invalid UTF-8 is repaired", "=?utf-8?B?/w==?=", kFffd},
        {"undecodable GB byte is repaired", "=?gb2312?B?/w==?=", kFffd},
        {"empty word", "=?utf-8?B?" "?=", ""},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the rest.
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEncodedWord(c.input), c.expected) << c.note;
}

TEST(DecodeEncodedWord, WholeValuesAfterRfc2047)
{
    const std::string kZhang = "\xE5\xBC\xA0";  // 张
    const std::string kSan = "\xE4\xB8\x89";    // 三
    const std::string kZhong = "\xE4\xB8\xAD";  // 中
    const std::string kWen = "\xE6\x96\x87";    // 文
    // The two literals join into one string, the text the two encoded words of the split-subject
    // case decode to together.
    const std::string kLong = "\xE5\x85\xB3\xE4\xBA\x8E\xE4\xB8\x8B\xE5\x91\xA8\xE5\x87\xBA\xE5\xB7\xAE"
                              "\xE6\x8A\xA5\xE9\x94\x80\xE5\x8D\x95\xE7\x9A\x84\xE5\xAE\xA1\xE6\x89\xB9"
                              "\xE6\xB5\x81\xE7\xA8\x8B\xE5\x92\x8C\xE6\xB3\xA8\xE6\x84\x8F\xE4\xBA\x8B"
                              "\xE9\xA1\xB9\xE8\xAF\xB7\xE5\x90\x84\xE9\x83\xA8\xE9\x97\xA8\xE8\xB4\x9F"
                              "\xE8\xB4\xA3\xE4\xBA\xBA\xE6\x9F\xA5\xE6\x94\xB6";
    // Blanks, tabs and folded lines between two encoded words are dropped. Any other text next to
    // a word is kept. Bytes of one character split over two words come out whole only when the
    // words share a charset family, so gb2312 followed by GBK still joins. A word in an unknown
    // charset breaks the run and keeps the blanks on both of its sides.
    const Case cases[] = {
        {"plain text before a word is kept", "Re: =?utf-8?B?5Lit5paH?=", "Re: " + kZhongWen},
        {"plain text on both sides is kept", "Re: =?utf-8?B?5Lit5paH?= (2)", "Re: " + kZhongWen + " (2)"},
        {"text written right against a word", "abc=?utf-8?B?5Lit?=def", "abc" + kZhong + "def"},
        {"two adjacent words are joined", "=?utf-8?B?5Lit?= =?utf-8?B?5paH?=", kZhongWen},
        {"blanks, tabs and a folded line between words go", "=?utf-8?B?5Lit?= \t\r\n =?utf-8?B?5paH?=", kZhongWen},
        {"a long subject split by the 75-character limit",
         "=?UTF-8?B?5YWz5LqO5LiL5ZGo5Ye65beu5oql6ZSA5Y2V55qE5a6h5om55rWB56iL5ZKM?=\r\n"
         " =?UTF-8?B?5rOo5oSP5LqL6aG56K+35ZCE6YOo6Zeo6LSf6LSj5Lq65p+l5pS2?=",
         kLong},
        {"a UTF-8 character split over two words", "=?utf-8?B?5Lit5g==?= =?utf-8?B?loc=?=", kZhongWen},
        {"a GB character split over two words", "=?gb2312?B?1g==?= =?GBK?B?0M7E?=", kZhongWen},
        {"Q and B words of one charset", "=?utf-8?Q?=E4=B8=AD?= =?UTF-8?B?5paH?=", kZhongWen},
        {"UTF-8 then GB, each in its charset", "=?utf-8?B?5byg5LiJ?= =?gb2312?B?1tDOxA==?=", kZhang + kSan + kZhongWen},
        {"three words and a tail", "=?utf-8?B?5byg?= =?utf-8?B?5LiJ?=  =?utf-8?B?5Lit?= ok", kZhang + kSan + kZhong + " ok"},
        {"an unrecognised charset stays raw with its blanks",
         "=?utf-8?B?5Lit?= =?x-unknown?Q?caf=E9?= =?utf-8?B?5paH?=", kZhong + " =?x-unknown?Q?caf=E9?= " + kWen},
        {"another spelling of UTF-8 joins the run of its family", "=?Utf-8?B?5Lit5g==?= =?utf-8?B?loc=?=",
         kZhongWen},
        {"a NUL ends only its own word", "=?utf-8?B?QQBC?= =?utf-8?B?5paH?= tail", "A" + kWen + " tail"},
        {"a lone '=?' is text", "1 =? 2", "1 =? 2"},
        {"a word left open runs to the end", "Re: =?utf-8?B?5Lit5paH", "Re: " + kZhongWen},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEncodedWord(c.input), c.expected) << c.note;
}

// Words beyond the listed spellings: any charset iconv knows, read after
// RFC 2047 (Q's "_" is a blank, a malformed escape stays as written).
TEST(DecodeEncodedWord, CharsetsIconvKnows)
{
    const std::string kSo = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88";  // ソフト
    // Unlike the spellings above, these cases read Q's "_" as a blank and keep a malformed escape
    // as written. A charset name carrying an iconv option such as "//TRANSLIT", or an encoding
    // letter other than B and Q, leaves the word raw. A NUL ends the converted text, except in
    // UTF-16, where the zero bytes are part of the characters.
    const Case cases[] = {
        {"ISO-2022-JP", "=?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?=",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
        {"Shift_JIS, a trail byte that is a backslash", "=?Shift_JIS?B?g1yDdINn?=", kSo},
        {"a Shift_JIS character split over two words", "=?shift_jis?B?g1yD?= =?shift_jis?B?dINn?=", kSo},
        {"EUC-KR", "=?euc-kr?B?vsiz58fPvLy/5A==?=",
         "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94"},
        {"ks_c_5601-1987 reads the CP949 extension", "=?ks_c_5601-1987?B?jGO55g==?=", "\xEB\x98\xA0\xEB\xB0\xA9"},
        {"Big5", "=?big5?B?pKSk5bZspfM=?=", "\xE4\xB8\xAD\xE6\x96\x87\xE9\x83\xB5\xE4\xBB\xB6"},
        {"KOI8-R Q with a blank as underscore", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4_=CD=C9=D2?=",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
        {"windows-1251", "=?windows-1251?B?zvL3uPI=?=", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"ISO-8859-2, lower-case q", "=?iso-8859-2?q?Za=BF=F3=B3=E6_g=EA=B6l=B1?=",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85"},
        {"ISO-8859-1 is read as windows-1252", "=?ISO-8859-1?Q?=93hi=94_caf=E9?=",
         "\xE2\x80\x9Chi\xE2\x80\x9D caf\xC3\xA9"},
        {"an RFC 2231 language is ignored", "=?ISO-8859-1*fr?Q?caf=E9?=", "caf\xC3\xA9"},
        {"UTF-16: its NUL bytes are text", "=?UTF-16BE?B?AEEAQg==?=", "AB"},
        {"a NUL ends the converted text", "=?windows-1251?B?QQBC?=", "A"},
        {"a malformed Q escape stays", "=?iso-8859-2?Q?a=ZZb=4?=", "a=ZZb=4"},
        {"an undecodable byte is repaired", "=?Shift_JIS?B?Qf9C?=", "A" + kFffd + "B"},
        {"plain text and words of two charsets", "Re: =?koi8-r?Q?=F0?= =?utf-8?B?5Lit?= ok",
         "Re: \xD0\x9F\xE4\xB8\xAD ok"},
        {"other spellings of the listed charsets", "=?Utf-8?B?5Lit?==?UTF-8?b?5paH?=", kZhongWen},
        {"GB in another spelling, Q after RFC 2047", "=?Gb2312?Q?=D6=D0_=CE=C4?=", "\xE4\xB8\xAD \xE6\x96\x87"},
        {"GBK with lower-case b", "=?GBK?b?wO7LxA==?=", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"an iconv option in the name is no charset", "=?ISO-8859-1//TRANSLIT?Q?caf=E9?=",
         "=?ISO-8859-1//TRANSLIT?Q?caf=E9?="},
        {"an encoding other than B and Q", "=?ISO-8859-1?X?caf=E9?=", "=?ISO-8859-1?X?caf=E9?="},
        {"no charset", "=??Q?abc?=", "=??Q?abc?="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEncodedWord(c.input), c.expected) << c.note;
    // The subject rule and the From rule read them the same way.
    EXPECT_EQ(DecodeSubject("=?windows-1251?B?zvL3uPI=?= ''1''"), "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 '1'");
}

TEST(DecodeSubject, CollapsesDoubledApostrophesAfterDecoding)
{
    // Each "''" becomes one "'". In "''''" the four apostrophes are one run and come out as a
    // single "'".
    EXPECT_EQ(DecodeSubject("It''s done"), "It's done");
    EXPECT_EQ(DecodeSubject("'quoted' and ''''"), "'quoted' and '");
    // "a''b" as a Q word: the apostrophes come out of the decoding.
    EXPECT_EQ(DecodeSubject("=?utf-8?Q?a=27=27b?="), "a'b");
    EXPECT_EQ(DecodeSubject(""), "");
}

TEST(CollapseRuns, ReducesRunsOfOneCharacterOnly)
{
    // Only runs of the given character shrink to one. In "\r\n\r\n" the CR sits between the two
    // LFs, so no run forms and the text stays.
    EXPECT_EQ(CollapseRuns("a  b   c", ' '), "a b c");
    EXPECT_EQ(CollapseRuns("  ", ' '), " ");
    EXPECT_EQ(CollapseRuns("a\n\n\nb\r\n\r\nc", '\n'), "a\nb\r\n\r\nc");
    EXPECT_EQ(CollapseRuns("x''y'z", '\''), "x'y'z");
    EXPECT_EQ(CollapseRuns("", 'x'), "");
}

// Characters outside the alphabet count as zero. In "Z!==", Z is 25 and '!' is 0, giving bits
// 011001 000000, whose first eight make 0x64, 'd'. A short last group is filled with zero
// characters. "Yg" becomes a full group giving 'b', 0, 0, so "Zm9vYg" gives six bytes, the last
// two NUL. An '=' in third place ends the group whatever follows.
TEST(Base64DecodeBytes, Rfc4648VectorsAndLenientInput)
{
    const Case cases[] = {
        {"empty", "", ""},
        {"f", "Zg==", "f"},
        {"fo", "Zm8=", "fo"},
        {"foo", "Zm9v", "foo"},
        {"foob", "Zm9vYg==", "foob"},
        {"fooba", "Zm9vYmE=", "fooba"},
        {"foobar", "Zm9vYmFy", "foobar"},
        {"CR LF between groups are skipped", "Zm9v\r\nYmFy\r\n", "foobar"},
        {"outside the alphabet counts as zero", "Z!==", "d"},
        {"short last group is completed with zeros", "Zm9vYg", std::string("foob\0\0", 6)},
        {"third '=' ends the group even when the fourth is not", "Zg=x", "f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64DecodeBytes(c.input), c.expected) << c.note;

    // Only `length` characters are read.
    EXPECT_EQ(Base64DecodeBytes("Zm9vYmFy", 4), "foo");
    // A null pointer with length 0 gives an empty string.
    EXPECT_EQ(Base64DecodeBytes(nullptr, 0), "");
}

TEST(QDecodeBytes, EscapesSoftBreaksAndMalformedEscapes)
{
    // An "=" followed by no hex digit, or by a bare CR, ends the output. In "=4gx" the '4' is read
    // as 0x04, and the '=', '4' and 'g' are all used up, so only 'x' follows. Q's "_" is not
    // turned into a blank here.
    const Case cases[] = {
        {"escape", "a=3Db", "a=b"},
        {"lower-case hex", "=e4=b8=ad", "\xE4\xB8\xAD"},
        {"soft line break", "soft=\r\nbreak", "softbreak"},
        {"an escape without hex digit ends the text", "stop=here", "stop"},
        {"a trailing '=' ends the text", "end=", "end"},
        {"one hex digit gives a byte and three characters go", "=4gx", "\x04x"},
        {"one hex digit at the end", "a=4", "a\x04"},
        {"underscore is kept", "a_b", "a_b"},
        {"bare CR after '=' is not a soft break", "a=\rb", "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QDecodeBytes(c.input), c.expected) << c.note;

    // Long words are not cut at 255 bytes.
    std::string longWord;
    // 300 escapes give 300 bytes, past any 255-byte buffer.
    for (int i = 0; i < 300; ++i)
        longWord += "=41";
    EXPECT_EQ(QDecodeBytes(longWord), std::string(300, 'A'));
}

TEST(Utf8ToAnsi, KeepsValidTextAndRepairsInvalidSequences)
{
    // Repair is per byte. An overlong two-byte NUL gives two replacements and an encoded surrogate
    // gives three, while a cut-off character at the end gives one. Output stops at the first NUL.
    const Case cases[] = {
        {"ASCII", "plain", "plain"},
        {"CJK and emoji", kZhongWen + "\xF0\x9F\x98\x80", kZhongWen + "\xF0\x9F\x98\x80"},
        {"lone 0xFF", "a\xFF" "b", "a" + kFffd + "b"},
        {"cut-off character", "a\xE4\xB8", "a" + kFffd},
        {"overlong NUL", "\xC0\x80", kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"stops at NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToAnsi(c.input), c.expected) << c.note;
}

TEST(GbToAnsi, ConvertsGbFamilyAndRepairsBadBytes)
{
    // A GB lead byte with no trail byte after it gives one replacement. Output stops at a NUL, so
    // the character after it is dropped.
    EXPECT_EQ(GbToAnsi("\xD6\xD0\xCE\xC4"), kZhongWen);
    EXPECT_EQ(GbToAnsi("ok \xD6\xD0"), "ok \xE4\xB8\xAD");
    EXPECT_EQ(GbToAnsi("\xFF\xD6\xD0"), kFffd + "\xE4\xB8\xAD");
    EXPECT_EQ(GbToAnsi("a\xD6"), "a" + kFffd);  // lead byte without its trail
    EXPECT_EQ(GbToAnsi(std::string("\xD6\xD0\0\xCE\xC4", 5)), "\xE4\xB8\xAD");
}

TEST(ParseFrom, NameAndAddressForms)
{
    // Each case names the name and the address ParseFrom should give for one From value.
    struct FromCase {
        const char* note;
        std::string value;
        std::string name;
        std::string address;
    };
    // A name in quotes loses its quotes only when it decodes, so a plain quoted name and an
    // unrecognised word keep them. A value with no name gives its whole text as the name: a bare
    // address, or "<...>" with its brackets. Without a '>' the address runs to the end. A '>'
    // before the '<' belongs to the name.
    const FromCase cases[] = {
        {"quoted encoded name", "\"=?utf-8?B?5byg5LiJ?=\" <zs@example.com>", "\xE5\xBC\xA0\xE4\xB8\x89",
         "zs@example.com"},
        {"GB encoded name without quotes", "=?gb2312?B?1tDOxA==?= <zw@example.com>", kZhongWen, "zw@example.com"},
        {"quoted plain name keeps its quotes", "\"Li Si\" <ls@example.com>", "\"Li Si\"", "ls@example.com"},
        {"quoted name of two encoded words", "\"=?utf-8?B?5byg?= =?utf-8?B?5LiJ?=\" <zs@example.com>",
         "\xE5\xBC\xA0\xE4\xB8\x89", "zs@example.com"},
        {"plain and encoded text in a name", "Zhang =?utf-8?B?5LiJ?= <zs@example.com>", "Zhang \xE4\xB8\x89",
         "zs@example.com"},
        {"quoted name with an unrecognised word keeps it all", "\"=?x-unknown?B?pKQ=?=\" <b@example.com>",
         "\"=?x-unknown?B?pKQ=?=\"", "b@example.com"},
        {"quoted Big5 name", "\"=?big5?B?pKQ=?=\" <b@example.com>", "\xE4\xB8\xAD", "b@example.com"},
        {"KOI8-R name", "=?koi8-r?Q?=F0=C5=D4=D2?= <p@example.ru>", "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80",
         "p@example.ru"},
        {"bare address", "ww@example.com", "ww@example.com", "ww@example.com"},
        {"angle address alone", "<ww@example.com>", "<ww@example.com>", "ww@example.com"},
        {"name written against '<' keeps its last character", "Wang<w@example.com>", "Wang", "w@example.com"},
        {"encoded name written against '<'", "=?gb2312?B?1tDOxA==?=<zw@example.com>", kZhongWen, "zw@example.com"},
        {"missing '>'", "Zhao <z@example.com", "Zhao", "z@example.com"},
        {"'>' before '<' is not the end of the address", "a>b <c@example.com>", "a>b", "c@example.com"},
        {"empty", "", "", ""},
    };
    for (const FromCase& c : cases) {
        MailFrom from = ParseFrom(c.value);
        EXPECT_EQ(from.name, c.name) << c.note;
        EXPECT_EQ(from.address, c.address) << c.note;
    }
}

// The POSIX forms of Asia/Shanghai, America/Los_Angeles and UTC.
constexpr const char* kShanghai = "CST-8";
constexpr const char* kLosAngeles = "PST8PDT,M3.2.0,M11.1.0";
constexpr const char* kUtc = "UTC0";

// `zone` is the zone the reader's clock is set to for the case.
struct ZoneCase {
    const char* note;
    const char* zone;  // the reader's
    std::string input;
    std::string expected;
};

// Each date read where it was written keeps the writer's text; dates
// without a zone, or unreadable, are shown as written whatever the zone.
TEST(FormatMailDate, Rfc2822AndHyphenForms)
{
    // The output is month/day hour:minute. A month name becomes two digits and keeps its day as
    // written. The hyphen form keeps its fields as written. A date with no zone, or with an
    // impossible day, is shown as written. Empty or unreadable input keeps only the separators.
    const ZoneCase cases[] = {
        {"RFC 2822, day not padded", kShanghai, "Tue, 5 Feb 2013 09:03:07 +0800", "02/5 09:03"},
        {"RFC 2822, two-digit day", kShanghai, "Wed, 25 Dec 2013 18:30:00 +0800", "12/25 18:30"},
        {"RFC 2822 without seconds", kShanghai, "Tue, 15 Jan 2013 10:20 +0800", "01/15 10:20"},
        {"several blanks after the comma", kShanghai, "Tue,   5 Feb 2013 09:03:07 +0800", "02/5 09:03"},
        {"month name in lower case", kShanghai, "Tue, 5 feb 2013 09:03:07 +0800", "02/5 09:03"},
        {"unknown month name stays", kShanghai, "Tue, 5 Fbr 2013 09:03:07 +0800", "Fbr/5 09:03"},
        {"hyphen form, padded", kShanghai, "2013-2-5 9:03:07", "02/05 9:03"},
        {"hyphen form", kUtc, "2013-12-25 18:30:00", "12/25 18:30"},
        {"no weekday and negative zone", kLosAngeles, "15 Jan 2013 10:20:30 -0800", "01/15 10:20"},
        {"no zone: as written", kUtc, "Tue, 5 Feb 2013 09:03:07", "02/5 09:03"},
        {"impossible day: as written", kUtc, "Thu, 31 Feb 2013 09:03:07 +0800", "02/31 09:03"},
        {"hyphen form without seconds", kShanghai, "2013-12-25 18:30", "12/25 18:"},
        {"empty", kShanghai, "", "/ :"},
        {"garbage", kShanghai, "soon", "/ :"},
    };
    for (const ZoneCase& c : cases) {
        // Each case gets its own LocalZone, made inside the loop body, so each case reads under
        // its own zone.
        test::LocalZone zone(c.zone);
        EXPECT_EQ(FormatMailDate(c.input), c.expected) << c.note;
    }
}

TEST(FormatMailDate, ShownInTheReadersTime)
{
    // The offset is removed and then the reader's zone is applied. 02:05 at +0800 is 18:05 UTC on
    // the day before, in the month before. 12:00 UTC is 05:00 under PDT (-7) and 04:00 under PST
    // (-8). 12:00 at +0530 is 06:30 UTC.
    const ZoneCase cases[] = {
        {"04:14 UTC in Shanghai", kShanghai, "Tue, 5 Mar 2024 12:14:00 +0800", "03/5 12:14"},
        {"04:14 UTC in UTC", kUtc, "Tue, 5 Mar 2024 12:14:00 +0800", "03/5 04:14"},
        {"written in UTC, read in Shanghai", kShanghai, "Tue, 5 Mar 2024 04:14:00 GMT", "03/5 12:14"},
        {"back over midnight and the month", kUtc, "Fri, 1 Mar 2024 02:05:00 +0800", "02/29 18:05"},
        {"forward over midnight and the year", kShanghai, "Tue, 31 Dec 2013 23:30:00 -0800", "01/1 15:30"},
        {"summer time of the reader", kLosAngeles, "Mon, 1 Jul 2024 12:00:00 +0000", "07/1 05:00"},
        {"winter time of the reader", kLosAngeles, "Mon, 1 Jan 2024 12:00:00 +0000", "01/1 04:00"},
        {"half-hour zone", kUtc, "Mon, 1 Jan 2024 12:00:00 +0530", "01/1 06:30"},
    };
    for (const ZoneCase& c : cases) {
        test::LocalZone zone(c.zone);
        EXPECT_EQ(FormatMailDate(c.input), c.expected) << c.note;
    }
}

TEST(ParseMailDate, InstantOfTheDate)
{
    struct InstantCase {
        const char* note;
        std::string input;
        std::optional<int64_t> expected;
    };
    // The result is seconds since the epoch. Offsets and zone names move the written time to UTC:
    // 23:14 EST is 04:14 UTC, the same instant as the GMT cases. Comments in parentheses, nested
    // or not, and folded lines are skipped. A two-digit year of 13 is read as 2013 and 99 as 1999,
    // and a three-digit 099 is also 1999. Second 60 is held at 59, so 23:30:60 at -0800 gives
    // 07:30:59 UTC. No zone, an unknown zone, any out-of-range field, or the hyphen form gives
    // nullopt.
    const InstantCase cases[] = {
        {"numeric zone", "Tue, 5 Feb 2013 09:03:07 +0800", 1360026187},
        {"negative zone, no weekday", "15 Jan 2013 10:20:30 -0800", 1358274030},
        {"without seconds", "Tue, 15 Jan 2013 10:20 +0800", 1358216400},
        {"padded day, lower-case names", "tue, 05 feb 2013 09:03:07 +0800", 1360026187},
        {"UT", "Tue, 5 Mar 2024 04:14:00 UT", 1709612040},
        {"GMT", "Tue, 5 Mar 2024 04:14:00 GMT", 1709612040},
        {"Z", "Tue, 5 Mar 2024 04:14:00 Z", 1709612040},
        {"EST", "Mon, 4 Mar 2024 23:14:00 EST", 1709612040},
        {"PDT", "Mon, 4 Mar 2024 21:14:00 PDT", 1709612040},
        {"a military letter is taken as UTC", "Tue, 5 Mar 2024 04:14:00 A", 1709612040},
        {"a comment after the zone", "Tue, 5 Mar 2024 12:14:00 +0800 (CST)", 1709612040},
        {"comments and folding inside", "Tue, 5 Mar (a (nested) one)\r\n 2024 12:14:00 +0800", 1709612040},
        {"two-digit year after 2000", "5 Feb 13 09:03:07 +0800", 1360026187},
        {"two-digit year before 2000", "1 Mar 99 00:00:00 +0000", 920246400},
        {"three-digit year", "1 Mar 099 00:00:00 +0000", 920246400},
        {"leap day", "Thu, 29 Feb 2024 12:00:00 +0000", 1709208000},
        {"leap second stays in its minute", "Tue, 31 Dec 2013 23:30:60 -0800", 1388561459},
        {"no zone", "Tue, 5 Feb 2013 09:03:07", std::nullopt},
        {"unknown zone name", "Tue, 5 Feb 2013 09:03:07 XYZ", std::nullopt},
        {"zone minutes out of range", "Tue, 5 Feb 2013 09:03:07 +0860", std::nullopt},
        {"zone of three digits", "Tue, 5 Feb 2013 09:03:07 +800", std::nullopt},
        {"not a leap year", "29 Feb 2023 12:00:00 +0000", std::nullopt},
        {"day 0", "0 Feb 2023 12:00:00 +0000", std::nullopt},
        {"hour 24", "5 Feb 2013 24:00:00 +0000", std::nullopt},
        {"minute 60", "5 Feb 2013 23:60:00 +0000", std::nullopt},
        {"four parts of time", "5 Feb 2013 1:2:3:4 +0000", std::nullopt},
        {"time cut short", "Tue, 15 Jan 2013 10: +0800", std::nullopt},
        {"unknown month", "5 Fbr 2013 09:03:07 +0800", std::nullopt},
        {"unknown weekday", "Tuesday, 5 Feb 2013 09:03:07 +0800", std::nullopt},
        {"hyphen form", "2013-2-5 9:03:07", std::nullopt},
        {"empty", "", std::nullopt},
        {"garbage", "soon", std::nullopt},
    };
    for (const InstantCase& c : cases)
        EXPECT_EQ(ParseMailDate(c.input), c.expected) << c.note;
}

TEST(ParseMailDate, DoesNotDependOnTheLocalZone)
{
    const std::string date = "Tue, 5 Mar 2024 12:14:00 +0800";
    // The same text gives the same instant under each of the three zones.
    for (const char* zone : {kShanghai, kLosAngeles, kUtc}) {
        test::LocalZone local(zone);
        EXPECT_EQ(ParseMailDate(date), 1709612040) << zone;
    }
}
