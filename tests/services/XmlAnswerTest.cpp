// The XML answer loader against hostile and ordinary answers, and its depth
// scan against the parser itself.
#include "services/XmlAnswer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace norvane;

namespace {

std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    return text;
}

// Element depth of what the parser built (it keeps what it read before an
// error).
int BuiltDepth(const TiXmlNode* node)
{
    int best = 0;
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
        best = std::max(best, BuiltDepth(c) + (c->ToElement() ? 1 : 0));
    return best;
}

bool WholeUtf8(const std::string& t)
{
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
        if (i + len > t.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

TEST(XmlAnswer, DeepNestingBehindAnyPrologueIsRefused)
{
    // The parser ends "<?x" and a declaration at their first '>', so the
    // levels after them are real; within the size limit and beyond it.
    const char* prologues[] = {"<?x>", "<?xml version=\"1.0\" >", "<?xml version=\"1.0\"?>", "<!DOCTYPE a>",
                               "<!-- c -->", "\xEF\xBB\xBF<?xml version='1.0' encoding='GBK'?>", ""};
    for (const char* prologue : prologues) {
        for (int levels : {40000, 20000, kMaxXmlAnswerDepth + 1}) {
            std::string text = prologue + Nested(levels);
            TiXmlDocument doc;
            EXPECT_EQ(ParseXmlAnswer(text, doc), -1) << prologue << " " << levels;
            if (text.size() <= kMaxXmlAnswerBytes) {
                EXPECT_GT(XmlNestingDepth(text), kMaxXmlAnswerDepth) << prologue << " " << levels;
            }
        }
    }
}

TEST(XmlAnswer, OrdinaryAnswersAreRead)
{
    struct Row {
        const char* text;
        const char* root;
        const char* firstText;
    } rows[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r><result>0</result></r>", "r", "0"},
        {"<?xml version=\"1.0\" encoding=\"GBK\" ?><r><result>-1</result><msg>\xCA\xA7\xB0\xDC</msg></r>", "r", "-1"},
        {"\xEF\xBB\xBF<?xml version='1.0'?><!-- note --><r a=\"x>y\"><v><![CDATA[<b>]]></v></r>", "r", "<b>"},
        {"<!DOCTYPE r><r><v>&lt;&#65;&#x4E2D;</v></r>", "r", "<A\xE4\xB8\xAD"},
        {"<r>\n  <v>\xE7\x89\x88\xE6\x9C\xAC</v>\n</r>\n", "r", "\xE7\x89\x88\xE6\x9C\xAC"},
    };
    for (const Row& r : rows) {
        TiXmlDocument doc;
        ASSERT_EQ(ParseXmlAnswer(r.text, doc), 0) << r.text;
        EXPECT_STREQ(doc.RootElement()->Value(), r.root) << r.text;
        const char* first = doc.RootElement()->FirstChildElement()->GetText();
        EXPECT_STREQ(first ? first : "", r.firstText) << r.text;
    }
}

TEST(XmlAnswer, WhatIsNoAnswerIsRefused)
{
    std::string manyAttributes = "<r";
    for (int i = 0; i <= kMaxXmlAttributes; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"1\"";
    manyAttributes += "/>";
    std::string manyNodes = "<r>";
    for (int i = 0; i < kMaxXmlNodes; ++i)
        manyNodes += "<a/>";
    manyNodes += "</r>";
    const std::string rows[] = {
        "",
        "not xml",
        "<html><head><title>500</title></head><body><p>0</p></body></html>",
        "<HTML><body>0</body></HTML>",
        "<r><a></b></r>",
        manyAttributes,
        manyNodes,
        "<r>" + std::string(kMaxXmlAnswerBytes, ' ') + "</r>",
    };
    for (const std::string& text : rows) {
        TiXmlDocument doc;
        EXPECT_EQ(ParseXmlAnswer(text, doc), -1) << text.substr(0, 80);
    }
}

TEST(XmlAnswer, LoadsTheFileAndKeepsToTheSizeLimit)
{
    auto dir = std::filesystem::temp_directory_path() / ("norvane-xml-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.xml").string();
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\"?><r><result>7</result></r>";
    TiXmlDocument doc;
    ASSERT_EQ(LoadXmlAnswerFile(path, doc), 0);
    EXPECT_EQ(AtoiText(doc.RootElement()->FirstChildElement("result")->GetText()), 7);

    std::ofstream(path, std::ios::binary) << "<?x>" << Nested(40000);
    EXPECT_EQ(LoadXmlAnswerFile(path, doc), -1);
    EXPECT_EQ(doc.RootElement(), nullptr);
    EXPECT_EQ(LoadXmlAnswerFile((dir / "missing.xml").string(), doc), -1);
    std::filesystem::remove_all(dir);
}

TEST(XmlAnswer, DepthScanNeverUnderstatesTheParser)
{
    // Pieces that make the parser and a naive scan part ways: processing
    // instructions, declarations with '>' in and out of quotes, comments,
    // CDATA, quotes in odd places, stray lead bytes, byte order marks.
    const char* pieces[] = {"<a>", "</a>", "<b x=\"1\">", "</b>", "<?x>", "<?xml version=\"1>\"?>", "<?xml v>",
                            "<!-- ", "-->", "<![CDATA[", "]]>", "<!DOCTYPE a>", "\"", "'", ">", "<", "/>",
                            "<a/>", "\xE3", "\xEF\xBB\xBF", " ", "&#1;", "&#x41;", "=", "x", "<a x='>'>",
                            "<a x=1>", "\xE3\x81\x82", "<?XML encoding=\"GBK\"?>", "</"};
    std::mt19937 rng(15);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < count; ++k)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, WholeUtf8(text) ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY);
        ASSERT_GE(XmlNestingDepth(text), BuiltDepth(&doc)) << text;
    }
}

TEST(XmlAnswer, NestingDepthCountsWhatTheParserOpens)
{
    struct Row {
        const char* text;
        int depth;
    } rows[] = {
        {"", 0},
        {"<a/>", 1},
        {"<a></a>", 1},
        {"<?xml version=\"1.0\"?><a><b><c/></b><d>x</d></a>", 3},
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<a x=\"1>2\" y='<b>'><b></b></a>", 2},
        {"<!DOCTYPE a><a><b></b><b></b></a>", 2},
        {"<?x><a><a>", 2},                            // "<?x" ends at its '>'
        {"<?xml version=\"1.0\" ><a><a><a>", 3},      // so does a declaration
        {"<?xml version=\"a>b\"?><a>", 1},            // but not inside its quoted values
        {"<a><b><c>", 3},                             // unclosed still counts
    };
    for (const Row& r : rows)
        EXPECT_EQ(XmlNestingDepth(r.text), r.depth) << r.text;
    EXPECT_EQ(XmlNestingDepth(std::string("<a>\0<a><a>", 10)), 1);  // the parser stops at a NUL
}
