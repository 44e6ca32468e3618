#pragma once
// Start at login: an XDG autostart entry "norvane.desktop" in
// $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/ when the variable is
// unset or not absolute) that starts the installed program.

#include <QString>
#include <QStringList>

namespace norvane {

// Where the entry lives.
QString AutostartEntryPath();
bool IsAutostartEnabled();
// How the program is started at login: the executable (an absolute path),
// its arguments, and the settings file it was started with when that was
// named by NORVANE_SETTINGS (empty: found as usual).
struct AutostartCommand {
    QString program;
    QStringList arguments;
    QString settingsFile;
};

// The running program as it was started: its executable and arguments, and
// the settings file NORVANE_SETTINGS names (made absolute).
AutostartCommand CurrentAutostartCommand();

// Writes the entry that runs `command` (an empty program: the running
// executable). True on success.
bool EnableAutostart(const AutostartCommand& command);
bool EnableAutostart(const QString& program = {});
// Removes the entry; true when none is left.
bool DisableAutostart();

// The text of the entry for `command`.
QString AutostartEntryText(const AutostartCommand& command);
QString AutostartEntryText(const QString& program);

}  // namespace norvane
