// The Qt platform chosen from the environment before the application
// object exists, and the probe that tells whether an X server answers.

#include "platform/PlatformChoice.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvane {
namespace {

// Checks ChooseQtPlatform, which reads the environment through a lookup function and calls a probe
// to ask whether an X display answers, and XServerReachable, the probe itself. The table test
// gives each case a fake environment map and a probe that records the display it was asked about
// and returns a fixed answer, so no real display is touched. The socket test sets up a Unix socket
// and a loopback TCP listener standing in for X servers. It then checks that the probe connects
// only while someone listens and that it rejects malformed display strings.
TEST(PlatformChoice, DecidedFromTheSession)
{
    using Env = std::map<std::string, std::string>;
    // In these cases xcb is expected only when Wayland is marked by the session type or
    // WAYLAND_DISPLAY, DISPLAY is non-empty, the probe answers, and QT_QPA_PLATFORM is unset or
    // empty; every other case expects an empty choice.
    const struct {
        const char* label;
        Env env;
        bool xAnswers;
        const char* expected;  // QT_QPA_PLATFORM to set; "" = Qt's own choice
    } cases[] = {
        {"X11 only", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, true, ""},
        {"X11, no session type", {{"DISPLAY", ":0"}}, true, ""},
        {"Wayland with XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}},
         true, "xcb"},
        {"Wayland display alone marks the session",
         {{"WAYLAND_DISPLAY", "wayland-test"}, {"DISPLAY", ":2"}}, true, "xcb"},
        {"Wayland only", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, ""},
        {"Wayland, empty DISPLAY", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, true, ""},
        {"Wayland, X server gone", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, false, ""},
        {"user asked for wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, true, ""},
        {"user asked for offscreen",
         {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, true, ""},
        {"empty QT_QPA_PLATFORM is no choice",
         {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, true, "xcb"},
        {"nothing at all", {}, true, ""},
    };
    for (const auto& c : cases) {
        std::string probed;
        // An absent name gives nullopt and a present one gives its string, possibly empty, so an
        // unset variable and an empty one are distinct inputs.
        const auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        const PlatformChoice choice = ChooseQtPlatform(env, [&](const std::string& display) {
            probed = display;
            return c.xAnswers;
        });
        EXPECT_EQ(choice.qpaPlatform, c.expected) << c.label;
        EXPECT_FALSE(choice.reason.empty()) << c.label;
        // The probe is not called in every case, but when it was, it must have received the raw
        // DISPLAY value, for example ":1".
        if (!probed.empty()) {
            EXPECT_EQ(probed, c.env.at("DISPLAY")) << c.label << ": the probe gets DISPLAY";
        }
    }
}

// A listening socket stands in for an X server.
class Listener {
public:
    // Owns one descriptor; Close sets it to -1, so the destructor does nothing after an explicit
    // Close.
    explicit Listener(int fd) : m_fd(fd) {}
    ~Listener() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

TEST(PlatformChoice, XServerProbeConnectsToTheDisplaysSocket)
{
    // A socket path with the display number after it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The display strings below are this socket's path followed by ":0", and ":0.0" adds a screen
    // number; both forms must reach this listener.
    const std::string path = dir.path().toStdString() + "/X0";
    const int unixFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero; ua was zero-initialised, so copying size() bytes
    // leaves the path terminated.
    ASSERT_LT(path.size(), sizeof ua.sun_path);
    path.copy(ua.sun_path, path.size());
    ASSERT_EQ(bind(unixFd, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
    ASSERT_EQ(listen(unixFd, 4), 0);
    Listener unixListener(unixFd);
    EXPECT_TRUE(XServerReachable(path + ":0"));
    EXPECT_TRUE(XServerReachable(path + ":0.0"));

    // A TCP display: port 6000 + N.
    const int tcpFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ta{};
    ta.sin_family = AF_INET;
    ta.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stays 0 in ta, so the kernel picks a free one, and getsockname reads it back.
    ASSERT_EQ(bind(tcpFd, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
    socklen_t len = sizeof ta;
    ASSERT_EQ(getsockname(tcpFd, reinterpret_cast<sockaddr*>(&ta), &len), 0);
    ASSERT_EQ(listen(tcpFd, 4), 0);
    Listener tcpListener(tcpFd);
    const int port = ntohs(ta.sin_port);
    ASSERT_GT(port, 6000);
    const std::string tcpDisplay = "127.0.0.1:" + std::to_string(port - 6000);
    EXPECT_TRUE(XServerReachable(tcpDisplay));

    unixListener.Close();
    tcpListener.Close();
    EXPECT_FALSE(XServerReachable(path + ":0")) << "nobody listens any more";
    EXPECT_FALSE(XServerReachable(tcpDisplay));
    // Each of these strings fails as a display: it is empty, has no number after the colon, has no
    // colon, has a non-digit, is negative, has trailing characters, or is so large that 6000 +
    // 99999 = 105999 exceeds any TCP port.
    for (const char* bad : {"", ":", "0", "host:", ":x", ":-1", ":1x", ":99999"})
        EXPECT_FALSE(XServerReachable(bad)) << bad;
}

}  // namespace
}  // namespace norvane
