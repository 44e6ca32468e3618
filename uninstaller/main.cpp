/*
 * Runs the Uninstaller's dialog once and exits with 0 whatever happened.
 */
#include "uninstaller/UninstallerApp.h"

int main(int argc, char** argv)
{
    CUninstallerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
