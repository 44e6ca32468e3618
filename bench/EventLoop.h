// Waiting on the Qt event loop in the bench programs that drive the session.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace norvane::bench {

// Runs the event loop until `done` or the time is up. It sleeps between
// events: a loop that spins would take a processor from what is measured.
// A timer every `tickMs` bounds each sleep, for conditions no event tells of.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int tickMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(tickMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace norvane::bench
