#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "support/Encoding.h"

namespace norvane {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(EncodingTest, AnsiToUtf8KeepsValidAndRepairsInvalid) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"a\x80z", "a" + kFffd + "z"},                  // lone continuation byte
        {"\xC0\xAF", kFffd + kFffd},                    // overlong
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},        // overlong three-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},        // surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xE4\xB8", kFffd},                            // cut at the end: one replacement
        {"\xE4\xB8" "A", kFffd + "A"},
        {"\xF0\x9F\x98" "\xC3\xA9", kFffd + "\xC3\xA9"},
        {"\xFF\xFE", kFffd + kFffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, AnsiToUtf8(c.in)) << c.in;
}

// Whatever comes in, what comes out is valid: a second pass changes nothing.
TEST(EncodingTest, AnsiToUtf8OutputIsAlwaysValid) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        std::string in(rng() % 24, '\0');
        for (char& c : in) c = static_cast<char>(0x7F + rng() % 0x81);  // mostly high bytes
        const std::string once = AnsiToUtf8(in);
        ASSERT_EQ(once, AnsiToUtf8(once));
    }
}

TEST(EncodingTest, Gb18030ToUtf8) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Subject 1", "Subject 1"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // GB2312 "中文"
        {"\x81\x30\x81\x30", "\xC2\x80"},                  // four-byte GB18030 form of U+0080
        {"\x94\x39\xFC\x36", "\xF0\x9F\x98\x80"},          // U+1F600 beyond the BMP
        {"a\xFF" "b", "a" + kFffd + "b"},                  // undecodable byte
        {"ok\xD6", "ok" + kFffd},                          // cut inside a character
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, Gb18030ToUtf8(c.in)) << c.in;

    // Longer than the internal conversion buffer.
    std::string many, expected;
    for (int i = 0; i < 2000; ++i) {
        many += "\xD6\xD0";
        expected += "\xE4\xB8\xAD";
    }
    EXPECT_EQ(expected, Gb18030ToUtf8(many));
}

TEST(EncodingTest, CharsetToUtf8ReadsWhatIconvKnows) {
    struct Case {
        const char* charset;
        std::string in;
        std::string out;
    } cases[] = {
        {"ISO-2022-JP", "\x1B$BF|K\\\x1B(B!", "\xE6\x97\xA5\xE6\x9C\xAC!"},  // shift state held
        {"iso-2022-jp", "\x1B$BF|\xFFK\\\x1B(B", "\xE6\x97\xA5" + kFffd + "\xE6\x9C\xAC"},  // kept past a bad byte
        {"ISO-2022-JP", "\x1B(I1\x1B(B", "\xEF\xBD\xB1"},  // half-width katakana
        {"Shift_JIS", "\x83\x5C\\~", "\xE3\x82\xBD\\~"},  // read as CP932: backslash and tilde stay
        {"KOI8-R", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"windows-1251", "\xCE\xF2", "\xD0\x9E\xD1\x82"},
        {"ISO-8859-2", "\xBF\xF3", "\xC5\xBC\xC3\xB3"},
        {"iso-8859-1", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},  // windows-1252's euro sign
        {"EUC-KR", "\x8C\x63", "\xEB\x98\xA0"},              // a CP949 character
        {"big5", "\xA4\xA4\xA4", "\xE4\xB8\xAD" + kFffd},    // cut inside a character
        {"UTF-16LE", std::string("A\0B\0", 4), "AB"},
        {"windows-1251", "", ""},
    };
    for (const Case& c : cases) {
        std::string out = "kept:";
        EXPECT_TRUE(CharsetToUtf8(c.charset, c.in, out)) << c.charset;
        EXPECT_EQ("kept:" + c.out, out) << c.charset;
        EXPECT_TRUE(IsKnownCharset(c.charset)) << c.charset;
    }

    // Longer than the conversion buffer.
    std::string many, expected;
    for (int i = 0; i < 5000; ++i) {
        many += "\xCE";
        expected += "\xD0\x9E";
    }
    std::string out;
    ASSERT_TRUE(CharsetToUtf8("cp1251", many, out));
    EXPECT_EQ(expected, out);

    // Not a charset iconv knows, or more than a charset name.
    for (const char* name : {"x-unknown", "", "UTF-8//IGNORE", "ISO-8859-1//TRANSLIT", "../../etc/passwd",
                             "utf-8 ", "UTF-8,IGNORE"}) {
        std::string untouched = "same";
        EXPECT_FALSE(CharsetToUtf8(name, "text", untouched)) << name;
        EXPECT_EQ("same", untouched) << name;
        EXPECT_FALSE(IsKnownCharset(name)) << name;
    }
}

// Converting a text piece by piece, with pieces cutting sequences anywhere,
// gives the whole conversion; so does a second thread with its own converter.
TEST(EncodingTest, PiecewiseConversionEqualsTheWholeOne) {
    const char* const units[] = {"a", "\xD6\xD0", "\x81\x30\x81\x30", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                 "\xFF", "\x80", "\xE4\xB8", "\xC3", "<", "\x81"};
    std::mt19937 rng(7);
    auto check = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            std::string text;
            for (int k = static_cast<int>(rng() % 60); k > 0; --k) text += units[rng() % std::size(units)];
            const size_t piece = 1 + rng() % 7;
            std::string gb, utf8;
            for (size_t pos = 0; pos < text.size();) pos = Gb18030ToUtf8Append(text, pos, pos + piece, gb);
            for (size_t pos = 0; pos < text.size();) pos = AnsiToUtf8Append(text, pos, pos + piece, utf8);
            ASSERT_EQ(gb, Gb18030ToUtf8(text)) << text;
            ASSERT_EQ(utf8, AnsiToUtf8(text)) << text;
            ASSERT_EQ(IsValidUtf8(text), AnsiToUtf8(text) == text) << text;
        }
    };
    check(3000);
    std::thread other([&] { check(300); });
    other.join();
}

}  // namespace
}  // namespace norvane
