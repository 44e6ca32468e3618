#include "services/HttpClient.h"
#include "support/Settings.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/SilentServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;
using test::SilentServer;
using test::RefusingPort;

class HttpClientTest : public test::HttpTestBase {
protected:
    void SetUp() override
    {
        HttpTestBase::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        m_host = "Host: 127.0.0.1:" + std::to_string(m_server.Port()) + "\r\n";
    }

    int Request(std::string& text, const std::string& path, const std::string& verb, const std::string& body,
                const std::string& extra, const std::string& file = "")
    {
        std::string target = file.empty() ? ResponseFilePath("answer.xml", "tester") : file;
        return HttpRequestToFile(text, "127.0.0.1", m_server.Port(), path, verb, body.empty() ? nullptr : body.data(),
                                 body.size(), target, extra);
    }

    RecordingHttpServer m_server;
    std::string m_host;
};

// The exact bytes each kind of call puts on the wire.
TEST_F(HttpClientTest, WireFormatByteForByte)
{
    const std::string base = m_host +
                             "User-Agent: User-Agent\r\n"
                             "Cache-Control: no-cache\r\n"
                             "Pragma: no-cache\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* what;
        std::string verb, path, body, extra, expected;
    } cases[] = {
        {"POST with extra lines: Content-Type, then the caller's lines in order", "POST", "/api/login.do", "a=1&b=2",
         "Date: Mon, 09 Mar 2015 08:05:01\r\nappKey: 12345678901\r\n",
         "POST /api/login.do HTTP/1.1\r\n" + base + form +
             "Date: Mon, 09 Mar 2015 08:05:01\r\nappKey: 12345678901\r\nContent-Length: 7\r\n\r\na=1&b=2"},
        {"path without a leading slash reaches the same resource", "POST", "api/login.do", "a=1", "",
         "POST /api/login.do HTTP/1.1\r\n" + base + form + "Content-Length: 3\r\n\r\na=1"},
        {"POST with empty extra lines carries only the Content-Type line", "POST", "/api/login.do", "x", "",
         "POST /api/login.do HTTP/1.1\r\n" + base + form + "Content-Length: 1\r\n\r\nx"},
        {"POST with an empty body", "POST", "/api/login.do", "", "",
         "POST /api/login.do HTTP/1.1\r\n" + base + form + "Content-Length: 0\r\n\r\n"},
        {"GET sends no extra line even when given some", "GET", "/q/get?a=1&b=x:y", "",
         "Authorization: Basic abc\r\nX-Other: 1\r\n", "GET /q/get?a=1&b=x:y HTTP/1.1\r\n" + base + "\r\n"},
        {"lower-case post is not POST: no Content-Type, no extra lines", "post", "/api/login.do", "a=1",
         "X-Other: 1\r\n", "post /api/login.do HTTP/1.1\r\n" + base + "Content-Length: 3\r\n\r\na=1"},
        {"an extra Content-Type replaces ours in place", "POST", "/api/login.do", "<a/>",
         "X-First: 1\r\nContent-Type: text/xml\r\n",
         "POST /api/login.do HTTP/1.1\r\n" + base + "Content-Type: text/xml\r\nX-First: 1\r\nContent-Length: 4\r\n\r\n<a/>"},
        {"a line that would split the head is dropped, the rest kept", "POST", "/api/login.do", "a",
         "Good: 1\r\nno colon here\r\nBad Name: 2\r\nAlso: 3\r\n",
         "POST /api/login.do HTTP/1.1\r\n" + base + form + "Good: 1\r\nAlso: 3\r\nContent-Length: 1\r\n\r\na"},
        {"an empty header value goes out empty", "POST", "/api/login.do", "a", "Empty:\r\n",
         "POST /api/login.do HTTP/1.1\r\n" + base + form + "Empty:\r\nContent-Length: 1\r\n\r\na"},
    };
    m_server.SetAnswer("/api/login.do", "ok");
    m_server.SetAnswer("/q/get", "ok");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.ClearRequests();
        std::string text = "stale";
        EXPECT_EQ(Request(text, c.path, c.verb, c.body, c.extra), 1);
        // The test server knows no "post" method and answers 400 without a
        // body; the status is no concern of the client.
        EXPECT_EQ(text, c.verb == "post" ? "" : "ok");
        std::vector<RecordedRequest> got = m_server.Requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].raw, c.expected);
    }
}

// Whatever the size, the answer arrives whole in memory, in the response
// file and in "httptmp.xml"; the status code plays no part.
TEST_F(HttpClientTest, AnswerKeptThreeTimes)
{
    struct Case {
        size_t size;
        int status;
    } cases[] = {{0, 200},    {1, 200},   {255, 200}, {510, 200}, {511, 200},
                 {100000, 200}, {7, 201},  {300, 500}, {12, 404}, {40, 302}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " status " + std::to_string(c.status));
        std::string body;
        for (size_t i = 0; i < c.size; ++i) body += static_cast<char>('a' + i % 26);
        ScriptedAnswer answer;
        answer.status = c.status;
        answer.body = body;
        m_server.SetAnswer("/size", answer);
        const std::string file = ResponseFilePath("size.xml", "tester");
        std::string text;
        ASSERT_EQ(Request(text, "/size", "GET", "", "", file), 1);
        // Only a 2xx answer is the service's; an error page counts as none.
        const std::string kept = c.status / 100 == 2 ? body : std::string();
        EXPECT_EQ(text, kept);
        EXPECT_EQ(ReadFile(file), kept);
        EXPECT_EQ(ReadFile(m_dataDir + "httptmp.xml"), kept);
    }
}

TEST_F(HttpClientTest, AnswerBeyondTheLimitCountsAsNone)
{
    m_server.SetAnswer("/big", std::string(kMaxAnswerBytes + 1, 'x'));
    const std::string file = ResponseFilePath("big.xml", "tester");
    std::string text;
    EXPECT_EQ(Request(text, "/big", "GET", "", "", file), 1);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_EQ(ReadFile(m_dataDir + "httptmp.xml"), "");
}

// No server, or one the request never reaches: 1, no text, both files there
// and empty.
TEST_F(HttpClientTest, NetworkFailuresGiveEmptyAnswerAndFiles)
{
    struct Case {
        const char* what;
        std::string host;
        uint16_t port;
        std::string verb;
    } cases[] = {
        {"refused connection", "127.0.0.1", RefusingPort(), "POST"},
        {"host that cannot be named in a URL", "evil@127.0.0.1", m_server.Port(), "POST"},
        {"verb that is not a token", "127.0.0.1", m_server.Port(), "GET /x HTTP/1.1\r\nX:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = ResponseFilePath("down.xml", "tester");
        std::string text = "stale";
        EXPECT_EQ(HttpRequestToFile(text, c.host, c.port, "/a", c.verb, "a=1", 3, file, ""), 1);
        EXPECT_TRUE(text.empty());
        ASSERT_TRUE(Exists(file));
        EXPECT_EQ(ReadFile(file), "");
        ASSERT_TRUE(Exists(m_dataDir + "httptmp.xml"));
        EXPECT_EQ(ReadFile(m_dataDir + "httptmp.xml"), "");
    }
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, UncreatableResponseFileSendsNothing)
{
    std::string text = "stale";
    EXPECT_EQ(Request(text, "/a", "POST", "a=1", "", m_dataDir + "missing-dir/answer.xml"), 0);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// A server that accepts and then says nothing, or drips a byte now and then,
// ends the call like an unreachable one instead of hanging the caller.
TEST_F(HttpClientTest, SilentOrDrippingServerEndsByTimeout)
{
    for (SilentServer::Mode mode : {SilentServer::Mode::Silent, SilentServer::Mode::Drip}) {
        SCOPED_TRACE(mode == SilentServer::Mode::Silent ? "silent" : "drip");
        SilentServer silent(mode, std::chrono::milliseconds(1500));
        const std::string file = ResponseFilePath("slow.xml", "tester");
        auto call = std::async(std::launch::async, [&] {
            std::string text;
            int r = HttpRequestToFile(text, "127.0.0.1", silent.Port(), "/slow", "GET", nullptr, 0, file, "");
            return std::make_pair(r, text);
        });
        // A guard against a hang, far above the 2 s low-speed time set up.
        ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto [r, text] = call.get();
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(ReadFile(file), "");
        EXPECT_GE(silent.Accepted(), 1);
    }
}

// Within a time budget a silent server costs the budget once: requests
// after it are not sent, and a request outside the budget is again.
TEST_F(HttpClientTest, TimeBudgetBoundsEveryRequestOfTheCaller)
{
    SilentServer silent;
    const std::string file = ResponseFilePath("budget.xml", "tester");
    auto call = [&] {
        std::string text = "stale";
        EXPECT_EQ(HttpRequestToFile(text, "127.0.0.1", silent.Port(), "/x", "POST", "a=1", 3, file, ""), 1);
        EXPECT_TRUE(text.empty());
    };
    {
        ScopedHttpDeadline budget(std::chrono::milliseconds(700));
        for (int i = 0; i < 5; ++i) call();
        EXPECT_EQ(silent.Accepted(), 1);
        {
            // A nested budget never extends the outer one.
            ScopedHttpDeadline longer(std::chrono::seconds(60));
            call();
            EXPECT_EQ(silent.Accepted(), 1);
        }
    }
    call();
    for (int i = 0; i < 100 && silent.Accepted() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(silent.Accepted(), 2);
}

TEST_F(HttpClientTest, SeveralThreadsAtOnce)
{
    m_server.SetHandler("/echo", [](const RecordedRequest& r) {
        ScriptedAnswer a;
        a.body = "echo:" + r.body;
        return a;
    });
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<std::string> texts(kThreads);
    std::vector<int> results(kThreads, -1);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::string body = "n=" + std::to_string(i) + std::string(static_cast<size_t>(i) * 1000, 'z');
            results[i] = HttpRequestToFile(texts[i], "127.0.0.1", m_server.Port(), "echo", "POST", body.data(),
                                           body.size(), ResponseFilePath("echo.xml", "user" + std::to_string(i)), "");
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        std::string body = "n=" + std::to_string(i) + std::string(static_cast<size_t>(i) * 1000, 'z');
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(texts[i], "echo:" + body);
        EXPECT_EQ(ReadFile(m_dataDir + "user" + std::to_string(i) + "/echo.xml"), "echo:" + body);
    }
    EXPECT_EQ(m_server.RequestCount(), static_cast<size_t>(kThreads));
}

TEST_F(HttpClientTest, ResponseFilePathStaysInsideDataDirectory)
{
    struct Case {
        std::string account, dirName;
    } cases[] = {
        {"alice", "alice"},
        {"alice@kelvo.example", "alice@kelvo.example"},
        {"..", "%2E."},
        {"../x", "%2E.%2Fx"},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"50%", "50%25"},
        {"tab\there", "tab%09here"},
        {"中文", "中文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        std::string path = ResponseFilePath("accesstoken.xml", c.account);
        EXPECT_EQ(path, m_dataDir + c.dirName + "/accesstoken.xml");
        EXPECT_TRUE(std::filesystem::is_directory(m_dataDir + c.dirName));
        // A second call for an existing directory is no error.
        EXPECT_EQ(ResponseFilePath("check.xml", c.account), m_dataDir + c.dirName + "/check.xml");
        auto canonical = std::filesystem::canonical(m_dataDir + c.dirName);
        EXPECT_EQ(canonical.parent_path(), std::filesystem::canonical(m_dataDir));
    }
    EXPECT_EQ(ResponseFilePath("httptmp.xml", ""), m_dataDir + "httptmp.xml");
}

TEST_F(HttpClientTest, DownloadToFile)
{
    const std::string picture(70000, '\x7f');
    m_server.SetAnswer("/pics/a.jpg", picture);
    const std::string host = "127.0.0.1:" + std::to_string(m_server.Port());
    const std::string target = m_dataDir + "news_popup.jpg";

    EXPECT_EQ(DownloadToFile(target, "http://" + host + "/pics/a.jpg"), 1);
    EXPECT_EQ(ReadFile(target), picture);
    std::vector<RecordedRequest> got = m_server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, "GET /pics/a.jpg HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: request\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n");

    // A second download overwrites the file.
    m_server.SetAnswer("/pics/a.jpg", "short");
    EXPECT_EQ(DownloadToFile(target, "http://" + host + "/pics/a.jpg"), 1);
    EXPECT_EQ(ReadFile(target), "short");
}

TEST_F(HttpClientTest, DownloadKeepsOnlySuccessfulAnswers)
{
    const std::string host = "127.0.0.1:" + std::to_string(m_server.Port());
    ScriptedAnswer moved;
    moved.status = 302;
    moved.body = "moved";
    moved.headers = {{"Location", "/pics/real.jpg"}};
    m_server.SetAnswer("/pics/moved.jpg", moved);
    m_server.SetAnswer("/pics/real.jpg", "picture");
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* kept;  // nullptr: no file
    } cases[] = {
        {"not found page", 404, "<html>Not Found</html>", nullptr},
        {"server error page", 500, std::string(70000, 'e'), nullptr},
        {"error without a body", 503, "", nullptr},
        {"success", 200, "bytes", "bytes"},
        {"success without a body", 200, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAnswer answer;
        answer.status = c.status;
        answer.body = c.body;
        m_server.SetAnswer("/pics/a.jpg", answer);
        const std::string target = m_dataDir + "setup.exe";
        std::remove(target.c_str());
        EXPECT_EQ(DownloadToFile(target, "http://" + host + "/pics/a.jpg"), 1);
        EXPECT_EQ(Exists(target), c.kept != nullptr);
        if (c.kept) {
            EXPECT_EQ(ReadFile(target), c.kept);
        }
    }
    // A redirect is followed; its own body is never kept.
    const std::string target = m_dataDir + "news_popup.jpg";
    EXPECT_EQ(DownloadToFile(target, "http://" + host + "/pics/moved.jpg"), 1);
    EXPECT_EQ(ReadFile(target), "picture");
}

TEST_F(HttpClientTest, DownloadOfUnusableUrlCreatesNoFile)
{
    const std::string host = "127.0.0.1:" + std::to_string(m_server.Port());
    struct Case {
        const char* what;
        std::string url;
        int result;
    } cases[] = {
        {"no slash after the host", "http://" + host, 0},
        {"no http://", "ftp://" + host + "/a.jpg", 0},
        {"https taken, nobody listening", "https://127.0.0.1:" + std::to_string(RefusingPort()) + "/a.jpg", 1},
        {"longer than 511 characters", "http://" + host + "/" + std::string(520, 'a'), 0},
        {"not UTF-8", "http://" + host + "/\xff.jpg", 0},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/a.jpg", 1},
        {"bad port", "http://127.0.0.1:99999/a.jpg", 1},
        {"host with user info", "http://x@" + host + "/a.jpg", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = m_dataDir + "nofile.jpg";
        EXPECT_EQ(DownloadToFile(target, c.url), c.result);
        EXPECT_FALSE(Exists(target));
    }
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, FetchTextBoundedAndPlain)
{
    m_server.SetAnswer("/api/list.do", "{\"a\":1}");
    std::string text;
    EXPECT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "api/list.do?x=1:2,y", "request", 100), 0);
    EXPECT_EQ(text, "{\"a\":1}");
    ASSERT_EQ(m_server.RequestCount(), 1u);
    EXPECT_EQ(m_server.Requests()[0].requestLine, "GET /api/list.do?x=1:2,y HTTP/1.1");
    EXPECT_EQ(m_server.Requests()[0].Header("User-Agent"), "request");

    EXPECT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "/api/list.do", "request", 6), -1);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(HttpFetchText(text, "127.0.0.1", RefusingPort(), "/api/list.do", "request", 100), -1);

    ScriptedAnswer error;
    error.status = 500;
    error.body = "{\"timeStamp\":1}";
    m_server.SetAnswer("/api/list.do", error);
    text = "stale";
    EXPECT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "/api/list.do", "request", 100), -1);
    EXPECT_TRUE(text.empty());
}

bool CurlMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos) return true;
    return false;
}

// Between requests the HTTP library can be unloaded and the next request
// loads it again; a request in flight holds it, and one cut short while a
// name was being looked up keeps it for good (the look-up may still run in
// it). Last in this program, since that cannot be undone.
TEST_F(HttpClientTest, LibraryIsLoadedOnlyWhileNeeded)
{
    m_server.SetAnswer("/api/list.do", "{\"a\":1}");
    std::string text;
    ASSERT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "/api/list.do", "request", 100), 0);
    EXPECT_TRUE(CurlMapped());
    EXPECT_TRUE(HttpUnloadIdle());
    EXPECT_FALSE(CurlMapped());
    EXPECT_TRUE(HttpUnloadIdle()) << "nothing to unload";

    EXPECT_EQ(HttpFetchText(text, "127.0.0.1", RefusingPort(), "/api/list.do", "request", 100), -1);
    EXPECT_TRUE(HttpUnloadIdle()) << "a literal address is looked up by nobody";

    SilentServer silent(SilentServer::Mode::Silent, std::chrono::milliseconds(1500));
    auto slow = std::async(std::launch::async, [&] {
        std::string answer;
        ScopedHttpDeadline budget(std::chrono::milliseconds(1500));
        return HttpFetchText(answer, "127.0.0.1", silent.Port(), "/slow", "request", 100);
    });
    for (int i = 0; i < 500 && silent.Accepted() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(HttpUnloadIdle()) << "a request is running";
    EXPECT_EQ(slow.get(), -1);
    EXPECT_TRUE(HttpUnloadIdle());

    ASSERT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "/api/list.do", "request", 100), 0);
    EXPECT_EQ(text, "{\"a\":1}") << "loaded again";

    {
        ScopedHttpDeadline budget(std::chrono::seconds(2));
        EXPECT_EQ(HttpFetchText(text, "no-such-host.invalid", 80, "/", "request", 100), -1);
    }
    EXPECT_FALSE(HttpUnloadIdle());
    EXPECT_TRUE(CurlMapped());
    ASSERT_EQ(HttpFetchText(text, "127.0.0.1", m_server.Port(), "/api/list.do", "request", 100), 0);
}

TEST(ServiceEndpointsTest, BasicAuthorizationIsOneLine)
{
    Settings s;
    s.smsHost = "10.0.0.1";
    s.agentHost = "agent.example";
    s.agentCredential = "norvane:agentpass";
    ServiceEndpoints e(s);
    EXPECT_EQ(e.smsHost, "10.0.0.1");
    EXPECT_EQ(e.smsPort, 8060);
    EXPECT_EQ(e.agentHost, "agent.example");
    EXPECT_EQ(e.agentPort, 8091);
    EXPECT_EQ(e.smsHeaders, "");
    EXPECT_EQ(e.agentHeaders, "Authorization: Basic bm9ydmFuZTphZ2VudHBhc3M=\r\n");

    // 57 bytes fill exactly one 76-character line of the encoder.
    s.agentCredential = "user:" + std::string(52, 'p');
    ServiceEndpoints longer(s);
    EXPECT_EQ(longer.agentHeaders.find("\r\n"), longer.agentHeaders.size() - 2);
    EXPECT_EQ(longer.agentHeaders.size(), std::string("Authorization: Basic ").size() + 76 + 2);
}

TEST(HttpTimeoutsTest, FromSettingsWithFallbacks)
{
    Settings s;
    s.httpConnectTimeout = 7;
    s.httpLowSpeedTime = 0;
    s.httpTotalTimeout = -3;
    HttpTimeouts t = HttpTimeoutsFromSettings(s);
    EXPECT_EQ(t.connect, 7);
    EXPECT_EQ(t.lowSpeedTime, HttpTimeouts{}.lowSpeedTime);
    EXPECT_EQ(t.total, HttpTimeouts{}.total);
    HttpTimeouts zero{0, 0, 0};
    SetHttpTimeouts(zero);
    HttpTimeouts now = GetHttpTimeouts();
    EXPECT_EQ(now.connect, HttpTimeouts{}.connect);
    EXPECT_EQ(now.total, HttpTimeouts{}.total);
}

}  // namespace
}  // namespace norvane
