// A CA bundle named by SSL_CERT_FILE vouches for servers as OpenSSL would
// with the whole file loaded, though only the CAs a handshake asks for are
// parsed. Its own program: the process reads the environment once, at its
// first connection.
#include "mail/LatestTenMail.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Extend(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A name of one CN in the given ASN.1 string type.
X509_NAME* Cn(int type, const std::string& text)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_NID(name, NID_commonName, type, reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()), -1, 0);
    return name;
}

X509* NewCert(X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* key)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30 * 86400);
    X509_set_pubkey(cert, key);
    X509_set_subject_name(cert, subject);
    X509_set_issuer_name(cert, issuer);
    return cert;
}

bool WritePem(const fs::path& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(f) == 0 && ok;
    ::chmod(path.c_str(), 0644);  // for Dovecot's master
    return ok;
}

// A CA whose subject is a PrintableString with capitals and two spaces,
// and a server certificate for localhost that names its issuer in
// lowercase UTF8String with one: the same name to OpenSSL, other bytes.
struct OddNames {
    std::string caPem;
    TestCert server;
};

bool MakeOddNames(const fs::path& dir, OddNames& out)
{
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_NAME* caName = Cn(V_ASN1_PRINTABLESTRING, "Norvane  Odd Names CA");
    X509_NAME* issuerName = Cn(V_ASN1_UTF8STRING, "norvane odd names ca");
    X509_NAME* serverName = Cn(V_ASN1_UTF8STRING, "localhost");
    X509* ca = NewCert(caName, caName, caKey);
    X509* server = NewCert(serverName, issuerName, key);
    bool ok = caKey && key && Extend(ca, ca, NID_basic_constraints, "critical,CA:TRUE") &&
              Extend(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") && X509_sign(ca, caKey, EVP_sha256()) &&
              Extend(server, ca, NID_subject_alt_name, "DNS:localhost") &&
              Extend(server, ca, NID_ext_key_usage, "serverAuth") && X509_sign(server, caKey, EVP_sha256());
    out.server = {(dir / "odd-server.crt").string(), (dir / "odd-server.key").string()};
    const fs::path caFile = dir / "odd-ca.crt";
    ok = ok && WritePem(caFile, ca, nullptr) && WritePem(out.server.cert, server, nullptr) &&
         WritePem(out.server.key, nullptr, key);
    out.caPem = ok ? ReadFile(caFile.string()) : std::string();
    X509_free(server);
    X509_free(ca);
    X509_NAME_free(serverName);
    X509_NAME_free(issuerName);
    X509_NAME_free(caName);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    return ok;
}

// The CA of `pki` as a TRUSTED CERTIFICATE (with OpenSSL's trust settings).
std::string TrustedPem(const TestPki& pki)
{
    FILE* in = std::fopen(pki.CaFile().c_str(), "r");
    X509* ca = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in)
        std::fclose(in);
    std::string pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (ca && X509_add1_trust_object(ca, OBJ_nid2obj(NID_server_auth)) == 1 && PEM_write_bio_X509_AUX(bio, ca) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    X509_free(ca);
    return pem;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(Pop3TlsBundle, OnlyTheBundlesCasVouchWhateverTheirPlaceAndForm)
{
    // Four PKIs whose CAs share one name (the stranger's is left out of the
    // bundle); the system's own CAs around them.
    TestPki decoy, plain, trusted, stranger;
    ASSERT_TRUE(decoy.Ok() && plain.Ok() && trusted.Ok() && stranger.Ok());
    const fs::path dir = plain.Dir();
    OddNames odd;
    ASSERT_TRUE(MakeOddNames(dir, odd));
    const std::string system = ReadFile("/etc/ssl/certs/ca-certificates.crt");
    const std::string half = system.substr(0, system.find("-----BEGIN", system.size() / 2));
    const std::string bundle = half + "# a comment line between blocks\n" + ReadFile(decoy.CaFile()) +
                               WithCrLf(ReadFile(plain.CaFile())) + system.substr(half.size()) +
                               TrustedPem(trusted) + odd.caPem;
    const fs::path bundleFile = dir / "bundle.pem";
    std::ofstream(bundleFile, std::ios::binary) << bundle;
    const fs::path emptyDir = dir / "no-hashed-dir";
    fs::create_directories(emptyDir);
    ::setenv("SSL_CERT_FILE", bundleFile.c_str(), 1);
    ::setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
    ::setenv("APPDATA", dir.c_str(), 1);

    struct Case {
        const char* name;
        TestCert cert;
        int expected;
        Pop3TlsError reason;
    } cases[] = {
        {"CA after another of its name, CR LF lines", plain.Issue("plain", {"localhost"}), 0, Pop3TlsError::kNone},
        {"CA as a trusted certificate", trusted.Issue("trusted", {"localhost"}), 0, Pop3TlsError::kNone},
        {"issuer named in other case, spacing and type", odd.server, 0, Pop3TlsError::kNone},
        {"CA of that name not in the bundle", stranger.Issue("stranger", {"localhost"}), 2,
         Pop3TlsError::kCertUnverified},
        {"bundle's CA, other host", plain.Issue("other", {"mail.other.example"}), 2, Pop3TlsError::kHostMismatch},
        {"bundle's CA, expired", trusted.Issue("expired", {"localhost"}, -30, -1), 2, Pop3TlsError::kCertExpired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        server.AddUser("bundle@example.org", "pw-bundle");
        server.SetTls(DovecotServer::Tls::kYes, c.cert.cert, c.cert.key);
        ASSERT_TRUE(server.Start()) << server.LastError();
        LatestTenMailConfig config;
        config.port = server.Port();
        config.tlsPort = server.TlsPort();
        config.databaseKey = "K3yD4t4b";
        for (Pop3Security security : {Pop3Security::kTls, Pop3Security::kStartTls}) {
            SCOPED_TRACE(Pop3SecurityName(security));
            LatestTenMail session(config);  // no CA file: the bundle alone
            EXPECT_EQ(session.Init("bundle@example.org", "localhost", "pw-bundle", security), c.expected)
                << server.LogText();
            EXPECT_EQ(session.LastTlsError(), c.reason);
        }
    }
}

}  // namespace
