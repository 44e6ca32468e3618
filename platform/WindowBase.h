#pragma once
// The base of every window of the program: a QWidget with the vocabulary the
// windows are written in.
//
//   Messages   OnMessage(msg, wParam, lParam) handles numbered messages;
//              SendMessage / PostMessage / Handle() reach it (Messages.h).
//   Timers     SetTimer(id, ms) starts or restarts timer `id` with a fresh
//              period; KillTimer(id); each tick calls OnTimer(id).
//              TriggerTimer(id) runs one tick now (tests drive timers so).
//   Region     SetRoundRectRegion clips the window to a rounded rectangle.
//   Placement  Place(rect, flags) with kPlace* flags: position, size,
//              topmost or not, raise, show, with or without activation.
//              SetLeftBound(x) keeps every placement from going left of x.
//   Animation  AnimateWindow(ms, kAw* flags): fade (blend) and slide effects
//              for showing and hiding, asynchronous; FinishAnimation() jumps
//              to the end state. Where the platform has no window opacity
//              (native Wayland) a fade is left out and a fade alone ends at
//              once.
//   Dragging   StartDrag() from OnLButtonDown moves the window with the mouse
//              until the button is released; OnMoving(rect, cursor) sees and
//              may change every proposed rectangle first. Where windows
//              cannot be positioned the compositor moves the window itself
//              and OnMoving is not called.
//   Mouse      OnLButtonDown, OnMouseMove, OnMouseEnter, OnMouseLeave, and
//              OnHitTest(globalPos) on entering and on every move over the
//              window itself. PointerInside() follows enter and leave.
//
// Everything except SendMessage/PostMessage/Handle runs on the window's
// thread, which for widgets is the GUI thread.
//
// The rest of the layer:
//   Messages.h        WindowHandle, message numbers, DeliverSentMessages
//   WorkerThread.h    workers and waits that cannot deadlock with a send
//   Screen.h          primary-screen metrics, cursor, sizing-frame width
//   MessageBox.h      modal boxes with a test hook
//   TrayIcon.h        the notification-area icon and its callback message
//   SingleInstance.h  one instance per user, hand-over of a second start
//   Shell.h           http(s) URLs to the browser, programs without a shell
//   Network.h         whether the machine is connected
//   Skin.h            where "res\\x.png" lives; icon paths
//   Fonts.h           "宋体" mapped to an installed CJK family
//
// Labels that should let a press through to the window background (so that
// it drags the window) set Qt::WA_TransparentForMouseEvents.
//
// A window that waits for workers in its destructor calls Shutdown() first,
// so that no handler of a half-destroyed window runs while it waits.

#include "platform/MessagePort.h"

#include <QBasicTimer>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace norvane {

// Frameless skinned top-level windows (login window, SMS window, dialogs).
inline constexpr Qt::WindowFlags kSkinnedWindowFlags = Qt::Window | Qt::FramelessWindowHint;
// Corner popups: frameless, no task-bar entry, placed exactly where asked
// (the window manager does not move them back on screen while they slide
// into the edge).
inline constexpr Qt::WindowFlags kPopupWindowFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;

// Place() flags.
enum : unsigned {
    kPlaceNoMove = 0x0001,      // keep the position
    kPlaceNoSize = 0x0002,      // keep the size
    kPlaceNoActivate = 0x0004,  // do not activate (give focus to) the window
    kPlaceTopmost = 0x0008,     // keep above other windows
    kPlaceNotTopmost = 0x0010,  // leave the topmost band
    kPlaceTop = 0x0020,         // raise to the top of its band
    kPlaceShow = 0x0040,        // show the window
    kPlaceHide = 0x0080,        // hide the window
};

// AnimateWindow() flags.
enum : unsigned {
    kAwHorPositive = 0x00001,  // slide from left to right
    kAwHorNegative = 0x00002,  // slide from right to left
    kAwVerPositive = 0x00004,  // slide from top to bottom
    kAwVerNegative = 0x00008,  // slide from bottom to top
    kAwCenter = 0x00010,       // slide: grow from (or shrink to) the centre
    kAwHide = 0x10000,         // hide instead of show
    kAwActivate = 0x20000,     // activate the window when showing it
    kAwSlide = 0x40000,        // slide effect (reveal from one side)
    kAwBlend = 0x80000,        // fade effect
};

class WindowBase : public QWidget {
    Q_OBJECT

public:
    // How long a hidden window keeps its native window before giving it back.
    static constexpr int kReleaseWindowMs = 1000;

    explicit WindowBase(QWidget* parent = nullptr, Qt::WindowFlags flags = kSkinnedWindowFlags);
    ~WindowBase() override;

    // ---- messages
    WindowHandle Handle() const;
    LResult SendMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0, bool* delivered = nullptr) const;
    bool PostMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0) const;
    // Stops message delivery for good: pending sends from workers return at
    // once (not delivered), later sends and posts are dropped. The
    // destructor does it too.
    void Shutdown();
    bool IsShutDown() const { return m_port.IsShutDown(); }

    // ---- timers (window thread only)
    // Starts timer `id`, or restarts it so that the next tick comes one full
    // period from now. A period below 1 ms counts as 1 ms.
    void SetTimer(int id, int periodMs);
    // True when timer `id` was running.
    bool KillTimer(int id);
    bool IsTimerActive(int id) const;
    int TimerPeriod(int id) const;  // 0 when not running
    // Runs one tick of timer `id` now, whether it runs or not.
    void TriggerTimer(int id) { OnTimer(id); }

    // ---- region
    // Clips the window to the rounded rectangle from (left, top) to
    // (right, bottom), right and bottom exclusive, with corners cut by an
    // ellipse of the given size.
    void SetRoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
    void ClearRegion();
    QRegion Region() const { return m_region; }

    // ---- placement
    // The window rectangle in screen coordinates.
    QRect WindowRect() const;
    void Place(const QRect& rect, unsigned flags);
    void Place(int x, int y, int width, int height, unsigned flags) { Place(QRect(x, y, width, height), flags); }
    // Moves and resizes, keeping z-order and activation.
    void MoveWindow(const QRect& rect) { Place(rect, kPlaceNoActivate); }
    void SetTopmost(bool topmost);
    bool IsTopmost() const { return m_bTopmost; }
    // Any move that would put the left edge at or left of `x` puts it at `x`.
    void SetLeftBound(std::optional<int> x) { m_leftBound = x; }
    std::optional<int> LeftBound() const { return m_leftBound; }

    // ---- animation
    // Shows or hides the window with the effects of `flags` over `durationMs`.
    // Returns false, changing nothing, when asked to show a visible window or
    // to hide a hidden one. The window is visible (when showing) as soon as
    // this returns; a hiding window is hidden when the animation ends. A new
    // call, or an explicit show or hide, first ends a running animation.
    bool AnimateWindow(int durationMs, unsigned flags);
    bool IsAnimating() const;
    void FinishAnimation();
    struct AnimationRecord {
        int durationMs = 0;
        unsigned flags = 0;
        bool started = false;
    };
    AnimationRecord LastAnimation() const { return m_lastAnimation; }

    // ---- dragging
    // Called from OnLButtonDown: the window follows the mouse until the left
    // button is released, as if its caption had been grabbed.
    void StartDrag();
    bool IsDragging() const { return m_drag.active; }

    // The pointer is over the window (entered and not left since).
    bool PointerInside() const { return m_bPointerInside; }

    void setVisible(bool visible) override;

    // Shows the window in front and active; a hidden one first goes to the
    // middle of the screen.
    void BringToFrontCentred();

protected:
    // Handler of numbered messages; the default ignores them and returns 0.
    virtual LResult OnMessage(unsigned msg, WParam wParam, LParam lParam);
    virtual void OnTimer(int id);
    // Mouse on the window itself (not on child controls), client coordinates.
    virtual void OnLButtonDown(const QPoint& pos);
    virtual void OnMouseMove(const QPoint& pos);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    // The mouse entered or moved over the window; screen coordinates.
    virtual void OnHitTest(const QPoint& globalPos);
    // During a drag, before each move: `proposed` may be changed; `cursor` is
    // the mouse position in screen coordinates.
    virtual void OnMoving(QRect& proposed, const QPoint& cursor);

    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    // A window hidden for a while gives back its native window and the
    // image behind it (its backing store); showing it again makes new ones.
    void hideEvent(QHideEvent* e) override;

private:
    void StopAnimation(bool applyEnd);
    void ApplyAnimationFrame(double progress);
    void ApplyAnimationEnd();
    void ApplyMask();
    void ResetOpacity();

    MessagePort m_port;

    QRegion m_region;
    bool m_bTopmost = false;
    std::optional<int> m_leftBound;

    QVariantAnimation* m_anim = nullptr;
    unsigned m_animFlags = 0;
    bool m_bInAnimation = false;
    AnimationRecord m_lastAnimation;

    struct Drag {
        bool active = false;
        QPoint startCursor;
        QRect startRect;
    } m_drag;
    QPoint m_lastPressGlobal;
    bool m_bPointerInside = false;
};

}  // namespace norvane
