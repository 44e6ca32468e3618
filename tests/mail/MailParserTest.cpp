/*
 * Exercises MailParser by feeding it raw mails, either fixture files turned into CR LF text or
 * mails built inline, and checking the record each parse appends. The fixture builds one parser
 * per test, and ParseOne sets the record's ids, runs Parse and returns the newest entry of m_list,
 * so the list grows with every call in a test. SetUp makes a per-test temporary directory and
 * points APPDATA at it, and TempFile names a path under it that the tests expect to stay absent. A
 * LocalZone member switches TZ to CST-8 for the fixture's lifetime, which makes the expected date
 * strings stable. Each test pins one rule: header folding, charset conversion, HTML stripping, the
 * 500-byte cut, attached and digest messages, size and part bounds, full disks, garbage input and
 * deep nesting.
 */
#include "mail/MailParser.h"
#include "mail/MimeMessage.h"
#include "tests/mail/LocalZone.h"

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

// Appears in expected previews wherever the parser could not convert a byte, as the charset rows
// show by pairing it with a stray 0xFF.
const std::string kFffd = "\xEF\xBF\xBD";

// A POP3 server hands mails over with CR LF line ends.
std::string ToCrLf(const std::string& text)
{
    // Every LF gets a CR in front of it, so "a\nb" becomes "a\r\nb". Text that already holds CR LF
    // would become CR CR LF, so fixtures must be stored with bare LF line ends.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Looks under NORVANE_SOURCE_DIR when it is set, otherwise under the working directory.
std::string LoadMail(const std::string& name)
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    fs::path path = fs::path(src ? src : ".") / "tests" / "mail" / "fixtures" / name;
    // Opened in binary mode so that the bytes of non-UTF-8 fixtures reach the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    // A missing fixture records a failure but does not stop the test; the stream is then empty and
    // the mail parsed is "".
    EXPECT_TRUE(in) << "missing fixture " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ToCrLf(ss.str());
}

class MailParserTest : public ::testing::Test {
protected:
    // Runs after the members are built, so TZ is already CST-8 here.
    void SetUp() override
    {
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // directory.
        m_dir = fs::temp_directory_path() /
                ("norvane-parser-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that crashed with the same process id and test
        // name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    // Deletes the directory, including anything a test planted under the data directory.
    void TearDown() override { fs::remove_all(m_dir); }

public:
    // msid and messageid go into the parser's current record before Parse, so they are carried
    // onto the record it appends. When the list is still empty, a default MailSummary comes back
    // and every field reads as empty.
    MailSummary ParseOne(const std::string& raw, int msid = 0, const std::string& uid = "")
    {
        m_parser.m_cur.msid = msid;
        m_parser.m_cur.messageid = uid;
        // Every input in these tests, including garbage, is expected to return 0.
        EXPECT_EQ(m_parser.Parse(raw.c_str()), 0);
        return m_parser.m_list.empty() ? MailSummary() : m_parser.m_list.back();
    }

    fs::path TempFile() const { return m_dir / "norvanedata" / "mailcontent.txt"; }

protected:
    fs::path m_dir;
    // Declared before m_zone, so it is constructed before TZ is switched and destroyed after TZ is
    // restored.
    MailParser m_parser;
    // The fixtures' dates are mostly written at +0800 and read there.
    test::LocalZone m_zone{"CST-8"};
};

// The header lines use CR LF, but the body is appended as given, so its line ends and bytes are
// exactly the caller's.
std::string TextMail(const std::string& contentType, const std::string& body,
                     const std::string& encoding = "8bit")
{
    return "From: A <a@example.com>\r\nSubject: s\r\nContent-Type: " + contentType +
           "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

}  // namespace

// All nine fixtures go through the same parser with msid 3 and "uid-3", so the ids must come
// through on every record.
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
        // No fixture may leave the content file behind under the data directory.
        EXPECT_FALSE(fs::exists(TempFile())) << row.file;
    }
    // Exactly one record per parse: nine fixtures, nine entries.
    EXPECT_EQ(m_parser.m_list.size(), std::size(rows));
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
    // Only the spellings "utf-8" and "UTF-8" trigger conversion, which replaces the 0xFF; "Utf-8"
    // and us-ascii pass the raw bytes through. Without a charset, valid UTF-8 stays as it is and
    // anything else is read as GB18030, which is why the same four bytes come out as a
    // two-character UTF-8 string in both the GBK row and the no-charset row.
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
        {"Latin-1 is converted", "text/plain; charset=iso-8859-1", "caf\xE9", "8bit", "caf\xC3\xA9"},
        {"a charset iconv does not know keeps the bytes", "text/plain; charset=x-unknown", "caf\xE9", "8bit",
         "caf\xE9"},
        {"US-ASCII keeps the bytes", "text/plain; charset=us-ascii", utf8Body, "8bit", utf8Body},
        // "<" and ">" are bytes of ぜ and ぞ here: the HTML rules see the
        // converted text only.
        {"ISO-2022-JP is converted before the HTML rules", "text/html; charset=iso-2022-jp",
         "\x1B$B$<$R$=$l$>$l\x1B(B<br>", "7bit",
         "\xE3\x81\x9C\xE3\x81\xB2\xE3\x81\x9D\xE3\x82\x8C\xE3\x81\x9E\xE3\x82\x8C "},
        {"UTF-16 is converted before the text ends at a NUL", "text/plain; charset=utf-16le", "QQBCAA==", "base64",
         "AB"},
        {"charset name with blanks around it", "text/plain; charset=\" koi8-r \"", "\xF0\xD2\xC9", "8bit",
         "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"GBK is converted", "text/plain; charset=GBK", "\xC0\xEE\xCB\xC4", "8bit", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"gb18030 base64", "text/plain; Charset=\"gb18030\"", "wO7LxA==", "Base64", "\xE6\x9D\x8E\xE5\x9B\x9B"},
        {"not a text part", "application/octet-stream", "binary", "8bit", ""},
        {"text ends at a NUL of the decoded body", "text/plain", "QUIAQw==", "base64", "AB"},
    };
    // Each row is a fresh single-part mail with default ids; only the preview is checked.
    for (const Row& row : rows) {
        MailSummary m = ParseOne(TextMail(row.contentType, row.body, row.encoding));
        EXPECT_EQ(m.mailbody, row.preview) << row.note;
    }
}

TEST_F(MailParserTest, MailsFromTheWildAreDecoded)
{
    struct Row {
        const char* file;
        std::string frommail, frommailname, date, subject, mailbody;
    };
    // The dates here are read at +0800 by the fixture's zone, so a 10:07 +0900 send time shows as
    // 09:07.
    const Row rows[] = {
        // Sent at 10:07 +0900, read at +0800.
        {"iso-2022-jp-subject-and-body.eml", "yamada@example.jp", "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E",
         "03/5 09:07", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x94\xE6\xA1\x88\xE5\x86\x85",
         "\xE3\x81\x9C\xE3\x81\xB2\xE3\x81\x94\xE5\x8F\x82\xE5\x8A\xA0\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81"
         "\x84\xE3\x80\x82\xE3\x81\x9D\xE3\x82\x8C\xE3\x81\x9E\xE3\x82\x8C\xE8\xB3\x87\xE6\x96\x99\xE3\x82\x92\xE7"
         "\x94\xA8\xE6\x84\x8F\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\r\n"},
        {"shift-jis-base64.eml", "info@example.jp", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE9\x96\x8B\xE7\x99\xBA\xE9\x83\xA8",
         "03/5 09:07",
         "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE6\x9B\xB4\xE6\x96\xB0\xE3\x81\xAE\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82"
         "\x89\xE3\x81\x9B",
         "\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82"
         "\x92\xE9\x85\x8D\xE5\xB8\x83\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\n"},
        {"euc-kr-8bit.eml", "kim@example.kr", "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98", "03/5 09:07",
         "\xED\x9A\x8C\xEC\x9D\x98 \xEC\x95\x88\xEB\x82\xB4",
         "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94. \xEB\x82\xB4\xEC\x9D\xBC \xED\x9A\x8C\xEC"
         "\x9D\x98\xEA\xB0\x80 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.\r\n"},
        // A quoted encoded name; a trail byte of 0x5C in the body.
        {"big5-quoted-printable.eml", "chen@example.tw", "\xE9\x99\xB3\xE5\xB0\x8F\xE6\x98\x8E", "03/5 09:07",
         "\xE6\x9C\x83\xE8\xAD\xB0\xE9\x80\x9A\xE7\x9F\xA5",
         "\xE5\x90\x84\xE4\xBD\x8D\xE5\x90\x8C\xE4\xBA\x8B\xEF\xBC\x9A\xE6\x98\x8E\xE5\xA4\xA9\xE4\xB8\x8A\xE5\x8D"
         "\x88\xE5\x8D\x81\xE9\xBB\x9E\xE9\x96\x8B\xE6\x9C\x83\xEF\xBC\x8C\xE8\xA8\xB1\xE7\xB6\x93\xE7\x90\x86\xE4"
         "\xB8\xBB\xE6\x8C\x81\xE3\x80\x82\n"},
        {"koi8-r-html.eml", "ivan@example.ru", "Ivan", "03/5 09:07",
         "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82",
         " \xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C! \xD0\x9E\xD1\x82\xD1"
         "\x87\xD1\x91\xD1\x82 \xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2. "},
        {"windows-1251-base64.eml", "buh@example.ru",
         "\xD0\x91\xD1\x83\xD1\x85\xD0\xB3\xD0\xB0\xD0\xBB\xD1\x82\xD0\xB5\xD1\x80\xD0\xB8\xD1\x8F", "03/5 09:07",
         "\xD0\xA1\xD1\x87\xD1\x91\xD1\x82 \xD0\xBD\xD0\xB0 \xD0\xBE\xD0\xBF\xD0\xBB\xD0\xB0\xD1\x82\xD1\x83",
         "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9\xD1\x82\xD0\xB5! \xD0\xA1"
         "\xD1\x87\xD1\x91\xD1\x82 \xD0\xB2\xD0\xBE \xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB8.\n"},
        {"iso-8859-2-quoted-printable.eml", "lukasz@example.pl", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82w", "03/5 09:07",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
         "Dzie\xC5\x84 dobry, spotkanie jutro o 10:00.\n"},
        // The subject's second word and an address of To stand at the start
        // of their lines: they continue their fields.
        {"header-folded-without-white-space.eml", "news@big.example", "Big Mailer", "03/5 09:07",
         "\xE5\xAD\xA3\xE5\xBA\xA6\xE9\x94\x80\xE5\x94\xAE\xE6\x8A\xA5\xE5\x91\x8A\xEF\xBC\x9A\xE8\xAF\xB7\xE5\x90"
         "\x84\xE9\x83\xA8\xE9\x97\xA8\xE6\x9F\xA5\xE6\x94\xB6",
         "The report is attached.\r\n"},
        {"bom-before-first-header.eml", "notes@example.com", "Notes", "03/5 09:07", "Saved from an editor",
         "The first line of the body.\r\n"},
    };
    // The same five fields as the fixture test, but with default ids, since those were covered
    // there.
    for (const Row& row : rows) {
        MailSummary m = ParseOne(LoadMail(row.file));
        EXPECT_EQ(m.frommail, row.frommail) << row.file;
        EXPECT_EQ(m.frommailname, row.frommailname) << row.file;
        EXPECT_EQ(m.date, row.date) << row.file;
        EXPECT_EQ(m.subject, row.subject) << row.file;
        EXPECT_EQ(m.mailbody, row.mailbody) << row.file;
    }
}

TEST_F(MailParserTest, LinesOfTheHeaderBlockThatAreNoFieldContinueTheFieldBefore)
{
    struct Row {
        const char* note;
        std::string mail;
        std::string subject, from, mailbody;
    };
    // A header line without a field name joins the field before it with one blank, as in "one
    // two". This applies only once a field has been seen and only until the first empty line.
    // Before any field, the whole input is body.
    const Row rows[] = {
        {"plain text, LF line ends", "Subject: Quarterly report for the\nsales team\nFrom: a@example.com\n\nbody",
         "Quarterly report for the sales team", "a@example.com", "body"},
        {"bare CR line ends", "Subject: one\rtwo\rFrom: a@example.com\r\rbody", "one two", "a@example.com", "body"},
        {"a line of non-ASCII text", "Subject: Re:\r\n\xE4\xB8\xAD\xE6\x96\x87\r\n\r\nbody", "Re: \xE4\xB8\xAD\xE6\x96\x87",
         "", "body"},
        {"several lines, a blank inside the name", "Subject: a\r\nb c: d\r\n:e\r\nFrom: x@example.com\r\n\r\nbody",
         "a b c: d :e", "x@example.com", "body"},
        {"a folded line with white space still folds", "Subject: a\r\n\tb\r\nc\r\n\r\nbody", "a b c", "", "body"},
        {"a name with blanks before the colon is a field", "Subject: a\r\nFrom : x@example.com\r\n\r\nbody", "a",
         "x@example.com", "body"},
        {"the block ends at the first empty line", "Subject: a\r\n\r\nno field\r\n", "a", "", "no field\r\n"},
        // No field before it: the body starts there, as before.
        {"no field yet", "not a field\r\nSubject: a\r\n\r\nbody", "", "", "not a field\r\nSubject: a\r\n\r\nbody"},
        {"a folded first line", " x\r\nSubject: a\r\nb\r\n\r\nbody", "", "", " x\r\nSubject: a\r\nb\r\n\r\nbody"},
        {"a BOM before the first field", "\xEF\xBB\xBFSubject: a\r\n\r\nbody", "a", "", "body"},
        {"only one BOM is skipped", "\xEF\xBB\xBF\xEF\xBB\xBFSubject: a\r\n\r\nbody", "", "",
         "\xEF\xBB\xBFSubject: a\r\n\r\nbody"},
        {"a BOM alone", "\xEF\xBB\xBF", "", "", ""},
    };
    // Only subject, sender address and preview are compared; the other fields are not part of this
    // rule.
    for (const Row& row : rows) {
        MailSummary m = ParseOne(row.mail);
        EXPECT_EQ(m.subject, row.subject) << row.note;
        EXPECT_EQ(m.frommail, row.from) << row.note;
        EXPECT_EQ(m.mailbody, row.mailbody) << row.note;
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
    // The outer header supplies Subject and From even though each digest part carries its own.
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
    // The base64 HTML is decoded and the tag becomes a blank; the part's own Subject and From stay
    // out of the preview.
    EXPECT_EQ(m.mailbody, " second body");

    // Outside a digest an untyped part stays plain text (whose "<...>" the
    // HTML rules take).
    std::string mixed = twoMessages;
    // 16 is the length of "multipart/digest", so exactly the type name is replaced.
    mixed.replace(mixed.find("multipart/digest"), 16, "multipart/mixed");
    // As plain text, the untyped part's header lines reach the preview with their line ends
    // removed, and the base64 stays undecoded.
    EXPECT_EQ(ParseOne(mixed).mailbody,
              "From: Second Subject: twoContent-Type: text/htmlContent-Transfer-Encoding: base64PGI+c2Vjb25kPC9iPiBib2R5");
}

TEST_F(MailParserTest, ControlCharactersGoOnlyWhereTheHtmlRulesRan)
{
    // BEL goes, VT stays; without "<" line ends and tabs are kept.
    EXPECT_EQ(ParseOne(TextMail("text/html", "<p>a\x07" "b\x0b" "c\td\r\n</p>")).mailbody, " ab\x0b" "cd ");
    // Without "<" the rules do not run, so BEL, tab and CR LF survive; the two extra LFs after a
    // blank line are still dropped.
    EXPECT_EQ(ParseOne(TextMail("text/plain", "a\x07" "b\tc\r\n\r\n\n\nd")).mailbody, "a\x07" "b\tc\r\n\r\nd");
    // An unclosed "<" survives the rules, and the control characters around it still go.
    EXPECT_EQ(ParseOne(TextMail("text/plain", "if a < b\r\nthen")).mailbody, "if a < bthen");
}

TEST_F(MailParserTest, PreviewIsCutAt500BytesOnACharacterBoundary)
{
    // Builds ASCII text and trims it to exactly 2000 bytes, so any 500-byte cut falls on a
    // character boundary.
    std::string ascii;
    for (int i = 0; ascii.size() < 2000; ++i)
        ascii += "line" + std::to_string(i) + ".";
    ascii.resize(2000);
    EXPECT_EQ(ParseOne(TextMail("text/plain", ascii)).mailbody, ascii.substr(0, 500));

    // 3-byte characters: 500 would split the 167th one.
    std::string cjk;
    // 300 three-byte characters make 900 bytes. 500 / 3 = 166 remainder 2, so 166 whole
    // characters, or 498 bytes, remain.
    for (int i = 0; i < 300; ++i)
        cjk += "\xE4\xB8\xAD";
    EXPECT_EQ(ParseOne(TextMail("text/plain; charset=\"utf-8\"", cjk)).mailbody, cjk.substr(0, 498));

    // A 4-byte character straddling the cut goes whole; bytes of an unknown
    // charset are cut at 500 as they are, a known one is converted first.
    std::string emoji = std::string(498, 'a') + "\xF0\x9F\x98\x80" + "tail";
    // With no charset and valid UTF-8, the bytes are kept. The 4-byte character sits at bytes 498
    // to 501, across the cut, so it is dropped whole.
    EXPECT_EQ(ParseOne(TextMail("text/plain", emoji)).mailbody, std::string(498, 'a'));
    std::string stray = std::string(499, 'a') + std::string(10, '\x80');
    // An unknown charset keeps the bytes, and the cut lands exactly at 500: 499 'a' plus one 0x80.
    EXPECT_EQ(ParseOne(TextMail("text/plain; charset=x-unknown", stray)).mailbody.size(), 500u);
    // In Latin-1, 0x80 becomes a 2-byte UTF-8 character at bytes 499 to 500, across the cut, so
    // only the 499 'a' remain.
    EXPECT_EQ(ParseOne(TextMail("text/plain; charset=iso-8859-1", stray)).mailbody, std::string(499, 'a'));
    // The 81 919 bytes handed to the body rule are counted before conversion.
    std::string cyrillic = std::string(81000, '<') + ">" + std::string(1000, '\xF0');
    std::string expected = " ";
    while (expected.size() < 500)
        expected += "\xD0\x9F";
    EXPECT_EQ(ParseOne(TextMail("text/html; charset=koi8-r", cyrillic)).mailbody, expected.substr(0, 499));
}

TEST_F(MailParserTest, EveryRecordStartsEmpty)
{
    // The first parse fills every field, so any leftover would show up in the second record.
    ParseOne(LoadMail("alternative-previews-html-part.eml"), 1, "a");
    // A header with no field the parser reads, and msid passed as 0 explicitly.
    MailSummary second = ParseOne("X-Mailer: none\r\n\r\n", 0, "b");
    EXPECT_EQ(second.subject, "");
    EXPECT_EQ(second.frommail, "");
    EXPECT_EQ(second.frommailname, "");
    EXPECT_EQ(second.date, "");
    EXPECT_EQ(second.sentAt, 0);
    EXPECT_EQ(second.mailbody, "");
    // Both records are kept, each with its own ids and fields.
    ASSERT_EQ(m_parser.m_list.size(), 2u);
    EXPECT_EQ(m_parser.m_list[0].subject, "Lunch");
    EXPECT_EQ(m_parser.m_list[0].msid, 1);
    EXPECT_EQ(m_parser.m_list[1].messageid, "b");
}

TEST_F(MailParserTest, AFullDiskLosesNoFieldOfAMail)
{
    const char* const files[] = {"qp-utf8-text-keeps-lines.eml", "alternative-previews-html-part.eml",
                                 "gb2312-base64-converted.eml", "forwarded-message-keeps-outer-headers.eml"};
    // Parses each fixture on a working disk first; these records are what the broken-disk rounds
    // must match.
    std::vector<MailSummary> healthy;
    for (const char* file : files)
        healthy.push_back(ParseOne(LoadMail(file), 4, file));

    // Writes into the data directory fail: with no space left (the name a
    // parse once wrote its mail to leads to /dev/full), or because a
    // directory stands where a file would go.
    const fs::path dataDir = TempFile().parent_path();
    // One case plants a symlink to /dev/full at the content file's path; the other puts a
    // directory there.
    const std::function<void()> breakDisk[] = {
        [&] { fs::create_symlink("/dev/full", TempFile()); },
        [&] { fs::create_directories(TempFile()); },
    };
    for (const auto& breakIt : breakDisk) {
        // Each round starts from an empty data directory holding only the obstacle that breakIt
        // plants.
        fs::remove_all(dataDir);
        fs::create_directories(dataDir);
        breakIt();
        // Clearing the list lets the size check below count only this round's records.
        m_parser.m_list.clear();
        for (size_t i = 0; i < std::size(files); ++i) {
            MailSummary m = ParseOne(LoadMail(files[i]), 4, files[i]);
            EXPECT_FALSE(m.subject.empty()) << files[i];
            EXPECT_FALSE(m.mailbody.empty()) << files[i];
            EXPECT_EQ(m.subject, healthy[i].subject) << files[i];
            EXPECT_EQ(m.frommail, healthy[i].frommail) << files[i];
            EXPECT_EQ(m.frommailname, healthy[i].frommailname) << files[i];
            EXPECT_EQ(m.date, healthy[i].date) << files[i];
            EXPECT_EQ(m.mailbody, healthy[i].mailbody) << files[i];
            // The id passed in is the file name, so each record can be matched to its input.
            EXPECT_EQ(m.messageid, files[i]);
        }
        EXPECT_EQ(m_parser.m_list.size(), std::size(files));
        // Nothing else was written there either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dataDir), fs::directory_iterator()), 1);
    }
}

TEST_F(MailParserTest, GarbageAndTruncatedMailsNeverCrash)
{
    // Hand-made edge cases: empty input, lone separators, an empty boundary, broken base64 and QP,
    // and unclosed address and encoded-word syntax.
    std::vector<std::string> inputs = {"", "\r\n", "\r\n\r\n", ":", "Subject", "Subject:\r\n",
                                       "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--\r\n",
                                       "Content-Type: multipart/mixed\r\n\r\n--\r\n",
                                       "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n====",
                                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n=\r\n=X=",
                                       "From: <\r\nDate: -\r\nSubject: =?utf-8?Q?=\r\n\r\n<"};
    // A fixed seed makes the junk the same on every run, so a failure can be reproduced.
    std::mt19937 rng(4242);
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 1 to 3000, and bytes from 1 to 255, never NUL, because ParseOne hands
        // Parse a C string that a NUL would end early.
        std::string junk(1 + rng() % 3000, ' ');
        for (char& c : junk)
            c = static_cast<char>(1 + rng() % 255);
        inputs.push_back(junk);
    }
    for (const char* file : {"mixed-previews-last-text-attachment.eml", "alternative-previews-html-part.eml",
                             "gb2312-base64-converted.eml"}) {
        std::string mail = LoadMail(file);
        // Cuts each fixture every 37 bytes, starting with the empty prefix, so breaks land inside
        // headers, boundaries and encoded text.
        for (size_t n = 0; n < mail.size(); n += 37)
            inputs.push_back(mail.substr(0, n));
    }
    for (const std::string& input : inputs) {
        MailSummary m = ParseOne(input, 9, "x");
        EXPECT_EQ(m.msid, 9);
        // The preview never exceeds kMaxPreview, whatever the input.
        EXPECT_LE(m.mailbody.size(), MailParser::kMaxPreview);
    }
    // A null input also returns 0 and still appends a record, which is why the count below is one
    // more than the number of inputs.
    EXPECT_EQ(m_parser.Parse(nullptr), 0);
    EXPECT_EQ(m_parser.m_list.size(), inputs.size() + 1);
    // Not even garbage may leave the content file behind.
    EXPECT_FALSE(fs::exists(TempFile()));
}

TEST_F(MailParserTest, DeeplyNestedMailParsesOnACheckThreadStack)
{
    // About 1 400 levels of multipart, the deepest holding the only text.
    std::string mail = "Subject: deep\r\n";
    // Each level opens a nested multipart and its first boundary line. Levels are added until the
    // mail reaches 81 000 bytes.
    for (int level = 0; mail.size() < 81000; ++level) {
        std::string b = "b" + std::to_string(level);
        mail += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    }
    mail += "Content-Type: text/plain\r\n\r\ndeepest";
    // Keeps the whole mail, including the deepest text, within the 81 919 bytes the preview test
    // names as the limit handed to the body rule.
    ASSERT_LE(mail.size(), 81919u);

    // The check thread runs with an 8 MB stack.
    struct Job {
        MailParserTest* self;
        std::string mail;
        MailSummary result;
    } job{this, mail, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8 388 608 bytes, the 8 MB stack the test means to reproduce.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      j->result = j->self->ParseOne(j->mail, 5, "deep");
                      return nullptr;
                  },
                  &job),
              0);
    // The join must come before job.result is read and before job, which lives on this stack, goes
    // out of scope.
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
        // Repeats the unit while the body stays within 81 000 bytes.
        while (body.size() + row.unit.size() <= 81000)
            body += row.unit;
        // All units are ASCII, so repeating previewUnit and cutting at 500 gives the exact
        // expected preview. For example, each "<script>>>>" leaves " >>>".
        std::string expected;
        while (expected.size() < 500)
            expected += row.previewUnit;
        expected.resize(500);
        EXPECT_EQ(ParseOne(TextMail("text/html", body)).mailbody, expected) << row.note;
    }
}

TEST_F(MailParserTest, FieldsTheMessageLacksComeFromTheLastAttachedMessage)
{
    // Two attached messages, then a text part of the mail itself. The outer
    // header has a Date only: Subject and From are the second message's, the
    // preview is the last text part's, and the outer Date stands.
    const std::string mail =
        "Date: Tue, 5 Mar 2024 09:07:00 +0800\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
        "--m\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: First <first@example.com>\r\nSubject: one\r\nDate: Mon, 4 Mar 2024 08:00:00 +0800\r\n\r\nfirst\r\n"
        "--m\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: Second <second@example.com>\r\nSubject: two\r\n\r\nsecond\r\n"
        "--m\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n"
        "--m--\r\n";
    // Subject and From are missing from the outer header, so they come from the last attached
    // message. The PDF part has no text, so "second" is the last text preview.
    MailSummary m = ParseOne(mail);
    EXPECT_EQ(m.subject, "two");
    EXPECT_EQ(m.frommail, "second@example.com");
    EXPECT_EQ(m.date, "03/5 09:07");
    // 2024-03-05 00:00 UTC is 1709596800; adding 01:07 UTC, which is 09:07 at +0800, or 4020 s,
    // gives 1709600820.
    EXPECT_EQ(m.sentAt, 1709600820) << "the instant of the outer Date";
    EXPECT_EQ(m.mailbody, "second");

    // Without the outer Date the last message that has one gives it; when
    // the mail itself was sent stays unknown.
    m = ParseOne(mail.substr(mail.find("Content-Type")));
    EXPECT_EQ(m.date, "03/4 08:00");
    // sentAt stays 0 because only the outer Date sets it.
    EXPECT_EQ(m.sentAt, 0);
}

TEST_F(MailParserTest, FloodsOfPartsAreReadUpToTheBound)
{
    // Each shape repeated to the raw-mail limit; {n} numbers the part. Past
    // MimeMessage::kMaxParts parts the mail reads as if it ended there: its
    // record is that of the mail cut after that many parts and closed.
    struct Shape {
        const char* name;
        std::string unit;
    } shapes[] = {
        {"CRLF CRLF", "--b\r\n\r\n"},
        {"CRLF", "--b\r\n"},
        {"LF", "--b\n"},
        {"typed", "--b\r\nContent-Type: text/plain\r\n\r\npart {n}\r\n"},
        {"HTML", "--b\r\nContent-Type: text/html\r\n\r\n<p>part {n}</p>\r\n"},
        {"headers only", "--b\r\nContent-Type: text/plain\r\n"},
    };
    const std::string head = "From: A <a@example.com>\r\nSubject: flood\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const Shape& shape : shapes) {
        std::string full = head;
        std::string cut;
        // Appends numbered units until the next one would push the mail past kMaxBodyText.
        for (size_t n = 0;; ++n) {
            std::string unit = shape.unit;
            if (size_t at = unit.find("{n}"); at != std::string::npos)
                unit.replace(at, 3, std::to_string(n));
            // Stopping here keeps the full mail within the raw-mail limit, so only the part bound,
            // not the size bound, can cut it.
            if (full.size() + unit.size() > MailParser::kMaxBodyText)
                break;
            // At the bound, the mail so far is snapshotted and closed with the final boundary;
            // this is the reference the full mail must match.
            if (n == MimeMessage::kMaxParts)
                cut = full + "--b--\r\n";
            full += unit;
        }
        // Fails for any shape whose unit is too large to reach kMaxParts parts within the size
        // limit.
        ASSERT_FALSE(cut.empty()) << shape.name << ": fewer parts than the bound";
        const MailSummary got = ParseOne(full);
        const MailSummary expected = ParseOne(cut);
        EXPECT_EQ(got.subject, "flood") << shape.name;
        EXPECT_EQ(got.frommail, expected.frommail) << shape.name;
        EXPECT_EQ(got.mailbody, expected.mailbody) << shape.name;
    }
    // The last part kept is the thousandth.
    std::string typed = head;
    // 1500 typed parts fit well within the size limit, so only the part bound decides which part
    // is last.
    for (int n = 0; n < 1500; ++n)
        typed += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(n) + "\r\n";
    // Parts are numbered from 0, so "part 999" is the thousandth part.
    EXPECT_EQ(ParseOne(typed).mailbody, "part 999");
}
