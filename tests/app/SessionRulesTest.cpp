// The session rules that need no window: account pattern, mailbox kind,
// tray texts, phone-number completion and SMS result texts.

#include "app/SessionRules.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

TEST(AccountPattern, AcceptsAndSplitsOnlyWholeAddresses)
{
    struct Case {
        const char* text;
        bool valid;
        const char* user;
        const char* domain;
    } cases[] = {
        {"alice@kelvo.example", true, "alice", "kelvo.example"},
        {"a.b_c%d+e-f@mail.example.org", true, "a.b_c%d+e-f", "mail.example.org"},
        {"13812345678@kelvo.example", true, "13812345678", "kelvo.example"},
        {"al ice@kelvo.example", false, "", ""},     // a blank
        {"alice@localhost", false, "", ""},          // no dot in the domain
        {"alice@kelvo.example ", false, "", ""},     // trailing blank
        {"alice", false, "", ""},
        {"@kelvo.example", false, "", ""},
        {"alice@@kelvo.example", false, "", ""},
        {"", false, "", ""},
        {"张三@kelvo.example", false, "", ""},
    };
    // A valid case must overwrite both outputs, so they start as "unchanged"; for an invalid case
    // the outputs are not checked, whatever the matcher left in them.
    for (const Case& c : cases) {
        std::string user = "unchanged", domain = "unchanged";
        EXPECT_EQ(MatchAccount(c.text, &user, &domain), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(user, c.user) << c.text;
            EXPECT_EQ(domain, c.domain) << c.text;
        }
    }
}

TEST(AccountPattern, RefusesOverlongTextWithoutMatching)
{
    // Long enough to exhaust the stack of a recursive matcher.
    const std::string huge = std::string(200000, 'a') + "@kelvo.example";
    EXPECT_FALSE(MatchAccount(huge));
    // The suffix "@kelvo.example" is 14 bytes, so subtracting 14 makes the whole string exactly
    // kMaxAccountBytes long: the longest text that must still be accepted, while the 200000-byte
    // one above must be refused.
    const std::string longest = std::string(kMaxAccountBytes - 14, 'a') + "@kelvo.example";
    ASSERT_EQ(longest.size(), kMaxAccountBytes);
    EXPECT_TRUE(MatchAccount(longest));
}

TEST(ClassifyMailbox, DomainFirstThenEnterpriseServer)
{
    const std::string kelvo = "kelvo.example", orvik = "orvik.example", corp = "pop.corp.orvik.example";
    struct Case {
        const char* account;
        const char* server;
        int kind;
    } cases[] = {
        {"a@orvik.example", "pop.orvik.example", 2},
        {"a@orvik.example", "pop.corp.orvik.example", 2},  // the domain wins
        {"a@kelvo.example", "pop.kelvo.example", 1},
        {"a@firm.example", "pop.corp.orvik.example", 3},
        {"a@firm.example", "pop.firm.example", 4},
        {"a@KELVO.example", "pop.kelvo.example", 4},  // exact comparison
        {"a@sub.kelvo.example", "", 4},
    };
    // From the table, an account domain equal to kelvo gives 1 and equal to orvik gives 2, checked
    // before the server; only then does a server equal to corp give 3; anything else gives 4,
    // including a subdomain such as sub.kelvo.example.
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyMailbox(c.account, c.server, kelvo, orvik, corp), c.kind) << c.account << " " << c.server;
    // Unset settings match nothing.
    EXPECT_EQ(ClassifyMailbox("a@firm.example", "", "", "", ""), 4);
}

TEST(TrayTexts, AccountsOverEighteenAreShortened)
{
    // Signed out, the tip is the bare product name and the account and version are ignored.
    EXPECT_EQ(TrayTipText(false, "alice@kelvo.example", "1.9.131127"), "NorvanePC");
    const std::string account18 = "abcdefghi@kelvo.ex";  // 18 characters
    ASSERT_EQ(account18.size(), 18u);
    EXPECT_EQ(TrayTipText(true, account18, "1.9.131127"),
              "NorvanePC客户端\r\n账号:abcdefghi@kelvo.ex\r\n当前版本: 1.9.131127\r\n");
    EXPECT_EQ(LogoutItemText(account18), "abcdefghi@kelvo.ex注销");

    // At 19 characters the text keeps the first 18 and appends "...", in both the tip and the
    // logout menu item.
    const std::string account19 = account18 + "a";
    EXPECT_EQ(TrayTipText(true, account19, "1.9.131127"),
              "NorvanePC客户端\r\n账号:abcdefghi@kelvo.ex...\r\n当前版本: 1.9.131127\r\n");
    EXPECT_EQ(LogoutItemText(account19), "abcdefghi@kelvo.ex...注销");
}

TEST(TrayTexts, MenuCutNeverSplitsACharacter)
{
    // 17 ASCII bytes and a 3-byte character: the 18-byte cut falls inside it.
    const std::string account = std::string(17, 'a') + "邮" + "x";
    // The cut backs off to the last whole character: 17 + 3 = 20 bytes, the 18th byte is inside
    // the character, so only the 17 ASCII bytes are kept before "...".
    EXPECT_EQ(LogoutItemText(account), std::string(17, 'a') + "...注销");
}

TEST(PhonePrefix, ThreeDigitsReadAsNumberAndElevenDigits)
{
    // The prefix list is passed in rather than built in, so an empty list, as in the last check,
    // accepts no prefix at all.
    const std::vector<std::string> prefixes = {"134", "135", "136", "137", "138"};
    EXPECT_TRUE(IsPhonePrefix("134", prefixes));
    EXPECT_TRUE(IsPhonePrefix("138", prefixes));
    EXPECT_FALSE(IsPhonePrefix("139", prefixes));
    EXPECT_FALSE(IsPhonePrefix("abc", prefixes));
    EXPECT_FALSE(IsPhonePrefix("000", {}));

    // Only a string of exactly eleven digits passes: ten or twelve digits fail, and so do eleven
    // characters with a letter among them.
    EXPECT_TRUE(IsElevenDigits("13412345678"));
    EXPECT_FALSE(IsElevenDigits("1341234567"));
    EXPECT_FALSE(IsElevenDigits("134123456789"));
    EXPECT_FALSE(IsElevenDigits("1341234567a"));
}

TEST(SmsResults, CodeTableAndUnknownCodes)
{
    // Codes with no text of their own, whether 4016 between known codes, 4011 below them or 0,
    // must all map to an empty string.
    const std::pair<int, const char*> table[] = {
        {4012, "收信人号码错误，请重新输入！"}, {4013, "短信内容为空，不能发送空的信息！"},
        {4014, "发送失败！"},                   {4015, "发送成功！"},
        {4019, "初次使用，稍后您将收到短信验证码！"}, {4020, "验证失败,请重试！"},
        {4021, "您的额度不够，发送失败！"},     {4016, ""},
        {4011, ""},                             {0, ""},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(SmsResultText(code), text) << code;
}

}  // namespace
}  // namespace norvane
