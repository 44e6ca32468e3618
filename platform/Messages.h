#pragma once
// Window messages: the numbers windows exchange and the handle through which
// any thread reaches a window.
//
// A window (WindowBase, WindowBase.h) handles numbered messages in its
// OnMessage(msg, wParam, lParam). Code that holds a WindowHandle reaches it:
//
//  - SendMessage: on the window's own thread, a direct call of the handler.
//    From any other thread the caller blocks until the window's thread has
//    run the handler, and receives its result (the blocking semantics of
//    Qt::BlockingQueuedConnection). Once the window shuts down (Shutdown()
//    or its destruction) a pending or later send returns at once with 0 and
//    *delivered = false.
//  - PostMessage: queued; handled later on the window's thread, in posting
//    order. Dropped once the window has shut down.
//
// A window thread must never block on a worker that may be inside a send to
// it. To wait for a worker it uses WorkerThread::Join or WaitDelivering
// (WorkerThread.h), which keep delivering sent messages while they wait.
//
// Message numbers: kWmApp + n for the program's own table, kWmUser + n for
// the private messages of one window class.

#include <cstdint>
#include <memory>

namespace norvane {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr unsigned kWmUser = 0x0400;
inline constexpr unsigned kWmApp = 0x8000;

// Mouse codes that the tray icon hands to its callback message as lParam.
inline constexpr LParam kWmLButtonDown = 513;
inline constexpr LParam kWmLButtonDblClk = 515;
inline constexpr LParam kWmRButtonUp = 517;

class WindowBase;
class MessagePort;
namespace detail {
struct WindowCore;
}

// A copyable reference to a window that any thread may keep and use. It
// outlives the window safely: after the window is gone, sends and posts
// through it are simply not delivered.
class WindowHandle {
public:
    WindowHandle() = default;

    // See the top of this file. `delivered`, when given, tells whether the
    // handler ran.
    LResult SendMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0, bool* delivered = nullptr) const;

    // True when the message was queued.
    bool PostMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0) const;

    // The window exists and has not shut down.
    bool IsWindow() const;
    bool IsNull() const { return !m_core; }

    // The window itself, or null once it is gone or when it has no widget
    // (MessageWindow). Use it on the window's own thread only.
    WindowBase* Window() const;

    friend bool operator==(const WindowHandle& a, const WindowHandle& b) { return a.m_core == b.m_core; }

private:
    friend class MessagePort;
    explicit WindowHandle(std::shared_ptr<detail::WindowCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> m_core;
};

// Runs the handlers of every message that other threads have sent to windows
// of the calling thread and that is still waiting. Returns how many ran. The
// window base calls it from its event handling; WaitDelivering calls it while
// it waits.
int DeliverSentMessages();

}  // namespace norvane
