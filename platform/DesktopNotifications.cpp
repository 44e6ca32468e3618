/*
 * Sends desktop notifications to the freedesktop notification server over the session bus and
 * tracks the one last shown. Connect subscribes once to the server's ActionInvoked and
 * NotificationClosed signals and asks for capabilities asynchronously; the answer decides whether
 * bodies are escaped and whether sounds are played. Show calls Connect again, so a bus that
 * becomes reachable later is still picked up. Show then sends Notify with m_id as replaces_id, and
 * the reply stores the new id. Close and OnClosed reset m_id to 0, so the next Show makes a fresh
 * notification.
 */
#include "platform/DesktopNotifications.h"

#include "support/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace norvane {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// Passing -1 as expire_timeout lets the server choose how long the notification stays.
constexpr int kExpireDefault = -1;
constexpr char kCategory[] = "email.arrived";

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha,
// bits per sample, channels, the RGBA rows.
QVariant ImageHint(const QImage& rgba)
{
    QDBusArgument arg;
    arg.beginStructure();
    // The stride is bytesPerLine, not width*4, because QImage rows may be padded; alpha, 8 bits
    // and 4 channels match the RGBA8888 that SetIcon produces. For example, a 48x48 image sends
    // stride 192 and 9216 bytes.
    arg << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), static_cast<qsizetype>(rgba.sizeInBytes()));
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// The folders that hold icon themes, in the order desktops search them.
QStringList IconBaseDirs()
{
    QStringList dataDirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME falls back to ~/.local/share.
    dataDirs << (QDir::isAbsolutePath(home) ? home : QDir::homePath() + "/.local/share");
    QStringList system;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            system << dir;
    // When XDG_DATA_DIRS is empty or all relative, these default folders are searched instead.
    if (system.isEmpty())
        system << "/usr/local/share" << "/usr/share";
    dataDirs << system;
    QStringList bases;
    for (const QString& dir : dataDirs)
        bases << dir + "/icons";
    return bases;
}

}  // namespace

bool DesktopNotifications::ThemeHasIcon(const QString& name)
{
    // Empty names and names containing a slash never match, so Show falls back to the image.
    if (name.isEmpty() || name.contains('/'))
        return false;
    for (const QString& base : IconBaseDirs()) {
        const QDir theme(base + "/hicolor");
        // Each size folder, such as 48x48 or scalable, is probed for apps/<name>.png or .svg; the
        // first file found wins.
        for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const char* ext : {".png", ".svg"})
                if (QFileInfo(theme.filePath(size + "/apps/" + name + ext)).isFile())
                    return true;
    }
    return false;
}

void DesktopNotifications::SetIcon(const QString& themeName, const QImage& image)
{
    m_iconName = themeName;
    // The image is converted once here so that ImageHint can send the raw bits as RGBA rows; a
    // null image stays null, and then no image-data is sent.
    m_image = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGBA8888);
}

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
    // This flag is set before the capability reply arrives; if that reply is an error, both
    // capability flags stay false.
    m_bConnected = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError()) {
            m_bMarkup = reply.value().contains(QStringLiteral("body-markup"));
            m_bSound = reply.value().contains(QStringLiteral("sound"));
        }
        w->deleteLater();
    });
}

bool DesktopNotifications::Show(const QString& summary, const QString& body, bool sound)
{
    Connect();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QStringLiteral("norvane"));
    hints.insert("category", QString::fromLatin1(kCategory));
    QString icon;
    // The theme is checked on every Show; when the icon is found there, no image is attached.
    if (!m_iconName.isEmpty() && ThemeHasIcon(m_iconName))
        icon = m_iconName;
    else if (!m_image.isNull())
        hints.insert("image-data", ImageHint(m_image));
    if (sound)
        hints.insert("sound-name", QString::fromLatin1(kNewMailSound));
    // The arguments follow Notify's order: app name, replaces_id, icon, summary, body, action
    // key/label pairs, hints and timeout. An m_id of 0 asks for a new notification.
    call << QStringLiteral("Norvane") << m_id << icon << summary << (m_bMarkup ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"), QStringLiteral("打开")} << hints << kExpireDefault;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<quint32> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            WriteLog("the desktop notification was not shown");
            emit ShowFailed();
        } else {
            // A Show sent before this reply arrives still carries the older id.
            m_id = reply.value();
        }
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
    // m_id is cleared without waiting for the server, so the NotificationClosed that follows no
    // longer matches.
    m_id = 0;
}

void DesktopNotifications::OnActionInvoked(quint32 id, const QString& action)
{
    // Signals from the server reach every listener; comparing with m_id ignores other
    // notifications, and 0 means none is shown.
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
