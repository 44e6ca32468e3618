#pragma once
// Primary-screen metrics and the mouse cursor. All window geometry of the
// program uses the primary screen.

#include <QPoint>
#include <QRect>

#include <optional>

namespace norvane {

// Width of the sizing frame of a window, in pixels: the sliver of a docked
// corner popup that stays on screen.
inline constexpr int kSizingFrameWidth = 4;

// Size of the primary screen in pixels (0 when there is no screen).
int ScreenWidth();
int ScreenHeight();
QRect ScreenRect();

// What the windowing system lets the program do with its top-level windows.
// X11 (XWayland included) and the offscreen platform allow both; a native
// Wayland client can neither place its windows nor fade them (the
// compositor decides where a window goes, and Qt has no opacity there).
struct WindowCapabilities {
    bool canPositionWindows = true;  // a window lands where it is placed
    bool canSetOpacity = true;       // setWindowOpacity has an effect
};
WindowCapabilities CurrentWindowCapabilities();
// Tests: makes CurrentWindowCapabilities() answer `caps`; std::nullopt
// restores the platform's own answer.
void SetWindowCapabilitiesOverride(std::optional<WindowCapabilities> caps);

// The mouse position in screen coordinates.
QPoint CursorPos();
// Tests: makes CursorPos() answer `pos`; std::nullopt restores the real one.
void SetCursorPosOverride(std::optional<QPoint> pos);

}  // namespace norvane
