/*
 * Delivers messages between threads through one process-wide queue and lock. A cross-thread
 * SendMessage queues a SentCall, posts a wake event to the target object and blocks. It wakes when
 * the target thread runs DeliverSentMessages and marks the call Done, or when ShutdownWindowCore
 * cancels it. Same-thread sends dispatch at once, and PostMessage only posts an event. Every
 * change to a call's state happens under HubMutex and is followed by notify_all on HubCondition.
 */
#include "platform/Messages.h"

#include "platform/MessageHub.h"
#include "platform/MessagePort.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <deque>

namespace norvane {
namespace detail {

namespace {

struct SentCall {
    // Pending while queued, Running once the target thread takes it off the queue, Done with
    // `result` set, or Cancelled when the window shut down first. The sender waits only for Done
    // or Cancelled.
    enum State { Pending, Running, Done, Cancelled };
    std::shared_ptr<WindowCore> core;
    unsigned msg = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    LResult result = 0;
    State state = Pending;
};

// Pending sends of all windows; few windows and little traffic, so one queue
// and one lock serve the whole process.
std::deque<std::shared_ptr<SentCall>>& Queue()
{
    static std::deque<std::shared_ptr<SentCall>> queue;
    return queue;
}

}  // namespace

std::mutex& HubMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& HubCondition()
{
    static std::condition_variable cv;
    return cv;
}

QEvent::Type PostedMessageEventType()
{
    // Registered once per process on first use, so every caller sees the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type SentWakeEventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::shared_ptr<WindowCore> CreateWindowCore(QObject* object, MessagePort* port, WindowBase* window)
{
    auto core = std::make_shared<WindowCore>();
    core->port = port;
    core->object = object;
    core->window = window;
    // The thread is fixed at creation. A send compares against it to choose between direct
    // dispatch and queueing.
    core->thread = object->thread();
    return core;
}

void ShutdownWindowCore(const std::shared_ptr<WindowCore>& core)
{
    {
        std::lock_guard<std::mutex> lock(HubMutex());
        core->port = nullptr;
        core->object = nullptr;
        core->window = nullptr;
        auto& q = Queue();
        // Only queued calls are cancelled. A call already Running keeps its sender waiting until
        // its handler returns and marks it Done.
        for (auto it = q.begin(); it != q.end();) {
            if ((*it)->core == core) {
                (*it)->state = SentCall::Cancelled;
                it = q.erase(it);
            } else {
                ++it;
            }
        }
    }
    HubCondition().notify_all();
}

bool HasPendingSendLocked(QThread* thread)
{
    const auto& q = Queue();
    return std::any_of(q.begin(), q.end(), [thread](const auto& c) { return c->core->thread == thread; });
}

}  // namespace detail

using detail::HubCondition;
using detail::HubMutex;

LResult WindowHandle::SendMessage(unsigned msg, WParam wParam, LParam lParam, bool* delivered) const
{
    if (delivered)
        *delivered = false;
    if (!m_core)
        return 0;

    MessagePort* direct = nullptr;
    auto call = std::make_shared<detail::SentCall>();
    {
        std::lock_guard<std::mutex> lock(HubMutex());
        if (!m_core->port)
            return 0;
        // A send from the window's own thread cannot wait for that thread's event loop, so it
        // calls the handler directly.
        if (QThread::currentThread() == m_core->thread) {
            direct = m_core->port;
        } else {
            // Without an application object, no event could wake the target, so the send fails at
            // once.
            if (!QCoreApplication::instance())
                return 0;
            call->core = m_core;
            call->msg = msg;
            call->wParam = wParam;
            call->lParam = lParam;
            detail::Queue().push_back(call);
            // Posted under the lock: the window cannot be destroyed meanwhile,
            // because its destructor takes the same lock first.
            QCoreApplication::postEvent(m_core->object, new QEvent(detail::SentWakeEventType()));
        }
    }
    HubCondition().notify_all();

    if (direct) {
        // Same thread: the window cannot go away underneath us.
        LResult r = direct->Dispatch(msg, wParam, lParam);
        if (delivered)
            *delivered = true;
        return r;
    }

    std::unique_lock<std::mutex> lock(HubMutex());
    // Every notify of the shared condition wakes every waiting sender. Each sender checks only its
    // own call's state, so one notify may serve many of them.
    HubCondition().wait(lock, [&] {
        return call->state == detail::SentCall::Done || call->state == detail::SentCall::Cancelled;
    });
    // Cancelled: returns 0 and leaves *delivered false.
    if (call->state != detail::SentCall::Done)
        return 0;
    if (delivered)
        *delivered = true;
    return call->result;
}

bool WindowHandle::PostMessage(unsigned msg, WParam wParam, LParam lParam) const
{
    if (!m_core || !QCoreApplication::instance())
        return false;
    std::lock_guard<std::mutex> lock(HubMutex());
    if (!m_core->port)
        return false;
    QCoreApplication::postEvent(m_core->object, new detail::PostedMessageEvent(msg, wParam, lParam));
    return true;
}

bool WindowHandle::IsWindow() const
{
    if (!m_core)
        return false;
    std::lock_guard<std::mutex> lock(HubMutex());
    return m_core->port != nullptr;
}

WindowBase* WindowHandle::Window() const
{
    if (!m_core)
        return nullptr;
    std::lock_guard<std::mutex> lock(HubMutex());
    return m_core->window;
}

int DeliverSentMessages()
{
    QThread* self = QThread::currentThread();
    int count = 0;
    // Drains every queued send for this thread, whatever window it targets, one at a time in queue
    // order. The lock is released during each handler, so a handler may send or post in turn.
    for (;;) {
        std::shared_ptr<detail::SentCall> call;
        MessagePort* window = nullptr;
        {
            std::lock_guard<std::mutex> lock(HubMutex());
            auto& q = detail::Queue();
            auto it = std::find_if(q.begin(), q.end(), [self](const auto& c) { return c->core->thread == self; });
            if (it == q.end())
                break;
            call = *it;
            q.erase(it);
            window = call->core->port;
            // A queued call whose port is already gone is marked Cancelled rather than run.
            call->state = window ? detail::SentCall::Running : detail::SentCall::Cancelled;
        }
        if (window) {
            // The handler may delete the window; it is not touched afterwards.
            LResult r = window->Dispatch(call->msg, call->wParam, call->lParam);
            std::lock_guard<std::mutex> lock(HubMutex());
            call->result = r;
            call->state = detail::SentCall::Done;
            ++count;
        }
        // Also notifies after a cancellation, so that call's sender stops waiting.
        HubCondition().notify_all();
    }
    // Counts only the calls actually dispatched.
    return count;
}

}  // namespace norvane
