#pragma once
// The removal steps of the Uninstaller, apart from its windows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <QString>

namespace norvane::uninstaller {

// The notifier's executable, as the process list may show it.
inline constexpr std::string_view kNotifierName = "NorvaneClient";
inline constexpr std::string_view kNotifierExeName = "NorvaneClient.exe";

// The package's uninstall step, shipped next to the Uninstaller executable.
inline constexpr const char* kUninstallScriptName = "uninstaller.sh";

// Where the steps look; tests point them at their own folders.
struct UninstallPlaces {
    std::string procRoot = "/proc";  // the process list
    uid_t user = getuid();           // whose running notifier stops the removal
    QString installDir;              // folder of the uninstall script

    // The running program's places: /proc and the executable's folder.
    static UninstallPlaces ForThisProgram();
};

enum class UninstallOutcome {
    NoProcessList,    // the process list could not be read; nothing changed
    NotifierRunning,  // the notifier runs; nothing changed
    NoDataDir,        // no usable data directory; script started, nothing deleted
    ScriptFailed,     // the uninstall script could not be started; the data directory was still deleted
    Done,             // script started, data directory deleted, keyring entries removed (best effort)
};

// The notifier's autostart entry, as its 开机启动 writes it.
inline constexpr std::string_view kAutostartEntryName = "norvane.desktop";

// Whether an executable file name is the notifier's ("NorvaneClient" or
// "NorvaneClient.exe", in any letter case).
bool IsNotifierExeName(std::string_view name);

// Process ids of `user` whose executable is the notifier; nullopt when the
// process list under procRoot cannot be read. A process belongs to the
// owner of its folder there. Other users' notifiers are theirs, with data
// of their own, and are not counted.
std::optional<std::vector<int>> FindNotifierProcesses(const std::string& procRoot, uid_t user = getuid());

// The notifier's data directory, ending in '/': "$APPDATA/norvanedata/",
// else "$XDG_DATA_HOME/norvanedata/", else "~/.local/share/norvanedata/",
// else the notifier's fallback in the temporary directory,
// "<tmp>/norvane-<uid>/norvanedata/" -- but that one only while it is the
// notifier's: both folders real directories (no links) owned by the user
// and writable by nobody else, as the notifier itself requires. Empty when
// there is none.
std::string NotifierDataDir();

// "<tmp>/norvane-<uid>": the folder of the notifier's temporary fallback
// (<tmp> as std::filesystem::temp_directory_path finds it).
std::string TempFallbackBase();

// Removes a directory and everything below it. Symbolic links are removed as
// links, never followed; entries that cannot be removed are skipped, and then
// their directory and its parents stay. Returns whether the directory itself
// went away.
bool DeleteDirectory(const std::string& path);

// "$XDG_CONFIG_HOME/autostart/norvane.desktop" ("~/.config" when the
// variable is unset or not absolute); empty without a home.
std::string AutostartEntryPath();

// Whether the text of a desktop entry starts the notifier: the Exec key of
// its [Desktop Entry] group runs a program named NorvaneClient, directly or
// through env.
bool IsNotifierAutostartEntry(std::string_view text);

// Removes the autostart entry when it is the notifier's (a link as the link
// alone); anything else under that name stays. True when it was removed.
bool RemoveAutostartEntry();

// Starts the uninstall script of installDir with no shell and does not wait
// for it. A missing or unstartable script is reported on standard error.
bool StartUninstallScript(const QString& installDir);

// Everything after the user's confirmation: refuses while the user's
// notifier runs, starts the uninstall script, removes the autostart entry
// that would start the deleted program, then deletes the data directory (a
// missing one is created and removed again) and the saved passwords.
UninstallOutcome RunUninstall(const UninstallPlaces& places);

}  // namespace norvane::uninstaller
