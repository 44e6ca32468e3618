/*
 * Answers primary-screen geometry and the cursor position from Qt, each with a test override that
 * wins when set. The cursor override sits behind a mutex so any thread may read or set it. The
 * capabilities override has no lock and is kept to the window thread.
 */
#include "platform/Screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <mutex>

namespace norvane {

namespace {
std::mutex g_cursorMutex;
std::optional<QPoint> g_cursorOverride;
std::optional<WindowCapabilities> g_capsOverride;  // window thread only
}  // namespace

WindowCapabilities CurrentWindowCapabilities()
{
    if (g_capsOverride)
        return *g_capsOverride;
    // "wayland", "wayland-egl", "wayland-xcomposite-...": all native Wayland.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return WindowCapabilities{false, false};
    return WindowCapabilities{};
}

void SetWindowCapabilitiesOverride(std::optional<WindowCapabilities> caps)
{
    g_capsOverride = caps;
}

QRect ScreenRect()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the rect is empty, so ScreenWidth and ScreenHeight report 0.
    return screen ? screen->geometry() : QRect();
}

int ScreenWidth()
{
    return ScreenRect().width();
}

int ScreenHeight()
{
    return ScreenRect().height();
}

QPoint CursorPos()
{
    {
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        // The lock is released before QCursor::pos, so the Qt call never runs under it.
        if (g_cursorOverride)
            return *g_cursorOverride;
    }
    return QCursor::pos();
}

void SetCursorPosOverride(std::optional<QPoint> pos)
{
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    g_cursorOverride = pos;
}

}  // namespace norvane
