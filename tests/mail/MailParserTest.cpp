#include "mail/MailParser.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// A POP3 server hands mails over with CR LF line ends.
std::string ToCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string LoadMail(const std::string& name)
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    fs::path path = fs::path(src ? src : ".") / "tests" / "mail" / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ToCrLf(ss.str());
}

class MailParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("norvane-parser-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
        m_parser = MailParser::GetInstance();
        m_parser->m_list.clear();
        m_parser->m_cur = MailSummary();
    }
    void TearDown() override { fs::remove_all(m_dir); }

public:
    MailSummary ParseOne(const std::string& raw, int msid = 0, const std::string& uid = "")
    {
        m_parser->m_cur.msid = msid;
        m_parser->m_cur.messageid = uid;
        EXPECT_EQ(m_parser->Parse(raw.c_str()), 0);
        return m_parser->m_list.empty() ? MailSummary() : m_parser->m_list.back();
    }

    fs::path TempFile() const { return m_dir / "norvanedata" / "mailcontent.txt"; }

protected:
    fs::path m_dir;
    MailParser* m_parser = nullptr;
};

std::string TextMail(const std::string& contentType, const std::string& body,
                     const std::string& encoding = "8bit")
{
    return "From: A <a@example.com>\r\nSubject: s\r\nContent-Type: " + contentType +
           "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

}  // namespace

TEST_F(MailParserTest, FixtureMailsYieldTheirRecords)
{
    struct Row {
        const char* file;
        std::string frommail, frommailname, date, subject, mailbody;
    };
    const Row rows[] = {
        // The QP decoder gives LF line ends; blanks collapse, lines stay.
        {"qp-utf8-text-keeps-lines.eml", "zhangsan@example.com", "\xE5\xBC\xA0\xE4\xB8\x89", "02/5 09:03",
         "\xE4\xB8\xAD\xE6\x96\x87",
         "\xE4\xBD\xA0\xE5\xA5\xBD, world again\nsecond line\nthird\n"},
        // Doctype, style, script, comment and entities vanish, tags become
        // one blank each, tabs and line ends go.
        {"html-newsletter-becomes-one-line.eml", "news@example.com", "Weekly News", "12/25 18:30", "Weekly news",
         " News Hellothere Price:100 more Tom's'quote' "},
        {"alternative-previews-html-part.eml", "lisi@example.com", "Li Si", "01/15 10:20", "Lunch",
         " HTML version \xE2\x9C\x93 "},
        {"mixed-previews-last-text-attachment.eml", "wangwu@example.com", "Wang Wu", "01/15 10:20", "Files",
         "notes line 1\r\nnotes line 2"},
        {"gb2312-base64-converted.eml", "lisi@example.cn", "\xE6\x9D\x8E\xE5\x9B\x9B", "02/05 9:03",
         "\xE4\xBC\x9A\xE8\xAE\xAE\xE9\x80\x9A\xE7\x9F\xA5",
         "\xE4\xBC\x9A\xE8\xAE\xAE\xE9\x80\x9A\xE7\x9F\xA5\xEF\xBC\x9A\xE6\x98\x8E\xE5\xA4\xA9\xE4\xB8\x8A"
         "\xE5\x8D\x88\xE5\x8D\x81\xE7\x82\xB9\xE3\x80\x82\r\n\xE5\x9C\xB0\xE7\x82\xB9\xEF\xBC\x9A\xE4\xB8"
         "\x89\xE6\xA5\xBC\xE3\x80\x82"},
        {"plain-with-angle-address-one-line.eml", "jerry@example.com", "Jerry", "01/15 10:20", "Contact",
         "Write to Tom today.Thanks,Jerry"},
        // An attached message lends its body (the last text part) but not
        // its header fields.
        {"forwarded-message-keeps-outer-headers.eml", "outer@example.com", "Outer Sender", "01/15 10:20",
         "Fwd: invoice", "Inner text."},
        // No Content-Type at all is plain text.
        {"no-content-type-previews-body.eml", "cron@example.com", "cron@example.com", "01/15 10:20",
         "Backup finished", "Backup of /home finished in 12 s.\r\n"},
        {"truncated-multipart-no-crash.eml", "cut@example.com", "Cut", "01/15 10:", "\xE4\xB8\xAD",
         "half a QP escape " + kFffd},
    };
    for (const Row& row : rows) {
        MailSummary m = ParseOne(LoadMail(row.file), 3, "uid-3");
        EXPECT_EQ(m.frommail, row.frommail) << row.file;
        EXPECT_EQ(m.frommailname, row.frommailname) << row.file;
        EXPECT_EQ(m.date, row.date) << row.file;
        EXPECT_EQ(m.subject, row.subject) << row.file;
        EXPECT_EQ(m.mailbody, row.mailbody) << row.file;
        EXPECT_EQ(m.msid, 3) << row.file;
        EXPECT_EQ(m.messageid, "uid-3") << row.file;
        EXPECT_FALSE(fs::exists(TempFile())) << row.file;
    }
    EXPECT_EQ(m_parser->m_list.size(), std::size(rows));
}

TEST_F(MailParserTest, CharsetDecidesTheConversionOfTheBody)
{
    // "中" in UTF-8 followed by a stray 0xFF, so conversion is visible.
    const std::string utf8Body = "\xE4\xB8\xAD\xFF";
    struct Row {
        const char* note;
        std::string contentType;
        std::string body;
        std::string encoding;
        std::string preview;
    };
    const Row rows[] = {
        {"quoted lower case", "text/plain; charset=\"utf-8\"", utf8Body, "8bit", "\xE4\xB8\xAD" + kFffd},
        {"unquoted is quoted by the parser", "text/plain; charset=utf-8", utf8Body, "8bit", "\xE4\xB8\xAD" + kFffd},
        {"capital value", "text/html; charset=UTF-8", utf8Body, "8bit", "\xE4\xB8\xAD" + kFffd},
        {"other spelling keeps the bytes", "text/plain; charset=Utf-8", utf8Body, "8bit", utf8Body},
        {"no charset, valid UTF-8 keeps the bytes", "text/plain", "\xE4\xB8\xAD\xE6\x96\x87", "8bit",
         "\xE4\xB8\xAD\xE6\x96\x87"},
        {"no charset, not UTF-8: GB18030", "text/plain", "\xC0\xEE\xCB\xC4", "8bit", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"no charset, stray byte after UTF-8: GB18030", "text/plain", utf8Body, "8bit",
         "\xE6\xB6\x93" + kFffd + kFffd},
        {"no charset in HTML, not UTF-8", "text/html", "<b>\xC0\xEE</b>\xCB\xC4", "8bit",
         " \xE6\x9D\x8E \xE5\x9B\x9B"},
        {"type text without subtype is text/plain", "text; charset=\"utf-8\"", utf8Body, "8bit",
         "\xE4\xB8\xAD" + kFffd},
        {"type text alone, GB bytes", "text", "wO7LxA==", "base64", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"Latin-1 keeps the bytes", "text/plain; charset=iso-8859-1", "caf\xE9", "8bit", "caf\xE9"},
        {"GBK is converted", "text/plain; charset=GBK", "\xC0\xEE\xCB\xC4", "8bit", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"gb18030 base64", "text/plain; Charset=\"gb18030\"", "wO7LxA==", "Base64", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"not a text part", "application/octet-stream", "binary", "8bit", ""},
        {"text ends at a NUL of the decoded body", "text/plain", "QUIAQw==", "base64", "AB"},
    };
    for (const Row& row : rows) {
        MailSummary m = ParseOne(TextMail(row.contentType, row.body, row.encoding));
        EXPECT_EQ(m.mailbody, row.preview) << row.note;
    }
}

TEST_F(MailParserTest, UntypedPartsOfADigestAreMessages)
{
    // The digest's parts carry no Content-Type: each is a whole message whose
    // own header and text part count as an attached message's do.
    const std::string mail =
        "From: List <list@example.com>\r\nSubject: Digest 12\r\nDate: Tue, 5 Mar 2024 09:07:00 +0800\r\n"
        "Content-Type: multipart/digest; boundary=\"d\"\r\n\r\n"
        "--d\r\n\r\nFrom: First <first@example.com>\r\nSubject: one\r\n"
        "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\nfirst  body\r\n"
        "--d\r\n\r\nFrom: Second <second@example.com>\r\nSubject: two\r\n"
        "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+c2Vjb25kPC9iPiBib2R5\r\n"
        "--d\r\nContent-Type: text/plain\r\n\r\nSubject: typed\r\n\r\nnot a message\r\n"
        "--d--\r\n";
    MailSummary m = ParseOne(mail);
    EXPECT_EQ(m.subject, "Digest 12");
    EXPECT_EQ(m.frommail, "list@example.com");
    // The last text part is the typed one, read as text with its header lines.
    EXPECT_EQ(m.mailbody, "Subject: typed\r\n\r\nnot a message");

    // Without the typed part the last message's decoded HTML is the preview;
    // its header lines are not text of the preview.
    std::string twoMessages = mail.substr(0, mail.find("--d\r\nContent-Type")) + "--d--\r\n";
    m = ParseOne(twoMessages);
    EXPECT_EQ(m.subject, "Digest 12");
    EXPECT_EQ(m.mailbody, " second body");

    // Outside a digest an untyped part stays plain text (whose "<...>" the
    // HTML rules take).
    std::string mixed = twoMessages;
    mixed.replace(mixed.find("multipart/digest"), 16, "multipart/mixed");
    EXPECT_EQ(ParseOne(mixed).mailbody,
              "From: Second Subject: twoContent-Type: text/htmlContent-Transfer-Encoding: base64PGI+c2Vjb25kPC9iPiBib2R5");
}

TEST_F(MailParserTest, ControlCharactersGoOnlyWhereTheHtmlRulesRan)
{
    // BEL goes, VT stays; without "<" line ends and tabs are kept.
    EXPECT_EQ(ParseOne(TextMail("text/html", "<p>a\x07" "b\x0b" "c\td\r\n</p>")).mailbody, " ab\x0b" "cd ");
    EXPECT_EQ(ParseOne(TextMail("text/plain", "a\x07" "b\tc\r\n\r\n\n\nd")).mailbody, "a\x07" "b\tc\r\n\r\nd");
    // An unclosed "<" survives the rules, and the control characters around it still go.
    EXPECT_EQ(ParseOne(TextMail("text/plain", "if a < b\r\nthen")).mailbody, "if a < bthen");
}

TEST_F(MailParserTest, PreviewIsCutAt500BytesOnACharacterBoundary)
{
    std::string ascii;
    for (int i = 0; ascii.size() < 2000; ++i)
        ascii += "line" + std::to_string(i) + ".";
    ascii.resize(2000);
    EXPECT_EQ(ParseOne(TextMail("text/plain", ascii)).mailbody, ascii.substr(0, 500));

    // 3-byte characters: 500 would split the 167th one.
    std::string cjk;
    for (int i = 0; i < 300; ++i)
        cjk += "\xE4\xB8\xAD";
    EXPECT_EQ(ParseOne(TextMail("text/plain; charset=\"utf-8\"", cjk)).mailbody, cjk.substr(0, 498));

    // A 4-byte character straddling the cut goes whole; bytes of a labelled
    // single-byte charset are cut at 500 as they are.
    std::string emoji = std::string(498, 'a') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(ParseOne(TextMail("text/plain", emoji)).mailbody, std::string(498, 'a'));
    std::string stray = std::string(499, 'a') + std::string(10, '\x80');
    EXPECT_EQ(ParseOne(TextMail("text/plain; charset=iso-8859-1", stray)).mailbody.size(), 500u);
}

TEST_F(MailParserTest, EveryRecordStartsEmpty)
{
    ParseOne(LoadMail("alternative-previews-html-part.eml"), 1, "a");
    MailSummary second = ParseOne("X-Mailer: none\r\n\r\n", 0, "b");
    EXPECT_EQ(second.subject, "");
    EXPECT_EQ(second.frommail, "");
    EXPECT_EQ(second.frommailname, "");
    EXPECT_EQ(second.date, "");
    EXPECT_EQ(second.mailbody, "");
    ASSERT_EQ(m_parser->m_list.size(), 2u);
    EXPECT_EQ(m_parser->m_list[0].subject, "Lunch");
    EXPECT_EQ(m_parser->m_list[0].msid, 1);
    EXPECT_EQ(m_parser->m_list[1].messageid, "b");
}

TEST_F(MailParserTest, AFullDiskLosesNoFieldOfAMail)
{
    const char* const files[] = {"qp-utf8-text-keeps-lines.eml", "alternative-previews-html-part.eml",
                                 "gb2312-base64-converted.eml", "forwarded-message-keeps-outer-headers.eml"};
    std::vector<MailSummary> healthy;
    for (const char* file : files)
        healthy.push_back(ParseOne(LoadMail(file), 4, file));

    // Writes into the data directory fail: with no space left (the name a
    // parse once wrote its mail to leads to /dev/full), or because a
    // directory stands where a file would go.
    const fs::path dataDir = TempFile().parent_path();
    const std::function<void()> breakDisk[] = {
        [&] { fs::create_symlink("/dev/full", TempFile()); },
        [&] { fs::create_directories(TempFile()); },
    };
    for (const auto& breakIt : breakDisk) {
        fs::remove_all(dataDir);
        fs::create_directories(dataDir);
        breakIt();
        m_parser->m_list.clear();
        for (size_t i = 0; i < std::size(files); ++i) {
            MailSummary m = ParseOne(LoadMail(files[i]), 4, files[i]);
            EXPECT_FALSE(m.subject.empty()) << files[i];
            EXPECT_FALSE(m.mailbody.empty()) << files[i];
            EXPECT_EQ(m.subject, healthy[i].subject) << files[i];
            EXPECT_EQ(m.frommail, healthy[i].frommail) << files[i];
            EXPECT_EQ(m.frommailname, healthy[i].frommailname) << files[i];
            EXPECT_EQ(m.date, healthy[i].date) << files[i];
            EXPECT_EQ(m.mailbody, healthy[i].mailbody) << files[i];
            EXPECT_EQ(m.messageid, files[i]);
        }
        EXPECT_EQ(m_parser->m_list.size(), std::size(files));
        // Nothing else was written there either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dataDir), fs::directory_iterator()), 1);
    }
}

TEST_F(MailParserTest, GarbageAndTruncatedMailsNeverCrash)
{
    std::vector<std::string> inputs = {"", "\r\n", "\r\n\r\n", ":", "Subject", "Subject:\r\n",
                                       "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--\r\n",
                                       "Content-Type: multipart/mixed\r\n\r\n--\r\n",
                                       "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n====",
                                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n=\r\n=X=",
                                       "From: <\r\nDate: -\r\nSubject: =?utf-8?Q?=\r\n\r\n<"};
    std::mt19937 rng(4242);
    for (int i = 0; i < 50; ++i) {
        std::string junk(1 + rng() % 3000, ' ');
        for (char& c : junk)
            c = static_cast<char>(1 + rng() % 255);
        inputs.push_back(junk);
    }
    for (const char* file : {"mixed-previews-last-text-attachment.eml", "alternative-previews-html-part.eml",
                             "gb2312-base64-converted.eml"}) {
        std::string mail = LoadMail(file);
        for (size_t n = 0; n < mail.size(); n += 37)
            inputs.push_back(mail.substr(0, n));
    }
    for (const std::string& input : inputs) {
        MailSummary m = ParseOne(input, 9, "x");
        EXPECT_EQ(m.msid, 9);
        EXPECT_LE(m.mailbody.size(), MailParser::kMaxPreview);
    }
    EXPECT_EQ(m_parser->Parse(nullptr), 0);
    EXPECT_EQ(m_parser->m_list.size(), inputs.size() + 1);
    EXPECT_FALSE(fs::exists(TempFile()));
}

TEST_F(MailParserTest, DeeplyNestedMailParsesOnACheckThreadStack)
{
    // About 1 400 levels of multipart, the deepest holding the only text.
    std::string mail = "Subject: deep\r\n";
    for (int level = 0; mail.size() < 81000; ++level) {
        std::string b = "b" + std::to_string(level);
        mail += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    }
    mail += "Content-Type: text/plain\r\n\r\ndeepest";
    ASSERT_LE(mail.size(), 81919u);

    // The check thread runs with an 8 MB stack.
    struct Job {
        MailParserTest* self;
        std::string mail;
        MailSummary result;
    } job{this, mail, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      j->result = j->self->ParseOne(j->mail, 5, "deep");
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.result.subject, "deep");
    EXPECT_EQ(job.result.mailbody, "deepest");
    EXPECT_EQ(job.result.msid, 5);
}

TEST_F(MailParserTest, PathologicalHtmlStillGivesAPreview)
{
    struct Row {
        const char* note;
        std::string unit;
        std::string previewUnit;  // what each unit leaves after the rules
    };
    const Row rows[] = {
        {"unclosed comments", "<!--x ", "<!--x "},
        {"unclosed script with many '>'", "<script>>>>", " >>>"},
        {"unclosed tags", "<a b ", "<a b "},
        {"unclosed doctype", "<!DOCTYPE ", "<!DOCTYPE "},
    };
    for (const Row& row : rows) {
        std::string body;
        while (body.size() + row.unit.size() <= 81000)
            body += row.unit;
        std::string expected;
        while (expected.size() < 500)
            expected += row.previewUnit;
        expected.resize(500);
        EXPECT_EQ(ParseOne(TextMail("text/html", body)).mailbody, expected) << row.note;
    }
}
