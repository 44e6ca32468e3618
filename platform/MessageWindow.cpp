/*
 * A QObject that owns a MessagePort and forwards its events and timer ticks to it. Subclasses
 * override OnMessage and OnTimer, which by default answer 0 and ignore ticks.
 */
#include "platform/MessageWindow.h"

#include <QTimerEvent>

namespace norvane {

MessageWindow::MessageWindow(QObject* parent)
    : QObject(parent),
      m_port(
          this, nullptr, [this](unsigned msg, WParam w, LParam l) { return OnMessage(msg, w, l); },
          [this](int id) { OnTimer(id); })
{
}

MessageWindow::~MessageWindow() = default;

LResult MessageWindow::OnMessage(unsigned, WParam, LParam)
{
    return 0;
}

void MessageWindow::OnTimer(int)
{
}

bool MessageWindow::event(QEvent* e)
{
    return m_port.HandleEvent(e) || QObject::event(e);
}

void MessageWindow::timerEvent(QTimerEvent* e)
{
    if (!m_port.HandleTimerEvent(e))
        QObject::timerEvent(e);
}

}  // namespace norvane
