// The previews of a fixed set of mails, compared byte for byte with the
// recorded ones in tests/mail/golden/previews.txt. Every change to the
// preview path must leave them alone unless it means to change them; then
// NORVANE_UPDATE_GOLDEN=1 rewrites the file and the diff shows what moved.
//
// The set: every mail of tests/mail/fixtures, the demo mailbox of
// tools/mailgen (tests/mail/golden/demo) and a seeded generator of mails
// with HTML-like, multi-charset bodies in every transfer encoding and the
// structures a mailbox holds. Fixture previews are recorded as text, the
// generated ones as a length and hash.

#include "mail/MailParser.h"

#include "support/Base64.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// Root of the source tree, from NORVANE_SOURCE_DIR or else the current directory; every fixture
// and the golden file are found under it.
fs::path SourceDir()
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    return fs::path(src ? src : ".");
}

fs::path GoldenPath()
{
    return SourceDir() / "tests" / "mail" / "golden" / "previews.txt";
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Files keep LF line ends; a POP3 server hands mails over with CR LF, and
// the mail check keeps at most 81 919 bytes of them.
std::string AsFetched(const std::string& text)
{
    // Every LF gains a CR before it, so "a", LF, "b" (3 bytes) becomes 4 bytes with CR LF. A CR LF
    // already in the file would become CR CR LF. The cut comes after the conversion, so the limit
    // counts bytes as fetched.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    if (out.size() > 81919)
        out.resize(81919);
    return out;
}

// Fits a preview on one line of the golden file. Printable ASCII stays; a backslash, tab, line end
// or any byte outside 0x20 to 0x7E becomes \xNN in upper-case hex. So a, TAB, b, backslash becomes
// a\x09b\x5C. Escaping the backslash itself keeps a literal "\x41" apart from an escaped byte.
std::string Escape(const std::string& s)
{
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// FNV-1a 64 over the bytes, with the offset basis and prime below, written as "#length:16 hex
// digits". The 48-byte buffer holds '#', up to 20 length digits, ':', 16 hex digits and the NUL.
std::string Digest(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "#%zu:%016llx", s.size(), static_cast<unsigned long long>(h));
    return buf;
}

// ---------------------------------------------------------------------------
// Seeded mails. Only raw engine outputs are used (never a distribution), so
// the set is the same with every standard library.

class MailGenerator {
public:
    // Builds mails from a std::mt19937 seeded once, so one seed gives one fixed sequence of mails.
    // Every Pick draws from it, so adding or moving a call changes every mail after it, and the
    // golden file must then be rewritten.
    explicit MailGenerator(uint32_t seed) : m_rng(seed) {}

    std::string Mail()
    {
        // Two in ten are alternative, one mixed, one digest and six single-part.
        switch (Pick(10)) {
        case 0:
        case 1:
            return Header("alternative") + Alternative();
        case 2:
            return Header("mixed") + Mixed();
        case 3:
            return Header("digest") + Digest();
        default:
            return Header("") + Leaf();
        }
    }

private:
    // Returns a number in [0, n); n must be above 0.
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    // A multipart header names boundary gb followed by m_depth+1. That is the value Boundary()
    // returns once the matching Alternative, Mixed or Digest has raised m_depth. A top-level mixed
    // mail at depth 0 announces gb1, and its parts are split by "--gb1". The header ends without a
    // blank line; Parts or Leaf supplies it.
    std::string Header(const std::string& multipart)
    {
        std::string h = "From: Gen <gen@example.com>\r\nSubject: generated\r\nDate: Tue, 5 Mar 2024 09:07:00 +0800\r\n";
        if (!multipart.empty())
            h += "Content-Type: multipart/" + multipart + "; boundary=\"gb" + std::to_string(m_depth + 1) + "\"\r\n";
        return h;
    }

    std::string Boundary() { return "gb" + std::to_string(m_depth); }

    // The size class is picked first, then target = class/2 + a number below class, so a class of
    // 480 gives 240 to 719 bytes. Whole pieces are appended until the target is reached, so a body
    // can pass it by up to one piece.
    std::string Body()
    {
        static const char* const kPieces[] = {
            "<p>", "</p>", "<a href=\"http://example.com/?a=1&b=2\">", "</a>", "<", ">", "<!--", "-->",
            "<!DOCTYPE html>", "<!doctype", "<script type=\"x\">", "</script>", "<STYLE>", "</style>",
            "&nbsp;", "&#160;", "&amp", ";", "&", "''", "'", "   ", " ", "\t", "\r\n", "\n", "\r", "\a",
            "\v", "\f", "text ", "word", "Hello, world. ", "12345", "\xE4\xB8\xAD\xE6\x96\x87",
            "\xE6\x96\xB0\xE9\x97\xBB ", "\xD6\xD0\xCE\xC4", "\xC0\xEE\xCB\xC4", "\xFF", "\x80", "\xE4\xB8",
            "\xF0\x9F\x98\x80", "\xC3\xA9", "=", "-", "\"", "<br/>", "<div class='x'>", "</div>", "<b>",
        };
        static const size_t kSizes[] = {120, 480, 520, 900, 3000, 20000, 81000};
        size_t target = kSizes[Pick(std::size(kSizes))];
        target = target / 2 + Pick(static_cast<uint32_t>(target));
        // A few bodies lean on one construct, as the worst mails do.
        uint32_t lean = Pick(4) == 0 ? Pick(std::size(kPieces)) : UINT32_MAX;
        std::string body;
        // With a lean piece, each step takes it on a coin flip and a random piece otherwise.
        while (body.size() < target)
            body += kPieces[(lean != UINT32_MAX && Pick(2)) ? lean : Pick(std::size(kPieces))];
        return body;
    }

    // CR, LF and printable ASCII other than '=' pass as they are; any other byte becomes =XX.
    // Before a piece that would carry the line past 72 columns, a soft break "=\r\n" is written,
    // so an =XX is never split. An LF restarts the column at 0, while a CR counts as one column.
    // So 72 letters and then one more put the soft break before the 73rd.
    static std::string QuotedPrintable(const std::string& bytes)
    {
        std::string out;
        size_t column = 0;
        char buf[4];
        for (unsigned char c : bytes) {
            std::string piece;
            if (c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F && c != '=')) {
                piece = static_cast<char>(c);
            } else {
                std::snprintf(buf, sizeof buf, "=%02X", c);
                piece = buf;
            }
            if (c == '\n') {
                column = 0;
            } else if (column + piece.size() > 72) {
                out += "=\r\n";
                column = 0;
            }
            out += piece;
            if (c != '\n')
                column += piece.size();
        }
        return out;
    }

    // The type list includes no header at all, a bare "text", odd casing and a non-text type. The
    // body is then base64, quoted-printable or 8bit, one in three each.
    std::string Leaf()
    {
        static const char* const kTypes[] = {
            "text/html", "text/plain", "text/html; charset=\"utf-8\"", "text/plain; charset=utf-8",
            "text/plain; charset=UTF-8", "text/plain; charset=GBK", "text/html; charset=gb2312",
            "text/plain; charset=\"gb18030\"", "text/plain; charset=iso-8859-1", "", "text", "TEXT/PLAIN",
            "text/plain; charset=Utf-8", "application/octet-stream",
        };
        const char* type = kTypes[Pick(std::size(kTypes))];
        std::string head;
        if (*type)
            head += std::string("Content-Type: ") + type + "\r\n";
        std::string body = Body();
        switch (Pick(3)) {
        case 0:
            head += "Content-Transfer-Encoding: base64\r\n";
            body = Base64EncodeLines(body);
            break;
        case 1:
            head += "Content-Transfer-Encoding: quoted-printable\r\n";
            body = QuotedPrintable(body);
            break;
        default:
            head += "Content-Transfer-Encoding: 8bit\r\n";
            body.erase(std::remove(body.begin(), body.end(), '\0'), body.end());
            break;
        }
        return head + "\r\n" + body;
    }

    // The leading CR LF is the blank line that ends the headers before the body. Each part follows
    // "--boundary" CR LF and is followed by CR LF, and "--boundary--" closes the body.
    std::string Parts(const std::vector<std::string>& parts)
    {
        std::string b = Boundary();
        std::string out = "\r\n";
        for (const std::string& p : parts)
            out += "--" + b + "\r\n" + p + "\r\n";
        return out + "--" + b + "--\r\n";
    }

    // Depth is raised so both leaves sit inside the boundary the header announced, and restored so
    // a sibling part gets the outer boundary again.
    std::string Alternative()
    {
        ++m_depth;
        std::string r = Parts({Leaf(), Leaf()});
        --m_depth;
        return r;
    }

    // Holds a leaf, maybe a nested alternative whose header names the next depth's boundary, and a
    // base64 PDF attachment. It may also hold a message/rfc822 part, whose inner headers are a
    // Subject line followed by the leaf's own headers.
    std::string Mixed()
    {
        ++m_depth;
        std::vector<std::string> parts{Leaf()};
        if (Pick(2))
            parts.push_back("Content-Type: multipart/alternative; boundary=\"gb" + std::to_string(m_depth + 1) +
                            "\"\r\n" + Alternative());
        parts.push_back("Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                        Base64EncodeLines("%PDF-1.4 not really"));
        if (Pick(2))
            parts.push_back("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n" + Leaf());
        std::string r = Parts(parts);
        --m_depth;
        return r;
    }

    // RFC 2046 digests: parts without Content-Type are whole messages.
    std::string Digest()
    {
        // One to three items. In two of three the part starts with its blank line, so it has no
        // part headers and the message is bare; otherwise it is typed message/rfc822.
        ++m_depth;
        std::vector<std::string> parts;
        for (uint32_t n = 1 + Pick(3); n > 0; --n)
            parts.push_back(Pick(3) ? "\r\nSubject: digest item\r\n" + Leaf()
                                    : "Content-Type: message/rfc822\r\n\r\nSubject: typed item\r\n" + Leaf());
        std::string r = Parts(parts);
        --m_depth;
        return r;
    }

    std::mt19937 m_rng;
    int m_depth = 0;
};

// Names run from generated/000 to generated/239. Changing the count or the seed changes the golden
// file.
constexpr int kGeneratedMails = 240;

// Name -> recorded form of the preview.
std::map<std::string, std::string> CurrentPreviews()
{
    // The preview is the mailbody left in the parser's current mail after one Parse of the text.
    auto preview = [](const std::string& raw) {
        MailParser parser;
        parser.Parse(raw.c_str());
        return parser.m_cur.mailbody;
    };

    std::map<std::string, std::string> out;
    // Both roots must exist: the directory iterator throws on a missing one, which fails the test.
    // Names are relative to tests/mail, so they start with fixtures/ or golden/.
    const fs::path roots[] = {SourceDir() / "tests" / "mail" / "fixtures", SourceDir() / "tests" / "mail" / "golden"};
    for (const fs::path& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".eml")
                continue;
            std::string name = fs::relative(entry.path(), SourceDir() / "tests" / "mail").generic_string();
            // Fixture files go through AsFetched to reach the parser as a fetched mail would. The
            // generated mails already use CR LF and are passed as they are.
            out[name] = Escape(preview(AsFetched(ReadFile(entry.path()))));
        }
    }
    // The seed is fixed so the generated previews are the same on every run.
    MailGenerator gen(20240305);
    for (int i = 0; i < kGeneratedMails; ++i) {
        char name[32];
        // Three-digit names keep the map, and so the rewritten file, in generation order.
        std::snprintf(name, sizeof name, "generated/%03d", i);
        out[name] = Digest(preview(gen.Mail()));
    }
    return out;
}

// Each kept line is name, TAB, value, where the value is everything after the first tab. Empty
// lines, lines starting with '#' and lines without a tab are skipped. A name seen twice keeps its
// last value, and a missing file gives an empty map. Generated values start with '#' but follow
// the tab, so their lines are kept.
std::map<std::string, std::string> RecordedPreviews()
{
    std::map<std::string, std::string> out;
    std::istringstream in(ReadFile(GoldenPath()));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// APPDATA points at a directory of this process for the test's length and is removed afterwards.
class PreviewGoldenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("norvane-golden-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

}  // namespace

TEST_F(PreviewGoldenTest, PreviewsMatchTheRecordedOnes)
{
    std::map<std::string, std::string> current = CurrentPreviews();
    // Any value starting with '1' rewrites the file in the map's name order, and the test is then
    // skipped rather than compared.
    if (const char* update = std::getenv("NORVANE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream out(GoldenPath(), std::ios::binary | std::ios::trunc);
        // This header begins with '#', so RecordedPreviews skips it.
        out << "# Previews of the mail parser: name TAB preview (\\xNN escapes), or #length:fnv1a64.\n";
        for (const auto& [name, value] : current)
            out << name << '\t' << value << '\n';
        ASSERT_TRUE(out.good());
        GTEST_SKIP() << "rewrote " << GoldenPath();
    }

    std::map<std::string, std::string> recorded = RecordedPreviews();
    ASSERT_FALSE(recorded.empty()) << "no golden file at " << GoldenPath();
    // Every recorded mail still gives its preview. A fixture added later
    // has no entry until the file is rewritten; it is not a failure here.
    for (const auto& [name, value] : recorded) {
        auto it = current.find(name);
        // A recorded mail that is no longer produced stops the test. A changed preview is reported
        // and the loop goes on, so every preview that moved is shown.
        ASSERT_NE(it, current.end()) << "recorded mail is gone: " << name;
        EXPECT_EQ(it->second, value) << name;
    }
}
