#pragma once
// Version check against the agent host, download of a newer package and its
// installation once the publisher's signature has been verified.
//
// Signature scheme: the package at URL u is accompanied by u + ".sig", the
// raw 64-byte Ed25519 signature (RFC 8032, pure Ed25519 over the whole
// file) made with the publisher's key. The settings hold the public key as
// 64 hex characters (upgrade.publicKey). With OpenSSL:
//   openssl genpkey -algorithm ed25519 -out publisher.pem
//   openssl pkeyutl -sign -rawin -inkey publisher.pem -in setup.exe -out setup.exe.sig
//   openssl pkey -in publisher.pem -pubout -outform DER | tail -c 32 | xxd -p -c 32

#include "services/HttpClient.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace norvane {

// The answer of the version service; each field is the text of the element
// of the same name, empty when absent.
struct VersionInfo {
    std::string registVersion;      // "regist_version": package URL; empty = no upgrade
    std::string registRealVersion;  // "regist_real_version"
    std::string updateTime;         // "updatetime"
    std::string registTips;         // "regist_tips"
    std::string packageSize;        // "package_size"
};

// Texts of the upgrade offer and of a failed installation.
inline constexpr const char* kUpgradeOfferTitle = "您好！有新版本";
inline constexpr const char* kUpgradeOfferText = "有新的升级包，点击确认即可马上安装...";
inline constexpr const char* kUpgradeFailTitle = "更新提醒";
inline constexpr const char* kUpgradeFailText = "安装程序失败,下次登录后再更新...";
inline constexpr const char* kUpgradeFailLog = "Fail to install because of the wrong file!";

// POSTs "version=...&regist_type=..." to "/astat/findRegistVersionClient.do"
// on the agent host and reads the answer file ResponseFilePath(fileName,
// account). 0 when the answer holds a "regist_version" element (all five
// fields then filled), -1 otherwise (info unchanged).
int CheckVersion(const ServiceEndpoints& endpoints, const std::string& version, const std::string& account,
                 const std::string& regType, const std::string& fileName, VersionInfo& info);

// Reads a version answer file as CheckVersion does: 0 with the five fields
// filled when it holds a "regist_version" element, -1 otherwise (info
// unchanged).
int ReadVersionAnswer(const std::string& path, VersionInfo& info);

// data directory + "setup.exe"; the signature sits beside it with ".sig".
std::string UpgradeSetupPath();
std::string UpgradeSignaturePath(const std::string& setupPath);

// Deletes an earlier download (package and signature) that was not installed.
void RemoveUpgradeFiles(const std::string& setupPath);

// Downloads the package at url into setupPath and its signature at
// url + ".sig" beside it. Returns DownloadToFile's result for the package:
// 0 when the URL cannot be used (then nothing is fetched), else 1.
int DownloadUpgrade(const std::string& url, const std::string& setupPath);

// Inputs of one check, copied for the worker.
struct VersionCheckParams {
    ServiceEndpoints endpoints;
    std::string account;
    std::string version;    // the client's own, e.g. "1.9.131127"
    std::string channel;    // "channel_1"
    std::string setupPath;  // UpgradeSetupPath()
};

// Called on the worker when a newer package has been downloaded.
using NewVersionCallback = std::function<void(const VersionInfo& info)>;

// Body of the check thread: asks the version service ("newvesion.xml"); when
// it names a package, downloads it with its signature and reports through
// onNewVersion. Returns 0 when a package was offered, -1 otherwise (silent).
int VersionCheckThread(const VersionCheckParams& params, VersionInfo& info, const NewVersionCallback& onNewVersion);

// 0 when signaturePath holds a valid Ed25519 signature of packagePath for the
// public key (64 hex characters); -1 for a missing or malformed key, a
// missing or bad signature or an unreadable package.
int VerifyUpgradePackage(const std::string& packagePath, const std::string& signaturePath,
                         const std::string& publicKeyHex);

// Reads the downloaded package once, verifies the bytes read and starts a
// sealed private copy of exactly those bytes directly (no shell) in a
// session of its own; the file itself is neither made executable nor run. 0 when it was started: the
// caller then leaves the program; startedPid, when given, receives its id.
// -1 otherwise, after logging kUpgradeFailLog: the caller shows the
// kUpgradeFailTitle / kUpgradeFailText reminder and keeps running.
int InstallUpgrade(const std::string& setupPath, const std::string& publicKeyHex, pid_t* startedPid = nullptr);

}  // namespace norvane
