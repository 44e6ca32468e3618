#pragma once
// Internal to platform/: the shared state behind WindowHandle. Windows are
// not written against this header.

#include "platform/Messages.h"

#include <QEvent>

#include <condition_variable>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace norvane {
class MessagePort;
}

namespace norvane::detail {

// One per window; shared by every handle to it. `window` is null once the
// window has shut down. Guarded by the hub mutex.
struct WindowCore {
    MessagePort* port = nullptr;  // null once shut down
    QObject* object = nullptr;    // receives the posted events
    WindowBase* window = nullptr;  // the widget, when the window has one
    QThread* thread = nullptr;
};

std::shared_ptr<WindowCore> CreateWindowCore(QObject* object, MessagePort* port, WindowBase* window);
// Clears the core and cancels every send still waiting for it.
void ShutdownWindowCore(const std::shared_ptr<WindowCore>& core);

// Event types the window base handles.
QEvent::Type PostedMessageEventType();
QEvent::Type SentWakeEventType();

struct PostedMessageEvent : QEvent {
    PostedMessageEvent(unsigned m, WParam w, LParam l) : QEvent(PostedMessageEventType()), msg(m), wParam(w), lParam(l) {}
    unsigned msg;
    WParam wParam;
    LParam lParam;
};

// The hub's lock and the condition that announces finished sends, new sends
// and ended workers.
std::mutex& HubMutex();
std::condition_variable& HubCondition();
// True when a send to a window of `thread` waits. Call with HubMutex held.
bool HasPendingSendLocked(QThread* thread);

}  // namespace norvane::detail
