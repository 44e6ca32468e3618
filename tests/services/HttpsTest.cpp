// HTTPS calls against an in-process TLS server with certificates made here:
// verified against the settings' CA file; anything unverifiable is no answer.
#include "services/HttpClient.h"
#include "tests/fixtures/TestPki.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <chrono>
#include <thread>

namespace norvane {
namespace {

using test::TestCert;
using test::TestPki;

// A TLS server on 127.0.0.1 and a free port answering "hello" everywhere.
class TlsServer {
public:
    // The two arguments are passed to httplib::SSLServer as the certificate and private-key paths,
    // so each case's server presents exactly the certificate that case issued.
    explicit TlsServer(const TestCert& cert) : m_server(cert.cert.c_str(), cert.key.c_str())
    {
        // GET and POST match every path and answer fixed texts. These are the texts the test
        // expects whenever verification succeeds.
        m_server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        m_server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<r>ok</r>", "text/xml");
        });
        // Binding on the constructing thread makes the port known before the listener thread
        // starts. When binding fails, m_port keeps the -1 returned for failure.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Polls until the accept loop runs, so the first request is not refused. The m_port check
        // skips the wait after a failed bind, which would otherwise poll forever because the
        // server never runs.
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TlsServer()
    {
        // stop() ends listen_after_bind, so the join that follows can return. Joining first would
        // block forever.
        m_server.stop();
        m_thread.join();
    }
    uint16_t Port() const { return static_cast<uint16_t>(m_port); }

private:
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
};


class HttpsTest : public test::HttpTestBase {
protected:
    void TearDown() override
    {
        // The CA file is a process-wide setting. Clearing it keeps a trusted test CA from carrying
        // over into later tests.
        SetHttpCaFile("");
        HttpTestBase::TearDown();
    }
};

TEST_F(HttpsTest, TrustedCaAnswersAndAnythingUnverifiableIsNoAnswer)
{
    TestPki pki;
    ASSERT_TRUE(pki.Ok()) << pki.LastError();
    struct Case {
        const char* name;
        TestCert cert;
        bool trustCa;
        bool answers;
    } cases[] = {
        {"test CA trusted", pki.Issue("web", {"localhost"}), true, true},
        {"test CA not trusted", pki.Issue("web2", {"localhost"}), false, false},
        {"unknown CA", pki.Issue("web3", {"localhost"}, -1, 30, true), true, false},
        {"another host's certificate", pki.Issue("web4", {"other.example"}), true, false},
        {"expired", pki.Issue("web5", {"localhost"}, -30, -1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.cert);
        ASSERT_GT(server.Port(), 0);
        // An empty CA file leaves no trusted CA, so the "not trusted" case must fail verification.
        SetHttpCaFile(c.trustCa ? pki.CaFile() : "");
        const std::string file = ResponseFilePath("answer.xml", "tester");
        std::string text;
        // The call returns 1 whether or not the server was verified. A refused certificate shows
        // only as empty text and an empty answer file.
        EXPECT_EQ(HttpRequestToFile(text, "localhost", server.Port(), "/astat/x.do", "POST", "a=1", 3, file, "",
                                    "https"),
                  1);
        EXPECT_EQ(text, c.answers ? "<r>ok</r>" : "");
        EXPECT_EQ(ReadFile(file), c.answers ? "<r>ok</r>" : "");

        std::string fetched;
        // Unlike the call above, this fetch reports the outcome: 0 when the server answered, -1
        // when it could not be verified.
        EXPECT_EQ(HttpFetchText(fetched, "localhost", server.Port(), "/news", "request", 1024, "https"),
                  c.answers ? 0 : -1);
        EXPECT_EQ(fetched, c.answers ? "hello" : "");

        const std::string target = GetDataDir() + "download.bin";
        // Removing the previous case's download means an empty read proves that this case wrote
        // nothing.
        std::remove(target.c_str());
        // The return value is 1 in both outcomes, so only the file's contents tell whether the
        // server answered.
        EXPECT_EQ(DownloadToFile(target, "https://localhost:" + std::to_string(server.Port()) + "/p.jpg"), 1);
        EXPECT_EQ(ReadFile(target), c.answers ? "hello" : "");
    }
}

// An https endpoint in the settings reaches the clients.
TEST(HttpsSettingsTest, SchemesAndCaFileFromTheSettings)
{
    const std::string path = std::filesystem::temp_directory_path() / "norvane-https-settings.ini";
    {
        std::ofstream out(path);
        out << "[sms]\nscheme = https\n[agent]\nscheme = https\n[news]\nscheme = https\n[tls]\ncaFile = /etc/x.pem\n";
    }
    Settings s;
    ASSERT_EQ(LoadSettingsFile(path, s), 0);
    // The file is removed right after loading, so the checks below read only the parsed Settings.
    std::remove(path.c_str());
    ServiceEndpoints e(s);
    EXPECT_EQ(e.smsScheme, "https");
    EXPECT_EQ(e.agentScheme, "https");
    EXPECT_EQ(s.newsScheme, "https");
    EXPECT_EQ(s.caFile, "/etc/x.pem");
    // Default-constructed Settings give the plain "http" scheme.
    EXPECT_EQ(ServiceEndpoints(Settings{}).agentScheme, "http");
}

}  // namespace
}  // namespace norvane
