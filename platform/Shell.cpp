#include "platform/Shell.h"

#include "support/Log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace norvane {

bool IsOpenableUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.isRelative())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !u.host().isEmpty();
}

int OpenUrl(const QString& url)
{
    if (!IsOpenableUrl(url)) {
        const QString scheme = QUrl(url.trimmed()).scheme();
        WriteLogPair("OpenUrl refused, scheme", scheme.isEmpty() ? std::string("(none)") : scheme.toStdString());
        return -1;
    }
    if (!QDesktopServices::openUrl(QUrl(url.trimmed(), QUrl::StrictMode))) {
        WriteLog("OpenUrl failed");
        return -1;
    }
    return 0;
}

int OpenUrl(const std::string& url)
{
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
    if (r == 0 && pid)
        *pid = started;
    return r;
}

}  // namespace norvane
