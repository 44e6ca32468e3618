#include "platform/SingleInstance.h"

#include "support/DataDir.h"
#include "support/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr size_t kMaxNoticeBytes = 32;

// The socket address of `path`; false when the path does not fit.
bool SocketAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// Waits for `events` on fd for at most ms; true when they came.
bool WaitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events);
}

// A directory only the current user can use: ours, not a link, no access
// for group or others.
bool IsPrivateDirectory(const QString& dir)
{
    struct stat st {};
    if (lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& dir, QObject* parent)
    : QObject(parent), m_name(name), m_dir(dir.isEmpty() ? DefaultDirectory() : dir)
{
}

// A later start that has connected: what it has written so far.
struct SingleInstance::Caller {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::string buffer;
};

SingleInstance::~SingleInstance()
{
    for (auto& caller : m_callers)
        ::close(caller->fd);
    if (m_serverFd >= 0) {
        ::close(m_serverFd);
        ::unlink(QFile::encodeName(SocketPath()).constData());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);  // releases the lock
}

QString SingleInstance::DefaultDirectory()
{
    auto [hasRuntime, runtime] = GetEnvVar("XDG_RUNTIME_DIR");
    if (hasRuntime && !runtime.empty() && runtime.front() == '/') {
        QString dir = QString::fromStdString(runtime);
        if (IsPrivateDirectory(dir))
            return dir;
    }
    QString dir = QDir::tempPath() + QStringLiteral("/norvane-") + QString::number(getuid());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);  // an existing one is checked below
    return IsPrivateDirectory(dir) ? dir : QString();
}

QString SingleInstance::SocketPath() const
{
    return m_dir.isEmpty() ? QString() : m_dir + QLatin1Char('/') + m_name;
}

int SingleInstance::Acquire()
{
    if (m_lockFd >= 0)
        return kFirst;
    if (m_dir.isEmpty() || m_name.isEmpty() || m_name.contains(QLatin1Char('/'))) {
        WriteLog("single instance: no private directory");
        return kFailed;
    }
    const QByteArray lockPath = QFile::encodeName(SocketPath() + QStringLiteral(".lock"));
    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kFailed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? kOther : kFailed;
    }
    m_lockFd = fd;

    if (!Listen())
        WriteLogPair("single instance: cannot listen", std::strerror(errno));
    return kFirst;
}

bool SingleInstance::Listen()
{
    sockaddr_un addr;
    if (!SocketAddress(SocketPath(), addr)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // We hold the lock, so a socket file left here is from an ended run.
    ::unlink(addr.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The directory is the user's own and closed to others; the socket is
    // made so as well.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(addr.sun_path, 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    m_serverFd = fd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::OnNewConnection);
    return true;
}

void SingleInstance::OnNewConnection()
{
    for (;;) {
        int fd = ::accept4(m_serverFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;  // none left (or a caller that already went)
        auto caller = std::make_unique<Caller>();
        caller->fd = fd;
        caller->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Caller* raw = caller.get();
        connect(caller->notifier, &QSocketNotifier::activated, this, [this, raw] { OnCallerReadable(raw); });
        m_callers.push_back(std::move(caller));
        OnCallerReadable(raw);  // a notice may be there already
    }
}

// Reads the caller's line: a decimal notice ended by a line feed. A caller
// that says more than a notice, or closes first, is dropped unheard.
void SingleInstance::OnCallerReadable(Caller* caller)
{
    char chunk[kMaxNoticeBytes + 1];
    for (;;) {
        ssize_t n = ::recv(caller->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // more to come
        if (n <= 0) {
            Drop(caller);
            return;
        }
        caller->buffer.append(chunk, static_cast<size_t>(n));
        const size_t end = caller->buffer.find('\n');
        if (end == std::string::npos && caller->buffer.size() <= kMaxNoticeBytes)
            continue;
        if (end == std::string::npos || end > kMaxNoticeBytes) {
            Drop(caller);
            return;
        }
        bool ok = false;
        const quint32 notice = QByteArray(caller->buffer.data(), static_cast<qsizetype>(end)).trimmed().toUInt(&ok);
        Drop(caller);
        if (ok)
            emit NoticeReceived(notice);
        return;
    }
}

void SingleInstance::Drop(Caller* caller)
{
    auto it = std::find_if(m_callers.begin(), m_callers.end(), [caller](const auto& c) { return c.get() == caller; });
    if (it == m_callers.end())
        return;
    // The notifier may be the one whose signal is being delivered.
    caller->notifier->setEnabled(false);
    caller->notifier->deleteLater();
    ::close(caller->fd);
    m_callers.erase(it);
}

bool SingleInstance::HandOver(quint32 notice, int timeoutMs)
{
    sockaddr_un addr;
    if (SocketPath().isEmpty() || !SocketAddress(SocketPath(), addr))
        return false;
    QElapsedTimer clock;
    clock.start();
    auto left = [&] { return std::max(1, timeoutMs - static_cast<int>(clock.elapsed())); };
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        ::close(fd);
        // The running instance may hold the lock but not listen yet.
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
    const std::string line = std::to_string(notice) + "\n";
    size_t sent = 0;
    while (sent < line.size() && WaitFor(fd, POLLOUT, left())) {
        ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    ::close(fd);
    return sent == line.size();
}

}  // namespace norvane
