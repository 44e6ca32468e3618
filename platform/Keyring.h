#pragma once
// The desktop keyring (the freedesktop Secret Service over D-Bus; KWallet
// through QtKeychain on KDE): one text secret per key under one service
// name. Every call returns at once;
// the answer comes later on the calling thread, through the callback, while
// the event loop runs. Answers that arrive after the object is gone are
// dropped. Calls are carried out in the order they were made.

#include <QObject>

#include <deque>
#include <functional>
#include <string>

namespace norvane {

class Keyring : public QObject {
    Q_OBJECT

public:
    enum class Result {
        Ok,           // done; a read found the entry
        NotFound,     // the keyring answered: no such entry
        Unavailable,  // no keyring (no service on the bus, locked and declined, an error)
    };
    using ReadDone = std::function<void(Result, const std::string& secret)>;
    using Done = std::function<void(Result)>;

    explicit Keyring(QString service, QObject* parent = nullptr);

    void Read(const std::string& key, ReadDone done);
    void Write(const std::string& key, const std::string& secret, Done done);
    // Removing an entry that does not exist counts as done.
    void Remove(const std::string& key, Done done);

    // How an answer is named in the log.
    static const char* Describe(Result result);

    enum class Op { Read, Write, Remove };

private:
    struct Call {
        Op op;
        std::string key;
        std::string secret;
        ReadDone done;
    };
    void Enqueue(Call call);
    void StartNext();

    QString m_service;
    std::deque<Call> m_queue;
    QObject* m_running = nullptr;  // the call on its way, one at a time
};

}  // namespace norvane
