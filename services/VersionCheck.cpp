/*
 * Asks the agent host for the current package, downloads it with a detached signature beside it,
 * and installs it only after the signature check passes. VersionCheckThread runs CheckVersion,
 * which stores the answer file and reads it through ReadVersionAnswer, then DownloadUpgrade.
 * InstallUpgrade later reads the package once with ReadWholeFile, checks those bytes with
 * VerifyBytes, seals them in memory with SealedCopy and spawns that copy. The package and its
 * signature share one stem, setupPath and setupPath + ".sig", and every step derives both the same
 * way.
 */
#include "services/VersionCheck.h"

#include "services/XmlAnswer.h"
#include "support/DataDir.h"
#include "support/Log.h"

#include <sodium.h>
#include <tinyxml.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

// The process environment, handed unchanged to the spawned installer.
extern char** environ;

namespace norvane {

namespace {

const char* const kVersionPath = "/astat/findRegistVersionClient.do";
const char* const kSetupFile = "setup.exe";
const char* const kSignatureSuffix = ".sig";
// Where the started installer finds its own sealed copy.
constexpr int kInstallerFd = 200;

// Text of the first child element called name, or an empty string when there is none or it holds
// no text; root must not be null.
std::string ChildText(const TiXmlElement* root, const char* name)
{
    const TiXmlElement* element = root->FirstChildElement(name);
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : "";
}

// The whole file, read through one descriptor (a link is not followed), or
// false when it cannot be read or exceeds maxBytes.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[65536];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
        // Checked after each append, so a file of exactly maxBytes still passes; with maxBytes 64
        // for the signature, a 65-byte file is refused here, and a shorter one by the size check
        // in VerifyBytes.
        if (bytes.size() > maxBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// Logs the specific reason before the fixed failure line and returns -1 for the caller to pass on.
int FailInstall(const char* reason)
{
    WriteLogPair("upgrade refused", reason);
    WriteLog(kUpgradeFailLog);
    return -1;
}

// Verification of bytes already read, with the reason for a refusal (for
// the log).
int VerifyBytes(const std::string& package, const std::string& signaturePath, const std::string& publicKeyHex,
                const char** reason)
{
    if (sodium_init() < 0) {
        *reason = "no signature library";
        return -1;
    }
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* hexEnd = nullptr;
    // The key must be exactly 64 hex characters that decode to 32 bytes; hexEnd reaching the end
    // rules out a non-hex character at which sodium_hex2bin would stop early.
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
    if (package.empty()) {
        *reason = "no package";
        return -1;
    }
    // A detached check over the whole package: any changed byte, or a signature made with another
    // key, fails.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                                    key) != 0) {
        *reason = "bad signature";
        return -1;
    }
    return 0;
}

// A private, sealed in-memory copy of the verified bytes: what is started
// is exactly what was checked, whatever happens to the downloaded file.
int SealedCopy(const std::string& bytes)
{
    // MFD_ALLOW_SEALING is needed for the seals added below; MFD_CLOEXEC keeps the descriptor out
    // of children except where a spawn action duplicates it.
    int fd = static_cast<int>(::memfd_create("setup", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        // Partial writes resume from done and EINTR retries, while zero or an error gives up and
        // closes the descriptor.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // After these seals the contents cannot be written, grown or shrunk, and no further seal can
    // be added.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int CheckVersion(const ServiceEndpoints& endpoints, const std::string& version, const std::string& account,
                 const std::string& regType, const std::string& fileName, VersionInfo& info)
{
    std::string body = "version=" + version + "&regist_type=" + regType;
    std::string path = ResponseFilePath(fileName, account);
    std::string answer;
    // A zero result from the request is taken as failure; otherwise the answer file at path is
    // parsed.
    if (HttpRequestToFile(answer, endpoints.agentHost, endpoints.agentPort, kVersionPath, "POST", body.data(),
                          body.size(), path, endpoints.agentHeaders, endpoints.agentScheme) == 0)
        return -1;

    return ReadVersionAnswer(path, info);
}

int ReadVersionAnswer(const std::string& path, VersionInfo& info)
{
    TiXmlDocument doc;
    if (LoadXmlAnswerFile(path, doc) != 0)
        return -1;
    const TiXmlElement* root = doc.RootElement();
    // A successful LoadXmlAnswerFile guarantees a root element; this presence test comes before
    // any assignment, so info stays untouched on failure.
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
    // The result of the signature download is not checked; a missing signature file makes
    // InstallUpgrade refuse later.
    DownloadToFile(UpgradeSignaturePath(setupPath), url + kSignatureSuffix);
    return 1;
}

int VersionCheckThread(const VersionCheckParams& params, VersionInfo& info, const NewVersionCallback& onNewVersion)
{
    // The steps run in order and any failure ends the thread: the answer, a non-empty package URL,
    // the download, then the callback.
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
    std::string package;
    if (!ReadWholeFile(packagePath, kMaxDownloadBytes, package))
        return -1;
    // The reason VerifyBytes gives is discarded here and nothing is logged, unlike InstallUpgrade.
    return VerifyBytes(package, signaturePath, publicKeyHex, &reason);
}

int InstallUpgrade(const std::string& setupPath, const std::string& publicKeyHex, pid_t* startedPid)
{
    // Read once; verify what was read; start a sealed copy of those bytes.
    const char* reason = "no package";
    std::string package;
    // reason starts as "no package" so that a failed read logs that; VerifyBytes replaces it with
    // its own reason when it refuses.
    if (!ReadWholeFile(setupPath, kMaxDownloadBytes, package) ||
        VerifyBytes(package, UpgradeSignaturePath(setupPath), publicKeyHex, &reason) != 0)
        return FailInstall(reason);
    int copy = SealedCopy(package);
    if (copy == kInstallerFd) {
        // dup2 onto itself would keep close-on-exec.
        const int moved = ::fcntl(copy, F_DUPFD_CLOEXEC, 0);
        ::close(copy);
        copy = moved;
    }
    if (copy < 0)
        return FailInstall("cannot copy the package");

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) {
        ::close(copy);
        return FailInstall("cannot start the package");
    }
    posix_spawn_file_actions_init(&actions);
    // The installer outlives this program: its own session, default signal
    // handling (the HTTP client ignores SIGPIPE) and nothing blocked.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The copy stays open in the child (a script's interpreter reads it
    // through the same name) at a number of its own, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, copy, kInstallerFd);

    // argv needs mutable strings, so the path is copied into a NUL-terminated buffer and passed as
    // argv[0].
    std::vector<char> name(setupPath.begin(), setupPath.end());
    name.push_back('\0');
    // Resolved in the child, where /proc/self is the child and descriptor 200 is the dup2 of the
    // sealed copy, so the kernel executes the verified bytes.
    const std::string program = "/proc/self/fd/" + std::to_string(kInstallerFd);
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(copy);
    if (rc != 0)
        return FailInstall("cannot start the package");
    if (startedPid)
        *startedPid = pid;
    return 0;
}

}  // namespace norvane
