#pragma once
// Which Qt platform plugin the notifier runs on, decided from the
// environment before the application object exists.
//
// The corner popups need absolute placement, which a Wayland compositor
// does not give its clients. In a Wayland session with an X server
// reachable (XWayland) the program therefore runs through X; with no X
// server it stays a Wayland client and the popups go where the compositor
// puts them. A QT_QPA_PLATFORM the user set is always respected.

#include <functional>
#include <optional>
#include <string>

namespace norvane {

struct PlatformChoice {
    // The value to give QT_QPA_PLATFORM; empty = leave Qt's own choice.
    std::string qpaPlatform;
    // Why, in a few words (for the log).
    std::string reason;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using XServerProbe = std::function<bool(const std::string& display)>;

// The decision itself: reads QT_QPA_PLATFORM, WAYLAND_DISPLAY,
// XDG_SESSION_TYPE and DISPLAY through `env`, and asks `xReachable` only
// when it matters (a Wayland session with DISPLAY set).
PlatformChoice ChooseQtPlatform(const EnvLookup& env, const XServerProbe& xReachable);

// Whether an X server answers at `display` (":N", ":N.S", "unix:N",
// "host:N", or a socket path as launchd writes it): connects to its socket
// and closes again at once.
bool XServerReachable(const std::string& display);

// ChooseQtPlatform on the process environment with the real probe; sets
// QT_QPA_PLATFORM when it chooses one. Call before QApplication is
// constructed.
PlatformChoice ApplyQtPlatformChoice();

}  // namespace norvane
