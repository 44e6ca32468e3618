// The new-mail popup on a Wayland desktop with XWayland: a headless weston
// runs the session, the program picks X by itself, and the compositor's own
// screenshot shows the popup at the right screen edge in its slot. (Widget
// grabs prove nothing about placement; only the compositor knows.)

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The headless output size, passed to weston as --width and --height; every screenshot must match
// it.
constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;
// The same colour weston.ini gives the shell background (0xff3a6ea5, alpha first), so any pixel
// near it is bare desktop.
const QRgb kDesktopColour = qRgb(0x3a, 0x6e, 0xa5);

// Makes one QCoreApplication on first call and keeps it for the whole run. argc and argv are
// static because Qt keeps referring to them for the application's lifetime.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_e2e_desktop";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Polls done, processing Qt events for up to 50 ms and then sleeping 50 ms between tries. Returns
// true as soon as done holds, and false once more than timeoutMs has passed, so done runs at least
// once and may run once just past the limit.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

// The last 2000 bytes of a file, or an empty string if it cannot be opened. This is enough to
// catch weston's recent log lines without rereading the whole log on every poll.
QString Tail(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().right(2000));
}

// Colours match when red, green and blue each differ by at most tolerance; alpha is ignored.
bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class WestonDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before any QProcess use or event processing below.
        App();
        ASSERT_TRUE(m_runtime.isValid());
        chmod(m_runtime.path().toLocal8Bit().constData(), 0700);  // weston insists
        for (const char* tool : {"weston", "Xwayland", "weston-screenshooter"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        // XWayland's socket folder; X servers make it when it is missing.
        if (mkdir("/tmp/.X11-unix", 01777) == 0)
            chmod("/tmp/.X11-unix", 01777);

        // The shell config turns XWayland on and removes the panel, animations, idle timeout and
        // locking, so screenshots show only the background colour and the popup.
        const QString ini = m_runtime.filePath(QStringLiteral("weston.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[core]\nxwayland=true\nidle-time=0\n\n"
                "[shell]\nbackground-color=0xff3a6ea5\npanel-position=none\nanimation=none\n"
                "close-animation=none\nstartup-animation=none\nfocus-animation=none\nlocking=false\n");
        f.close();

        m_socket = QStringLiteral("wayland-norvane-%1").arg(getpid());
        m_log = m_runtime.filePath(QStringLiteral("weston.log"));
        // weston gets the temporary runtime folder and none of an outer session's display
        // variables.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        m_weston.setProcessEnvironment(env);
        // weston's stderr shows with the test's output and its stdout is dropped; the log this
        // fixture reads goes to m_log via --log.
        m_weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_weston.setStandardOutputFile(QProcess::nullDevice());
        m_weston.start(QStringLiteral("weston"),
                       {QStringLiteral("--config=") + ini, QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--use-pixman"), QStringLiteral("--width=%1").arg(kScreenW),
                        QStringLiteral("--height=%1").arg(kScreenH), QStringLiteral("--socket=") + m_socket,
                        QStringLiteral("--debug"), QStringLiteral("--log=") + m_log});
        if (!m_weston.waitForStarted(10000))
            GTEST_SKIP() << "weston cannot start here";
        // The X display weston picked; it cannot be chosen.
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        // Waits up to 30 s for the display line in the log's tail, stopping early if weston exits;
        // in that case m_display stays empty and the test is skipped.
        WaitFor(
            [&] {
                const auto m = listening.match(Tail(m_log));
                if (m.hasMatch())
                    m_display = m.captured(1);
                return !m_display.isEmpty() || m_weston.state() != QProcess::Running;
            },
            30000);
        if (m_display.isEmpty())
            GTEST_SKIP() << "weston with XWayland did not come up here:\n" << Tail(m_log).toStdString();
    }

    // The client is stopped before weston. Each gets 5 s to end after terminate before it is
    // killed.
    void TearDown() override
    {
        for (QProcess* p : {&m_client, &m_weston}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    // The session a client of this desktop sees.
    QProcessEnvironment Session() const
    {
        // Both WAYLAND_DISPLAY and DISPLAY point at this weston, so the program may choose either
        // platform. APPDATA is a folder inside the runtime directory, so the program's data stays
        // with this run.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the program chooses
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("APPDATA"), m_runtime.filePath(QStringLiteral("appdata")));
        return env;
    }

    // Deletes older PNGs, then runs weston-screenshooter in the session environment with the shots
    // folder as working directory and loads the newest PNG. A shooter that hangs for 20 s or
    // writes nothing gives a null image.
    QImage Screenshot()
    {
        const QString dir = m_runtime.filePath(QStringLiteral("shots"));
        QDir().mkpath(dir);
        for (const QString& old : QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files))
            QFile::remove(QDir(dir).filePath(old));
        QProcess shooter;
        QProcessEnvironment env = Session();
        shooter.setProcessEnvironment(env);
        shooter.setWorkingDirectory(dir);
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!shooter.waitForFinished(20000)) {
            shooter.kill();
            shooter.waitForFinished();
            return {};
        }
        // QDir::Time sorts newest first, so front() is the shot just taken.
        const QStringList shots = QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time);
        return shots.isEmpty() ? QImage() : QImage(QDir(dir).filePath(shots.front()));
    }

    // Screenshots until one shows what `drawn` looks for (the compositor
    // draws a change a few frames later), or the last one after timeoutMs.
    QImage ScreenshotWhen(const std::function<bool(const QImage&)>& drawn, int timeoutMs = 30000)
    {
        // A shot counts only if it is non-null and full screen size before drawn is asked. If none
        // qualifies in time, the last shot taken, possibly null, is returned.
        QImage shot;
        WaitFor(
            [&] {
                shot = Screenshot();
                return !shot.isNull() && shot.size() == QSize(kScreenW, kScreenH) && drawn(shot);
            },
            timeoutMs);
        return shot;
    }

    // Starts the popup program in `env`; returns its first report.
    QString StartPopup(const QProcessEnvironment& env, const QString& picture)
    {
        m_client.setProcessEnvironment(env);
        m_client.setProcessChannelMode(QProcess::SeparateChannels);
        // The helper's path comes from NORVANE_POPUP_HELPER, and the helper gets the picture path
        // as its only argument.
        m_client.start(qEnvironmentVariable("NORVANE_POPUP_HELPER"), {picture});
        if (!m_client.waitForStarted(10000))
            return {};
        return ReadUntil(QStringLiteral("rect "));
    }
    // Appends all stdout and stderr to m_out and m_err until stdout holds marker, the client ends
    // or 60 s pass. It returns all stdout since the start, so a marker from an earlier report also
    // counts.
    QString ReadUntil(const QString& marker)
    {
        WaitFor(
            [&] {
                m_client.waitForReadyRead(100);
                m_out += QString::fromUtf8(m_client.readAllStandardOutput());
                m_err += QString::fromUtf8(m_client.readAllStandardError());
                return m_out.contains(marker) || m_client.state() != QProcess::Running;
            },
            60000);
        return m_out;
    }

    // Holds the config, log, shots, picture and appdata. Declared before the processes, it is
    // destroyed after them.
    QTemporaryDir m_runtime;
    QString m_out;
    QString m_err;
    QString m_socket;
    QString m_log;
    QString m_display;
    QProcess m_weston;
    QProcess m_client;
};

TEST_F(WestonDesktop, NewMailPopupSitsAtTheRightEdgeThroughXWayland)
{
    // The helper is required here, so a missing path fails the test rather than skipping it.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("NORVANE_POPUP_HELPER"));
    const QString picture = m_runtime.filePath(QStringLiteral("popup.png"));
    const QString out = StartPopup(Session(), picture);
    const auto platform = QRegularExpression(QStringLiteral("platform (\\S+)")).match(out);
    const auto rect = QRegularExpression(QStringLiteral("rect (-?\\d+) (-?\\d+) (\\d+) (\\d+)")).match(out);
    ASSERT_TRUE(platform.hasMatch() && rect.hasMatch()) << out.toStdString();
    EXPECT_EQ(platform.captured(1), QStringLiteral("xcb")) << "a Wayland session with X reachable runs through X";
    // Expected placement is flush with the right edge and centred vertically: x = 1280 - 302 =
    // 978, y = 800 / 2 - 73 = 327, size 302 by 147.
    const QRect asked(kScreenW - 302, kScreenH / 2 - 73, 302, 147);
    EXPECT_EQ(QRect(rect.captured(1).toInt(), rect.captured(2).toInt(), rect.captured(3).toInt(),
                    rect.captured(4).toInt()),
              asked);

    // The helper has written its popup picture to this path, and it must have the slot's size.
    // Both images are converted to RGB32 so their pixels compare alike.
    const QImage popup = QImage(picture).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(popup.size(), asked.size());
    // The compositor shows the popup's own picture exactly in its slot, flush
    // with the right edge (the rounded corners aside), and desktop around it.
    auto sameInSlot = [&](const QImage& shot) {
        // Counts the slot pixels that lie within 12 per channel of the picture's pixel at the same
        // place.
        const QImage there = shot.copy(asked).convertToFormat(QImage::Format_RGB32);
        int same = 0;
        for (int y = 0; y < popup.height(); ++y)
            for (int x = 0; x < popup.width(); ++x)
                same += Near(there.pixel(x, y), popup.pixel(x, y), 12) ? 1 : 0;
        return same;
    };
    // 95 percent of the slot: 302 * 147 = 44394 pixels, so more than 42174 must match, which
    // leaves room for the rounded corners.
    const int enough = popup.width() * popup.height() * 95 / 100;
    // The fade ends a moment after the placement is reported.
    const QImage shot = ScreenshotWhen([&](const QImage& s) { return sameInSlot(s) > enough; });
    ASSERT_FALSE(shot.isNull()) << "no screenshot";
    ASSERT_EQ(shot.size(), QSize(kScreenW, kScreenH));
    EXPECT_GT(sameInSlot(shot), enough) << "the popup is not where it was placed";
    // Three points 3 pixels outside the slot's left, top and bottom edges must be desktop; the
    // slot's right side is the screen edge.
    for (QPoint p : {QPoint(asked.left() - 3, asked.center().y()), QPoint(asked.center().x(), asked.top() - 3),
                     QPoint(asked.center().x(), asked.bottom() + 3)})
        EXPECT_TRUE(Near(shot.pixel(p), kDesktopColour, 4)) << "desktop at " << p.x() << "," << p.y();

    // Retracted, it docks into the edge: a sliver of 4 pixels at the right
    // screen edge, desktop where the popup was.
    m_client.write("retract\n");
    // The report carries a flag digit and the window's rect. A flag of 1 and x = 1280 - 4 = 1276
    // mean the popup docked as a 4-pixel sliver.
    const auto retracted = QRegularExpression(QStringLiteral("retracted (\\d) (-?\\d+) (-?\\d+) (\\d+) (\\d+)"))
                               .match(ReadUntil(QStringLiteral("retracted ")));
    ASSERT_TRUE(retracted.hasMatch()) << m_out.toStdString();
    EXPECT_EQ(retracted.captured(1), QStringLiteral("1"));
    EXPECT_EQ(retracted.captured(2).toInt(), kScreenW - 4);
    // The slot's centre, (1128, 400), must show desktop again once the popup has moved away.
    auto leftSlot = [&](const QImage& s) { return Near(s.pixel(asked.center()), kDesktopColour, 4); };
    // x = 1278 lies inside the sliver's columns 1276 to 1279, on the slot's middle row.
    auto sliver = [&](const QImage& s) { return !Near(s.pixel(kScreenW - 2, asked.center().y()), kDesktopColour, 4); };
    const QImage docked = ScreenshotWhen([&](const QImage& s) { return leftSlot(s) && sliver(s); });
    ASSERT_EQ(docked.size(), QSize(kScreenW, kScreenH));
    EXPECT_TRUE(leftSlot(docked)) << "the popup left its slot";
    EXPECT_TRUE(sliver(docked)) << "no sliver at the edge";
    // On any failure both screenshots are saved under /tmp for inspection.
    if (::testing::Test::HasFailure()) {
        shot.save(QStringLiteral("/tmp/norvane-desktop-failure.png"));
        docked.save(QStringLiteral("/tmp/norvane-desktop-failure-docked.png"));
    }
}

// No X server at all: a native Wayland client. The popup shows where the
// compositor puts it (no fade: Wayland has no window opacity, and Qt warns
// at every attempt), and a retract closes it instead of leaving a sliver
// somewhere mid-screen.
TEST_F(WestonDesktop, WithoutXThePopupShowsAndClosesWithoutOpacityCalls)
{
    QProcessEnvironment env = Session();
    // Without DISPLAY the program can only reach the compositor natively.
    env.remove(QStringLiteral("DISPLAY"));
    const QString picture = m_runtime.filePath(QStringLiteral("popup.png"));
    const QString out = StartPopup(env, picture);
    const auto platform = QRegularExpression(QStringLiteral("platform (\\S+)")).match(out);
    ASSERT_TRUE(platform.hasMatch()) << out.toStdString() << m_err.toStdString();
    // Any platform name beginning with wayland is accepted.
    EXPECT_TRUE(platform.captured(1).startsWith(QStringLiteral("wayland")));

    // Sampled points (every second pixel both ways) that are not desktop.
    auto notDesktop = [](const QImage& s) {
        // Samples 640 by 400 points and counts those not near the desktop colour.
        int n = 0;
        for (int y = 0; y < kScreenH; y += 2)
            for (int x = 0; x < kScreenW; x += 2)
                n += Near(s.pixel(x, y), kDesktopColour, 4) ? 0 : 1;
        return n;
    };
    // 80 percent of the popup's sampled points: 302 * 147 / 4 = 11098 at one pixel in four, and
    // times 8 / 10 that gives 8878. This finds the popup wherever the compositor put it.
    const int popupPoints = 302 * 147 / 4 * 8 / 10;
    const QImage shot = ScreenshotWhen([&](const QImage& s) { return notDesktop(s) > popupPoints; });
    ASSERT_EQ(shot.size(), QSize(kScreenW, kScreenH));
    EXPECT_GT(notDesktop(shot), popupPoints) << "the popup is on screen somewhere";

    m_client.write("retract\n");
    const auto retracted =
        QRegularExpression(QStringLiteral("retracted (\\d)")).match(ReadUntil(QStringLiteral("retracted ")));
    ASSERT_TRUE(retracted.hasMatch()) << m_out.toStdString();
    // A flag of 0 means the popup closed instead of docking.
    EXPECT_EQ(retracted.captured(1), QStringLiteral("0")) << "a retract closes it";
    // Waits until not a single sampled point differs from the desktop.
    const QImage after = ScreenshotWhen([&](const QImage& s) { return notDesktop(s) == 0; });
    ASSERT_EQ(after.size(), QSize(kScreenW, kScreenH));
    EXPECT_EQ(notDesktop(after), 0) << "nothing of it stays on screen";
    // m_err holds all of the client's stderr gathered by ReadUntil, so a warning from any moment
    // of the run is caught.
    EXPECT_FALSE(m_err.contains(QStringLiteral("opacity"), Qt::CaseInsensitive)) << m_err.toStdString();
}

}  // namespace
