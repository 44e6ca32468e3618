/*
 * Decides, before QApplication exists, whether Qt should be pushed onto the xcb platform.
 * ChooseQtPlatform checks the environment in a fixed order: the user's QT_QPA_PLATFORM first, then
 * signs of a Wayland session, then DISPLAY. Only after all three does it call the X probe.
 * XServerReachable parses the DISPLAY string and tries the matching Unix or TCP socket, allowing
 * 500 ms for each connect and closing every socket straight away. ApplyQtPlatformChoice runs this
 * decision on the real process environment and exports any chosen plugin.
 */
#include "platform/PlatformChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvane {

namespace {

// A variable that is set but empty counts as unset, so an exported QT_QPA_PLATFORM= does not count
// as the user's choice.
bool NonEmpty(const std::optional<std::string>& v)
{
    return v && !v->empty();
}

// A connect that gives up after `timeoutMs`, so a dead remote display never
// holds up the start.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs)
{
    // Non-blocking so that connect returns at once with EINPROGRESS and the wait is bounded by our
    // poll rather than the kernel's own timeout; the caller closes the socket, so the flags are
    // never restored.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, addr, len) == 0)
        return true;
    // EAGAIN, which a non-blocking Unix socket can report, is waited on like EINPROGRESS; any
    // other error fails at once.
    if (errno != EINPROGRESS && errno != EAGAIN)
        return false;
    pollfd p{fd, POLLOUT, 0};
    // A return of 0 (timed out) or -1 (poll failed) both mean unreachable; writable only means the
    // connect finished, not that it succeeded.
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    int err = 0;
    socklen_t errLen = sizeof err;
    // SO_ERROR holds the outcome of the pending connect; a refused connection shows up here, not
    // in poll.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

bool ConnectUnix(const std::string& path, bool abstract)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name leaves sun_path[0] as the zero that addr{} put there and copies the name
    // after it.
    const size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
    // The >= keeps room for the leading zero of an abstract name or the terminator of a file path.
    if (path.size() + offset >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // The address length counts the terminator only for a file path: "/tmp/.X11-unix/X0" (17
    // chars) gives offsetof + 1 + 17 when abstract and offsetof + 17 + 1 as a file.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&addr), len, 500);
    close(fd);
    return ok;
}

bool ConnectTcp(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return false;
    bool ok = false;
    // Tries each resolved address in turn until one connects, each with its own 500 ms limit, so a
    // host with two addresses can take up to a second.
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        ok = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, 500);
        close(fd);
    }
    freeaddrinfo(list);
    return ok;
}

}  // namespace

PlatformChoice ChooseQtPlatform(const EnvLookup& env, const XServerProbe& xReachable)
{
    // An empty qpaPlatform leaves the user's value untouched.
    if (NonEmpty(env("QT_QPA_PLATFORM")))
        return {"", "QT_QPA_PLATFORM set by the user"};
    const std::optional<std::string> session = env("XDG_SESSION_TYPE");
    // Either sign counts, since WAYLAND_DISPLAY may be missing in a Wayland session or present in
    // another.
    const bool wayland = NonEmpty(env("WAYLAND_DISPLAY")) || (session && *session == "wayland");
    if (!wayland)
        return {"", "no Wayland session"};
    const std::optional<std::string> display = env("DISPLAY");
    if (!NonEmpty(display))
        return {"", "Wayland session without an X server"};
    if (!xReachable(*display))
        return {"", "Wayland session, X server not reachable"};
    return {"xcb", "Wayland session with an X server: windows through X"};
}

bool XServerReachable(const std::string& display)
{
    // The last colon splits host from display number: "localhost:10.0" gives host "localhost",
    // rest "10.0", number 10, and so TCP port 6010.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return false;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(rest.c_str(), &end, 10);
    // The upper bound keeps 6000 + number within 65535; after the number only ".screen" may
    // follow, so ":1x" is rejected.
    if (end == rest.c_str() || number < 0 || number > 65535 - 6000 || (*end && *end != '.'))
        return false;

    if (!host.empty() && host[0] == '/')  // a socket path with the display number after it
        return ConnectUnix(host, false);
    if (host.empty() || host == "unix") {
        const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
        // Tries the abstract name first, then the file in /tmp; either one answering counts.
        return ConnectUnix(socketPath, true) || ConnectUnix(socketPath, false);
    }
    return ConnectTcp(host, 6000 + static_cast<int>(number));
}

PlatformChoice ApplyQtPlatformChoice()
{
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    PlatformChoice choice = ChooseQtPlatform(env, XServerReachable);
    // Overwrites only an unset or empty value, since a non-empty user value already returned an
    // empty choice.
    if (!choice.qpaPlatform.empty())
        setenv("QT_QPA_PLATFORM", choice.qpaPlatform.c_str(), 1);
    return choice;
}

}  // namespace norvane
