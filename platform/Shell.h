#pragma once
// Handing things to the desktop: web pages to the default browser, programs
// to the system. Nothing here goes through a shell.

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace norvane {

// Opens an http or https URL with a host in the default browser. Any other
// URL (file:, javascript:, a bare path, ...) is refused and logged, without
// the URL itself, which may carry sign-on tokens. The opener (xdg-open, or
// the next of BrowserOpeners() that is installed) is started by us with the
// URL as one argument, never through a shell, with its output discarded so
// that it cannot echo the URL. 0 when the opener was started, -1 when
// refused or when none could be started. Every failure, also an opener that
// ends unsuccessfully later, is reported to the browser failure handler.
int OpenUrl(const QString& url);
int OpenUrl(const std::string& url);  // UTF-8

// A program that opens a web page: program name, then its own arguments
// before the URL.
struct BrowserOpener {
    QString program;
    QStringList leadingArgs;
};
// Tried in this order: xdg-open, gio open, sensible-browser, x-www-browser.
std::vector<BrowserOpener> DefaultBrowserOpeners();
// Replaces the list (tests); an empty list restores the default.
void SetBrowserOpeners(std::vector<BrowserOpener> openers);

// Called on the application's thread, after OpenUrl has returned, whenever
// a page could not be opened; the window layer tells the user. Empty: none.
void SetBrowserFailureHandler(std::function<void()> handler);

// Tests: URLs go to this function instead of a browser; true when it took
// the URL. Empty: the browser openers again.
void SetUrlOpenHook(std::function<bool(const QString& url)> hook);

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
