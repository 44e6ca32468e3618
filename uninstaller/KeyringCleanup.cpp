/*
 * Deletes the notifier's saved passwords over the session D-Bus from two stores in turn. In the
 * Secret Service, matching items are found by their attributes and deleted one by one. In each
 * running KWallet daemon, the folder in the network wallet is emptied entry by entry. Each half
 * fills its own KeyringCleanup tally, and RemoveKeyringEntries adds them up and reports what
 * stayed on standard error. Every call blocks with a timeout, so a store that does not answer
 * slows the run but cannot hang it.
 */
#include "uninstaller/KeyringCleanup.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

namespace norvane::uninstaller {

namespace {

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kWalletInterface[] = "org.kde.KWallet";
// A keyring that does not answer is given this long before the entries are
// reported as left (the Uninstaller has nothing else to wait for).
constexpr int kCallTimeoutMs = 10000;
// Opening the wallet may wait for the user to let the notifier's name in.
constexpr int kWalletOpenTimeoutMs = 120000;

// The KWallet daemons, newest first; the newer ones may also answer under
// an older name.
constexpr struct {
    const char* name;
    const char* path;
} kWalletDaemons[] = {
    {"org.kde.kwalletd6", "/modules/kwalletd6"},
    {"org.kde.kwalletd5", "/modules/kwalletd5"},
    {"org.kde.kwalletd", "/modules/kwalletd"},
};

using Attributes = QMap<QString, QString>;

// Writes one line to standard error per call; nothing is returned and nothing is stopped.
void Report(const std::string& what)
{
    std::fprintf(stderr, "Uninstaller: saved passwords in the keyring were not removed: %s\n", what.c_str());
}

// One name serves as the Secret Service "server" attribute, the KWallet folder name and the
// application name given to KWallet.
QString ServiceName()
{
    return QString::fromUtf8(kKeyringService.data(), static_cast<qsizetype>(kKeyringService.size()));
}

// An error reply or a timed-out call is not a ReplyMessage, so every failure reads as not
// answered; for example, SearchItems must give exactly two lists, unlocked and locked.
bool Answered(const QDBusMessage& reply, int arguments)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == arguments;
}

// Calls to one KWallet daemon.
class Wallet {
public:
    Wallet(const QDBusConnection& bus, const char* name, const char* path) : m_bus(bus), m_name(name), m_path(path) {}

    // Blocks for up to timeoutMs; a daemon that stays silent gives an error reply, which Answered
    // rejects.
    QDBusMessage Call(const char* method, QVariantList args, int timeoutMs = kCallTimeoutMs)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_name, m_path, kWalletInterface, QLatin1String(method));
        call.setArguments(args);
        return m_bus.call(call, QDBus::Block, timeoutMs);
    }

private:
    QDBusConnection m_bus;
    QString m_name;
    QString m_path;
};

// Works through one daemon in a fixed order: network wallet name, isOpen, open, hasFolder,
// entryList, removeEntry per entry, removeFolder, close. The counts go into result, which the
// caller shares across all daemons.
void RemoveFromWallet(Wallet& kwallet, KeyringCleanup& result)
{
    const QString appId = ServiceName();
    const QString folder = ServiceName();
    const QDBusMessage network = kwallet.Call("networkWallet", {});
    if (!Answered(network, 1))
        return;
    // The daemon counts as reached once it names its network wallet, even if nothing can be
    // removed afterwards.
    result.reached = true;
    const QString wallet = network.arguments().at(0).toString();

    // A closed wallet would ask the user for its password; like a locked
    // Secret Service collection it is left alone.
    const QDBusMessage open = kwallet.Call("isOpen", {wallet});
    if (!Answered(open, 1) || !open.arguments().at(0).toBool()) {
        ++result.unopened;
        Report("KWallet's wallet \"" + wallet.toStdString() + "\" is closed");
        return;
    }
    const QDBusMessage opened = kwallet.Call("open", {wallet, QVariant::fromValue<qlonglong>(0), appId},
                                             kWalletOpenTimeoutMs);
    // A missing answer becomes handle -1, so a timeout and a refusal take the same path.
    const int handle = Answered(opened, 1) ? opened.arguments().at(0).toInt() : -1;
    if (handle < 0) {
        ++result.unopened;
        Report("KWallet refused access to \"" + wallet.toStdString() + "\"");
        return;
    }

    const QDBusMessage has = kwallet.Call("hasFolder", {handle, folder, appId});
    // Without the folder nothing of ours is stored, so no count changes, but the handle is still
    // closed below.
    if (Answered(has, 1) && has.arguments().at(0).toBool()) {
        const QDBusMessage listed = kwallet.Call("entryList", {handle, folder, appId});
        if (Answered(listed, 1)) {
            bool allRemoved = true;
            for (const QString& entry : qdbus_cast<QStringList>(listed.arguments().at(0))) {
                const QDBusMessage removed = kwallet.Call("removeEntry", {handle, folder, entry, appId});
                // Only an answer of 0 counts as removed; any other value, or no answer, leaves the
                // entry counted as left.
                if (Answered(removed, 1) && removed.arguments().at(0).toInt() == 0) {
                    ++result.removed;
                } else {
                    ++result.left;
                    allRemoved = false;
                }
            }
            // The emptied folder goes too; one that still holds an entry
            // stays with it, so that what is reported left is really there.
            if (allRemoved)
                kwallet.Call("removeFolder", {handle, folder, appId});
        } else {
            ++result.unopened;
            Report("KWallet did not list the folder \"" + folder.toStdString() + "\"");
        }
    }
    // Every handle that was opened is closed again, whether or not the folder existed or could be
    // listed.
    kwallet.Call("close", {handle, false, appId});
}

}  // namespace

// Returns an empty tally, with reached false, when there is no bus or the search gets no proper
// answer.
KeyringCleanup RemoveSecretServiceEntries()
{
    KeyringCleanup result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return result;
    // Registers the map type so it can be sent as the string-to-string attributes argument of
    // SearchItems.
    qDBusRegisterMetaType<Attributes>();

    Attributes attributes;
    attributes.insert(QStringLiteral("server"), ServiceName());
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QDBusMessage search = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = bus.call(search, QDBus::Block, kCallTimeoutMs);
    if (!Answered(found, 2))
        return result;
    result.reached = true;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
    // Locked items are not attempted, since deleting them would need the user to unlock; they
    // count as left at once.
    result.left = static_cast<int>(locked.size());

    for (const QDBusObjectPath& item : unlocked) {
        QDBusMessage del = QDBusMessage::createMethodCall(kSecrets, item.path(), kItemInterface,
                                                          QStringLiteral("Delete"));
        const QDBusMessage done = bus.call(del, QDBus::Block, kCallTimeoutMs);
        // A prompt other than "/" means the keyring wants the user first.
        const bool deleted =
            Answered(done, 1) && qdbus_cast<QDBusObjectPath>(done.arguments().at(0)).path() == QLatin1String("/");
        if (deleted)
            ++result.removed;
        else
            ++result.left;
    }
    // One summary line for this store; for example, one failed deletion plus two locked items
    // report "3 left".
    if (result.left > 0)
        Report(std::to_string(result.left) + " left (the keyring is locked or refused)");
    return result;
}

KeyringCleanup RemoveKWalletEntries()
{
    KeyringCleanup result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // interface() is what tells which of the daemon names currently have an owner.
    if (!bus.isConnected() || !bus.interface())
        return result;
    // Only daemons already running: starting one would find its wallet
    // closed anyway. One daemon under two names is asked once.
    QSet<QString> asked;
    for (const auto& daemon : kWalletDaemons) {
        // An invalid reply means the name has no owner, so that daemon is not running and is
        // skipped.
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(QLatin1String(daemon.name));
        if (!owner.isValid() || asked.contains(owner.value()))
            continue;
        asked.insert(owner.value());
        Wallet kwallet(bus, daemon.name, daemon.path);
        // Because result is shared across daemons, the difference gives only this daemon's
        // leftovers; for example, left going from 1 to 3 reports 2.
        const int leftBefore = result.left;
        RemoveFromWallet(kwallet, result);
        if (result.left > leftBefore)
            Report("KWallet: " + std::to_string(result.left - leftBefore) + " left (the wallet refused)");
    }
    return result;
}

KeyringCleanup RemoveKeyringEntries()
{
    // Checked here so a missing bus is reported once, since both halves return silently on it.
    if (!QDBusConnection::sessionBus().isConnected()) {
        Report("no session bus");
        return {};
    }
    const KeyringCleanup secrets = RemoveSecretServiceEntries();
    const KeyringCleanup wallets = RemoveKWalletEntries();
    KeyringCleanup result;
    result.removed = secrets.removed + wallets.removed;
    result.left = secrets.left + wallets.left;
    result.unopened = secrets.unopened + wallets.unopened;
    // Counts add up, and one answering store is enough for reached; only when neither answered is
    // the absence reported.
    result.reached = secrets.reached || wallets.reached;
    if (!result.reached)
        Report("no Secret Service or KWallet");
    return result;
}

}  // namespace norvane::uninstaller
