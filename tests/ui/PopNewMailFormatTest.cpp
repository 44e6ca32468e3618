// Character counting and cutting under the popups' shortening rules: counts
// are characters, never bytes, and a cut never splits a character.
#include "ui/MailFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// Builds strings of an exact character count: each unit used here is one character, so Repeat("题",
// 21) is 21 characters but 63 UTF-8 bytes, which is what the length limits below must count.
std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Converts the UTF-8 test literals to QString so expected and actual values compare as QString.
QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

TEST(PopupTextTest, CountsAndCutsCharactersNotBytes)
{
    // Four UTF-8 bytes, one code point, two UTF-16 units: a count of UTF-16 units would give 4 for
    // "a"+face+"b" instead of 3, and a cut of 2 units would keep half the pair.
    const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    struct Case {
        const char* what;
        std::string text;
        int count;
        int cut;
        std::string first;
    } cases[] = {
        {"ASCII", "abcdef", 6, 3, "abc"},
        {"Chinese: three bytes, one character each", "新邮件提醒", 5, 2, "新邮"},
        {"a pair counts once and is never split", "a" + face + "b", 3, 2, "a" + face},
        {"cut beyond the end keeps everything", "短", 1, 5, "短"},
        {"empty", "", 0, 3, ""},
    };
    // Chinese case traced: 15 bytes but 5 characters, and a cut of 2 keeps the first two
    // characters (6 bytes), not 2 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CharCount(Q(c.text)), c.count);
        EXPECT_EQ(FirstChars(Q(c.text), c.cut), Q(c.first));
    }
    // A cut of zero yields an empty string, not the first character.
    EXPECT_EQ(FirstChars(QStringLiteral("abc"), 0), QString());
}

TEST(PopupTextTest, InvalidUtf8IsRepairedNotDropped)
{
    // The bytes 0xFF and 0xFE are never valid in UTF-8; the conversion must keep the text around
    // them and show U+FFFD in their place rather than dropping them or the whole string.
    const QString shown = FromUtf8(std::string("ab\xFF\xFE" "cd"));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("ab")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("cd")));
    EXPECT_TRUE(shown.contains(QChar(0xFFFD)));
}

// Titles of up to 10 characters stay whole, and longer ones keep the first 10 followed by "...",
// so 11 characters shown become 13.
TEST(PopupTextTest, PopupTitleRule)
{
    struct Case {
        const char* what;
        std::string title, shown;
    } cases[] = {
        {"11 characters: 10 and ...", "登录错误提醒一二三四五", "登录错误提醒一二三四..."},
        {"10 characters stay whole", "一二三四五六七八九十", "一二三四五六七八九十"},
        {"the upgrade title of 7 characters", "您好！有新版本", "您好！有新版本"},
        {"ASCII of 11", "abcdefghijk", "abcdefghij..."},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShortenPopupTitle(Q(c.title)), Q(c.shown));
    }
}

// Each case traces one record rule: subject over 20 characters is cut to 20 plus "...", body over
// 110 is cut to 110 plus "...", a 25-character sender name becomes 24 plus "...", an empty name is
// replaced by the uncut address, and an empty subject becomes the fixed text shown.
TEST(PopupTextTest, MailRecordRules)
{
    struct Case {
        const char* what;
        MailSummary mail;
        std::string subject, fromName, body;
    } cases[] = {
        {"subject of 20 whole, of 21 cut",
         {"a@x.example", "甲", "d", Repeat("题", 21), "正文内容", 0, "", ""},
         Repeat("题", 20) + "...", "甲", "正文内容"},
        {"empty subject and one-character body: body takes the empty subject",
         {"a@x.example", "甲", "d", "", "x", 0, "", ""},
         "无主题", "甲", ""},
        {"body takes the subject before it is cut",
         {"a@x.example", "甲", "d", Repeat("题", 25), "", 0, "", ""},
         Repeat("题", 20) + "...", "甲", Repeat("题", 25)},
        {"111-character body: 110 and ...",
         {"a@x.example", "甲", "d", "s", Repeat("文", 111), 0, "", ""},
         "s", "甲", Repeat("文", 110) + "..."},
        {"110-character body stays whole",
         {"a@x.example", "甲", "d", "s", Repeat("文", 110), 0, "", ""},
         "s", "甲", Repeat("文", 110)},
        {"two-character body is kept",
         {"a@x.example", "甲", "d", "s", "ok", 0, "", ""},
         "s", "甲", "ok"},
        {"25-character name: 24 and ...",
         {"a@x.example", Repeat("名", 25), "d", "s", "body", 0, "", ""},
         "s", Repeat("名", 24) + "...", "body"},
        {"no name: the whole address, however long",
         {"a.very.long.sender.address@example.example", "", "d", "s", "body", 0, "", ""},
         "s", "a.very.long.sender.address@example.example", "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MailTexts t = ShortenMailTexts(c.mail);
        EXPECT_EQ(t.subject, Q(c.subject));
        EXPECT_EQ(t.fromName, Q(c.fromName));
        EXPECT_EQ(t.body, Q(c.body));
        // Date and sender address pass through unchanged.
        EXPECT_EQ(t.date, Q(c.mail.date));
        EXPECT_EQ(t.fromMail, Q(c.mail.frommail));
    }
}

}  // namespace
}  // namespace norvane
