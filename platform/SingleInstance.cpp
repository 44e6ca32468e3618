#include "platform/SingleInstance.h"

#include "support/DataDir.h"
#include "support/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr qsizetype kMaxNoticeBytes = 32;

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

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(SocketPath());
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

    // We hold the lock, so a socket file left here is from an ended run.
    QLocalServer::removeServer(SocketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    if (!m_server->listen(SocketPath()))
        WriteLogPair("single instance: cannot listen", m_server->errorString().toStdString());
    return kFirst;
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto process = [this, socket] {
            QByteArray buffer = socket->property("noticeBuffer").toByteArray();
            buffer += socket->readAll();
            if (buffer.size() > kMaxNoticeBytes) {
                socket->abort();
                return;
            }
            socket->setProperty("noticeBuffer", buffer);
            int end = buffer.indexOf('\n');
            if (end < 0)
                return;
            bool ok = false;
            quint32 notice = buffer.left(end).trimmed().toUInt(&ok);
            socket->setProperty("noticeBuffer", QByteArray());
            socket->disconnectFromServer();
            if (ok)
                emit NoticeReceived(notice);
        };
        connect(socket, &QLocalSocket::readyRead, this, process);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            process();
    }
}

bool SingleInstance::HandOver(quint32 notice, int timeoutMs)
{
    if (SocketPath().isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(SocketPath());
        int left = std::max(1, timeoutMs - static_cast<int>(clock.elapsed()));
        if (socket.waitForConnected(left))
            break;
        socket.abort();
        // The running instance may hold the lock but not listen yet.
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
    socket.write(QByteArray::number(notice) + '\n');
    int left = std::max(1, timeoutMs - static_cast<int>(clock.elapsed()));
    bool written = socket.waitForBytesWritten(left) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return written;
}

}  // namespace norvane
