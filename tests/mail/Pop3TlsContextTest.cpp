// The process's one TLS client context: shared by every connection, on
// every thread, and made anew only when the configured CA file changes.
#include "mail/LatestTenMail.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "ctx@example.org";
const std::string kPassword = "ctx-pw";

// Two servers whose certificates come from two CAs of the same name (two
// test PKIs): a CA file trusts one of them or the other.
class Pop3TlsContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (int i = 0; i < 2; ++i) {
            s_pki[i] = new TestPki;
            TestCert cert = s_pki[i]->Issue("good", {"localhost"});
            s_server[i] = new DovecotServer;
            s_server[i]->AddUser(kUser, kPassword);
            s_server[i]->SetTls(DovecotServer::Tls::kYes, cert.cert, cert.key);
            s_started = (i == 0 || s_started) && s_pki[i]->Ok() && s_server[i]->Start();
        }
    }
    static void TearDownTestSuite()
    {
        for (int i = 0; i < 2; ++i) {
            delete s_server[i];
            delete s_pki[i];
            s_server[i] = nullptr;
            s_pki[i] = nullptr;
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_started);
        m_dir = fs::temp_directory_path() / ("norvane-tls-ctx-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Makes `path` hold the CA of PKI `ca`.
    static void Trust(const fs::path& path, int ca)
    {
        fs::copy_file(s_pki[ca]->CaFile(), path, fs::copy_options::overwrite_existing);
    }

    // A POP3S sign-in to server `server` trusting `caFile`: why it failed
    // on TLS, kNone when it signed in.
    static Pop3TlsError SignIn(int server, const fs::path& caFile)
    {
        LatestTenMailConfig config;
        config.tlsPort = s_server[server]->TlsPort();
        config.caFile = caFile.string();
        config.databaseKey = "K3yD4t4b";
        config.timeouts.connectMs = 5000;
        config.timeouts.readMs = 10000;
        config.timeouts.replyMs = 30000;
        LatestTenMail session(config);
        const int rc = session.Init(kUser, "localhost", kPassword, Pop3Security::kTls);
        EXPECT_EQ(rc == 0, session.LastTlsError() == Pop3TlsError::kNone) << rc;
        return session.LastTlsError();
    }

    static TestPki* s_pki[2];
    static DovecotServer* s_server[2];
    static bool s_started;
    fs::path m_dir;
};

TestPki* Pop3TlsContextTest::s_pki[2] = {};
DovecotServer* Pop3TlsContextTest::s_server[2] = {};
bool Pop3TlsContextTest::s_started = false;

// The CA file is read when its path changes and only then: new content
// under the same path is not seen until the setting names another file.
TEST_F(Pop3TlsContextTest, CaFileReadAgainOnlyWhenItsPathChanges)
{
    const fs::path first = m_dir / "first.pem";
    const fs::path second = m_dir / "second.pem";
    Trust(first, 0);
    ASSERT_EQ(SignIn(0, first), Pop3TlsError::kNone);
    const int loads = TlsClientContextLoads();
    const auto unverified = Pop3TlsError::kCertUnverified;
    const auto ok = Pop3TlsError::kNone;

    struct Step {
        const char* name;
        int rewriteFirstWith;  // -1: leave the file alone
        const fs::path* caFile;
        Pop3TlsError toServer0;
        Pop3TlsError toServer1;
        int newLoads;
    } steps[] = {
        {"same path again: the context is reused", -1, &first, ok, unverified, 0},
        {"new content under the same path: not read", 1, &first, ok, unverified, 0},
        {"another path: read", -1, &second, unverified, ok, 1},
        {"the first path again: read with its new content", -1, &first, unverified, ok, 2},
    };
    Trust(second, 1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.rewriteFirstWith >= 0)
            Trust(first, s.rewriteFirstWith);
        EXPECT_EQ(SignIn(0, *s.caFile), s.toServer0);
        EXPECT_EQ(SignIn(1, *s.caFile), s.toServer1);
        EXPECT_EQ(TlsClientContextLoads() - loads, s.newLoads);
    }
}

// Accounts checked at once on their own threads, with different CA files
// so that the context is replaced under connections still using the old
// one: every sign-in is verified against its own CA file.
TEST_F(Pop3TlsContextTest, ThreadsShareAndReplaceTheContextSafely)
{
    const fs::path caFiles[2] = {m_dir / "zero.pem", m_dir / "one.pem"};
    Trust(caFiles[0], 0);
    Trust(caFiles[1], 1);
    constexpr int kRounds = 4;
    std::vector<Pop3TlsError> results[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &caFiles, &results] {
            for (int r = 0; r < kRounds; ++r)
                results[t].push_back(SignIn(t, caFiles[t]));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], std::vector<Pop3TlsError>(kRounds, Pop3TlsError::kNone));
    }
}

}  // namespace
