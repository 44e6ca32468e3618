/*
 * Names the application and sets its icon; InitInstance runs the confirmation dialog modally, then
 * returns without any event loop.
 */
#include "uninstaller/UninstallerApp.h"

#include "uninstaller/UninstallerDlg.h"

CUninstallerApp::CUninstallerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Uninstaller"));
    setWindowIcon(ApplicationIcon());
}

bool CUninstallerApp::InitInstance()
{
    CUninstallerDlg dlg;
    dlg.exec();
    return false;
}
