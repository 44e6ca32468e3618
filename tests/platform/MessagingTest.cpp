// Messages between threads and windows, the no-deadlock join, and timers.

#include "platform/WindowBase.h"
#include "platform/WorkerThread.h"
#include "tests/platform/QtAppEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

// Drives WindowBase's message and timer paths through RecordingWindow, which logs each delivered
// message with the thread it ran on and each timer id. Worker threads send or post through a
// WindowHandle while the test thread runs the Qt event loop with SpinUntil, so the checks cover
// which thread handles a message and when the loop must run. WorkerThread::Join and WaitDelivering
// are tested as waits that keep delivering messages. Shutdown and destroying the window are tested
// as the points after which a handle delivers nothing. kMsgAdd's handler returns wParam + lParam,
// so a result such as 20 + 22 = 42 proves the handler ran.
constexpr unsigned kMsgAdd = kWmApp + 1;

class RecordingWindow : public WindowBase {
public:
    // One record per OnMessage call; thread is the QThread current while the handler ran, and the
    // tests compare it with window.thread() to prove delivery on the window's own thread.
    struct Msg {
        unsigned msg;
        WParam wParam;
        LParam lParam;
        QThread* thread;
    };
    std::vector<Msg> received;
    std::vector<int> ticks;
    std::function<void()> duringHandler;

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override
    {
        received.push_back({msg, wParam, lParam, QThread::currentThread()});
        if (duringHandler)
            duringHandler();
        // The answer is the sum of the two parameters, so SendMessage(kMsgAdd, 1, 2) yields 3 and
        // callers can check that the handler's return value reached them.
        return static_cast<LResult>(wParam) + lParam;
    }
    // Ids are kept in firing order, and the Timers tests count how often each id appears.
    void OnTimer(int id) override { ticks.push_back(id); }
};

// Runs the event loop until `done` or 10 s.
bool SpinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // Each processEvents pass is capped at 10 ms, so the loop returns often to recheck done; the
    // 10000 ms bound turns a hang into a failed assertion.
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Checking once more, instead of returning true, makes a timeout report false, while a
    // condition met on the last pass still counts.
    return done();
}

TEST(Messaging, SendFromWorkerRunsOnWindowThreadAndReturnsResult)
{
    RecordingWindow window;
    std::atomic<bool> finished{false};
    LResult result = 0;
    bool delivered = false;
    // The handle is taken on the test thread before the worker starts, and the worker touches only
    // the handle, never the window object.
    WindowHandle handle = window.Handle();
    std::thread worker([&] {
        // From a thread other than the window's, this call returns only after the window thread's
        // event loop has run the handler, so the test thread must spin before it joins.
        result = handle.SendMessage(kMsgAdd, 20, 22, &delivered);
        finished = true;
    });
    // Joining first would leave the worker waiting for a loop that never runs; the loop is spun
    // until the flag is set, and only then is the thread joined.
    ASSERT_TRUE(SpinUntil([&] { return finished.load(); }));  // delivered by the event loop
    worker.join();

    EXPECT_TRUE(delivered);
    EXPECT_EQ(result, 42);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].msg, kMsgAdd);
    EXPECT_EQ(window.received[0].thread, window.thread());
}

TEST(Messaging, SendOnOwnThreadIsADirectCallAndPostIsQueued)
{
    RecordingWindow window;
    bool delivered = false;
    // On the owning thread the handler runs inside the call: received already holds one entry when
    // SendMessage returns 1 + 2 = 3.
    EXPECT_EQ(window.SendMessage(kMsgAdd, 1, 2, &delivered), 3);
    EXPECT_TRUE(delivered);
    ASSERT_EQ(window.received.size(), 1u);

    // The post is accepted but only queued, so received stays at one until SpinUntil lets the loop
    // deliver it.
    EXPECT_TRUE(window.PostMessage(kMsgAdd, 5, 5));
    EXPECT_EQ(window.received.size(), 1u) << "a post must not run inside PostMessage";
    ASSERT_TRUE(SpinUntil([&] { return window.received.size() == 2; }));
    EXPECT_EQ(window.received[1].wParam, 5u);
}

TEST(Messaging, PostsFromWorkerArriveInOrder)
{
    RecordingWindow window;
    WindowHandle handle = window.Handle();
    constexpr int kCount = 200;
    // The handle is copied into the lambda, and all 200 posts are queued before any is delivered,
    // because the worker is joined before the loop spins.
    std::thread worker([handle] {
        for (int i = 0; i < kCount; ++i)
            handle.PostMessage(kMsgAdd, static_cast<WParam>(i), 0);
    });
    // Joining before spinning is possible here because PostMessage does not wait for delivery.
    worker.join();
    ASSERT_TRUE(SpinUntil([&] { return window.received.size() == kCount; }));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(window.received[i].wParam, static_cast<WParam>(i)) << "position " << i;
}

TEST(Messaging, JoinKeepsDeliveringWhileTheWorkerIsBlockedInASend)
{
    RecordingWindow window;
    WindowHandle handle = window.Handle();
    LResult result = 0;
    // Start returns 0 when the body is launched and -1 when it is refused, as the WorkerThreadTest
    // cases show.
    WorkerThread worker;
    // The worker's send needs the window thread, which is inside Join and
    // never returns to its event loop: only a delivering join can end this.
    ASSERT_EQ(worker.Start([&] { result = handle.SendMessage(kMsgAdd, 40, 2); }), 0);
    // Join takes a timeout in milliseconds and returns true once the body has ended; afterwards
    // IsStarted is false.
    EXPECT_TRUE(worker.Join(10000));
    EXPECT_FALSE(worker.IsStarted());
    EXPECT_EQ(result, 42);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].thread, window.thread());
}

TEST(Messaging, JoinDeliversSeveralSendsToSeveralWindows)
{
    RecordingWindow a, b;
    WindowHandle ha = a.Handle(), hb = b.Handle();
    std::vector<LResult> results;
    WorkerThread worker;
    // Each send blocks until Join delivers it, so results record the order of the calls: i from
    // window a, and i + 100 from window b.
    ASSERT_EQ(worker.Start([&] {
        for (int i = 0; i < 5; ++i) {
            results.push_back(ha.SendMessage(kMsgAdd, i, 0));
            results.push_back(hb.SendMessage(kMsgAdd, i, 100));
        }
    }), 0);
    EXPECT_TRUE(worker.Join(10000));
    EXPECT_EQ(a.received.size(), 5u);
    EXPECT_EQ(b.received.size(), 5u);
    // For example, i = 2 adds 2 from a and then 102 from b, at positions 4 and 5.
    EXPECT_EQ(results, (std::vector<LResult>{0, 100, 1, 101, 2, 102, 3, 103, 4, 104}));
}

TEST(Messaging, ShutdownCancelsASendThatWaits)
{
    auto window = std::make_unique<RecordingWindow>();
    WindowHandle handle = window->Handle();
    std::atomic<bool> aboutToSend{false};
    std::atomic<bool> returned{false};
    // Starting at true means the false checked after Shutdown proves that SendMessage cleared it.
    bool delivered = true;
    std::thread worker([&] {
        aboutToSend = true;
        handle.SendMessage(kMsgAdd, 1, 1, &delivered);
        returned = true;
    });
    // The worker may already have queued its send or may not have started it yet when Shutdown
    // runs; either way Shutdown must release it.
    while (!aboutToSend)
        std::this_thread::yield();
    // The window thread does not run its loop; only the shutdown can release
    // the worker, whether its send was queued before or arrives after.
    window->Shutdown();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(delivered);
    // After Shutdown the handle reports no window, a queued message is dropped by processEvents,
    // and posts are refused, even though the object is still alive.
    EXPECT_FALSE(handle.IsWindow());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->received.empty());
    EXPECT_FALSE(window->PostMessage(kMsgAdd));
}

TEST(Messaging, HandleOutlivesItsWindow)
{
    auto window = std::make_unique<RecordingWindow>();
    // The handle is a value that outlives the window; IsWindow and Window() report whether the
    // window still exists.
    WindowHandle handle = window->Handle();
    EXPECT_TRUE(handle.IsWindow());
    EXPECT_EQ(handle.Window(), window.get());
    EXPECT_TRUE(window->PostMessage(kMsgAdd, 1, 1));  // still queued when the window goes
    window.reset();
    QCoreApplication::processEvents();  // must not reach the freed window

    EXPECT_FALSE(handle.IsWindow());
    EXPECT_EQ(handle.Window(), nullptr);
    bool delivered = true;
    // Once the window is gone, SendMessage returns 0 and clears delivered, both on this thread and
    // on the worker below.
    EXPECT_EQ(handle.SendMessage(kMsgAdd, 1, 1, &delivered), 0);
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(handle.PostMessage(kMsgAdd));
    std::thread worker([&] {
        bool d = true;
        handle.SendMessage(kMsgAdd, 1, 1, &d);
        EXPECT_FALSE(d);
    });
    worker.join();
    // A default-constructed handle refers to no window and refuses posts.
    EXPECT_FALSE(WindowHandle().PostMessage(kMsgAdd));
}

TEST(WorkerThreadTest, StartJoinAndErrors)
{
    WorkerThread worker;
    // Join on a worker that never started returns true even with a zero timeout.
    EXPECT_TRUE(worker.Join(0)) << "nothing started counts as ended";
    std::atomic<bool> release{false};
    ASSERT_EQ(worker.Start([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }), 0);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(worker.Start([] {}), -1) << "one thread at a time";
    // Join(20) gives up after 20 ms and returns false while the body still polls release; the same
    // worker can then be joined again.
    EXPECT_FALSE(worker.Join(20)) << "times out while the body runs";
    release = true;
    EXPECT_TRUE(worker.Join(10000));
    EXPECT_FALSE(worker.IsRunning());

    // A throwing body still ends normally for Join; Start with a null body is refused with -1.
    ASSERT_EQ(worker.Start([] { throw std::runtime_error("boom"); }), 0);
    EXPECT_TRUE(worker.Join(10000)) << "an exception ends the body, not the process";
    EXPECT_EQ(worker.Start(nullptr), -1);
}

TEST(WorkerThreadTest, WaitDeliveringHonoursItsTimeout)
{
    // With 30 ms and a predicate that is never true, the call returns false; with -1 it keeps
    // polling until the predicate holds, here on its third call.
    EXPECT_FALSE(WaitDelivering([] { return false; }, 30));
    int calls = 0;
    EXPECT_TRUE(WaitDelivering([&] { return ++calls == 3; }, -1));
}

TEST(Timers, TicksCarryTheirIdAndKillStopsThem)
{
    RecordingWindow window;
    // Two ids with the same 5 ms period run side by side; SpinUntil waits for at least two ticks
    // of each.
    window.SetTimer(3, 5);
    window.SetTimer(9, 5);
    EXPECT_TRUE(window.IsTimerActive(3));
    EXPECT_EQ(window.TimerPeriod(9), 5);
    ASSERT_TRUE(SpinUntil([&] {
        return std::count(window.ticks.begin(), window.ticks.end(), 3) >= 2 &&
               std::count(window.ticks.begin(), window.ticks.end(), 9) >= 2;
    }));
    // KillTimer returns true only for a running timer, so the second call fails; a killed id then
    // reports inactive and a period of 0.
    EXPECT_TRUE(window.KillTimer(3));
    EXPECT_FALSE(window.KillTimer(3));
    EXPECT_FALSE(window.IsTimerActive(3));
    EXPECT_EQ(window.TimerPeriod(3), 0);
    EXPECT_TRUE(window.KillTimer(9));
    window.ticks.clear();
    // 100 ms of event processing after both kills must add no ticks, which shows that no tick
    // already in flight reaches OnTimer.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(window.ticks.empty());

    // TriggerTimer calls OnTimer synchronously, with an id that was never set.
    window.TriggerTimer(4);
    EXPECT_EQ(window.ticks, std::vector<int>{4});
}

TEST(Timers, SetTimerOnARunningTimerReplacesItsPeriod)
{
    RecordingWindow window;
    window.SetTimer(1, 60000);
    // The second SetTimer on id 1 replaces the 60000 ms period, so a tick within SpinUntil's 10 s
    // can only come from the 10 ms period.
    window.SetTimer(1, 10);  // restarted: the short period counts
    ASSERT_TRUE(SpinUntil([&] { return !window.ticks.empty(); }));

    // 150 ms with no tick shows that the 10 ms timer was replaced rather than joined by a second
    // timer, and TimerPeriod reports the new 60000.
    window.SetTimer(1, 60000);  // and back: no second timer keeps the 10 ms one
    window.ticks.clear();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(window.ticks.empty());
    EXPECT_EQ(window.TimerPeriod(1), 60000);
}

}  // namespace
}  // namespace norvane
