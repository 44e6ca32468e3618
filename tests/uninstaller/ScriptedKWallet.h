#pragma once
// A KWallet daemon for tests: the org.kde.KWallet calls that QtKeychain and
// the Uninstaller make, on one in-memory network wallet "kdewallet". It
// serves from a thread and a bus connection of its own, so that the blocking
// calls of the thread under test are answered. What it holds can be set and
// read back, and it keeps a line per call it was asked.

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uninstaller_test {

class ScriptedKWallet {
public:
    // Daemon name and object path, as the KDE releases register them.
    using Daemon = std::pair<QString, QString>;
    static Daemon Kwalletd6() { return {QStringLiteral("org.kde.kwalletd6"), QStringLiteral("/modules/kwalletd6")}; }
    static Daemon Kwalletd5() { return {QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5")}; }
    static Daemon Kwalletd4() { return {QStringLiteral("org.kde.kwalletd"), QStringLiteral("/modules/kwalletd")}; }

    static constexpr int kHandle = 17;
    using Folders = QMap<QString, QMap<QString, QString>>;

    // Registers under every daemon given, on the bus of busAddress.
    ScriptedKWallet(const QString& busAddress, const std::vector<Daemon>& daemons);
    ~ScriptedKWallet();
    ScriptedKWallet(const ScriptedKWallet&) = delete;
    ScriptedKWallet& operator=(const ScriptedKWallet&) = delete;

    // Empty when every name was registered.
    QString Error() const { return m_error; }

    // The script.
    void Put(const QString& folder, const QString& key, const QString& value);
    void SetWalletOpen(bool open);         // a closed wallet refuses open() (it would ask for a password)
    void SetAccessRefused(bool refused);   // open() answers -1, as when the user denies access
    void RefuseRemoval(const QString& key);

    // What it holds, and what it was asked: "method arg arg ...", the
    // handle left out.
    Folders Contents() const;
    // What it holds as text: "folder/key=value" in order, joined by "; ".
    std::string ContentsText() const;
    QStringList Calls() const;

    struct State {
        mutable QMutex mutex;
        Folders folders;
        bool open = true;
        bool refused = false;
        QSet<QString> keep;
        QStringList calls;
    };

private:
    State m_state;
    QThread m_thread;
    QObject* m_object = nullptr;
    QString m_connection;
    std::vector<Daemon> m_daemons;
    QString m_error;
};

}  // namespace uninstaller_test
