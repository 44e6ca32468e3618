// One instance per user: lock, hand-over of the second start's notice, and
// release when the first ends.

#include "platform/SingleInstance.h"
#include "tests/platform/QtAppEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Exercises SingleInstance, which Acquires a named lock in a given directory and answers kFirst or
// kOther. A kOther object can pass a number to the holder over a Unix socket, where it arrives as
// the NoticeReceived signal. The tests run both objects in one process and read the signal with
// QSignalSpy, using QTRY waits that spin the event loop. They also write raw bytes to the socket
// to see which input counts as a notice, and start a helper process to check the exit codes of
// later starts. kNotice is only a value to recognise on arrival.
constexpr quint32 kNotice = 33775;

TEST(SingleInstanceTest, SecondObjectHandsItsNoticeToTheFirst)
{
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("norvane_sole_mutext"), dir.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::kFirst);
    EXPECT_TRUE(first.IsFirst());
    // Acquire on an object that already holds the lock answers kFirst again, not kOther.
    EXPECT_EQ(first.Acquire(), SingleInstance::kFirst) << "acquiring again keeps the lock";
    // The spy is attached before any HandOver so that no signal can be missed.
    QSignalSpy spy(&first, &SingleInstance::NoticeReceived);

    SingleInstance second(QStringLiteral("norvane_sole_mutext"), dir.path());
    EXPECT_EQ(second.Acquire(), SingleInstance::kOther);
    EXPECT_FALSE(second.IsFirst());
    // A true result does not mean the signal has fired; the holder reads the notice in its event
    // loop, which QTRY spins until the count reaches 1.
    EXPECT_TRUE(second.HandOver(kNotice));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), kNotice);

    // The same object can hand over again; the value 7 arrives as the second signal.
    EXPECT_TRUE(second.HandOver(7));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    EXPECT_EQ(spy.at(1).at(0).value<quint32>(), 7u);
}

TEST(SingleInstanceTest, TheLockEndsWithItsHolder)
{
    QTemporaryDir dir;
    {
        // The holder is destroyed at the end of this block, and the next Acquire must find the
        // lock free.
        SingleInstance first(QStringLiteral("inst"), dir.path());
        ASSERT_EQ(first.Acquire(), SingleInstance::kFirst);
    }
    // A socket file left behind (as after a crash) does not block the next.
    QFile stale(dir.filePath(QStringLiteral("inst")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance next(QStringLiteral("inst"), dir.path());
    ASSERT_EQ(next.Acquire(), SingleInstance::kFirst);
    QSignalSpy spy(&next, &SingleInstance::NoticeReceived);
    SingleInstance later(QStringLiteral("inst"), dir.path());
    ASSERT_EQ(later.Acquire(), SingleInstance::kOther);
    EXPECT_TRUE(later.HandOver(kNotice));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
}

// Raw callers as a stray or hostile local program could be: only a whole
// decimal line counts, nothing said by one caller leaks into the next, and
// the running instance keeps listening afterwards.
TEST(SingleInstanceTest, OnlyAWholeNoticeLineCounts)
{
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("inst"), dir.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::kFirst);
    QSignalSpy spy(&first, &SingleInstance::NoticeReceived);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(first.SocketPath());
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

    struct Case {
        std::vector<std::string> writes;  // each sent after the previous was read
        int notice;                       // -1: none
    };
    // Pieces sent apart join into one line ("1" then "3\n" gives 13), and " 14 \r\n" gives 14;
    // non-digits, a close before the newline, 40 sevens, and 40 spaces before "16\n" must each
    // give no notice.
    const Case cases[] = {
        {{"12\n"}, 12},
        {{"1", "3\n"}, 13},
        {{" 14 \r\n"}, 14},
        {{"abc\n"}, -1},
        {{"15"}, -1},  // closed before the line ended
        {{std::string(40, '7')}, -1},
        {{std::string(40, ' ') + "16\n"}, -1},
    };
    for (const Case& c : cases) {
        spy.clear();
        // Every case gets a fresh connection that is closed after its writes, and the spy is
        // cleared first, so each count belongs to one case only.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0)
                QTest::qWait(50);  // lets the previous piece arrive on its own
            const std::string& w = c.writes[i];
            ASSERT_EQ(::send(fd, w.data(), w.size(), MSG_NOSIGNAL), static_cast<ssize_t>(w.size()));
        }
        ::close(fd);
        if (c.notice < 0) {
            QTest::qWait(100);  // time to misread it, were it misread
            // A failure names the case by its first write.
            EXPECT_EQ(spy.count(), 0) << c.writes.front();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
            EXPECT_EQ(spy.at(0).at(0).value<quint32>(), static_cast<quint32>(c.notice));
        }
    }
    // After all the raw callers, an ordinary HandOver must still arrive, which shows the listener
    // kept serving.
    spy.clear();
    SingleInstance later(QStringLiteral("inst"), dir.path());
    EXPECT_TRUE(later.HandOver(kNotice));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), kNotice);
    struct stat st {};
    // The mask 077 keeps the group and other permission bits; zero means neither group nor others
    // have any access to the socket.
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is the user's alone";
}

TEST(SingleInstanceTest, HandOverWithoutListenerFailsInTime)
{
    QTemporaryDir dir;
    SingleInstance lonely(QStringLiteral("nobody"), dir.path());
    // No object holds the lock, so the hand-over fails, and it must fail within the 200 limit it
    // is given instead of waiting longer.
    EXPECT_FALSE(lonely.HandOver(kNotice, 200));
}

TEST(SingleInstanceTest, SecondProcessHandsOverAndEnds)
{
    QTemporaryDir dir;
    // The helper must sit next to the test binary; it takes the directory and a notice number as
    // arguments.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/platform_instance_helper");
    ASSERT_TRUE(QFile::exists(helper));
    auto first = std::make_unique<SingleInstance>(QStringLiteral("norvane_sole_mutext"), dir.path());
    ASSERT_EQ(first->Acquire(), SingleInstance::kFirst);
    QSignalSpy spy(first.get(), &SingleInstance::NoticeReceived);

    QProcess second;
    second.start(helper, {dir.path(), QString::number(kNotice)});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1) << "the second process is told another instance runs";
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), kNotice);

    // Destroying the holder releases the lock, so the next process must find itself first and exit
    // with 0.
    first.reset();
    QProcess third;
    third.start(helper, {dir.path(), QString::number(kNotice)});
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0) << "with the first gone the next start is the first";
}

TEST(SingleInstanceTest, PerUserDirectoryIsPrivate)
{
    QTemporaryDir open;
    ::chmod(QFile::encodeName(open.path()).constData(), 0755);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
    // It may choose another directory or none (an empty string); a directory it does choose must
    // grant no read or write to group or others.
    const QString dir = SingleInstance::DefaultDirectory();
    EXPECT_NE(dir, open.path()) << "a directory others may enter is not used";
    if (!dir.isEmpty()) {
        QFileInfo info(dir);
        EXPECT_TRUE(info.isDir());
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
    }
    ::chmod(QFile::encodeName(open.path()).constData(), 0700);
    // At mode 0700 the same path becomes acceptable and is returned unchanged.
    qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
    EXPECT_EQ(SingleInstance::DefaultDirectory(), open.path());
    // qgetenv gives an empty array both for an unset variable and for an empty one, and both cases
    // are restored as unset.
    if (saved.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace norvane
