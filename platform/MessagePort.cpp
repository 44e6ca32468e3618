/*
 * Routes a window's message events and numbered timers to the two handlers given at construction.
 * The constructor registers a WindowCore that other threads' handles reach. Shutdown clears that
 * core once, and after it posted messages are dropped. Timers are QBasicTimers keyed by the
 * caller's id and fire on the owner, whose timerEvent must pass ticks to HandleTimerEvent.
 */
#include "platform/MessagePort.h"

#include "platform/MessageHub.h"

#include <QTimerEvent>

#include <algorithm>

namespace norvane {

MessagePort::MessagePort(QObject* owner, WindowBase* window, MessageHandler onMessage, TimerHandler onTimer)
    : m_owner(owner), m_onMessage(std::move(onMessage)), m_onTimer(std::move(onTimer))
{
    m_core = detail::CreateWindowCore(owner, this, window);
}

MessagePort::~MessagePort()
{
    Shutdown();
}

WindowHandle MessagePort::Handle() const
{
    return WindowHandle(m_core);
}

void MessagePort::Shutdown()
{
    // Clears the core only once, so an explicit Shutdown followed by the destructor does nothing
    // more.
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    detail::ShutdownWindowCore(m_core);
}

bool MessagePort::HandleEvent(QEvent* e)
{
    if (e->type() == detail::SentWakeEventType()) {
        // One wake event may deliver several queued sends for this thread.
        DeliverSentMessages();
        return true;
    }
    if (e->type() == detail::PostedMessageEventType()) {
        if (!m_bShutDown) {
            auto* m = static_cast<detail::PostedMessageEvent*>(e);
            m_onMessage(m->msg, m->wParam, m->lParam);
        }
        return true;
    }
    return false;
}

bool MessagePort::HandleTimerEvent(QTimerEvent* e)
{
    for (const auto& [id, timer] : m_timers) {
        if (timer->timerId() == e->timerId()) {
            const int ourId = id;  // the tick may change m_timers
            m_onTimer(ourId);
            return true;
        }
    }
    return false;
}

void MessagePort::SetTimer(int id, int periodMs)
{
    // A period of 0 or less becomes 1 ms.
    periodMs = std::max(periodMs, 1);
    auto& timer = m_timers[id];
    if (!timer)
        timer = std::make_unique<QBasicTimer>();
    timer->start(periodMs, Qt::PreciseTimer, m_owner);  // restarts a running timer
    m_timerPeriods[id] = periodMs;
}

bool MessagePort::KillTimer(int id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    const bool wasActive = it->second->isActive();
    it->second->stop();
    m_timers.erase(it);
    m_timerPeriods.erase(id);
    // False both for an unknown id and for a timer that had already stopped.
    return wasActive;
}

bool MessagePort::IsTimerActive(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int MessagePort::TimerPeriod(int id) const
{
    // Returns 0 for an unknown or stopped timer; the stored period is read only for a running one.
    if (!IsTimerActive(id))
        return 0;
    return m_timerPeriods.at(id);
}

}  // namespace norvane
