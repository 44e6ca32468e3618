/*
 * Benchmarks of the mail path: MailParser::Parse on a large quoted-printable multipart newsletter
 * and on unclosed HTML constructs, then MimeMessage, quoted-printable decoding and the HTML rules
 * each alone. This lets a slow parse be traced to its stage. Parse needs a data directory, which
 * UseTempDataDir provides once per process.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "mail/MailParser.h"
#include "mail/MimeMessage.h"

namespace {

using namespace norvane;

// Parse writes its temporary file into the data directory.
void UseTempDataDir()
{
    // Runs once per process because of the static initialiser. mkdtemp creates a fresh directory;
    // if it fails, /tmp is used.
    static bool done = [] {
        char tmpl[] = "/tmp/norvane-bench-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        ::setenv("APPDATA", dir ? dir : "/tmp", 1);
        return true;
    }();
    (void)done;
}

std::string Repeat(const std::string& unit, size_t size)
{
    std::string s;
    // Adds only whole units, never passing size. A 10-byte unit with size 25 gives 20 bytes.
    while (s.size() + unit.size() <= size)
        s += unit;
    return s;
}

// A newsletter as mail programs send it: multipart/alternative, a QP plain
// part and a QP HTML part with styles, comments, entities and many tags.
std::string Newsletter()
{
    std::string html = "<!DOCTYPE html><html><head><style>p{color:red}</style>"
                       "<script>var a=1;</script></head><body>";
    html += Repeat("<div class=3D\"row\"><a href=3D\"http://example.com/?a=3D1&amp;b=3D2\">=E6=96=B0=E9=97=BB</a>"
                   "&nbsp;text <!-- c --></div>=\r\n",
                   30000);
    html += "</body></html>";
    return "From: \"=?utf-8?B?5paw6Ze7?=\" <news@example.com>\r\n"
           "Subject: =?utf-8?B?5paw6Ze7?=\r\n"
           "Date: Tue, 5 Feb 2013 09:03:07 +0800\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           Repeat("=E6=96=B0=E9=97=BB text line\r\n", 8000) +
           "--b\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           html + "\r\n--b--\r\n";
}

void BM_ParseNewsletter(benchmark::State& state)
{
    UseTempDataDir();
    const std::string mail = Newsletter();
    MailParser parser;
    for (auto _ : state) {
        // Cleared each round so results do not pile up across rounds.
        parser.m_list.clear();
        parser.Parse(mail.c_str());
        benchmark::DoNotOptimize(parser.m_list);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_ParseNewsletter)->Unit(benchmark::kMillisecond);

// The worst bodies found: unclosed constructs at the raw-mail limit.
void BM_ParsePathologicalHtml(benchmark::State& state)
{
    UseTempDataDir();
    // DenseRange(0, 2) runs each of the three units as its own case.
    static const char* units[] = {"<!--x ", "< a ", "<!-- <a <script "};
    // The header adds 39 bytes, so the whole mail stays below 81919 bytes.
    const std::string mail = "Subject: t\r\nContent-Type: text/html\r\n\r\n" +
                             Repeat(units[state.range(0)], 81919 - 60);
    MailParser parser;
    for (auto _ : state) {
        parser.m_list.clear();
        parser.Parse(mail.c_str());
        benchmark::DoNotOptimize(parser.m_list);
    }
}
BENCHMARK(BM_ParsePathologicalHtml)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The mail structure alone: mimetic's parse fed from memory.
void BM_MimeMessage(benchmark::State& state)
{
    const std::string mail = Newsletter();
    for (auto _ : state) {
        // The parse happens in the constructor, so it is timed along with the Body lookup.
        MimeMessage message(mail);
        benchmark::DoNotOptimize(message.Body(message.Root()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_MimeMessage)->Unit(benchmark::kMicrosecond);

void BM_DecodeQuotedPrintable(benchmark::State& state)
{
    const std::string body = Repeat("<div class=3D\"row\"><a href=3D\"http://example.com/?a=3D1\">=E6=96=B0</a>"
                                    " text  with  blanks=20 <!-- c --></div>=\r\nA plain line of text.\r\n",
                                    80000);
    std::string out;
    for (auto _ : state) {
        // The same output string is reused every round.
        DecodeQuotedPrintable(body, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeQuotedPrintable)->Unit(benchmark::kMicrosecond);

void BM_HtmlRules(benchmark::State& state)
{
    const std::string html = Repeat("<div class=\"row\"><a href=\"http://example.com/?a=1&amp;b=2\">News</a>"
                                    "&nbsp;text <!-- c --></div>\r\n",
                                    80000);
    for (auto _ : state) {
        // ApplyHtmlRules changes its text in place, so each round copies the HTML first; the copy
        // is part of the time.
        std::string text = html;
        ApplyHtmlRules(text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HtmlRules)->Unit(benchmark::kMillisecond);

}  // namespace
