#include "platform/Autostart.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace norvane {

namespace {

QString ConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + "/.config";
}

// The Exec key's quoting: a path with reserved characters goes in double
// quotes, with ", `, $ and \ escaped; '%' is doubled in any case.
QString ExecArgument(const QString& path)
{
    QString escaped;
    bool quote = false;
    for (const QChar c : path) {
        if (c == '%') {
            escaped += "%%";
            continue;
        }
        if (QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c))
            quote = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    if (!quote)
        return escaped;
    // Inside the desktop file's string value a backslash is itself escaped.
    escaped.replace("\\", "\\\\");
    return '"' + escaped + '"';
}

}  // namespace

QString AutostartEntryPath()
{
    return ConfigHome() + "/autostart/norvane.desktop";
}

bool IsAutostartEnabled()
{
    return QFileInfo::exists(AutostartEntryPath());
}

AutostartCommand CurrentAutostartCommand()
{
    AutostartCommand command;
    command.program = QCoreApplication::applicationFilePath();
    command.arguments = QCoreApplication::arguments().mid(1);
    const QString settings = qEnvironmentVariable("NORVANE_SETTINGS");
    if (!settings.isEmpty())
        command.settingsFile = QFileInfo(settings).absoluteFilePath();
    return command;
}

QString AutostartEntryText(const QString& program)
{
    return AutostartEntryText(AutostartCommand{program, {}, {}});
}

QString AutostartEntryText(const AutostartCommand& command)
{
    // The settings file in use goes with the start at login; the desktop
    // starts Exec without a shell, so `env` sets the variable.
    QStringList exec;
    if (!command.settingsFile.isEmpty())
        exec << "env" << ExecArgument("NORVANE_SETTINGS=" + command.settingsFile);
    exec << ExecArgument(command.program);
    for (const QString& argument : command.arguments)
        exec << ExecArgument(argument);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Norvane\n"
                          "Comment=Mail notifier\n"
                          "Exec=%1\n"
                          "Icon=norvane\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec.join(' '));
}

bool EnableAutostart(const QString& program)
{
    return EnableAutostart(AutostartCommand{program, {}, {}});
}

bool EnableAutostart(const AutostartCommand& command)
{
    AutostartCommand entry = command;
    if (entry.program.isEmpty())
        entry.program = QCoreApplication::applicationFilePath();
    if (entry.program.isEmpty() || !QDir::isAbsolutePath(entry.program))
        return false;
    const QString path = AutostartEntryPath();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(AutostartEntryText(entry).toUtf8());
    if (!file.commit()) {
        WriteLog("the autostart entry could not be written");
        return false;
    }
    return true;
}

bool DisableAutostart()
{
    const QString path = AutostartEntryPath();
    return !QFileInfo::exists(path) || QFile::remove(path);
}

}  // namespace norvane
