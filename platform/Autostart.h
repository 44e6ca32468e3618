#pragma once
// Start at login: an XDG autostart entry "norvane.desktop" in
// $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/ when the variable is
// unset or not absolute) that starts the installed program.

#include <QString>

namespace norvane {

// Where the entry lives.
QString AutostartEntryPath();
bool IsAutostartEnabled();
// Writes the entry that runs `program` (an absolute path; the running
// executable when empty). True on success.
bool EnableAutostart(const QString& program = {});
// Removes the entry; true when none is left.
bool DisableAutostart();

// The text of the entry for `program`.
QString AutostartEntryText(const QString& program);

}  // namespace norvane
