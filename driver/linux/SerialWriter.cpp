/*
 * Copies a caller's buffer to the serial descriptor in a loop. Each round drains pending input and
 * ends the write on a device failure, a purge or an abort. It then waits while output is held or
 * DSR is low, throttles on the kernel's transmit queue, and writes. State shared with other
 * threads lives in SerialIo under its mutex, and writeWake interrupts every wait. All waits end at
 * one deadline fixed before the loop, and in toggle mode RTS is raised first and its lowering
 * handed to the I/O thread at the end.
 */
#include "SerialWriter.h"

#include "PollWait.h"
#include "SerialIo.h"
#include "SerialTiming.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace driver::detail {

namespace {

using Clock = std::chrono::steady_clock;

using driver::kOutQueueLimit;
using driver::kOutQueueLow;

// A negative wait gives now, so every wait times out at once. A wait at least as long as the time
// left before the clock's maximum gives that maximum instead of overflowing now + wait.
Clock::time_point DeadlineAfter(std::chrono::milliseconds wait)
{
    const auto now = Clock::now();
    if (wait.count() < 0)
        return now;
    if (wait >=
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + wait;
}

} // namespace

SerialResult WriteBytes(SerialIo& p, const char* data, std::size_t count, std::size_t* written,
                        std::chrono::milliseconds maxWait, std::uint64_t abortMark)
{
    std::size_t done = 0;
    if (written)
        *written = 0;
    const auto deadline = DeadlineAfter(maxWait);
    // Taken under the lock, so any Purge after this point shows as a different purgeCount and ends
    // the write as Aborted.
    std::uint64_t purgeAtStart;
    bool toggle;
    {
        std::lock_guard lock(p.m);
        purgeAtStart = p.purgeCount;
        // The value 3 is the mode this code treats as toggle: RTS goes up and a lowering still
        // pending from an earlier write is cancelled so it cannot drop RTS under these bytes.
        toggle = p.state.fRtsControl == 3;
        if (toggle) {
            p.rtsLowerPending = false;
            p.device.SetLines(TIOCM_RTS, true);
        }
    }
    p.writePending = count;
    SerialResult result = SerialResult::Ok;
    Clock::duration backoff = std::chrono::milliseconds(1);
    // -1 means the previous round did not wait on the transmit queue, so the back-off restarts at
    // 1 ms.
    int lastOutq = -1;
    char pump[1024];
    while (done < count) {
        p.ClearWriterWake(); // a wake-up after this point makes the waits below return
        bool held;
        bool dsrFlow;
        Clock::duration charTime;
        {
            std::unique_lock lock(p.m);
            bool received = false;
            p.PumpInput(pump, sizeof pump, &received);
            if ((received || p.failed) && p.InputArrived()) {
                // The reader is woken with the mutex released, and the mutex is retaken before
                // failed and the counters are read.
                lock.unlock();
                p.WakeReader();
                lock.lock();
            }
            if (p.failed) {
                result = p.Fail(p.failErrno);
                break;
            }
            if (p.purgeCount != purgeAtStart || p.writeAbortCount != abortMark) {
                result = SerialResult::Aborted;
                break;
            }
            held = p.held;
            dsrFlow = p.state.fOutxDsrFlow;
            charTime = driver::LineTime(p.state, 1);
        }
        pollfd wake{p.writeWake, POLLIN, 0};
        if (held) {
            if (Clock::now() >= deadline || !os::PollUntil(&wake, 1, deadline)) {
                result = SerialResult::Timeout;
                break;
            }
            continue;
        }
        if (dsrFlow) {
            int lines = 0;
            if (SerialIoctl(p.Fd(), TIOCMGET, &lines) == 0 && !(lines & TIOCM_DSR)) {
                // No event tells when DSR rises: look again every few milliseconds.
                const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
                if (Clock::now() >= deadline) {
                    result = SerialResult::Timeout;
                    break;
                }
                os::PollUntil(&wake, 1, until);
                continue;
            }
        }
        std::size_t limit = std::min<std::size_t>(count - done, 1 << 16);
        if (!p.device.IsPty()) {
            int outq = 0;
            if (SerialIoctl(p.Fd(), TIOCOUTQ, &outq) == 0) {
                const std::size_t rest = count - done;
                if (outq > kOutQueueLow && static_cast<std::size_t>(outq) + rest > kOutQueueLimit) {
                    // Sleep about as long as the line needs to send the excess; when the
                    // queue does not move (CTS low), back off so a stopped line costs nothing.
                    if (outq >= lastOutq && lastOutq >= 0)
                        backoff =
                            std::min<Clock::duration>(backoff * 2, std::chrono::milliseconds(50));
                    else
                        backoff = std::chrono::milliseconds(1);
                    lastOutq = outq;
                    // Example: while the queue never shrinks, backoff goes 1, 2, 4, 8, 16, 32,
                    // then stays at 50 ms. The sleep is the larger of that and charTime times the
                    // bytes above kOutQueueLow, capped at the deadline.
                    const auto need = charTime * (outq - kOutQueueLow);
                    const auto now = Clock::now();
                    if (now >= deadline) {
                        result = SerialResult::Timeout;
                        break;
                    }
                    os::PollUntil(&wake, 1, std::min(deadline, now + std::max(need, backoff)));
                    continue;
                }
                lastOutq = -1;
                // The write is cut to the room left below kOutQueueLimit, and to one byte when
                // there is none, so each round still makes progress.
                limit =
                    std::min<std::size_t>(limit, kOutQueueLimit - std::min(outq, kOutQueueLimit));
                if (limit == 0)
                    limit = 1;
            }
        }
        const ssize_t n = ::write(p.Fd(), data + done, limit);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            p.writePending = count - done;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // The kernel is full (or stopped by our XOFF handling): wait for room, a hold
            // change or a purge.
            pollfd fds[2] = {{p.writeWake, POLLIN, 0}, {p.Fd(), POLLOUT, 0}};
            if (Clock::now() >= deadline || !os::PollUntil(fds, 2, deadline)) {
                result = SerialResult::Timeout;
                break;
            }
            // On an error or hang-up where PumpInput also reads nothing, the port is marked failed
            // with EIO, and the next round returns through the failed check.
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // The device is gone; the next round finds the failure (no retrying here).
                std::lock_guard lock(p.m);
                bool received = false;
                if (p.PumpInput(pump, sizeof pump, &received) == 0) {
                    p.failed = true;
                    p.failErrno = EIO;
                }
            }
            continue;
        }
        result = p.Fail(errno);
        break;
    }
    p.writePending = 0;
    // The end of a write: in toggle mode the I/O thread lowers RTS once the line is empty.
    if (toggle) {
        std::lock_guard lock(p.m);
        // The mode is checked again because the settings may have changed while the lock was
        // released, and a pseudo-terminal never gets RTS lowered.
        if (p.state.fRtsControl == 3 && !p.device.IsPty()) {
            p.rtsLowerPending = true;
            p.rtsLowerAt = Clock::now();
            p.WakeIo();
        }
    }
    // written gets the bytes accepted so far on every outcome, so a Timeout or Aborted still
    // reports a partial count.
    if (written)
        *written = done;
    return result;
}

} // namespace driver::detail
