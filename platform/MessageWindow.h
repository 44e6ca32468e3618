#pragma once
// A window without a widget: it has a handle that workers send and post to,
// numbered timers and a message handler, like WindowBase, but draws nothing.
// Controllers that must be testable without a display derive from it.

#include "platform/MessagePort.h"

#include <QObject>

namespace norvane {

class MessageWindow : public QObject {
    Q_OBJECT

public:
    explicit MessageWindow(QObject* parent = nullptr);
    ~MessageWindow() override;

    WindowHandle Handle() const { return m_port.Handle(); }
    LResult SendMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0, bool* delivered = nullptr) const
    {
        return Handle().SendMessage(msg, wParam, lParam, delivered);
    }
    bool PostMessage(unsigned msg, WParam wParam = 0, LParam lParam = 0) const
    {
        return Handle().PostMessage(msg, wParam, lParam);
    }
    // As WindowBase::Shutdown.
    void Shutdown() { m_port.Shutdown(); }
    bool IsShutDown() const { return m_port.IsShutDown(); }

    void SetTimer(int id, int periodMs) { m_port.SetTimer(id, periodMs); }
    bool KillTimer(int id) { return m_port.KillTimer(id); }
    bool IsTimerActive(int id) const { return m_port.IsTimerActive(id); }
    int TimerPeriod(int id) const { return m_port.TimerPeriod(id); }
    void TriggerTimer(int id) { OnTimer(id); }

protected:
    virtual LResult OnMessage(unsigned msg, WParam wParam, LParam lParam);
    virtual void OnTimer(int id);

    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    MessagePort m_port;
};

}  // namespace norvane
