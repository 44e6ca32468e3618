/*
 * Checks URLs and hands the ones that pass to a browser-opener process or a test hook, and starts
 * detached programs. OpenUrl validates the URL, consults the hook, then runs StartOpener on the
 * application's thread. Failures reach the registered handler through a queued call. The opener
 * list, failure handler and hook live in one process-wide ShellState behind a mutex; callbacks are
 * copied out under the lock and called outside it.
 */
#include "platform/Shell.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <mutex>
#include <utility>

namespace norvane {

bool IsOpenableUrl(const QString& url)
{
    // Trimming lets surrounding spaces pass; StrictMode rejects malformed input. Example:
    // "https:/a" parses with scheme https but an empty host, so it is refused at the last check.
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.isRelative())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !u.host().isEmpty();
}

namespace {

struct ShellState {
    std::mutex mutex;
    std::vector<BrowserOpener> openers;
    std::function<void()> onFailure;
    std::function<bool(const QString&)> hook;
};

ShellState& State()
{
    // A function-local static, so it is built on first use, thread-safely.
    static ShellState state;
    return state;
}

// Tells the window layer, later and on the application's thread.
void ReportBrowserFailure()
{
    if (!QCoreApplication::instance())
        return;
    // Queued, so the handler runs from the event loop on the application's thread. With no
    // application object nothing is reported.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // Copied under the lock and called after it is released, so a handler may call
            // SetBrowserFailureHandler without deadlocking on the non-recursive mutex.
            std::function<void()> handler;
            {
                std::lock_guard<std::mutex> lock(State().mutex);
                handler = State().onFailure;
            }
            if (handler)
                handler();
        },
        Qt::QueuedConnection);
}

int StartOpener(const QString& url)
{
    std::vector<BrowserOpener> openers;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // An empty configured list means the defaults.
        openers = State().openers.empty() ? DefaultBrowserOpeners() : State().openers;
    }
    // Only the first opener found on PATH is started; if it later fails, the next one is not
    // tried.
    for (const BrowserOpener& opener : openers) {
        const QString path = QStandardPaths::findExecutable(opener.program);
        if (path.isEmpty())
            continue;
        // Not parented: an opener that waits for the browser keeps running
        // after this program ends. Its output goes nowhere.
        auto* process = new QProcess;
        process->setProgram(path);
        process->setArguments(QStringList(opener.leadingArgs) << url);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // A non-zero exit or a crash counts as failure; the process object frees itself either
        // way.
        QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0) {
                WriteLog("OpenUrl failed, the opener gave up");
                ReportBrowserFailure();
            }
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            // Apart from FailedToStart, errors are followed by finished, which reports and
            // deletes. FailedToStart emits no finished, so it is cleaned up here.
            if (error != QProcess::FailedToStart)
                return;
            WriteLog("OpenUrl failed, the opener did not start");
            ReportBrowserFailure();
            process->deleteLater();
        });
        process->start();
        // 0 only means the start was requested; the outcome arrives through the signals above.
        return 0;
    }
    WriteLog("OpenUrl failed, no browser opener");
    ReportBrowserFailure();
    return -1;
}

}  // namespace

std::vector<BrowserOpener> DefaultBrowserOpeners()
{
    return {{QStringLiteral("xdg-open"), {}},
            {QStringLiteral("gio"), {QStringLiteral("open")}},
            {QStringLiteral("sensible-browser"), {}},
            {QStringLiteral("x-www-browser"), {}}};
}

void SetBrowserOpeners(std::vector<BrowserOpener> openers)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().openers = std::move(openers);
}

void SetBrowserFailureHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().onFailure = std::move(handler);
}

void SetUrlOpenHook(std::function<bool(const QString& url)> hook)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().hook = std::move(hook);
}

int OpenUrl(const QString& url)
{
    if (!IsOpenableUrl(url)) {
        // Only the scheme is logged, never the URL.
        const QString scheme = QUrl(url.trimmed()).scheme();
        WriteLogPair("OpenUrl refused, scheme", scheme.isEmpty() ? std::string("(none)") : scheme.toStdString());
        ReportBrowserFailure();
        return -1;
    }
    const QString target = url.trimmed();  // exactly as given: sign-on URLs are signed
    std::function<bool(const QString&)> hook;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        hook = State().hook;
    }
    if (hook) {
        // A hook that declines the URL counts as a failure, like a browser that could not open it.
        if (hook(target))
            return 0;
        WriteLog("OpenUrl failed");
        ReportBrowserFailure();
        return -1;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return -1;
    // The opener's process belongs to the application's thread.
    if (QThread::currentThread() != app->thread()) {
        // From another thread this returns 0 before any opener is looked for; StartOpener's -1 is
        // dropped, and the failure reaches only the handler.
        QMetaObject::invokeMethod(app, [target] { StartOpener(target); }, Qt::QueuedConnection);
        return 0;
    }
    return StartOpener(target);
}

int OpenUrl(const std::string& url)
{
    // The explicit size keeps the conversion to exactly the string's bytes.
    return OpenUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
}

int StartProgram(const QString& program, const QStringList& args, const QString& workDir, qint64* pid)
{
    if (program.isEmpty())
        return -1;
    qint64 started = 0;
    // startDetached executes the program itself with an argument vector.
    if (!QProcess::startDetached(program, args, workDir, &started)) {
        WriteLogPair("StartProgram failed", program.toStdString());
        return -1;
    }
    if (pid)
        *pid = started;
    return 0;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                 long long* pid)
{
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    qint64 started = 0;
    int r = StartProgram(QString::fromStdString(program), list, QString::fromStdString(workDir), &started);
    // The caller's pid is written only on success.
    if (r == 0 && pid)
        *pid = started;
    return r;
}

}  // namespace norvane
