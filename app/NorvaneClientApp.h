#pragma once
// The application object: one running notifier per user, and the main
// window run until the user exits.

#include "support/Settings.h"

#include <QString>

namespace norvane {

class CNorvaneClientDlg;
class SingleInstance;

class CNorvaneClientApp {
public:
    // `instanceDir` empty: the per-user directory of the single-instance
    // lock (tests pass a folder of their own).
    explicit CNorvaneClientApp(const Settings& settings, const QString& instanceDir = {});

    // Takes the single-instance lock; a second start hands the notice over
    // to the running one and returns at once. Otherwise runs the main
    // window until it ends. Returns false in both cases: the program ends.
    bool InitInstance();

    // Delivers the notices of later starts to `window` as WM_TRAYNOTIFY
    // (wParam 128, lParam the notice).
    static void ForwardNotices(SingleInstance& instance, CNorvaneClientDlg& window);

private:
    const Settings& m_settings;
    QString m_instanceDir;
};

}  // namespace norvane
