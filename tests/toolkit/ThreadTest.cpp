// The worker thread: pause points, deadlines kept across a pause, Synchronize onto the
// window's thread, and shutting down while a synchronized call waits.
#include "Thread.h"

#include "Application.h"
#include "Exception.h"
#include "TestApp.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a callable as its body.
class LambdaThread : public TThread
{
public:
    // TThread(true) creates the thread paused, so the body runs only after Start, which is called
    // here at once when suspended is false.
    explicit LambdaThread(std::function<void(LambdaThread&)> body, bool suspended = true)
        : TThread(true), body_(std::move(body))
    {
        if (!suspended)
            Start();
    }
    // Shutdown in the destructor stops the worker before body_ and the test locals it captured go
    // away.
    ~LambdaThread() override { Shutdown(); }

    using TThread::PausePoint;
    using TThread::SleepUntil;
    using TThread::Synchronize;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

} // namespace

TEST(Thread, CreatedPausedRunsOnlyAfterStart)
{
    std::atomic<bool> ran{false};
    LambdaThread t([&](LambdaThread&) { ran = true; });
    // Leaves a thread that started too early time to run, so ran still being false means it really
    // waited for Start.
    QThread::msleep(50);
    EXPECT_FALSE(ran);
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.Finished());
}

TEST(Thread, SynchronizeRunsOnTheWindowThreadAndWaits)
{
    std::atomic<bool> onMain{false};
    std::atomic<bool> returned{false};
    LambdaThread t(
        [&](LambdaThread& self) {
            // The comparison runs inside the synchronized call, so onMain tells on which thread
            // Synchronize ran it.
            self.Synchronize([&] { onMain = QThread::currentThread() == qApp->thread(); });
            returned = true;
        },
        false);
    // The main thread must process events for the posted call to run; a plain wait here would
    // leave the worker blocked in Synchronize.
    ASSERT_TRUE(testapp::ProcessUntil([&] { return returned.load(); }, 5s));
    EXPECT_TRUE(onMain);
}

TEST(Thread, ExceptionFromSynchronizedCallIsRaisedOnTheWorker)
{
    std::atomic<bool> caught{false};
    LambdaThread t(
        [&](LambdaThread& self) {
            try {
                // The Exception thrown on the window thread comes back out of Synchronize on the
                // worker, where this catch checks its message.
                self.Synchronize([] { throw Exception("boom"); });
            } catch (const Exception& e) {
                caught = e.Message == "boom";
            }
        },
        false);
    ASSERT_TRUE(testapp::ProcessUntil([&] { return t.Finished(); }, 5s));
    EXPECT_TRUE(caught);
}

TEST(Thread, ShutdownCancelsASynchronizedCallTheWindowThreadHasNotRun)
{
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    bool result = true;
    auto t = std::make_unique<LambdaThread>(
        [&](LambdaThread& self) {
            posted = true;
            // result keeps what Synchronize returns; false is expected when the call is cancelled
            // before it runs.
            result = self.Synchronize([&] { ran = true; });
        },
        false);
    // Spins until the worker is about to post its call, then waits 20 ms more so that the call is
    // queued when the thread object is destroyed.
    while (!posted)
        QThread::msleep(1);
    QThread::msleep(20);
    // The window's thread is busy destroying the thread object: no deadlock, no call.
    t.reset();
    // Runs the event loop afterwards, so a call still queued would run now had Shutdown not
    // cancelled it.
    testapp::ProcessFor(50ms);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(result);
}

TEST(Thread, PauseFreezesASleepButKeepsItsDeadline)
{
    std::atomic<int> phase{0};
    Clock::time_point woke;
    const auto deadline = Clock::now() + 100ms;
    LambdaThread t(
        [&](LambdaThread& self) {
            phase = 1;
            // SleepUntil takes an absolute time point, so the deadline stays 100 ms after the
            // start however long the pause lasts.
            self.SleepUntil(deadline);
            woke = Clock::now();
            phase = 2;
        },
        false);
    while (phase != 1)
        QThread::msleep(1);
    // Suspended mid-sleep: phase still at 1 after 250 ms shows that the deadline passing does not
    // wake a paused thread.
    t.Suspend();
    QThread::msleep(250); // past the deadline while paused
    EXPECT_EQ(phase, 1);
    const auto resumed = Clock::now();
    t.Resume();
    t.WaitFor();
    EXPECT_EQ(phase, 2);
    // Continued after its deadline: returns at once instead of starting a new wait.
    EXPECT_LT(woke - resumed, 80ms);
}

TEST(Thread, TerminateWakesASleep)
{
    LambdaThread t([&](LambdaThread& self) { self.SleepUntil(Clock::now() + 60s); }, false);
    QThread::msleep(20);
    const auto start = Clock::now();
    // Terminate must cut the 60 s sleep short; the 5 s bound shows the sleep did not run to its
    // end.
    t.Terminate();
    t.WaitFor();
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Thread, ShutdownFromInsideItsOwnSynchronizedCallIsRefused)
{
    std::atomic<bool> refused{false};
    LambdaThread* self = nullptr;
    LambdaThread t(
        [&](LambdaThread& me) {
            me.Synchronize([&] {
                try {
                    // Shutdown called on the window thread while its own worker waits in
                    // Synchronize is expected to throw an Exception rather than wait.
                    self->Shutdown();
                } catch (const Exception&) {
                    refused = true;
                }
            });
        },
        true);
    // Set before Start, which is why the thread is created paused: the body never reads a null
    // pointer.
    self = &t;
    t.Start();
    ASSERT_TRUE(testapp::ProcessUntil([&] { return t.Finished(); }, 5s));
    EXPECT_TRUE(refused);
}

TEST(Thread, ExceptionEscapingExecuteIsKept)
{
    LambdaThread t([](LambdaThread&) { throw Exception("worker failed"); }, false);
    // WaitFor returns normally; the exception that left Execute is kept and handed back by
    // FatalException for rethrowing.
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    try {
        std::rethrow_exception(t.FatalException());
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "worker failed");
    }
}
