#pragma once
// The message and timer machinery shared by windows with a widget
// (WindowBase) and without one (MessageWindow): the handle that other
// threads reach, the delivery of sent and posted messages, and numbered
// timers. An owner QObject forwards its events here and receives its
// messages and ticks through the two handlers.

#include "platform/Messages.h"

#include <QBasicTimer>

#include <functional>
#include <map>
#include <memory>

class QEvent;
class QObject;
class QTimerEvent;

namespace norvane {

class MessagePort {
public:
    using MessageHandler = std::function<LResult(unsigned, WParam, LParam)>;
    using TimerHandler = std::function<void(int)>;

    // `window` is what WindowHandle::Window() reports (null for a window
    // without a widget).
    MessagePort(QObject* owner, WindowBase* window, MessageHandler onMessage, TimerHandler onTimer);
    ~MessagePort();
    MessagePort(const MessagePort&) = delete;
    MessagePort& operator=(const MessagePort&) = delete;

    WindowHandle Handle() const;
    void Shutdown();
    bool IsShutDown() const { return m_bShutDown; }

    // True when `e` was a message event and has been handled.
    bool HandleEvent(QEvent* e);
    // True when `e` belonged to one of the numbered timers (its tick ran).
    bool HandleTimerEvent(QTimerEvent* e);

    void SetTimer(int id, int periodMs);
    bool KillTimer(int id);
    bool IsTimerActive(int id) const;
    int TimerPeriod(int id) const;

    LResult Dispatch(unsigned msg, WParam wParam, LParam lParam) { return m_onMessage(msg, wParam, lParam); }

private:
    QObject* m_owner;
    MessageHandler m_onMessage;
    TimerHandler m_onTimer;
    std::shared_ptr<detail::WindowCore> m_core;
    bool m_bShutDown = false;
    std::map<int, std::unique_ptr<QBasicTimer>> m_timers;
    std::map<int, int> m_timerPeriods;
};

}  // namespace norvane
