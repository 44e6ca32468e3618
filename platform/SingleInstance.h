#pragma once
// One running notifier per user. The first start holds a per-user lock and
// listens on a local socket named after it; a later start finds the lock
// taken, hands its notice to the running instance over the socket, and
// ends. The running instance receives the notice as NoticeReceived and
// brings its window back (its handler of the notice).
//
// Lock and socket live in $XDG_RUNTIME_DIR, or else in a private folder
// "norvane-<uid>" of the temporary directory that only the user may enter.
// The lock is released by the system when the process ends, so a crashed
// instance never blocks the next start.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace norvane {

inline constexpr char kSoleInstanceName[] = "norvane_sole_mutext";

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum : int {
        kFirst = 0,    // this process is the running instance now
        kOther = 1,    // another instance runs
        kFailed = -1,  // neither could be established
    };

    // `dir` empty: the per-user directory described above.
    explicit SingleInstance(const QString& name = QString::fromLatin1(kSoleInstanceName), const QString& dir = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening, or finds another instance.
    int Acquire();
    bool IsFirst() const { return m_lockFd >= 0; }

    // In a second instance: delivers `notice` to the running one, waiting at
    // most `timeoutMs` for it to listen. True when the notice was written.
    bool HandOver(quint32 notice, int timeoutMs = 3000);

    QString SocketPath() const;

    // The per-user directory, created when missing; "" when it is unusable
    // (not ours, or open to others).
    static QString DefaultDirectory();

signals:
    void NoticeReceived(quint32 notice);

private:
    struct Caller;

    bool Listen();
    void OnNewConnection();
    void OnCallerReadable(Caller* caller);
    void Drop(Caller* caller);

    QString m_name;
    QString m_dir;
    int m_lockFd = -1;
    int m_serverFd = -1;
    std::vector<std::unique_ptr<Caller>> m_callers;
};

}  // namespace norvane
