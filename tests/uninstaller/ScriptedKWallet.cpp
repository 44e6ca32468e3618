/*
 * Implements the scripted wallet. A QObject that exports org.kde.KWallet slots is moved to a
 * thread of its own and registered on its own named bus connection, under each daemon name and
 * path. Every slot logs a call line, then reads or edits the shared State under its mutex, which
 * the test-side setters and readers also take. Only the wallet "kdewallet" and handle kHandle are
 * served; any other name or handle gets -1, false or an empty list.
 */
#include "tests/uninstaller/ScriptedKWallet.h"

#include <QDBusConnection>
#include <QMutexLocker>
#include <QObject>

#include <atomic>

namespace uninstaller_test {

namespace {

const QString kWallet = QStringLiteral("kdewallet");

class KWalletObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")

public:
    explicit KWalletObject(ScriptedKWallet::State& state) : m_s(state) {}

public slots:
    QString networkWallet()
    {
        Log({"networkWallet"});
        return kWallet;
    }
    bool isOpen(const QString& wallet)
    {
        Log({"isOpen", wallet});
        QMutexLocker lock(&m_s.mutex);
        return wallet == kWallet && m_s.open;
    }
    int open(const QString& wallet, qlonglong, const QString& appid)
    {
        Log({"open", wallet, appid});
        QMutexLocker lock(&m_s.mutex);
        // Answers the handle only when the wallet is "kdewallet", marked open and not refused; a
        // closed wallet and a denied one both get -1 here.
        return wallet == kWallet && m_s.open && !m_s.refused ? ScriptedKWallet::kHandle : -1;
    }
    int close(int handle, bool, const QString& appid)
    {
        Log({"close", appid});
        // Ignores the open and refused flags; only the handle is compared.
        return handle == ScriptedKWallet::kHandle ? 0 : -1;
    }
    bool hasFolder(int handle, const QString& folder, const QString& appid)
    {
        Log({"hasFolder", folder, appid});
        QMutexLocker lock(&m_s.mutex);
        return handle == ScriptedKWallet::kHandle && m_s.folders.contains(folder);
    }
    QStringList entryList(int handle, const QString& folder, const QString& appid)
    {
        Log({"entryList", folder, appid});
        QMutexLocker lock(&m_s.mutex);
        return handle == ScriptedKWallet::kHandle ? m_s.folders.value(folder).keys() : QStringList();
    }
    int writePassword(int handle, const QString& folder, const QString& key, const QString& value,
                      const QString& appid)
    {
        Log({"writePassword", folder, key, appid});
        QMutexLocker lock(&m_s.mutex);
        if (handle != ScriptedKWallet::kHandle)
            return -1;
        m_s.folders[folder][key] = value;
        return 0;
    }
    int removeEntry(int handle, const QString& folder, const QString& key, const QString& appid)
    {
        Log({"removeEntry", folder, key, appid});
        QMutexLocker lock(&m_s.mutex);
        // A key in keep is refused in whichever folder it is asked for, with -3; a key missing
        // from an existing folder, or a missing folder, still answers 0.
        if (handle != ScriptedKWallet::kHandle || m_s.keep.contains(key))
            return -3;
        if (m_s.folders.contains(folder))
            m_s.folders[folder].remove(key);
        return 0;
    }
    bool removeFolder(int handle, const QString& folder, const QString& appid)
    {
        Log({"removeFolder", folder, appid});
        QMutexLocker lock(&m_s.mutex);
        // QMap::remove returns how many keys went, so removing an absent folder answers false.
        return handle == ScriptedKWallet::kHandle && m_s.folders.remove(folder) > 0;
    }

private:
    void Log(const QStringList& words)
    {
        // QMutex is not recursive, so each slot calls Log before taking its own locker, never
        // while holding it.
        QMutexLocker lock(&m_s.mutex);
        m_s.calls.append(words.join(QLatin1Char(' ')));
    }

    ScriptedKWallet::State& m_s;
};

}  // namespace

ScriptedKWallet::ScriptedKWallet(const QString& busAddress, const std::vector<Daemon>& daemons) : m_daemons(daemons)
{
    // connectToBus hands back an existing connection of the same name, so each instance gets a
    // fresh one, e.g. "scripted-kwallet-1", then "scripted-kwallet-2".
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("scripted-kwallet-%1").arg(++serial);
    m_object = new KWalletObject(m_state);
    m_object->moveToThread(&m_thread);
    m_thread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connection);
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no bus at ") + busAddress;
        return;
    }
    // One object serves every path; m_error gathers each name that failed, so an empty Error()
    // means all were registered.
    for (const auto& [name, path] : m_daemons) {
        if (!bus.registerObject(path, m_object, QDBusConnection::ExportAllSlots) || !bus.registerService(name))
            m_error += QStringLiteral("could not register ") + name + QLatin1Char(' ');
    }
}

ScriptedKWallet::~ScriptedKWallet()
{
    {
        // This scope releases the local connection handle before disconnectFromBus drops the named
        // connection.
        QDBusConnection bus(m_connection);
        for (const auto& [name, path] : m_daemons) {
            bus.unregisterService(name);
            bus.unregisterObject(path);
        }
    }
    QDBusConnection::disconnectFromBus(m_connection);
    m_thread.quit();
    m_thread.wait();
    // Deleted only after the thread has finished, so no slot can still be running on it.
    delete m_object;
}

void ScriptedKWallet::Put(const QString& folder, const QString& key, const QString& value)
{
    QMutexLocker lock(&m_state.mutex);
    m_state.folders[folder][key] = value;
}

void ScriptedKWallet::SetWalletOpen(bool open)
{
    QMutexLocker lock(&m_state.mutex);
    m_state.open = open;
}

void ScriptedKWallet::SetAccessRefused(bool refused)
{
    QMutexLocker lock(&m_state.mutex);
    m_state.refused = refused;
}

void ScriptedKWallet::RefuseRemoval(const QString& key)
{
    QMutexLocker lock(&m_state.mutex);
    m_state.keep.insert(key);
}

ScriptedKWallet::Folders ScriptedKWallet::Contents() const
{
    QMutexLocker lock(&m_state.mutex);
    return m_state.folders;
}

std::string ScriptedKWallet::ContentsText() const
{
    QStringList entries;
    const Folders folders = Contents();
    // QMap iterates in key order, so the text is sorted by folder, then key: "Norvane/alice..."
    // comes before "OtherMailer/...".
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
        for (auto entry = folder->cbegin(); entry != folder->cend(); ++entry)
            entries.append(folder.key() + QLatin1Char('/') + entry.key() + QLatin1Char('=') + entry.value());
    return entries.join(QStringLiteral("; ")).toStdString();
}

QStringList ScriptedKWallet::Calls() const
{
    QMutexLocker lock(&m_state.mutex);
    return m_state.calls;
}

}  // namespace uninstaller_test

#include "ScriptedKWallet.moc"
