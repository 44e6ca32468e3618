#include "services/VersionCheck.h"

#include "services/XmlAnswer.h"
#include "support/DataDir.h"
#include "support/Log.h"

#include <sodium.h>
#include <tinyxml.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <vector>

extern char** environ;

namespace norvane {

namespace {

const char* const kVersionPath = "/astat/findRegistVersionClient.do";
const char* const kSetupFile = "setup.exe";
const char* const kSignatureSuffix = ".sig";

std::string ChildText(const TiXmlElement* root, const char* name)
{
    const TiXmlElement* element = root->FirstChildElement(name);
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : "";
}

// The whole file, or false when it cannot be read or exceeds maxBytes.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.clear();
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<size_t>(in.gcount()));
        if (bytes.size() > maxBytes)
            return false;
    }
    return !in.bad();
}

int FailInstall(const char* reason)
{
    WriteLogPair("upgrade refused", reason);
    WriteLog(kUpgradeFailLog);
    return -1;
}

// Verification with the reason for a refusal (for the log).
int VerifyPackage(const std::string& packagePath, const std::string& signaturePath, const std::string& publicKeyHex,
                  const char** reason)
{
    if (sodium_init() < 0) {
        *reason = "no signature library";
        return -1;
    }
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* hexEnd = nullptr;
    if (publicKeyHex.size() != 2 * sizeof key ||
        sodium_hex2bin(key, sizeof key, publicKeyHex.data(), publicKeyHex.size(), nullptr, &keyLength, &hexEnd) != 0 ||
        keyLength != sizeof key || hexEnd != publicKeyHex.data() + publicKeyHex.size()) {
        *reason = "no valid publisher key";
        return -1;
    }
    std::string signature;
    if (!ReadWholeFile(signaturePath, crypto_sign_BYTES, signature) || signature.size() != crypto_sign_BYTES) {
        *reason = "no valid signature file";
        return -1;
    }
    std::string package;
    if (!ReadWholeFile(packagePath, kMaxDownloadBytes, package) || package.empty()) {
        *reason = "no package";
        return -1;
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                                    key) != 0) {
        *reason = "bad signature";
        return -1;
    }
    return 0;
}

}  // namespace

int CheckVersion(const ServiceEndpoints& endpoints, const std::string& version, const std::string& account,
                 const std::string& regType, const std::string& fileName, VersionInfo& info)
{
    std::string body = "version=" + version + "&regist_type=" + regType;
    std::string path = ResponseFilePath(fileName, account);
    std::string answer;
    if (HttpRequestToFile(answer, endpoints.agentHost, endpoints.agentPort, kVersionPath, "POST", body.data(),
                          body.size(), path, endpoints.agentHeaders, endpoints.agentScheme) == 0)
        return -1;

    TiXmlDocument doc;
    if (LoadXmlAnswerFile(path, doc) != 0)
        return -1;
    const TiXmlElement* root = doc.RootElement();
    if (!root->FirstChildElement("regist_version"))
        return -1;
    info.registVersion = ChildText(root, "regist_version");
    info.registRealVersion = ChildText(root, "regist_real_version");
    info.updateTime = ChildText(root, "updatetime");
    info.registTips = ChildText(root, "regist_tips");
    info.packageSize = ChildText(root, "package_size");
    return 0;
}

std::string UpgradeSetupPath()
{
    return GetDataDir() + kSetupFile;
}

std::string UpgradeSignaturePath(const std::string& setupPath)
{
    return setupPath + kSignatureSuffix;
}

void RemoveUpgradeFiles(const std::string& setupPath)
{
    std::remove(setupPath.c_str());
    std::remove(UpgradeSignaturePath(setupPath).c_str());
}

int DownloadUpgrade(const std::string& url, const std::string& setupPath)
{
    // Never pair a fresh package with an old signature or the reverse.
    RemoveUpgradeFiles(setupPath);
    if (DownloadToFile(setupPath, url) == 0)
        return 0;
    DownloadToFile(UpgradeSignaturePath(setupPath), url + kSignatureSuffix);
    return 1;
}

int VersionCheckThread(const VersionCheckParams& params, VersionInfo& info, const NewVersionCallback& onNewVersion)
{
    if (CheckVersion(params.endpoints, params.version, params.account, params.channel, "newvesion.xml", info) != 0)
        return -1;
    if (info.registVersion.empty())
        return -1;
    if (DownloadUpgrade(info.registVersion, params.setupPath) == 0)
        return -1;
    if (onNewVersion)
        onNewVersion(info);
    return 0;
}

int VerifyUpgradePackage(const std::string& packagePath, const std::string& signaturePath,
                         const std::string& publicKeyHex)
{
    const char* reason = nullptr;
    return VerifyPackage(packagePath, signaturePath, publicKeyHex, &reason);
}

int InstallUpgrade(const std::string& setupPath, const std::string& publicKeyHex, pid_t* startedPid)
{
    const char* reason = nullptr;
    if (VerifyPackage(setupPath, UpgradeSignaturePath(setupPath), publicKeyHex, &reason) != 0)
        return FailInstall(reason);
    if (::chmod(setupPath.c_str(), S_IRWXU) != 0)
        return FailInstall("cannot make the package executable");

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return FailInstall("cannot start the package");
    // The installer outlives this program: its own session, default signal
    // handling (the HTTP client ignores SIGPIPE) and nothing blocked.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char> program(setupPath.begin(), setupPath.end());
    program.push_back('\0');
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.data(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return FailInstall("cannot start the package");
    if (startedPid)
        *startedPid = pid;
    return 0;
}

}  // namespace norvane
