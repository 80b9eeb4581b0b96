/*
 * Runs Execute on a std::thread and guards one mutex and condition variable that Start, Suspend,
 * Terminate and Shutdown signal. SleepUntil and PausePoint wait on that same variable. Synchronize
 * posts a shared SyncRequest to the Qt main thread and waits on the request's own lock. Shutdown
 * can cancel that request before it starts, so the worker is never left waiting on a main thread
 * that is joining it.
 */
#include "Thread.h"

#include "Exception.h"
#include "ThreadPriority.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

// Moves from Pending to Running to Done, or from Pending straight to Cancelled. Only Done and
// Cancelled release the waiting worker.
struct TThread::SyncRequest
{
    enum State
    {
        Pending,
        Running,
        Done,
        Cancelled
    };
    std::mutex mutex;
    std::condition_variable changed;
    State state = Pending;
    std::function<void()> fn;
    std::exception_ptr error;
};

TThread::TThread(bool CreateSuspended)
{
    if (!CreateSuspended)
        Start();
}

TThread::~TThread()
{
    Shutdown();
}

void TThread::Start()
{
    std::lock_guard lock(mutex_);
    suspended_ = false;
    // The worker is spawned at most once, and never after Shutdown; later calls only clear the
    // pause and wake the worker.
    if (!started_ && !shuttingDown_) {
        started_ = true;
        thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
}

void TThread::Suspend()
{
    std::lock_guard lock(mutex_);
    suspended_ = true;
}

void TThread::Resume()
{
    Start();
}

void TThread::Terminate()
{
    std::lock_guard lock(mutex_);
    terminated_ = true;
    wake_.notify_all();
}

void TThread::SetPriority(TThreadPriority priority)
{
    priority_ = priority;
    ApplyPriority();
}

// The system ranks each thread on its own (a nice value per thread on Linux), so the worker's
// priority is set on its id, from whichever thread changes it.
void TThread::ApplyPriority()
{
    static_assert(tpTimeCritical + 1 == os::ThreadPrioritySteps &&
                  tpNormal == os::ThreadNormalStep);
    // The id is 0 until Run stores it, so a priority set earlier is applied when the worker
    // starts.
    const os::ThreadId tid = tid_.load();
    if (tid == 0)
        return;
    (void)os::SetThreadPriority(tid, priority_.load());
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard lock(mutex_);
    return fatal_;
}

void TThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TThread::Shutdown()
{
    // The worker is waiting for this very call to finish, so joining it here would never return.
    if (inSynchronize_.load() && QThread::currentThread() == qApp->thread())
        throw Exception("A thread cannot be stopped from inside its own synchronized call.");
    std::shared_ptr<SyncRequest> pending;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        terminated_ = true;
        suspended_ = false;
        pending = pending_;
        wake_.notify_all();
    }
    // Only a request the main thread has not begun is cancelled; a running one finishes, and its
    // Done state releases the worker.
    if (pending) {
        std::lock_guard lock(pending->mutex);
        if (pending->state == SyncRequest::Pending) {
            pending->state = SyncRequest::Cancelled;
            pending->changed.notify_all();
        }
    }
    WaitFor();
}

void TThread::Run()
{
    tid_ = os::CurrentThreadId();
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        std::lock_guard lock(mutex_);
        fatal_ = std::current_exception();
    }
    // Set after the exception is stored, so a reader that sees Finished also finds FatalException.
    finished_ = true;
}

bool TThread::Synchronize(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application, or when called on the main thread, there is nothing to post to, so fn
    // runs in place.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto request = std::make_shared<SyncRequest>();
    request->fn = fn;
    {
        std::lock_guard lock(mutex_);
        // After Shutdown no request is posted, and false reports that fn did not run.
        if (shuttingDown_)
            return false;
        pending_ = request;
    }
    std::atomic<bool>* inSync = &inSynchronize_;
    // The posted call holds the request alone, never this thread object, so it is harmless
    // when it runs after the thread object is gone (the request is then cancelled).
    QMetaObject::invokeMethod(
        app,
        [request, inSync] {
            {
                std::lock_guard lock(request->mutex);
                if (request->state != SyncRequest::Pending)
                    return;
                request->state = SyncRequest::Running;
                // Set under the request's lock, in the same step as Running, so Shutdown sees
                // either a cancellable request or a call in progress.
                inSync->store(true);
            }
            try {
                request->fn();
            } catch (...) {
                request->error = std::current_exception();
            }
            {
                std::lock_guard lock(request->mutex);
                inSync->store(false);
                request->state = SyncRequest::Done;
            }
            // Notified after the unlock: a waiter woken under the lock would only block on the
            // mutex and need a second wake-up, two more thread switches for every packet.
            request->changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(request->mutex);
    request->changed.wait(lock, [&] {
        return request->state == SyncRequest::Done || request->state == SyncRequest::Cancelled;
    });
    const bool ran = request->state == SyncRequest::Done;
    lock.unlock();
    {
        std::lock_guard threadLock(mutex_);
        // The request is dropped only if it is still the one recorded, since Shutdown may already
        // have read it.
        if (pending_ == request)
            pending_.reset();
    }
    if (request->error)
        std::rethrow_exception(request->error);
    // The end of every Synchronize is a pause point, so a worker suspended meanwhile freezes here.
    PausePoint();
    return ran;
}

void TThread::SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (terminated_)
            return;
        // While paused, the wait has no deadline; once continued past the deadline, the next check
        // returns at once.
        if (suspended_) {
            wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        // Spurious wake-ups and Start or Terminate signals loop back to re-check all three
        // conditions.
        wake_.wait_until(lock, deadline);
    }
}

void TThread::PausePoint()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return terminated_.load() || !suspended_.load(); });
}
