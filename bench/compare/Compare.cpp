// Side-by-side figures of the notifier's hot paths and the tools people
// would compare them with, measured in one run: each pair is timed in turn
// (A B A B ...), the ratio taken pair by pair, and the median printed.
//
//   norvane-bench-compare [--rounds N] [--only parse|json|crypto|check|tls]
//   norvane-bench-compare remember SETTINGS USER PASSWORD [USER PASSWORD ...]
//       (stores the accounts with their passwords in $APPDATA, all watched,
//       the first marked for auto-login: for the idle figures)
//   norvane-bench-compare tls-check HOST PORT USER PASSWORD CAFILE CHECKS
//       (one process of the POP3S row: signs in over implicit TLS, one
//       check to settle, then CHECKS checks of the timer's kind; prints the
//       median CPU seconds of one)
//
// Everything it measures it generates itself: mails, JSON documents and a
// Dovecot with its mailboxes (the test suite's fixture).

#include "mail/CheckMailThread.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "storage/SqliteTable.h"
#include "support/Des.h"
#include "support/JsonReader.h"
#include "support/Settings.h"
#include "support/TripleDes.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int g_rounds = 9;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
    std::string what;
    double a = 0;  // ours, median
    double b = 0;  // theirs, median
    double ratio = 0;
    std::string unit;
    std::string goal;
};

std::vector<Row> g_rows;

void Print(const Row& r)
{
    std::printf("%-58s %10.3f %10.3f %7.2fx  %s\n", r.what.c_str(), r.a, r.b, r.ratio, r.goal.c_str());
    std::fflush(stdout);
    g_rows.push_back(r);
}

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of one call of f, repeated `inner` times. CPU time rather than
// wall time: the machines this runs on are shared, and a process waiting for
// a processor is not slower code.
double TimeOf(const std::function<void()>& f, int inner)
{
    double t0 = ThreadCpu();
    for (int i = 0; i < inner; ++i)
        f();
    return (ThreadCpu() - t0) / inner;
}

// A and B in turn; figures in milliseconds per call.
Row Paired(const std::string& what, const std::string& goal, const std::function<void()>& a,
           const std::function<void()>& b)
{
    // Enough calls per sample that one sample takes about 20 ms.
    double once = std::max(TimeOf(a, 1), TimeOf(b, 1));
    int inner = g_rounds <= 1 ? 1 : std::clamp(static_cast<int>(0.02 / std::max(once, 1e-7)), 1, 100000);
    std::vector<double> ta, tb, ratio;
    for (int r = 0; r < g_rounds; ++r) {
        double x = TimeOf(a, inner);
        double y = TimeOf(b, inner);
        ta.push_back(x * 1e3);
        tb.push_back(y * 1e3);
        ratio.push_back(x / y);
    }
    return Row{what, Median(ta), Median(tb), Median(ratio), "ms", goal};
}

std::string Repeat(const std::string& unit, size_t size)
{
    std::string s;
    while (s.size() + unit.size() <= size)
        s += unit;
    return s;
}

std::string Base64Lines(const std::string& bytes)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        if ((column += 4) == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

// ---------------------------------------------------------------- the mails

const char* kHead =
    "From: =?utf-8?B?5paw6Ze7?= <news@example.com>\r\nTo: user@example.org\r\n"
    "Subject: =?utf-8?B?5paw6Ze7IOWRqOaKpQ==?=\r\nDate: Tue, 5 Mar 2024 09:03:07 +0800\r\nMIME-Version: 1.0\r\n";

std::string PlainMail()
{
    return std::string(kHead) + "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           Repeat("Plain text line of a long mail, \xE4\xB8\xAD\xE6\x96\x87 and some more words here.\r\n", 80000);
}

std::string NewsletterMail()
{
    std::string html = "<!DOCTYPE html><html><head><style>p{color:red}</style>"
                       "<script>var a=1;</script></head><body>";
    html += Repeat("<div class=3D\"row\"><a href=3D\"http://example.com/?a=3D1&amp;b=3D2\">=E6=96=B0=E9=97=BB</a>"
                   "&nbsp;text <!-- c --></div>=\r\n",
                   79000);
    return std::string(kHead) +
           "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + html +
           "</body></html>\r\n";
}

std::string AlternativeMail()
{
    std::string html = Repeat("<p>Hello <b>there</b>, the report is attached.</p>\r\n", 20000);
    std::string plain = Repeat("Hello there, the report is attached.\r\n", 12000);
    std::string attachment = Base64Lines(std::string(33000, '\x5a'));
    return std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
           "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
           "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n" + plain +
           "\r\n--a\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n" + html +
           "\r\n--a--\r\n--m\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           attachment + "\r\n--m--\r\n";
}

std::string GbMail()
{
    // "会议通知：明天上午十点。" in GB2312, repeated.
    std::string gb = Repeat("\xBB\xE1\xD2\xE9\xCD\xA8\xD6\xAA\xA3\xBA\xC3\xF7\xCC\xEC\xC9\xCF\xCE\xE7\xCA\xAE\xB5\xE3\xA1\xA3\r\n",
                            58000);
    return "From: =?gb2312?B?wO7LxA==?= <lisi@example.cn>\r\nTo: user@example.org\r\n"
           "Subject: =?gb2312?B?u+HS6c2o1qo=?=\r\nDate: Tue, 5 Mar 2024 09:03:07 +0800\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(gb) + "\r\n";
}

std::string WorstMail()
{
    return "Subject: t\r\nContent-Type: text/html\r\n\r\n<a>" + std::string(81856, '<');
}

// A multipart mail of one part shape repeated up to the raw-mail limit:
// thousands of (mostly empty) parts.
std::string PartFlood(const std::string& unit)
{
    std::string mail = "From: A <a@example.com>\r\nSubject: flood\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    while (mail.size() + unit.size() <= 81919)
        mail += unit;
    return mail;
}

// ------------------------------------------------------------------- GMime

void LastTextPart(GMimeObject*, GMimeObject* part, gpointer data)
{
    if (GMIME_IS_TEXT_PART(part))
        *static_cast<GMimeTextPart**>(data) = GMIME_TEXT_PART(part);
}

// Parses the mail, decodes subject and sender and extracts the text of its
// last text part in UTF-8: what the notifier does with it.
size_t GMimeParse(const std::string& mail)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mail.data(), mail.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    size_t n = 0;
    if (message) {
        const char* subject = g_mime_message_get_subject(message);
        n += subject ? std::strlen(subject) : 0;
        char* from = internet_address_list_to_string(g_mime_message_get_from(message), nullptr, FALSE);
        n += from ? std::strlen(from) : 0;
        g_free(from);
        GMimeTextPart* text = nullptr;
        g_mime_message_foreach(message, LastTextPart, &text);
        if (!text && GMIME_IS_TEXT_PART(g_mime_message_get_mime_part(message)))
            text = GMIME_TEXT_PART(g_mime_message_get_mime_part(message));
        if (text) {
            char* body = g_mime_text_part_get_text(text);
            n += body ? std::strlen(body) : 0;
            g_free(body);
        }
        g_object_unref(message);
    }
    return n;
}

size_t OurParse(const std::string& mail)
{
    static MailParser parser;  // one for the run, as a check's would be for its mails
    parser.m_list.clear();
    parser.m_cur = MailSummary{};
    parser.Parse(mail.c_str());
    return parser.m_cur.mailbody.size();
}

std::atomic<size_t> g_sink{0};

// glibc raises its trim threshold the first time a block it mapped for one
// large request is freed; until then every large free gives the memory back
// and the next call faults it in again. Whether either side of a pair
// happened to free such a block would decide the figures of both, so one is
// freed here, up front.
void SettleAllocator()
{
    volatile char* block = static_cast<volatile char*>(std::malloc(256 << 10));
    if (block) {
        block[0] = 0;
        std::free(const_cast<char*>(block));
    }
}

void BenchParse()
{
    SettleAllocator();
    g_mime_init();
    struct Kind {
        const char* name;
        std::string mail;
    } kinds[] = {
        {"parse vs GMime: plain 80 KB", PlainMail()},
        {"parse vs GMime: 80 KB HTML newsletter", NewsletterMail()},
        {"parse vs GMime: alternative + attachment", AlternativeMail()},
        {"parse vs GMime: GB2312 Base64", GbMail()},
    };
    for (Kind& k : kinds) {
        if (k.mail.size() > 81919)
            k.mail.resize(81919);
        Print(Paired(k.name, "<= 2x", [&] { g_sink += OurParse(k.mail); }, [&] { g_sink += GMimeParse(k.mail); }));
    }
    std::string worst = WorstMail();
    Row r = Paired("worst-case 80 KB body (ms ours; vs GMime)", "<= 20 ms", [&] { g_sink += OurParse(worst); },
                   [&] { g_sink += GMimeParse(worst); });
    Print(r);
    Kind floods[] = {
        {"worst-case 80 KB of empty parts: CRLF CRLF", PartFlood("--b\r\n\r\n")},
        {"worst-case 80 KB of empty parts: CRLF", PartFlood("--b\r\n")},
        {"worst-case 80 KB of empty parts: LF", PartFlood("--b\n")},
        {"worst-case 80 KB of empty parts: typed", PartFlood("--b\r\nContent-Type: text/plain\r\n\r\n")},
        {"worst-case 80 KB of empty parts: HTML", PartFlood("--b\r\nContent-Type: text/html\r\n\r\n<p>\r\n")},
        {"worst-case 80 KB: nested, same boundary",
         PartFlood("--b\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n")},
        {"worst-case 80 KB of empty parts: headers only", PartFlood("--b\r\nContent-Type: text/plain\r\n")},
    };
    for (Kind& k : floods)
        Print(Paired(k.name, "<= 2x", [&] { g_sink += OurParse(k.mail); }, [&] { g_sink += GMimeParse(k.mail); }));
}

// -------------------------------------------------------------------- JSON

std::string NewsAnswer()
{
    return "{\"code\":0,\"msg\":\"ok\",\"result\":{\"total\":1,\"pageNo\":2,\"list\":[{\"id\":100231,\"title\":"
           "\"\\u65b0\\u95fb\\u6807\\u9898 Norvane 1.9\",\"url\":\"http:\\/\\/news.example\\/a\\/100231.html\","
           "\"pic\":\"http:\\/\\/img.example\\/s91x91\\/100231.jpg\",\"desc\":\"\\u4e00\\u4e2a\\u7b80\\u77ed\\u7684"
           "\\u63cf\\u8ff0 and a short description\",\"time\":\"2024-03-05 09:00:00\",\"score\":4.5,"
           "\"top\":false,\"tag\":null}]}}";
}

std::string StringHeavy()
{
    std::string text = "{\"list\":[";
    for (int i = 0; text.size() < 750 * 1024; ++i) {
        if (i)
            text += ',';
        text += "{\"title\":\"\\u65b0\\u95fb title number " + std::to_string(i) +
                " with a longer text\",\"url\":\"http:\\/\\/news.example\\/a\\/" + std::to_string(i) +
                ".html\",\"desc\":\"A description of the article, \\\"quoted\\\" words, tabs\\t and lines\\n "
                "\xE4\xB8\xAD\xE6\x96\x87 as it comes from the feed\"}";
    }
    return text + "]}";
}

std::string NumberHeavy()
{
    std::mt19937 rng(1);
    std::string text = "{\"points\":[";
    char buf[64];
    for (int i = 0; text.size() < 750 * 1024; ++i) {
        if (i)
            text += ',';
        std::snprintf(buf, sizeof buf, "[%.6f,%.6f,%u,%.3e]", (rng() % 360000) / 1000.0 - 180.0,
                      (rng() % 180000) / 1000.0 - 90.0, static_cast<unsigned>(rng() % 100000), (rng() % 1000000) * 1.2345);
        text += buf;
    }
    return text + "]}";
}

void BenchJson()
{
    struct Doc {
        const char* name;
        std::string text;
    } docs[] = {
        {"JSON vs RapidJSON in situ: news answer", NewsAnswer()},
        {"JSON vs RapidJSON in situ: 750 KB string-heavy", StringHeavy()},
        {"JSON vs RapidJSON in situ: 750 KB number-heavy", NumberHeavy()},
    };
    for (const Doc& d : docs) {
        std::vector<char> buffer(d.text.size() + 1);
        auto fill = [&] {
            std::memcpy(buffer.data(), d.text.data(), d.text.size());
            buffer[d.text.size()] = '\0';
        };
        // Both readers as a program parsing one answer after another would
        // use them: our allocator reset between parses, RapidJSON's values
        // and parse stack in memory pools cleared between parses (its pool
        // keeps a buffer the caller gives it, so it is sized for the largest
        // document here).
        JsonBlockAllocator allocator;
        std::vector<char> pool(64 << 20);
        rapidjson::MemoryPoolAllocator<> values(pool.data(), pool.size() / 2);
        rapidjson::MemoryPoolAllocator<> stack(pool.data() + pool.size() / 2, pool.size() / 2);
        Print(Paired(
            d.name, "<= 1.0x",
            [&] {
                fill();
                allocator.Reset();
                g_sink += JsonParse(buffer.data(), allocator) != nullptr;
            },
            [&] {
                fill();
                values.Clear();
                stack.Clear();
                rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                           rapidjson::MemoryPoolAllocator<>>
                    document(&values, 1024, &stack);
                document.ParseInsitu(buffer.data());
                g_sink += !document.HasParseError();
            }));
        // The same with fresh memory for every parse, as the notifier's
        // clients parse their (small) answers.
        Print(Paired(
            std::string(d.name) + ", fresh memory", "(info)",
            [&] {
                fill();
                JsonBlockAllocator fresh;
                g_sink += JsonParse(buffer.data(), fresh) != nullptr;
            },
            [&] {
                fill();
                rapidjson::Document document;
                document.ParseInsitu(buffer.data());
                g_sink += !document.HasParseError();
            }));
    }
}

// ------------------------------------------------------------------ crypto

void BenchCrypto()
{
    OSSL_PROVIDER_load(nullptr, "legacy");  // single DES lives there in OpenSSL 3
    OSSL_PROVIDER_load(nullptr, "default");
    const std::string k1 = "K1k1K1k1", k2 = "K2k2K2k2", k3 = "K3k3K3k3";
    const std::string plain(496, 'p');  // the longest the clients send, padded to 504
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(plain.size() + 16);
    auto evp = [&](const EVP_CIPHER* cipher, const std::string& key) {
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
        g_sink += static_cast<size_t>(n + m);
    };
    const EVP_CIPHER* ede3 = EVP_des_ede3_ecb();
    const EVP_CIPHER* des = EVP_des_ecb();
    Print(Paired("3DES ECB 496 B, key set-up + padding, vs OpenSSL EVP", ">= 1.0x (time <= 1x)",
                 [&] { g_sink += TripleDesEncrypt(plain, k1, k2, k3).size(); }, [&] { evp(ede3, k1 + k2 + k3); }));
    if (des) {
        std::string padded = plain + std::string(8, '\x08');
        Print(Paired(
            "DES ECB 496 B, key set-up + padding, vs OpenSSL EVP", ">= 1.0x (time <= 1x)",
            [&] {
                DesKeySchedule schedule;
                DesSetKey(schedule, reinterpret_cast<const unsigned char*>(k1.data()), true);
                std::string data = plain;
                data.append(8 - data.size() % 8, static_cast<char>(8 - data.size() % 8));
                std::string cipher(data.size(), '\0');
                for (size_t i = 0; i < data.size(); i += 8)
                    DesCryptBlock(schedule, reinterpret_cast<const unsigned char*>(data.data() + i),
                                  reinterpret_cast<unsigned char*>(cipher.data() + i));
                g_sink += cipher.size();
            },
            [&] { evp(des, k1); }));
    } else {
        std::printf("%-58s (OpenSSL offers no single DES here)\n", "DES vs OpenSSL EVP");
    }
    EVP_CIPHER_CTX_free(ctx);
}

// ------------------------------------------------------------------- check

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the child
};

// Starts the command with empty input and its output thrown away, and
// waits for it.
Run RunCommand(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "warning: %s ended with status %d\n", argv[0].c_str(), status);
    return r;
}

// Starts the command with SSL_CERT_FILE set to `certFile` (unset when
// empty) and returns what it printed; empty when it failed.
std::string RunCapture(const std::vector<std::string>& argv, const std::string& certFile)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (certFile.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", certFile.c_str(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "warning: %s ended with status %d\n", argv[0].c_str(), status);
        return {};
    }
    return out;
}

using Commands = std::vector<std::vector<std::string>>;

// The commands of one side, one after the other: their times added.
Run RunCommands(const Commands& commands)
{
    Run total;
    for (const std::vector<std::string>& argv : commands) {
        Run r = RunCommand(argv);
        total.wall += r.wall;
        total.cpu += r.cpu;
    }
    return total;
}

Row PairedCommands(const std::string& what, const std::string& goal, const Commands& a, const Commands& b)
{
    RunCommands(a);  // warm-up
    RunCommands(b);
    std::vector<double> ta, tb, ratio;
    for (int r = 0; r < std::max(g_rounds, 1); ++r) {
        Run x = RunCommands(a);
        Run y = RunCommands(b);
        ta.push_back(x.wall * 1e3);
        tb.push_back(y.wall * 1e3);
        ratio.push_back(x.wall / y.wall);
    }
    return Row{what, Median(ta), Median(tb), Median(ratio), "ms", goal};
}

Row PairedCommands(const std::string& what, const std::string& goal, const std::vector<std::string>& a,
                   const std::vector<std::string>& b)
{
    return PairedCommands(what, goal, Commands{a}, Commands{b});
}

LatestTenMailConfig BenchConfig(uint16_t port)
{
    LatestTenMailConfig config;
    config.port = port;
    config.databaseKey = "K3yD4t4b";
    return config;
}

double ProcessCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

std::string SmallMail(int n)
{
    return "From: Sender <sender@example.org>\r\nTo: user@example.org\r\nSubject: mail " + std::to_string(n) +
           "\r\nDate: Tue, 5 Mar 2024 09:07:00 +0800\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nbody " +
           std::to_string(n) + "\r\n";
}

// Whether the check asks for `mail` a second time: what TOP with the first
// line count gives (the header, its blank line and that many body lines)
// may have stopped short of the bytes a check keeps.
bool TopCutsShort(const std::string& mail)
{
    const size_t headerEnd = mail.find("\r\n\r\n");
    size_t end = headerEnd == std::string::npos ? mail.size() : headerEnd + 4;
    for (int lines = 0; lines < LatestTenMail::kTopBodyLines && end < mail.size(); ++lines) {
        const size_t next = mail.find('\n', end);
        end = next == std::string::npos ? mail.size() : next + 1;
    }
    return LatestTenMail::TopMayBeCutShort(mail.substr(0, end).c_str());
}

void BenchCheck(const std::string& fetch)
{
    test::DovecotServer server;
    const std::string password = "secret";
    // box10 and its two twins: the accounts of the several-accounts row.
    const std::vector<std::string> twins = {"box10@example.org", "box10b@example.org", "box10c@example.org"};
    for (const char* user : {"box30@example.org", "box10000@example.org", "box25@example.org"})
        server.AddUser(user, password);
    for (const std::string& user : twins)
        server.AddUser(user, password);
    if (!server.Start()) {
        std::printf("%-58s (Dovecot did not start: %s)\n", "check", server.LastError().c_str());
        return;
    }
    const std::string kinds[] = {PlainMail(), NewsletterMail(), AlternativeMail(), GbMail()};
    std::vector<std::string> delivered;
    for (int i = 0; i < 30; ++i) {
        std::string mail = kinds[i % 4];
        mail.resize(std::min<size_t>(mail.size(), 80 * 1024));
        server.Deliver("box30@example.org", mail);
        delivered.push_back(mail);
        if (i >= 20)
            for (const std::string& user : twins)
                server.Deliver(user, mail);
    }
    for (int i = 0; i < 10000; ++i)
        server.Deliver("box10000@example.org", SmallMail(i));
    for (int i = 0; i < 25; ++i)
        server.Deliver("box25@example.org", SmallMail(i));
    const std::string port = std::to_string(server.Port());
    const std::string host = server.Host();

    // The fetch tool's data folder stays from round to round, as the
    // notifier's does between checks (no new database each time).
    const fs::path data = fs::temp_directory_path() / ("norvane-bench-fetch-data-" + std::to_string(::getpid()));
    fs::create_directories(data);
    // The same work on both sides: one session signs in, asks CAPA and
    // quits (the login), a second one takes the ten newest with TOP and the
    // notifier's line count (the check; curl keeps one connection for its
    // ten URLs, a path "30 1200" giving "TOP 30 1200").
    std::vector<std::string> ours = {fetch, host, port, "box30@example.org", password, data.string()};
    const std::string account = "box30@example.org:" + password;
    std::vector<std::string> curlLogin = {"curl", "-s", "--user", account, "-X", "CAPA",
                                          "pop3://" + host + ":" + port + "/"};
    std::vector<std::string> curlCheck = {"curl", "-s", "--user", account, "-X", "TOP"};
    for (int m = 30; m > 20; --m) {
        curlCheck.push_back("pop3://" + host + ":" + port + "/" + std::to_string(m) + "%20" +
                            std::to_string(LatestTenMail::kTopBodyLines));
        // A mail of short lines that TOP cut is asked for again by the
        // check: curl does the same.
        if (TopCutsShort(delivered[m - 1]))
            curlCheck.push_back("pop3://" + host + ":" + port + "/" + std::to_string(m) + "%20" +
                                std::to_string(LatestTenMail::kTopAllKeptLines));
    }
    Print(PairedCommands("sign-in + check of 10 newest of 30 x 80 KB vs curl", "<= 1.0x", Commands{ours},
                         Commands{curlLogin, curlCheck}));

    // The check alone, as the signed-in notifier runs it from its timer
    // (one connection: sign-in, STAT, UIDL, the ten newest with TOP, QUIT,
    // and the parse of each), against curl fetching the same ten on one
    // connection. Client CPU: ours in this process, curl's of its process.
    {
        auto session = std::make_shared<LatestTenMail>(BenchConfig(server.Port()));
        session->Init("box30@example.org", host, password);  // the login, not timed
        auto ourCheck = [&] {
            const double t0 = ProcessCpu();
            const size_t n = RunCheckMail(CheckMailBlock{session, 0}).records.size();
            if (n != 10)
                std::fprintf(stderr, "warning: the check alone brought %zu mails, not 10\n", n);
            return ProcessCpu() - t0;
        };
        ourCheck();  // warm-up
        RunCommand(curlCheck);
        std::vector<double> x, y, r;
        for (int i = 0; i < std::max(g_rounds, 1); ++i) {
            const double a = ourCheck();
            const double b = RunCommand(curlCheck).cpu;
            x.push_back(a * 1e3);
            y.push_back(b * 1e3);
            r.push_back(a / std::max(b, 1e-6));
        }
        Print(Row{"check alone, client CPU, 10 of 30 x 80 KB vs curl 1 conn", Median(x), Median(y), Median(r),
                  "ms", "<= 1.0x"});
    }

    const fs::path uidls = fs::temp_directory_path() / ("norvane-bench-mpop-" + std::to_string(::getpid()));
    std::vector<std::string> ours10 = {fetch, host, port, "box10@example.org", password, data.string()};
    std::vector<std::string> mpop = {"mpop", "--host=" + host, "--port=" + port, "--tls=off", "--auth=user",
                                     "--user=box10@example.org", "--passwordeval=echo " + password, "--keep=on",
                                     "--only-new=off", "--delivery=mbox,/dev/null", "--uidls-file=" + uidls.string(),
                                     "--quiet"};
    if (fs::exists("/usr/bin/mpop"))
        Print(PairedCommands("sign-in + check of 10 of 10 x 80 KB vs mpop", "(info)", ours10, mpop));
    fs::remove(uidls);
    fs::remove_all(data);

    // Client CPU of one check, in this process, with 10 000 and with 25 mails.
    std::vector<double> big, small, ratio;
    auto checkCpu = [&](const std::string& user) {
        auto session = std::make_shared<LatestTenMail>(BenchConfig(server.Port()));
        session->Init(user, host, password);
        CheckMailBlock block{session, 0};
        double t0 = ProcessCpu();
        RunCheckMail(block);
        return ProcessCpu() - t0;
    };
    checkCpu("box10000@example.org");
    checkCpu("box25@example.org");
    // A check costs a few ms of CPU and this machine's noise is of the same
    // order: more pairs than elsewhere keep the median steady.
    const int cpuRounds = g_rounds > 1 ? 5 * g_rounds : 1;
    for (int r = 0; r < cpuRounds; ++r) {
        double x = checkCpu("box10000@example.org");
        double y = checkCpu("box25@example.org");
        big.push_back(x * 1e3);
        small.push_back(y * 1e3);
        ratio.push_back(x / std::max(y, 1e-6));
    }
    Print(Row{"client CPU of a check: 10 000 vs 25 mails (" + std::to_string(cpuRounds) + " pairs)", Median(big),
              Median(small), Median(ratio), "ms", "<= 1.5x"});

    // Client CPU of a check of three accounts at once, each on a check
    // thread of its own as the notifier's accounts check, against the check
    // of one: nothing of a check may grow with the accounts watched.
    bool short10 = false;
    auto accountsCpu = [&](size_t accounts) {
        std::vector<std::shared_ptr<LatestTenMail>> sessions;
        for (size_t i = 0; i < accounts; ++i) {
            sessions.push_back(std::make_shared<LatestTenMail>(BenchConfig(server.Port())));
            sessions.back()->Init(twins[i], host, password);
        }
        // The notifier gives free memory back to the system after a burst
        // of work (every arena), so a check starts on trimmed heaps. Here
        // too: whether the heap a check thread gets still held the last
        // check's pages (no page faults) would otherwise decide the figures,
        // and differently for one thread and for three.
        malloc_trim(0);
        std::vector<std::unique_ptr<CheckMailThread>> threads;
        std::atomic<size_t> fetched{0};
        double t0 = ProcessCpu();
        for (const auto& session : sessions) {
            threads.push_back(std::make_unique<CheckMailThread>());
            threads.back()->Start(CheckMailBlock{session, 0},
                                  [&fetched](CheckOutcome outcome) { fetched += outcome.records.size(); });
        }
        for (const auto& thread : threads)
            thread->Join();
        const double cpu = ProcessCpu() - t0;
        short10 = short10 || fetched != 10 * accounts;
        return cpu;
    };
    // The one account's figure is a third of three of its checks: each side
    // of a pair then does the same work (three sign-ins' sessions, three
    // database connections' first reads, three check threads) and averages
    // as many checks.
    auto oneAccount = [&] { return (accountsCpu(1) + accountsCpu(1) + accountsCpu(1)) / 3; };
    accountsCpu(3);
    oneAccount();
    std::vector<double> three, one;
    ratio.clear();
    for (int r = 0; r < cpuRounds; ++r) {
        // Each side goes first in every other pair: the second finds the
        // caches as the first left them.
        double x = 0, y = 0;
        if (r % 2) {
            y = oneAccount();
            x = accountsCpu(3);
        } else {
            x = accountsCpu(3);
            y = oneAccount();
        }
        three.push_back(x * 1e3);
        one.push_back(y * 1e3);
        ratio.push_back(x / std::max(y, 1e-6));
    }
    if (short10)
        std::fprintf(stderr, "warning: a check of the several-accounts row brought fewer than ten mails\n");
    Print(Row{"client CPU of a check: 3 accounts at once vs 1 (" + std::to_string(cpuRounds) + " pairs)",
              Median(three), Median(one), Median(ratio), "ms", "<= 3.0x"});
}

// One process of the POP3S row: the median client CPU of a check of the
// timer's kind over implicit TLS, after a first one that settles (and
// fetches the mailbox's mail).
int TlsCheck(const std::vector<std::string>& a)
{
    const int checks = std::max(1, std::atoi(a[5].c_str()));
    LatestTenMailConfig config;
    config.rules.domains = {"listed.example"};
    config.rules.enterpriseHost = a[0];
    config.tlsPort = static_cast<uint16_t>(std::atoi(a[1].c_str()));
    config.caFile = a[4];
    config.databaseKey = "K3yD4t4b";
    auto session = std::make_shared<LatestTenMail>(config);
    if (session->Init(a[2], "", a[3], Pop3Security::kTls) != 0)
        return 1;
    if (!RunCheckMail(CheckMailBlock{session, 1}).reached)
        return 1;
    std::vector<double> cpu;
    for (int i = 0; i < checks; ++i) {
        const double t0 = ProcessCpu();
        const bool reached = RunCheckMail(CheckMailBlock{session, 1}).reached;
        cpu.push_back(ProcessCpu() - t0);
        if (!reached)
            return 1;
    }
    std::printf("%.9f\n", Median(cpu));
    return 0;
}

// A POP3S check with SSL_CERT_FILE naming the system's CA bundle against
// the same check without it: the bundle must not be read again at every
// check. Each side a process of its own, started with or without it.
void BenchTlsBundle(const std::string& self)
{
    const char* what = "POP3S check CPU: SSL_CERT_FILE set vs unset";
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!fs::exists(bundle)) {
        std::printf("%-58s n/a (no %s)\n", what, bundle.c_str());
        return;
    }
    test::TestPki pki;
    auto cert = pki.Issue("server", {"localhost"});
    test::DovecotServer server;
    const std::string user = "tls10@example.org", password = "secret";
    server.AddUser(user, password);
    server.SetTls(test::DovecotServer::Tls::kYes, cert.cert, cert.key);
    if (!pki.Ok() || !server.Start()) {
        std::printf("%-58s n/a (Dovecot with TLS did not start: %s%s)\n", what, pki.LastError().c_str(),
                    server.LastError().c_str());
        return;
    }
    for (int i = 0; i < 10; ++i)
        server.Deliver(user, SmallMail(i));
    const std::vector<std::string> argv = {self, "tls-check", "localhost", std::to_string(server.TlsPort()), user,
                                           password, pki.CaFile(), g_rounds > 1 ? "20" : "5"};
    std::vector<double> set, unset, ratio;
    for (int r = 0; r < std::max(g_rounds, 1); ++r) {
        const std::string x = RunCapture(argv, bundle);
        const std::string y = RunCapture(argv, "");
        if (x.empty() || y.empty()) {
            std::printf("%-58s n/a (a check over TLS failed)\n", what);
            return;
        }
        const double a = std::atof(x.c_str()), b = std::atof(y.c_str());
        set.push_back(a * 1e3);
        unset.push_back(b * 1e3);
        ratio.push_back(a / std::max(b, 1e-9));
    }
    Print(Row{what, Median(set), Median(unset), Median(ratio), "ms", "<= 1.1x"});
}

}  // namespace

// Accounts as "user password" pairs: all watched at the next start, the
// first one marked for auto-login, as the notifier leaves them after their
// sign-ins.
int Remember(const std::string& settingsPath, const std::vector<std::string>& pairs)
{
    Settings settings;
    if (pairs.empty() || pairs.size() % 2 || LoadSettingsFile(settingsPath, settings) != 0)
        return 1;
    SqliteTable table(DatabasePath(), kLoginMailTable);
    if (table.Open(kCreateLoginMailTable, settings.databaseKey) != 0)
        return 1;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const int autoLogin = i == 0 ? 1 : 0;
        if (table.InsertLoginAccoutToDB(pairs[i], pairs[i + 1], "", "", "", "", 1, autoLogin) != 0 ||
            table.SetWatched(pairs[i], true) != 0)
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 5 && std::string(argv[1]) == "remember")
        return Remember(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    // The parser's temporary file and the session's database go here.
    char tmpl[] = "/tmp/norvane-bench-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    ::setenv("APPDATA", dir ? dir : "/tmp", 1);
    if (argc == 8 && std::string(argv[1]) == "tls-check") {
        const int rc = TlsCheck(std::vector<std::string>(argv + 2, argv + argc));
        if (dir)
            fs::remove_all(dir);
        return rc;
    }

    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick")
            g_rounds = 1;
        else if (a == "--rounds" && i + 1 < argc)
            g_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
    }
    const std::string title = "measure (medians of " + std::to_string(g_rounds) + " paired rounds)";
    std::printf("%-58s %10s %10s %8s  %s\n", title.c_str(), "ours ms", "theirs ms", "ratio", "goal");
    if (only.empty() || only == "parse")
        BenchParse();
    if (only.empty() || only == "json")
        BenchJson();
    if (only.empty() || only == "crypto")
        BenchCrypto();
    if (only.empty() || only == "check")
        BenchCheck((fs::canonical("/proc/self/exe").parent_path() / "norvane-bench-fetch").string());
    if (only.empty() || only == "check" || only == "tls")
        BenchTlsBundle(fs::canonical("/proc/self/exe").string());
    fs::remove_all(dir);
    return 0;
}
