// NorvaneClient: the desktop mail notifier.

#include "app/NorvaneClientApp.h"
#include "platform/Fonts.h"
#include "platform/PlatformChoice.h"
#include "services/HttpClient.h"
#include "support/DataDir.h"
#include "support/Settings.h"

#include <QApplication>

#include <filesystem>
#include <string>

namespace {

// Where norvane.ini is looked for (unless NORVANE_SETTINGS names it): beside
// the executable, else in the installation's share/norvane, where the skin
// lives too.
std::string SettingsDir()
{
    const std::string exeDir = norvane::GetInstallDir();
    const std::string shared = exeDir + "../share/norvane/";
    std::error_code ec;
    if (!std::filesystem::exists(exeDir + "norvane.ini", ec) && std::filesystem::exists(shared + "norvane.ini", ec))
        return shared;
    return exeDir;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Decided before the application object picks its platform plugin.
    norvane::ApplyQtPlatformChoice();
    QApplication app(argc, argv);
    QApplication::setApplicationName("NorvaneClient");
    // The login window hides while signed in; the program lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    norvane::InstallFontSubstitutions();

    const norvane::Settings& settings = norvane::LoadSettings(SettingsDir());
    // Before any thread starts.
    norvane::HttpGlobalInit();
    norvane::SetHttpTimeouts(norvane::HttpTimeoutsFromSettings(settings));
    norvane::SetHttpCaFile(settings.caFile);

    norvane::CNorvaneClientApp theApp(settings);
    theApp.InitInstance();
    return 0;
}
