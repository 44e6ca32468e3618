// The linear HTML rules of the preview against the same rules run by
// Boost.Regex as written: identical output, byte for byte, on the mail
// fixtures, the demo mailbox and seeded HTML-like text full of unclosed
// constructs.

#include "mail/MailParser.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// The reference: each pattern compiled case-insensitively and replaced over
// the whole text in turn. Empty when Boost gives up (its complexity bound).
std::optional<std::string> ByRegex(std::string text)
{
    static const std::pair<const char*, const char*> kRules[] = {
        {"(?is)<!DOCTYPE.*?>", ""},   {"(?is)<!--.*?-->", ""},
        {"(?is)<script.*?>.*?</script>", ""}, {"(?is)<style.*?>.*?</style>", ""},
        {"&.{2,5};|&#.{2,5};", ""},   {"(?is)<.*?>", " "},
    };
    static const std::vector<boost::regex> compiled = [] {
        std::vector<boost::regex> v;
        for (const auto& rule : kRules)
            v.emplace_back(rule.first, boost::regex::perl | boost::regex::icase);
        return v;
    }();
    try {
        for (size_t i = 0; i < compiled.size(); ++i)
            text = boost::regex_replace(text, compiled[i], std::string(kRules[i].second));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return text;
}

std::string ByLinear(std::string text)
{
    EXPECT_EQ(ApplyHtmlRules(text), 0);
    return text;
}

std::vector<std::string> FixtureTexts()
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    fs::path base = fs::path(src ? src : ".") / "tests" / "mail";
    std::vector<std::string> texts;
    for (const char* dir : {"fixtures", "golden"}) {
        for (const auto& entry : fs::recursive_directory_iterator(base / dir)) {
            if (entry.path().extension() != ".eml")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            texts.push_back(ss.str());
        }
    }
    return texts;
}

std::string RandomText(std::mt19937& rng, size_t tokens)
{
    static const char* const kTokens[] = {
        "<", ">", "<!--", "-->", "--", "<!DOCTYPE x", "<!doctype", "<!DocType html>", "<script", "<SCRIPT>",
        "</script>", "</Script>", "</scr", "<style>", "</style>", "<style", "</STYLE >", "&", "#", ";", "&#",
        "a", "b", " ", "\n", "\r\n", "\t", "-", "!", "&nbsp;", "&#160;", "&amp", "&#x20;", "\xE4\xB8\xAD",
        "12345", "<a href='x'>", "</a>", "<br/>", "<<", ">>", "<!", "<!-", "-->-->", "\xFF",
    };
    std::string text;
    for (size_t k = 0; k < tokens; ++k)
        text += kTokens[rng() % std::size(kTokens)];
    return text;
}

}  // namespace

TEST(HtmlRules, LinearRulesMatchTheRegexRulesOnTheMailFixtures)
{
    std::vector<std::string> texts = FixtureTexts();
    ASSERT_GT(texts.size(), 30u);
    for (const std::string& text : texts) {
        std::optional<std::string> expected = ByRegex(text);
        ASSERT_TRUE(expected) << "the reference gave up on a fixture";
        ASSERT_EQ(ByLinear(text), *expected) << text.substr(0, 200);
    }
}

TEST(HtmlRules, LinearRulesMatchTheRegexRulesOnRandomText)
{
    std::mt19937 rng(20131127);
    int compared = 0;
    for (int i = 0; i < 6000; ++i) {
        // Mostly short texts, where every corner shows; some long ones where
        // constructs close far from where they open.
        size_t tokens = i % 10 == 0 ? 200 + rng() % 1500 : rng() % 40;
        std::string text = RandomText(rng, tokens);
        std::optional<std::string> expected = ByRegex(text);
        if (!expected)
            continue;
        ++compared;
        ASSERT_EQ(ByLinear(text), *expected) << "input: " << text;
    }
    EXPECT_GT(compared, 5900);
}

TEST(HtmlRules, UnclosedConstructsAtTheBodyLimit)
{
    // Where Boost gives up the rules still end, and leave what nothing closes.
    struct Row {
        std::string unit;
        std::string after;  // the text the rules leave from two units
    };
    const Row rows[] = {
        {"<!--x ", "<!--x <!--x "},
        {"<a b ", "<a b <a b "},
        {"<!DOCTYPE ", "<!DOCTYPE <!DOCTYPE "},
        {"<script>>>", " >> >>"},
        {"&#", "&#&#"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ByLinear(row.unit + row.unit), row.after) << row.unit;
        std::string text;
        while (text.size() < 81000)
            text += row.unit;
        std::string out = ByLinear(text);
        EXPECT_EQ(out.substr(0, row.after.size()), row.after) << row.unit;
        if (std::optional<std::string> expected = ByRegex(text)) {
            EXPECT_EQ(out, *expected) << row.unit;
        }
    }
    // The worst body measured: one closed tag, then only "<".
    std::string worst = "<a>" + std::string(81856, '<');
    EXPECT_EQ(ByLinear(worst), " " + std::string(81856, '<'));
}

TEST(HtmlRules, StartsJoinedByAnEarlierRuleAreStillRemoved)
{
    // Removing a match joins the text on its two sides; a start made that
    // way is found by the later rules although the text had none before.
    const std::pair<std::string, std::string> rows[] = {
        {"a<<!doctype x>!-- c -->b", "ab"},
        {"a<<!-- c -->script>x</script>b", "ab"},
        {"a<<!doctype>style>p{}</style>b", "ab"},
        {"a&<!-- c -->amp;b", "ab"},
        {"a<<!-- c -->b>c", "a c"},
    };
    for (const auto& [text, after] : rows) {
        EXPECT_EQ(ByLinear(text), after) << text;
        EXPECT_EQ(ByRegex(text), after) << text;
    }
}
