#include "support/DataDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace norvane {

std::pair<bool, std::string> GetEnvVar(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return {false, std::string()};
    return {true, std::string(v)};
}

namespace {

// A real directory (not a link) of this user that nobody else may write.
bool IsOwnPrivateDir(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The temporary folder is shared by every user: "norvane-<uid>" there is
// used only when it is ours and private (anyone could have made it first);
// otherwise this run gets a fresh private folder of its own.
std::filesystem::path PrivateTempBase()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty())
        tmp = "/tmp";
    const std::string uid = std::to_string(::getuid());
    const fs::path usual = tmp / ("norvane-" + uid);
    ::mkdir(usual.c_str(), 0700);  // an existing one is checked below
    if (IsOwnPrivateDir(usual.string()))
        return usual;
    static std::once_flag once;
    static fs::path fresh;
    std::call_once(once, [&] {
        std::string pattern = (tmp / ("norvane-" + uid + "-XXXXXX")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            fresh = buf.data();
    });
    // Without any private folder nothing is written: a path that cannot exist.
    return fresh.empty() ? fs::path("/dev/null/norvane") : fresh;
}

}  // namespace

std::string GetDataDir()
{
    namespace fs = std::filesystem;
    fs::path base;
    auto [hasAppData, appData] = GetEnvVar("APPDATA");
    if (hasAppData && !appData.empty()) {
        base = appData;
    } else {
        auto [hasXdg, xdg] = GetEnvVar("XDG_DATA_HOME");
        auto [hasHome, home] = GetEnvVar("HOME");
        if (hasXdg && !xdg.empty() && fs::path(xdg).is_absolute())
            base = xdg;
        else if (hasHome && !home.empty() && home != "/")
            base = fs::path(home) / ".local" / "share";
        else
            base = PrivateTempBase();
    }
    fs::path dir = base / "norvanedata";
    std::error_code ec;
    // A failure shows up in the callers' own file operations. A new folder is
    // private: it holds the account database, mail previews and answers.
    if (fs::create_directories(dir, ec))
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    std::string result = dir.string();
    if (result.empty() || result.back() != '/')
        result += '/';
    return result;
}

std::string GetInstallDir()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string WideToUtf8(const std::u16string& wide)
{
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate is not text
        }
        char buf[4];
        size_t n;
        if (cp < 0x80) {
            buf[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (cp >> 6));
            buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (cp >> 12));
            buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (cp >> 18));
            buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (out.size() + n > 255)
            break;
        out.append(buf, n);
    }
    return out;
}

}  // namespace norvane
