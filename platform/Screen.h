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

// The mouse position in screen coordinates.
QPoint CursorPos();
// Tests: makes CursorPos() answer `pos`; std::nullopt restores the real one.
void SetCursorPosOverride(std::optional<QPoint> pos);

}  // namespace norvane
