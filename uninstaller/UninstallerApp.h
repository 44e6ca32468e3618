#pragma once
// The application object of the Uninstaller.

#include <QApplication>

class CUninstallerApp : public QApplication {
    Q_OBJECT

public:
    CUninstallerApp(int& argc, char** argv);

    // Runs the confirmation dialog modally; false: no event loop follows.
    bool InitInstance();
};
