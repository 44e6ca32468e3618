#pragma once
// The notification-area (tray) icon: add, modify, delete, and a callback
// message to a window carrying the mouse code.
//
// Mouse actions on the icon reach the target window as a send of
// `callbackMessage` with wParam = the icon id and lParam = kWmLButtonDown
// (513) for a click, kWmLButtonDblClk (515) for a double click (after the
// click of its first press), kWmRButtonUp (517) for the context-menu
// request. Where the desktop has no tray the icon is still "added" and the
// program runs on; a second start brings its window back (SingleInstance).
// Whether a tray exists is asked with IsSystemTrayAvailable; the program
// then shows a status window instead of the icon.

#include "platform/Messages.h"

#include <QAbstractNativeEventFilter>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <optional>

namespace norvane {

class TrayIcon : public QObject {
    Q_OBJECT

public:
    // Tool tips longer than this are cut.
    static constexpr int kMaxTipLength = 127;

    TrayIcon(WindowHandle target, unsigned callbackMessage, unsigned id, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Registers the icon. False (and nothing changes) when it is already
    // added; callers that want to restore a lost icon may ignore that.
    bool Add(const QIcon& icon, const QString& tip);
    // Changes icon and tip of an added icon; false when not added.
    bool Modify(const QIcon& icon, const QString& tip);
    bool ModifyIcon(const QIcon& icon);
    bool ModifyTip(const QString& tip);
    // Removes the icon; false when it was not added.
    bool Delete();

    bool IsAdded() const { return m_bAdded; }
    QIcon Icon() const { return m_icon; }
    QString Tip() const { return m_tip; }
    unsigned Id() const { return m_id; }

    // Delivers a mouse code as the desktop does (also for tests).
    void Activate(LParam mouseCode);

    // The mouse code of a Qt activation; 0 for one the program ignores.
    static LParam MouseCodeFor(QSystemTrayIcon::ActivationReason reason);
    // Whether the desktop has a tray now. Tests may force the answer
    // (nullopt: ask the desktop again).
    static bool IsSystemTrayAvailable();
    // Every TrayWatch asks again at once, unless `tellWatches` is false
    // (tests of the watch's own triggers).
    static void SetSystemTrayOverride(std::optional<bool> available, bool tellWatches = true);

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    WindowHandle m_target;
    unsigned m_msg;
    unsigned m_id;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_bAdded = false;
    QIcon m_icon;
    QString m_tip;
};

// Tells when the desktop's tray may have come or gone, from the desktop's
// own signals rather than a timer: the StatusNotifierWatcher changing owner
// on the session bus, and on X11 the messages that announce a tray manager
// (the MANAGER message of a _NET_SYSTEM_TRAY_S<n> selection, the manager
// window going away). After each it asks IsSystemTrayAvailable again, once
// Qt has seen the same event; SetSystemTrayOverride also makes it ask.
class TrayWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";

    explicit TrayWatch(QObject* parent = nullptr);
    ~TrayWatch() override;

    bool IsAvailable() const { return m_bAvailable; }
    // Asks again now; emits availabilityChanged when the answer differs.
    void Recheck();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void availabilityChanged(bool available);

private slots:
    // A host (the panel) registered with the watcher, or left it.
    void RecheckSoon();

private:
    bool m_bAvailable = false;
    bool m_bRecheckQueued = false;
};

}  // namespace norvane
