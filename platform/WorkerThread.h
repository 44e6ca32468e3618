#pragma once
// Worker threads that a window thread can wait for without deadlock.
//
// Workers own copies of their inputs and speak to windows only through
// WindowHandle::SendMessage and PostMessage. A worker may be blocked inside a
// synchronous send to a window at the very moment the window thread decides
// to wait for it; Join and WaitDelivering therefore keep running the handlers
// of messages sent to the calling thread's windows while they wait.

#include <functional>
#include <memory>
#include <thread>

namespace norvane {

// Waits until `done` returns true or `timeoutMs` has passed (negative: no
// limit), delivering messages sent to windows of the calling thread in the
// meantime (DeliverSentMessages). `done` is asked again after every delivery
// and at least every few milliseconds. Returns the last answer of `done`.
bool WaitDelivering(const std::function<bool()>& done, int timeoutMs);

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();  // joins as Join(-1) when the thread still runs
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `body` on a new thread. 0 on success; -1 when a thread started
    // earlier has not been joined yet or the system cannot create a thread.
    // Exceptions leaving `body` are caught and logged.
    int Start(std::function<void()> body);

    // Started and not yet joined.
    bool IsStarted() const;
    // Started and `body` has not returned yet.
    bool IsRunning() const;

    // Waits for `body` to return (timeoutMs < 0: without limit), delivering
    // sent messages meanwhile; then joins the thread. True when the thread has
    // ended (also when none was started).
    bool Join(int timeoutMs = -1);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace norvane
