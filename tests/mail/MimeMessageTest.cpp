// The in-memory parse and the two transfer decoders against mimetic itself:
// the same entity tree as mimetic builds from a stream, and the same bytes
// as mimetic's quoted-printable and Base64 decoders, on the mail fixtures
// and on seeded text made of the pieces that steer them.

#include "mail/MimeMessage.h"

#include <gtest/gtest.h>

#include <mimetic/mimetic.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace norvane;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FixtureMails()
{
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    fs::path base = fs::path(src ? src : ".") / "tests" / "mail";
    std::vector<std::string> mails;
    for (const char* dir : {"fixtures", "golden"}) {
        for (const auto& entry : fs::recursive_directory_iterator(base / dir)) {
            if (entry.path().extension() != ".eml")
                continue;
            std::string text = ReadFile(entry.path());
            mails.push_back(text);
            std::string crlf;
            for (char c : text) {
                if (c == '\n')
                    crlf += '\r';
                crlf += c;
            }
            mails.push_back(crlf);
        }
    }
    return mails;
}

// Everything of a tree the notifier could read, one entity after the other.
template <typename BodyOf>
void Describe(mimetic::MimeEntity& entity, BodyOf body, std::string& out)
{
    for (const mimetic::Field& field : entity.header())
        out += "field [" + field.name() + "] [" + field.value() + "]\n";
    out += "body [" + std::string(body(entity)) + "]\n";
    out += "preamble [" + entity.body().preamble() + "]\n";
    out += "epilogue [" + entity.body().epilogue() + "]\n";
    out += "parts " + std::to_string(entity.body().parts().size()) + "\n";
    for (mimetic::MimeEntity* part : entity.body().parts())
        Describe(*part, body, out);
}

std::string ByStream(const std::string& raw)
{
    std::istringstream in(raw);
    mimetic::MimeEntity entity(in);
    std::string out;
    Describe(entity, [](mimetic::MimeEntity& e) { return std::string_view(e.body()); }, out);
    return out;
}

std::string InMemory(const std::string& raw)
{
    MimeMessage message(raw);
    std::string out;
    Describe(message.Root(), [&](mimetic::MimeEntity& e) { return message.Body(e); }, out);
    return out;
}

// Mails built to steer mimetic's body loop: every newline form, lines of
// every length around its 4096-byte block (a long line is handed over in
// pieces, and a boundary can start where a piece ends), boundaries of the
// part and of its parents, closing ones, ones with text after them, ones at
// the very end without a newline, and header lines it takes as body.
class StructureGenerator {
public:
    explicit StructureGenerator(uint32_t seed) : m_rng(seed) {}

    std::string Mail()
    {
        m_boundaries.clear();
        return Entity(0);
    }

private:
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    std::string Newline()
    {
        static const char* const kNewlines[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r", "\r\r\n"};
        return kNewlines[Pick(std::size(kNewlines))];
    }

    std::string Line()
    {
        static const size_t kLengths[] = {0, 1, 2, 3, 60, 76, 4089, 4090, 4091, 4092, 4093, 4094, 8185, 8186};
        size_t length = Pick(100);
        if (Pick(4) == 0) {
            length = kLengths[Pick(std::size(kLengths))];
            length -= std::min<size_t>(length, Pick(3));
        }
        std::string line;
        while (line.size() < length) {
            switch (Pick(12)) {
            case 0:
                line += "--";
                break;
            case 1:
                if (!m_boundaries.empty())
                    line += "--" + m_boundaries[Pick(static_cast<uint32_t>(m_boundaries.size()))];
                break;
            case 2:
                line += '=';
                break;
            default:
                line += static_cast<char>('a' + Pick(26));
            }
        }
        line.resize(length);
        return line;
    }

    std::string BoundaryLine()
    {
        std::string b = m_boundaries[Pick(static_cast<uint32_t>(m_boundaries.size()))];
        switch (Pick(5)) {
        case 0:
            return "--" + b + "--";
        case 1:
            return "--" + b + " trailing";
        case 2:
            return "--" + b + "-";
        default:
            return "--" + b;
        }
    }

    std::string Body()
    {
        std::string body;
        for (uint32_t n = Pick(8); n > 0; --n) {
            if (!m_boundaries.empty() && Pick(6) == 0)
                body += BoundaryLine() + Newline();
            body += Line();
            if (Pick(10))
                body += Newline();
        }
        return body;
    }

    std::string Header(const std::string& type)
    {
        std::string head;
        if (Pick(4) == 0)
            head += "Subject: folded" + Newline() + "\tvalue" + Newline();
        if (!type.empty())
            head += "Content-Type: " + type + Newline();
        switch (Pick(8)) {
        case 0:
            head += "this line has no colon" + Newline();
            break;
        case 1:
            head += "Name : value" + Newline();
            break;
        case 2:
            head += ":no name" + Newline();
            break;
        default:
            break;
        }
        return head;
    }

    std::string Entity(int depth)
    {
        uint32_t kind = depth < 3 ? Pick(4) : 0;
        if (kind == 1) {
            std::string b = "b" + std::to_string(depth) + std::to_string(Pick(3));
            std::string out = Header("multipart/mixed; boundary=\"" + b + "\"") + Newline();
            m_boundaries.push_back(b);
            out += Body();  // preamble
            for (uint32_t n = Pick(4); n > 0; --n)
                out += "--" + b + Newline() + Entity(depth + 1) + Newline();
            if (Pick(4))
                out += "--" + b + "--" + (Pick(3) ? Newline() : std::string());
            out += Body();  // epilogue, or the unclosed rest
            m_boundaries.pop_back();
            return out;
        }
        if (kind == 2)
            return Header("message/rfc822") + Newline() + Entity(depth + 1);
        return Header(Pick(2) ? "text/plain" : "") + (Pick(8) ? Newline() : std::string()) + Body();
    }

    std::mt19937 m_rng;
    std::vector<std::string> m_boundaries;
};

std::string QpByMimetic(const std::string& in)
{
    std::string out;
    mimetic::QP::Decoder decoder;
    mimetic::decode(in.begin(), in.end(), decoder, std::back_inserter(out));
    return out;
}

std::string Base64ByMimetic(const std::string& in)
{
    std::string out;
    mimetic::Base64::Decoder decoder;
    mimetic::decode(in.begin(), in.end(), decoder, std::back_inserter(out));
    return out;
}

std::string Qp(const std::string& in)
{
    std::string out = "stale";
    DecodeQuotedPrintable(in, out);
    return out;
}

std::string Base64(const std::string& in)
{
    std::string out = "stale";
    DecodeBase64(in, out);
    return out;
}

// Text of the pieces that steer a decoder, with long plain runs now and then.
std::string RandomCoded(std::mt19937& rng, const std::vector<std::string>& pieces)
{
    std::string text;
    for (uint32_t n = rng() % 60; n > 0; --n)
        text += rng() % 20 ? pieces[rng() % pieces.size()] : std::string(rng() % 40, 'k');
    return text;
}

}  // namespace

TEST(MimeMessage, SameTreeAsMimeticOnTheFixtures)
{
    std::vector<std::string> mails = FixtureMails();
    ASSERT_GT(mails.size(), 30u);
    for (const std::string& mail : mails)
        ASSERT_EQ(InMemory(mail), ByStream(mail)) << mail.substr(0, 300);
}

TEST(MimeMessage, SameTreeAsMimeticOnSeededStructures)
{
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        std::string mail = StructureGenerator(seed).Mail();
        ASSERT_EQ(InMemory(mail), ByStream(mail)) << "seed " << seed;
    }
}

TEST(MimeMessage, SameTreeAsMimeticAtTheEdges)
{
    const std::string block(4093, 'x');
    const std::string mails[] = {
        "",
        "\r\n",
        "Subject: only a header",
        "Subject: x\r\n\r\nbody without newline",
        // Header lines mimetic takes as the start of the body.
        "Subject: x\r\nthis line has no colon\r\nmore\r\n",
        "Subject: x\r\n\x01" "bad\r\n\r\nbody\r\n",
        // A boundary at the end without its newline is body text.
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\npart\r\n--b--",
        // A boundary line right where the block is handed over: its newline
        // is no longer in the block and stays with the part.
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + block.substr(0, 4090) + "\r\n--b--\r\n",
        // "--b" inside a long line, where a piece of it begins.
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + block + "--b\r\nafter\r\n--b--\r\n",
        // A parent's boundary ends the child.
        "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
        "--i\r\n\r\ninner\r\n--o\r\n\r\nnext\r\n--o--\r\nepilogue",
    };
    for (const std::string& mail : mails)
        EXPECT_EQ(InMemory(mail), ByStream(mail)) << mail.substr(0, 200);
}

TEST(MimeMessage, BodyCanBeAskedForAgain)
{
    // The first line of the body went through the header loop, so the body
    // is put together from two pieces.
    const std::string raw = "Subject: x\r\nthis line has no colon\r\nsecond line\r\n";
    MimeMessage message(raw);
    const std::string first(message.Body(message.Root()));
    EXPECT_EQ(first, "this line has no colon\r\nsecond line\r\n");
    EXPECT_EQ(message.Body(message.Root()), first);
}

TEST(MimeMessage, QuotedPrintableDecodesAsMimetic)
{
    // Fixed cases where the decoder's corners show.
    const std::string cases[] = {
        "", "=", "==", "=4", "=41", "=4g", "=g4", "=41=42", "a=\r\nb", "a=\nb", "a=\rb", "a=\n\rb", "a= \r\nb",
        "a=  \t\r\nb", "a= x", "a=  41", "trailing  \r\nnext", "trailing \t", " ", "  ", " \t", "\t ", "a \r\n\r\nb",
        "a\r\r\nb", "a\n\nb", "a\rb\r", "end\r", "end\n", "=\r", "=\r\n", "ctl\x01\x7f\xff\x00z"s, "=E6=96=B0",
        "=e6=96=b0", "=4\r\n", "a=", "a= ", "a=\t", "x=\r\n=\r\n",
    };
    for (const std::string& in : cases)
        EXPECT_EQ(Qp(in), QpByMimetic(in)) << "input: " << in;

    const std::vector<std::string> pieces = {"=", "=\r\n", "=\n", "=3D", "=3d", "=E6", "=e", "=G", " ", "\t", "\r",
                                             "\n", "\r\n", "0", "a", "F", "f", "g", "x", std::string(1, '\0'),
                                             "\x01", "\x7f", "\xff", "\x80", "_", "?"};
    std::mt19937 rng(20240305);
    for (int i = 0; i < 20000; ++i) {
        std::string in = RandomCoded(rng, pieces);
        ASSERT_EQ(Qp(in), QpByMimetic(in)) << "input: " << in;
    }
    for (const std::string& mail : FixtureMails())
        ASSERT_EQ(Qp(mail), QpByMimetic(mail));
}

TEST(MimeMessage, Base64DecodesAsMimetic)
{
    const std::vector<std::string> pieces = {"QUJD", "5paw", "u+HS", "6c2o", "=", "==", "\r\n", "\n", " ", "A", "Zm",
                                             "9", "+", "/", "-", "_", "*", "|", "{", "}", std::string(1, '\0'), "\x80", "\xff"};
    std::mt19937 rng(20131127);
    for (int i = 0; i < 20000; ++i) {
        std::string in = RandomCoded(rng, pieces);
        ASSERT_EQ(Base64(in), Base64ByMimetic(in)) << "input: " << in;
    }
    for (const std::string& mail : FixtureMails())
        ASSERT_EQ(Base64(mail), Base64ByMimetic(mail));
}
