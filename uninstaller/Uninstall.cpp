#include "uninstaller/Uninstall.h"

#include "uninstaller/KeyringCleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace norvane::uninstaller {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string BaseName(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsPid(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::string ReadFirstField(const std::string& file, char end)
{
    std::ifstream in(file, std::ios::binary);
    std::string text;
    std::getline(in, text, end);
    return text;
}

// The names a process may go by. The executable link is the reliable one;
// where it cannot be read, argv[0] and the kernel's short name stand in.
std::vector<std::string> ProcessNames(const std::string& dir)
{
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string target(buf, static_cast<size_t>(n));
        constexpr std::string_view deleted = " (deleted)";
        if (target.size() > deleted.size() && target.ends_with(deleted))
            target.resize(target.size() - deleted.size());
        return {BaseName(target)};
    }
    std::vector<std::string> names;
    std::string argv0 = ReadFirstField(dir + "/cmdline", '\0');
    if (!argv0.empty())
        names.push_back(BaseName(argv0));
    std::string comm = ReadFirstField(dir + "/comm", '\n');
    if (!comm.empty())
        names.push_back(comm);
    return names;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A desktop entry is small; a larger file under the entry's name is not one
// the notifier wrote, and its first part decides.
constexpr size_t kMaxEntrySize = 64 * 1024;

// The words of an Exec value: first the escapes of a desktop-entry string
// (\s \n \t \r \\), then the command line's own quoting (double quotes,
// inside which \ escapes " ` $ and \), and "%%" for a literal '%'.
std::vector<std::string> ExecArguments(std::string_view value)
{
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (value[i] != '\\' || !next || !std::strchr("sntr\\", next)) {
            // Not a string escape: left for the command line's quoting.
            unescaped += value[i];
            continue;
        }
        unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\\';
        ++i;
    }
    std::vector<std::string> args;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < unescaped.size())
                word += unescaped[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                args.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        args.push_back(std::move(word));
    for (std::string& arg : args) {
        for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
            arg.erase(at, 1);
    }
    return args;
}

// Removes the entry `name` of the directory parentFd; a directory with all
// it holds, anything else (a symbolic link included) as the entry itself.
bool RemoveEntryAt(int parentFd, const char* name, unsigned char type)
{
    if (type != DT_DIR && type != DT_UNKNOWN)
        return unlinkat(parentFd, name, 0) == 0;

    // O_NOFOLLOW: a link that replaced a directory since it was listed is
    // not entered.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            return unlinkat(parentFd, name, 0) == 0;
        return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
    }
    // List first, then remove, so the listing is not disturbed by removals.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        entries.emplace_back(e->d_name, e->d_type);
    }
    for (const auto& [child, childType] : entries)
        RemoveEntryAt(fd, child.c_str(), childType);  // single failures are skipped
    closedir(dir);
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// A folder in a place others can write to is ours only when it is a real
// directory, owned by us and writable by nobody else; anything else may
// have been put there by someone else and is not touched.
bool IsPrivateFolder(const std::string& path, bool mayBeMissing)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return mayBeMissing && errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

UninstallPlaces UninstallPlaces::ForThisProgram()
{
    UninstallPlaces places;
    places.installDir = QCoreApplication::applicationDirPath();
    return places;
}

bool IsNotifierExeName(std::string_view name)
{
    return EqualsIgnoringCase(name, kNotifierName) || EqualsIgnoringCase(name, kNotifierExeName);
}

std::optional<std::vector<int>> FindNotifierProcesses(const std::string& procRoot, uid_t user)
{
    DIR* dir = opendir(procRoot.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<int> pids;
    while (dirent* e = readdir(dir)) {
        if (!IsPid(e->d_name))
            continue;
        const std::string processDir = procRoot + "/" + e->d_name;
        // The folder belongs to the process's user; one that is gone by now
        // runs nothing.
        struct stat st;
        if (lstat(processDir.c_str(), &st) != 0 || st.st_uid != user)
            continue;
        for (const std::string& name : ProcessNames(processDir)) {
            if (IsNotifierExeName(name)) {
                pids.push_back(std::atoi(e->d_name));
                break;
            }
        }
    }
    closedir(dir);
    return pids;
}

std::string NotifierDataDir()
{
    // The same choice as the notifier makes, except that without any home
    // there is nothing of ours to find.
    std::string base;
    const char* appData = std::getenv("APPDATA");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (appData && *appData)
        base = appData;
    else if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && *home && std::string_view(home) != "/")
        base = std::string(home) + "/.local/share";
    else {
        const std::string tempBase = TempFallbackBase();
        if (tempBase.empty() || !IsPrivateFolder(tempBase, false) ||
            !IsPrivateFolder(tempBase + "/norvanedata", true))
            return std::string();
        return tempBase + "/norvanedata/";
    }
    if (base.back() != '/')
        base += '/';
    return base + "norvanedata/";
}

std::string AutostartEntryPath()
{
    // The notifier's choice: an absolute XDG_CONFIG_HOME, else ~/.config.
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        config = xdg;
    else if (home && home[0] == '/')
        config = std::string(home) + "/.config";
    else
        return std::string();
    while (config.size() > 1 && config.back() == '/')
        config.pop_back();
    if (config != "/")
        config += '/';
    return config + "autostart/" + std::string(kAutostartEntryName);
}

bool IsNotifierAutostartEntry(std::string_view text)
{
    bool inMainGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.starts_with('#'))
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trimmed(line.substr(0, eq)) != "Exec")
            continue;
        const std::vector<std::string> args = ExecArguments(Trimmed(line.substr(eq + 1)));
        // "env NAME=value ... program" starts the program with settings of
        // its own; the program is the first word that is not one of those.
        size_t program = 0;
        if (!args.empty() && BaseName(args[0]) == "env") {
            program = 1;
            while (program < args.size() &&
                   (args[program].find('=') != std::string::npos || args[program].starts_with('-')))
                ++program;
        }
        return program < args.size() && IsNotifierExeName(BaseName(args[program]));
    }
    return false;
}

bool RemoveAutostartEntry()
{
    const std::string path = AutostartEntryPath();
    if (path.empty())
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    // Read through a link (an entry linked from the menu's own files is
    // ours too), but remove only the name in the autostart folder.
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxEntrySize, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (!IsNotifierAutostartEntry(text))
        return false;
    return unlink(path.c_str()) == 0;
}

std::string TempFallbackBase()
{
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec || tmp.empty())
        return std::string();
    std::string base = (tmp / ("norvane-" + std::to_string(getuid()))).string();
    return base;
}

bool DeleteDirectory(const std::string& path)
{
    // A trailing '/' would make the kernel follow a link in the last
    // component, so it is cut before the entry is opened.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty() || p == "/")
        return false;
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name == "." || name == "..")
        return false;

    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return false;
    struct stat st;
    bool removed = false;
    // A directory goes with its contents, a link to one as the link alone;
    // anything else is not a directory and stays.
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        removed = RemoveEntryAt(parentFd, name.c_str(), S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK);
    close(parentFd);
    return removed;
}

bool StartUninstallScript(const QString& installDir)
{
    const QString script = installDir + QLatin1Char('/') + QLatin1String(kUninstallScriptName);
    const QByteArray shown = script.toUtf8();
    if (!QFileInfo(script).isFile()) {
        std::fprintf(stderr, "Uninstaller: uninstall script not found: %s\n", shown.constData());
        return false;
    }
    // Run directly, never through a shell: the path is not a command line.
    if (!QProcess::startDetached(script, QStringList(), installDir)) {
        std::fprintf(stderr, "Uninstaller: uninstall script could not be started: %s\n", shown.constData());
        return false;
    }
    return true;
}

UninstallOutcome RunUninstall(const UninstallPlaces& places)
{
    std::optional<std::vector<int>> running = FindNotifierProcesses(places.procRoot, places.user);
    if (!running)
        return UninstallOutcome::NoProcessList;
    if (!running->empty())
        return UninstallOutcome::NotifierRunning;

    const bool scriptStarted = StartUninstallScript(places.installDir);
    // Left behind, the entry would start a program that is gone at every login.
    RemoveAutostartEntry();

    const std::string dataDir = NotifierDataDir();
    if (!dataDir.empty()) {
        mkdir(dataDir.c_str(), 0700);  // only the last level; an existing one stays as it is
        DeleteDirectory(dataDir);
        // The temporary fallback's own folder goes too once it is empty.
        const std::string tempBase = TempFallbackBase();
        if (!tempBase.empty() && dataDir == tempBase + "/norvanedata/")
            rmdir(tempBase.c_str());
        // The notifier's saved passwords go with its data.
        RemoveKeyringEntries();
    }
    if (!scriptStarted)
        return UninstallOutcome::ScriptFailed;
    return dataDir.empty() ? UninstallOutcome::NoDataDir : UninstallOutcome::Done;
}

}  // namespace norvane::uninstaller
