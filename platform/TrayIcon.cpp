/*
 * Wraps QSystemTrayIcon as an icon that is added, modified and deleted, and turns its activations
 * into a callback message sent to the target window. TrayWatch caches whether a tray exists and
 * asks again when the session bus or X11 reports a tray change. A process-wide override and a
 * registry of live watches link the two: SetSystemTrayOverride changes the answer and makes each
 * registered watch ask again.
 */
#include "platform/TrayIcon.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace norvane {

TrayIcon::TrayIcon(WindowHandle target, unsigned callbackMessage, unsigned id, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_msg(callbackMessage), m_id(id)
{
}

TrayIcon::~TrayIcon()
{
    Delete();
}

bool TrayIcon::Add(const QIcon& icon, const QString& tip)
{
    if (m_bAdded)
        return false;
    m_icon = icon;
    m_tip = tip.left(kMaxTipLength);
    // The Qt icon is created once and kept after Delete, so a later Add reuses it and the
    // activated connection is made only once.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    }
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_tip);
    m_tray->show();
    m_bAdded = true;
    return true;
}

bool TrayIcon::Modify(const QIcon& icon, const QString& tip)
{
    if (!m_bAdded)
        return false;
    ModifyIcon(icon);
    ModifyTip(tip);
    return true;
}

bool TrayIcon::ModifyIcon(const QIcon& icon)
{
    if (!m_bAdded)
        return false;
    m_icon = icon;
    // m_tray is non-null here because only Add sets m_bAdded, and it does so after creating
    // m_tray.
    m_tray->setIcon(m_icon);
    return true;
}

bool TrayIcon::ModifyTip(const QString& tip)
{
    if (!m_bAdded)
        return false;
    m_tip = tip.left(kMaxTipLength);
    m_tray->setToolTip(m_tip);
    return true;
}

bool TrayIcon::Delete()
{
    if (!m_bAdded)
        return false;
    m_tray->hide();
    m_bAdded = false;
    return true;
}

LParam TrayIcon::MouseCodeFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return kWmLButtonDown;
    case QSystemTrayIcon::DoubleClick: return kWmLButtonDblClk;
    case QSystemTrayIcon::Context: return kWmRButtonUp;
    // Middle clicks and unknown reasons map to 0, which OnActivated drops.
    default: return 0;
    }
}

namespace {
std::optional<bool>& TrayOverride()
{
    static std::optional<bool> value;
    return value;
}

// The live watches (GUI thread only), asked again when the override changes.
std::vector<TrayWatch*>& Watches()
{
    static std::vector<TrayWatch*> watches;
    return watches;
}

// X11 event codes (the protocol's, without the high "sent" bit).
constexpr uint8_t kXDestroyNotify = 17;
constexpr uint8_t kXClientMessage = 33;
}  // namespace

bool TrayIcon::IsSystemTrayAvailable()
{
    if (TrayOverride())
        return *TrayOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetSystemTrayOverride(std::optional<bool> available, bool tellWatches)
{
    TrayOverride() = available;
    if (!tellWatches)
        return;
    // The list is first copied into guarded pointers. A Recheck emits availabilityChanged, and a
    // handler that deletes a watch erases it from the registry during the loop. The copy keeps the
    // loop valid, and a deleted watch reads as null and is skipped.
    std::vector<QPointer<TrayWatch>> watches(Watches().begin(), Watches().end());
    for (const QPointer<TrayWatch>& watch : watches) {
        if (watch)
            watch->Recheck();
    }
}

TrayWatch::TrayWatch(QObject* parent) : QObject(parent)
{
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    // Qt's own tray follows the same owner change; asked after it has.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayWatch::RecheckSoon);
    // A tray is there only once a host has registered with the watcher.
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
                    QString::fromLatin1(kWatcherService), QString::fromLatin1(signal), this, SLOT(RecheckSoon()));
    // Only a GUI application receives native window-system events, so the filter is installed only
    // there.
    if (QCoreApplication::instance() && QCoreApplication::instance()->inherits("QGuiApplication"))
        QCoreApplication::instance()->installNativeEventFilter(this);
    // The starting answer is cached so that Recheck reports only later changes.
    m_bAvailable = TrayIcon::IsSystemTrayAvailable();
    Watches().push_back(this);
}

TrayWatch::~TrayWatch()
{
    Watches().erase(std::remove(Watches().begin(), Watches().end(), this), Watches().end());
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    // The first byte of every X event is its code. A tray manager announces
    // itself with a client message to the root window and leaves with its
    // window; both are rare, so no more is read of them.
    const uint8_t code = *static_cast<const uint8_t*>(message) & 0x7f;
    if (code == kXClientMessage || code == kXDestroyNotify)
        RecheckSoon();
    // Returning false lets every event go on to Qt unchanged.
    return false;
}

void TrayWatch::RecheckSoon()
{
    // Several triggers before the queued call runs collapse into one Recheck. The zero-delay timer
    // runs from the event loop after the current event, and with this as context it is dropped if
    // the watch is destroyed first.
    if (m_bRecheckQueued)
        return;
    m_bRecheckQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_bRecheckQueued = false;
        Recheck();
    });
}

void TrayWatch::Recheck()
{
    const bool available = TrayIcon::IsSystemTrayAvailable();
    // Only a change is emitted, so repeated triggers with the same answer stay silent.
    if (available == m_bAvailable)
        return;
    m_bAvailable = available;
    emit availabilityChanged(available);
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    LParam code = MouseCodeFor(reason);
    if (code)
        Activate(code);
}

void TrayIcon::Activate(LParam mouseCode)
{
    // The message goes out only while the icon is added, with the icon id as wParam, so an
    // activation arriving after Delete reaches nobody.
    if (m_bAdded)
        m_target.SendMessage(m_msg, m_id, mouseCode);
}

}  // namespace norvane
