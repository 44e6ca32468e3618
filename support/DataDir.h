#pragma once
// The per-user data directory and the installation directory.

#include <string>
#include <utility>

namespace norvane {

// (found, value) of an environment variable; ("", false) when unset.
std::pair<bool, std::string> GetEnvVar(const char* name);

// "$APPDATA/norvanedata/" when APPDATA is set, else
// "$XDG_DATA_HOME/norvanedata/" (default "~/.local/share/norvanedata/"),
// else a per-user folder "norvane-<uid>" in the temporary directory, used
// only when it is a directory of this user that others cannot write (else a
// fresh private folder of this run); never the file-system root. Always ends
// in '/'. Creates the directory when missing.
std::string GetDataDir();

// The directory of the running executable, ending in '/'.
std::string GetInstallDir();

// UTF-16 to UTF-8, at most 255 bytes; the cut never splits a character.
std::string WideToUtf8(const std::u16string& wide);

}  // namespace norvane
