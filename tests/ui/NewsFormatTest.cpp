// The news popup's texts as the owner's news handler formats them.
#include "ui/NewsFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Converts a UTF-8 string into a QString for comparison.
QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

TEST(NewsFormatTest, TitleAndPreviewRules)
{
    struct Case {
        const char* what;
        std::string title, summary;
        std::string shownTitle, shownText;
    } cases[] = {
        {"title of 25: 20 and ...; text of 30: whole and ...", Repeat("新", 25), Repeat("闻", 30),
         Repeat("新", 20) + "...", "正文预览：" + Repeat("闻", 30) + "..."},
        {"title of 20 whole; text of 100: 60 and ...", Repeat("新", 20), Repeat("闻", 100), Repeat("新", 20),
         "正文预览：" + Repeat("闻", 60) + "..."},
        {"text of exactly 60", "t", Repeat("x", 60), "t", "正文预览：" + Repeat("x", 60) + "..."},
        {"empty texts", "", "", "", "正文预览：..."},
        {"format characters in the text are kept as they are", "%1 %s", "50% %1", "%1 %s", "正文预览：50% %1..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewsSnapshot item;
        item.title = c.title;
        item.summary = c.summary;
        const NewsTexts t = FormatNewsTexts(item);
        EXPECT_EQ(t.title, Q(c.shownTitle));
        EXPECT_EQ(t.text, Q(c.shownText));
    }
}

}  // namespace
}  // namespace norvane
