#include "platform/DesktopNotifications.h"

#include "support/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace norvane {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr int kExpireDefault = -1;

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent)
{
    Connect();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Connect()
{
    if (m_bConnected)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(OnActionInvoked(quint32, QString)));
    bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(OnClosed(quint32, quint32)));
    m_bConnected = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

bool DesktopNotifications::Show(const QString& summary, const QString& body)
{
    Connect();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QStringLiteral("norvane"));
    call << QStringLiteral("Norvane") << m_id << QStringLiteral("norvane") << summary
         << (m_bMarkup ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"), QStringLiteral("打开")} << hints << kExpireDefault;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            WriteLog("the desktop notification was not shown");
        else
            m_id = reply.value();
        w->deleteLater();
    });
    return true;
}

void DesktopNotifications::Close()
{
    if (m_id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << m_id;
    QDBusConnection::sessionBus().asyncCall(call);
    m_id = 0;
}

void DesktopNotifications::OnActionInvoked(quint32 id, const QString& action)
{
    if (id != 0 && id == m_id && action == QLatin1String("default"))
        emit DefaultActionInvoked();
}

void DesktopNotifications::OnClosed(quint32 id, quint32)
{
    // A closed notification cannot be replaced; the next one is new.
    if (id == m_id)
        m_id = 0;
}

}  // namespace norvane
