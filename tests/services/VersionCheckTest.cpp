#include "services/VersionCheck.h"
#include "support/Log.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using namespace norvane;
using norvane::test::RecordedRequest;
using norvane::test::RecordingHttpServer;
using norvane::test::ScriptedAnswer;

namespace {

const char* const kVersionPath = "/astat/findRegistVersionClient.do";

// A publisher key pair made for the test.
struct TestPublisher {
    TestPublisher()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        publicKeyHex = hex;
    }
    std::string Sign(const std::string& data) const
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), secretKey);
        return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicKeyHex;
};

class VersionCheckTest : public norvane::test::AgentHostTestBase {
protected:
    void SetUp() override
    {
        AgentHostTestBase::SetUp();
        m_marker = m_dataDir + "installer-ran";
    }

    VersionCheckParams Params() const
    {
        return VersionCheckParams{Endpoints(), m_account, "1.9.131127", "channel_1", UpgradeSetupPath()};
    }

    // A harmless installer: writes its arguments count into the marker file.
    std::string PackageScript() const
    {
        return "#!/bin/sh\necho \"started $#\" > '" + m_marker + "'\n";
    }

    void WriteFile(const std::string& path, const std::string& bytes) const
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Waits for the started installer to end; its exit status.
    static int Reap(pid_t pid)
    {
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }

    std::string m_account = "alice@kelvo.example";
    std::string m_marker;
};

}  // namespace

TEST_F(VersionCheckTest, RequestLineHeadersAndBody)
{
    m_server.SetAnswer(kVersionPath, "<root><regist_version>http://x/setup.exe</regist_version></root>");
    VersionInfo info;
    ASSERT_EQ(CheckVersion(Endpoints(), "1.9.131127", m_account, "channel_1", "newvesion.xml", info), 0);

    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& req = requests.front();
    EXPECT_EQ(req.requestLine, "POST /astat/findRegistVersionClient.do HTTP/1.1");
    EXPECT_EQ(req.Header("Authorization"), "Basic bm9ydmFuZTphZ2VudHBhc3M=");  // "norvane:agentpass"
    EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.body, "version=1.9.131127&regist_type=channel_1");
    EXPECT_TRUE(Exists(m_dataDir + m_account + "/newvesion.xml"));
}

TEST_F(VersionCheckTest, AnswersFillTheFiveFields)
{
    struct Row {
        const char* what;
        const char* answer;
        int result;
        VersionInfo expected;
    } rows[] = {
        {"all five",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><regist_version>http://dl.example/n/setup.exe</regist_version>"
         "<regist_real_version>2.0.140101</regist_real_version><updatetime>2014-01-01</updatetime>"
         "<regist_tips>修复若干问题</regist_tips><package_size>12.5M</package_size></root>",
         0, {"http://dl.example/n/setup.exe", "2.0.140101", "2014-01-01", "修复若干问题", "12.5M"}},
        {"only regist_version", "<r><regist_version>http://a/b</regist_version></r>", 0, {"http://a/b", "", "", "", ""}},
        {"present but empty", "<r><package_size>1M</package_size><regist_version></regist_version></r>", 0,
         {"", "", "", "", "1M"}},
        {"no regist_version: unchanged", "<r><regist_real_version>2.0</regist_real_version></r>", -1,
         {"keep", "keep", "keep", "keep", "keep"}},
        {"regist_version deeper down", "<r><x><regist_version>http://a/b</regist_version></x></r>", -1,
         {"keep", "keep", "keep", "keep", "keep"}},
        {"regist_version as the root", "<regist_version>http://a/b</regist_version>", -1,
         {"keep", "keep", "keep", "keep", "keep"}},
        {"empty answer", "", -1, {"keep", "keep", "keep", "keep", "keep"}},
        {"not XML", "Internal Server Error", -1, {"keep", "keep", "keep", "keep", "keep"}},
    };
    for (const Row& r : rows) {
        m_server.SetAnswer(kVersionPath, r.answer);
        VersionInfo info{"keep", "keep", "keep", "keep", "keep"};
        EXPECT_EQ(CheckVersion(Endpoints(), "1.9.131127", m_account, "channel_1", "newvesion.xml", info), r.result)
            << r.what;
        EXPECT_EQ(info.registVersion, r.expected.registVersion) << r.what;
        EXPECT_EQ(info.registRealVersion, r.expected.registRealVersion) << r.what;
        EXPECT_EQ(info.updateTime, r.expected.updateTime) << r.what;
        EXPECT_EQ(info.registTips, r.expected.registTips) << r.what;
        EXPECT_EQ(info.packageSize, r.expected.packageSize) << r.what;
    }
}

TEST_F(VersionCheckTest, ErrorStatusOrHostileXmlIsNoAnswer)
{
    const std::string good = "<r><regist_version>http://a/b</regist_version></r>";
    std::string deep = "<?x>";
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    struct Row {
        const char* what;
        int status;
        std::string body;
    } rows[] = {
        {"server error", 500, good},
        {"not found", 404, good},
        {"redirect", 302, good},
        {"deep nesting after \"<?x>\"", 200, deep},
        {"deep nesting after a declaration", 200, "<?xml version=\"1.0\" >" + deep.substr(4, 60000)},
    };
    for (const Row& r : rows) {
        test::ScriptedAnswer answer;
        answer.status = r.status;
        answer.body = r.body;
        m_server.SetAnswer(kVersionPath, answer);
        VersionInfo info{"keep", "keep", "keep", "keep", "keep"};
        EXPECT_EQ(CheckVersion(Endpoints(), "1.9.131127", m_account, "channel_1", "newvesion.xml", info), -1)
            << r.what;
        EXPECT_EQ(info.registVersion, "keep") << r.what;
    }
}

TEST_F(VersionCheckTest, ErrorPagesAreNeverKeptAsThePackage)
{
    test::ScriptedAnswer missing;
    missing.status = 404;
    missing.body = "<html><body>Not Found</body></html>";
    m_server.SetAnswer("/pkg/setup.exe", missing);
    m_server.SetAnswer("/pkg/setup.exe.sig", missing);
    m_server.SetAnswer(kVersionPath, "<r><regist_version>" + m_server.BaseUrl() + "/pkg/setup.exe</regist_version></r>");
    VersionInfo info;
    // The notice still comes (the URL was usable); the start then fails.
    EXPECT_EQ(VersionCheckThread(Params(), info, {}), 0);
    EXPECT_FALSE(Exists(UpgradeSetupPath()));
    EXPECT_FALSE(Exists(UpgradeSignaturePath(UpgradeSetupPath())));
    TestPublisher publisher;
    EXPECT_EQ(InstallUpgrade(UpgradeSetupPath(), publisher.publicKeyHex), -1);
}

TEST_F(VersionCheckTest, WhatStartsIsExactlyWhatWasVerified)
{
    // The installer copies its own program text: it must be the verified
    // bytes, started from a private copy, not from the downloaded file.
    TestPublisher publisher;
    const std::string package = "#!/bin/sh\ncat \"$0\" > '" + m_marker + "'\n";
    const std::string setupPath = UpgradeSetupPath();
    WriteFile(setupPath, package);
    WriteFile(UpgradeSignaturePath(setupPath), publisher.Sign(package));
    ASSERT_EQ(::chmod(setupPath.c_str(), 0600), 0);
    pid_t pid = 0;
    ASSERT_EQ(InstallUpgrade(setupPath, publisher.publicKeyHex, &pid), 0);
    // Whatever happens to the file now cannot reach the started program.
    WriteFile(setupPath, "#!/bin/sh\necho swapped > '" + m_marker + "'\n");
    int status = Reap(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(m_marker), package);
    struct stat st {};
    ASSERT_EQ(stat(setupPath.c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR) << "the download itself is never made a program";

    // A link in place of the package is not followed.
    const std::string real = setupPath + ".real";
    std::rename(setupPath.c_str(), real.c_str());
    ASSERT_EQ(::symlink(real.c_str(), setupPath.c_str()), 0);
    std::remove(m_marker.c_str());
    EXPECT_EQ(InstallUpgrade(setupPath, publisher.publicKeyHex, &pid), -1);
    EXPECT_FALSE(Exists(m_marker));
}

TEST_F(VersionCheckTest, NoticeOnlyForAUsablePackageUrl)
{
    struct Row {
        const char* what;
        std::string url;
        bool offered;
    } rows[] = {
        {"empty regist_version", "", false},
        {"no http://", "ftp://127.0.0.1/pkg/setup.exe", false},
        {"no slash after the host", "http://127.0.0.1", false},
        {"usable", m_server.BaseUrl() + "/pkg/setup.exe", true},
    };
    m_server.SetAnswer("/pkg/setup.exe", "package");
    m_server.SetAnswer("/pkg/setup.exe.sig", "signature");
    for (const Row& r : rows) {
        m_server.SetAnswer(kVersionPath, "<r><regist_version>" + r.url + "</regist_version></r>");
        m_server.ClearRequests();
        int calls = 0;
        VersionInfo seen;
        VersionInfo info;
        int result = VersionCheckThread(Params(), info, [&](const VersionInfo& i) {
            ++calls;
            seen = i;
        });
        EXPECT_EQ(result, r.offered ? 0 : -1) << r.what;
        EXPECT_EQ(calls, r.offered ? 1 : 0) << r.what;
        // Only the version question goes out unless a package is offered.
        EXPECT_EQ(m_server.RequestCount(), r.offered ? 3u : 1u) << r.what;
        if (r.offered) {
            EXPECT_EQ(seen.registVersion, r.url);
            EXPECT_EQ(ReadFile(UpgradeSetupPath()), "package");
            EXPECT_EQ(ReadFile(UpgradeSignaturePath(UpgradeSetupPath())), "signature");
        }
    }
}

TEST_F(VersionCheckTest, SilentWhenTheServiceIsUnreachable)
{
    m_settings.agentPort = 1;
    VersionInfo info;
    int calls = 0;
    EXPECT_EQ(VersionCheckThread(Params(), info, [&](const VersionInfo&) { ++calls; }), -1);
    EXPECT_EQ(calls, 0);
}

TEST_F(VersionCheckTest, SignedPackageFromTheServerStarts)
{
    TestPublisher publisher;
    std::string package = PackageScript();
    m_server.SetAnswer("/dl/setup.exe", package);
    m_server.SetAnswer("/dl/setup.exe.sig", publisher.Sign(package));
    m_server.SetAnswer(kVersionPath, "<r><regist_version>" + m_server.BaseUrl() + "/dl/setup.exe</regist_version></r>");

    // An earlier download is gone before the new one arrives.
    std::string setupPath = UpgradeSetupPath();
    WriteFile(setupPath, "old");
    WriteFile(UpgradeSignaturePath(setupPath), "old");
    RemoveUpgradeFiles(setupPath);
    EXPECT_FALSE(Exists(setupPath));
    EXPECT_FALSE(Exists(UpgradeSignaturePath(setupPath)));

    VersionInfo info;
    ASSERT_EQ(VersionCheckThread(Params(), info, {}), 0);
    pid_t pid = 0;
    ASSERT_EQ(InstallUpgrade(setupPath, publisher.publicKeyHex, &pid), 0);
    int status = Reap(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(m_marker), "started 0\n");  // started directly, no arguments added
    EXPECT_EQ(Log().find(kUpgradeFailLog), std::string::npos);

    // Confirming again starts the same file again.
    std::remove(m_marker.c_str());
    ASSERT_EQ(InstallUpgrade(setupPath, publisher.publicKeyHex, &pid), 0);
    Reap(pid);
    EXPECT_TRUE(Exists(m_marker));
}

TEST_F(VersionCheckTest, UncheckedPackagesNeverRun)
{
    TestPublisher publisher, stranger;
    const std::string package = PackageScript();
    const std::string goodSig = publisher.Sign(package);
    std::string tampered = package;
    tampered[tampered.size() - 2] ^= 0x01;
    std::string flippedSig = goodSig;
    flippedSig[10] ^= 0x80;
    // Signed correctly but not a program: the start itself fails.
    const std::string notProgram = "just some bytes\n";

    struct Row {
        const char* what;
        std::string package;
        const std::string* signature;  // nullptr: no signature file
        std::string key;
    } rows[] = {
        {"tampered byte", tampered, &goodSig, publisher.publicKeyHex},
        {"bad signature", package, &flippedSig, publisher.publicKeyHex},
        {"missing signature", package, nullptr, publisher.publicKeyHex},
        {"other publisher", package, &goodSig, stranger.publicKeyHex},
        {"missing key", package, &goodSig, ""},
        {"malformed key", package, &goodSig, std::string(64, 'z')},
        {"short key", package, &goodSig, publisher.publicKeyHex.substr(0, 62)},
    };
    std::string notProgramSig = publisher.Sign(notProgram);
    std::string shortSig = goodSig.substr(0, 63);
    std::vector<Row> all(std::begin(rows), std::end(rows));
    all.push_back({"signature cut short", package, &shortSig, publisher.publicKeyHex});
    all.push_back({"empty package", "", &goodSig, publisher.publicKeyHex});
    all.push_back({"not a program", notProgram, &notProgramSig, publisher.publicKeyHex});

    std::string setupPath = UpgradeSetupPath();
    for (const Row& r : all) {
        RemoveUpgradeFiles(setupPath);
        WriteFile(setupPath, r.package);
        if (r.signature)
            WriteFile(UpgradeSignaturePath(setupPath), *r.signature);
        Logger::Instance().Open(m_dataDir + "log.txt");
        pid_t pid = 0;
        EXPECT_EQ(InstallUpgrade(setupPath, r.key, &pid), -1) << r.what;
        EXPECT_EQ(pid, 0) << r.what;
        std::string log = Log();
        EXPECT_NE(log.find(std::string(kUpgradeFailLog) + "\r\n"), std::string::npos) << r.what << "\n" << log;
        EXPECT_FALSE(Exists(m_marker)) << r.what;
    }
    EXPECT_EQ(VerifyUpgradePackage(setupPath + ".none", setupPath + ".sig", publisher.publicKeyHex), -1);
}
