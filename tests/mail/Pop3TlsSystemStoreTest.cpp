// With no CA file of its own, the POP3 TLS client trusts the system store,
// read from the hashed certificate directory. Its own program because the
// process reads the system store's place from the environment once, at its
// first connection.
#include "mail/LatestTenMail.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

// The subject-hash name OpenSSL looks a CA up by ("1a2b3c4d.0").
std::string HashName(const std::string& pemFile)
{
    FILE* f = std::fopen(pemFile.c_str(), "r");
    if (!f)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    return name;
}

TEST(Pop3TlsSystemStore, TheHashedDirectoryVouchesForTheServer)
{
    TestPki pki;
    ASSERT_TRUE(pki.Ok()) << pki.LastError();
    const fs::path store = fs::path(pki.Dir()) / "system-store";
    fs::create_directories(store);
    const std::string link = HashName(pki.CaFile());
    ASSERT_FALSE(link.empty());
    fs::copy_file(pki.CaFile(), store / link);
    ::setenv("SSL_CERT_DIR", store.c_str(), 1);
    ::unsetenv("SSL_CERT_FILE");
    ::setenv("APPDATA", pki.Dir().c_str(), 1);

    struct Case {
        const char* name;
        TestCert cert;
        int expected;
        Pop3TlsError reason;
    } cases[] = {
        {"CA in the store", pki.Issue("good", {"localhost"}), 0, Pop3TlsError::kNone},
        {"CA not in the store", pki.Issue("stranger", {"localhost"}, -1, 30, true), 2, Pop3TlsError::kCertUnverified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        server.AddUser("store@example.org", "pw-store");
        server.SetTls(DovecotServer::Tls::kYes, c.cert.cert, c.cert.key);
        ASSERT_TRUE(server.Start()) << server.LastError();
        LatestTenMailConfig config;
        config.port = server.Port();
        config.tlsPort = server.TlsPort();
        config.databaseKey = "K3yD4t4b";
        LatestTenMail session(config);  // no CA file: the system store alone
        EXPECT_EQ(session.Init("store@example.org", "localhost", "pw-store", Pop3Security::kTls), c.expected)
            << server.LogText();
        EXPECT_EQ(session.LastTlsError(), c.reason);
    }
}

}  // namespace
