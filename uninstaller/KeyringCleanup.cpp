#include "uninstaller/KeyringCleanup.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdio>

namespace norvane::uninstaller {

namespace {

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
// A keyring that does not answer is given this long before the entries are
// reported as left (the Uninstaller has nothing else to wait for).
constexpr int kCallTimeoutMs = 10000;

using Attributes = QMap<QString, QString>;

void Report(const char* what)
{
    std::fprintf(stderr, "Uninstaller: saved passwords in the keyring were not removed: %s\n", what);
}

}  // namespace

KeyringCleanup RemoveKeyringEntries()
{
    KeyringCleanup result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Report("no session bus");
        return result;
    }
    qDBusRegisterMetaType<Attributes>();

    Attributes attributes;
    attributes.insert(QStringLiteral("server"), QString::fromUtf8(kKeyringService.data(), kKeyringService.size()));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QDBusMessage search = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = bus.call(search, QDBus::Block, kCallTimeoutMs);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) {
        Report(found.type() == QDBusMessage::ErrorMessage ? "no Secret Service" : "unexpected answer");
        return result;
    }
    result.reached = true;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
    result.left = static_cast<int>(locked.size());

    for (const QDBusObjectPath& item : unlocked) {
        QDBusMessage del = QDBusMessage::createMethodCall(kSecrets, item.path(), kItemInterface,
                                                          QStringLiteral("Delete"));
        const QDBusMessage done = bus.call(del, QDBus::Block, kCallTimeoutMs);
        // A prompt other than "/" means the keyring wants the user first.
        const bool deleted = done.type() == QDBusMessage::ReplyMessage && done.arguments().size() == 1 &&
                             qdbus_cast<QDBusObjectPath>(done.arguments().at(0)).path() == QLatin1String("/");
        if (deleted)
            ++result.removed;
        else
            ++result.left;
    }
    if (result.left > 0) {
        const std::string what = std::to_string(result.left) + " left (the keyring is locked or refused)";
        Report(what.c_str());
    }
    return result;
}

}  // namespace norvane::uninstaller
