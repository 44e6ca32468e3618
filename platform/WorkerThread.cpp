/*
 * Lets a thread wait for a condition, such as a worker's end, while still running handlers of
 * messages sent to its windows. WaitDelivering alternates delivery, the check and a short sleep on
 * the hub's condition variable. A worker's last act marks its shared State finished and notifies
 * that same condition, so Join, built on WaitDelivering, sees it promptly and only then joins.
 */
#include "platform/WorkerThread.h"

#include "platform/MessageHub.h"
#include "support/Log.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

namespace norvane {

namespace {
// How often a waiting window thread looks at its condition when nothing is
// announced (conditions such as a semaphore do not announce themselves).
constexpr std::chrono::milliseconds kPollStep(5);
}  // namespace

bool WaitDelivering(const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // With a negative timeout the deadline is never consulted, so its value does not matter.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    QThread* self = QThread::currentThread();
    for (;;) {
        DeliverSentMessages();
        if (done())
            return true;
        auto now = Clock::now();
        if (timeoutMs >= 0 && now >= deadline)
            return false;
        auto step = kPollStep;
        if (timeoutMs >= 0)
            step = std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                      std::chrono::milliseconds(1));
        std::unique_lock<std::mutex> lock(detail::HubMutex());
        // The wait ends early once a send to this thread is queued, or when a finishing worker
        // notifies.
        detail::HubCondition().wait_for(lock, step, [self] { return detail::HasPendingSendLocked(self); });
    }
}

struct WorkerThread::State {
    std::atomic<bool> finished{false};
};

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread()
{
    Join(-1);
}

int WorkerThread::Start(std::function<void()> body)
{
    if (m_thread.joinable() || !body)
        return -1;
    // The thread keeps its own reference, so finished stays valid whatever later happens to
    // m_state.
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                WriteLogPair("worker thread ended by exception", e.what());
            } catch (...) {
                WriteLog("worker thread ended by exception");
            }
            {
                std::lock_guard<std::mutex> lock(detail::HubMutex());
                state->finished = true;
            }
            detail::HubCondition().notify_all();
        });
    } catch (const std::system_error&) {
        return -1;
    }
    // m_state is set only once the thread exists, so a failed Start leaves the object as it was.
    m_state = std::move(state);
    return 0;
}

bool WorkerThread::IsStarted() const
{
    return m_thread.joinable();
}

bool WorkerThread::IsRunning() const
{
    return m_thread.joinable() && m_state && !m_state->finished;
}

bool WorkerThread::Join(int timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    // Joining itself would make std::thread::join throw.
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;  // a worker cannot wait for itself
    auto state = m_state;
    if (!WaitDelivering([&state] { return state->finished.load(); }, timeoutMs))
        return false;
    m_thread.join();
    m_state.reset();
    return true;
}

}  // namespace norvane
