#pragma once
// The application object: one running notifier per user, run until the
// user exits.

#include "support/Settings.h"

#include <QString>

namespace norvane {

class Notifier;
class SingleInstance;

class CNorvaneClientApp {
public:
    // `instanceDir` empty: the per-user directory of the single-instance
    // lock (tests pass a folder of their own).
    explicit CNorvaneClientApp(const Settings& settings, const QString& instanceDir = {});

    // Takes the single-instance lock; a second start hands the notice over
    // to the running one and returns at once. Otherwise runs the notifier
    // until it ends. Returns false in both cases: the program ends.
    bool InitInstance();

    // Delivers the notices of later starts to `notifier`.
    static void ForwardNotices(SingleInstance& instance, Notifier& notifier);

private:
    const Settings& m_settings;
    QString m_instanceDir;
};

}  // namespace norvane
