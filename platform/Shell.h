#pragma once
// Handing things to the desktop: web pages to the default browser, programs
// to the system. Nothing here goes through a shell.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace norvane {

// Opens an http or https URL with a host in the default browser. Any other
// URL (file:, javascript:, a bare path, ...) is refused and logged, without
// the URL itself, which may carry sign-on tokens. 0 on success, -1 when
// refused or when the desktop could not open it.
int OpenUrl(const QString& url);
int OpenUrl(const std::string& url);  // UTF-8

// True when `url` is one OpenUrl would hand to the browser.
bool IsOpenableUrl(const QString& url);

// Starts `program` detached, with `args` passed as separate arguments, never
// through a shell, in `workDir` (empty: the current one). 0 on success, -1
// when the program could not be started. `pid`, when given, receives the
// process id.
int StartProgram(const QString& program, const QStringList& args, const QString& workDir = {},
                 qint64* pid = nullptr);
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir = {}, long long* pid = nullptr);  // UTF-8

}  // namespace norvane
