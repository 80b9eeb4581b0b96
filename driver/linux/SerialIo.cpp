/*
 * Runs an open port's I/O thread and the XON/XOFF flow control that Read and Write share with it,
 * all under m. Start creates three eventfds and a timerfd, then the thread, which polls ioWake and
 * the device. On each wake it pumps the device's bytes into the input queue; when fOutX is on it
 * strips the peer's XON/XOFF, and it sends our own XOFF as the queue nears full. A waiting Read
 * sleeps on readWake and readTimer in WaitForInput. The destructor sets stop, signals ioWake and
 * joins before the device is closed.
 */
#include "SerialIo.h"

#include "PollWait.h"

#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace driver::detail {

namespace {

// Adds one to the eventfd's counter so a poll on it sees POLLIN; only EINTR is retried.
void Signal(int eventFd)
{
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read returns and clears the whole count, so several Signals collapse into a single wake. On
// the timerfd it clears the expiry in the same way.
void Drain(int eventFd)
{
    std::uint64_t value;
    while (::read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

} // namespace

SerialIo::~SerialIo()
{
    // The thread is joinable only when Start got as far as creating it.
    if (io.joinable()) {
        {
            std::lock_guard lock(m);
            // Set under m because IoLoop checks stop under m; the Signal then ends its poll.
            stop = true;
        }
        Signal(ioWake);
        io.join();
    }
    // Runs after the join, so the thread never reads a closed fd; xoffSent makes Close send TCION
    // to a peer we still hold.
    device.Close(xoffSent);
    if (ioWake >= 0)
        ::close(ioWake);
    for (const int fd : {writeWake, readWake, readTimer})
        if (fd >= 0)
            ::close(fd);
}

int SerialIo::Start()
{
    ioWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    writeWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    readWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The steady clock is CLOCK_MONOTONIC, so the timer takes its time points as they are.
    readTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // Descriptors already created stay in their members and are closed by the destructor.
    if (ioWake < 0 || writeWake < 0 || readWake < 0 || readTimer < 0)
        return errno;
    try {
        io = std::thread([this] { IoLoop(); });
    } catch (const std::system_error& e) {
        // std::thread throws system_error when no thread can be started; its code is the errno.
        return e.code().value();
    }
    return 0;
}

SerialResult SerialIo::Fail(int e)
{
    lastErrno = e;
    return SerialResult::IoError;
}

void SerialIo::WakeWriter()
{
    Signal(writeWake);
}

void SerialIo::ClearWriterWake()
{
    Drain(writeWake);
}

void SerialIo::WakeIo()
{
    Signal(ioWake);
}

void SerialIo::WakeReader()
{
    Signal(readWake);
}

// A Read that gives a pause interval is not woken while it is still gathering. It gathers while
// fewer than min(wants, 512) bytes are queued and, with fInX, more than XoffLim + 512 are free, so
// gathering never makes us send XOFF. Example: wants 100, interval 20 ms, 30 bytes queued: the
// timer is set to 20 ms + 1 µs after the newest byte. Each new byte re-arms it, because
// timerfd_settime replaces the old expiry. A failure always wakes the Read.
bool SerialIo::InputArrived()
{
    if (!readerWaiting || (in.Size() == 0 && !failed))
        return false;
    const bool gathering = !failed && readerInterval.count() > 0 &&
                           in.Size() < std::min(readerWants, kInputGathered) &&
                           (!state.fInX || in.Free() > state.XoffLim + kInputGathered);
    if (!gathering)
        return true;
    // Without the timer the Read is woken at once, as before.
    return !ArmReadTimer(lastArrival + readerInterval + std::chrono::microseconds(1));
}

bool SerialIo::ArmReadTimer(Clock::time_point at)
{
    // Splits the time into whole seconds and a non-negative rest; 12.5 s since the epoch gives 12
    // s and 500000000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch());
    const auto rest =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch() - seconds);
    // it_interval stays zero, so the timer fires once.
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(seconds.count());
    value.it_value.tv_nsec = static_cast<long>(rest.count());
    return ::timerfd_settime(readTimer, TFD_TIMER_ABSTIME, &value, nullptr) == 0;
}

void SerialIo::WaitForInput(std::unique_lock<std::mutex>& lock, Clock::time_point packetEnd,
                            Clock::time_point deadline, Clock::duration interval, std::size_t wants)
{
    readerWaiting = true;
    readerInterval = interval;
    readerWants = wants;
    // If the timer cannot be armed, the packet's end becomes the poll deadline instead.
    if (packetEnd != Clock::time_point::max() && !ArmReadTimer(packetEnd))
        deadline = std::min(deadline, packetEnd);
    // Released during the poll so the I/O thread can take m, pump input and call InputArrived.
    lock.unlock();
    pollfd fds[2] = {{readWake, POLLIN, 0}, {readTimer, POLLIN, 0}};
    os::PollUntil(fds, 2, deadline);
    lock.lock();
    // Drained after waking so a stale signal or expiry cannot end the next wait at once.
    readerWaiting = false;
    if (fds[0].revents & POLLIN)
        Drain(readWake);
    if (fds[1].revents & POLLIN)
        Drain(readTimer);
}

bool SerialIo::ReleaseHold()
{
    if (!held)
        return false;
    SetHeld(false);
    // Restarts the kernel output that Receive stopped with TCOOFF.
    SerialFlow(Fd(), TCOON);
    return true;
}

void SerialIo::SetHeld(bool on)
{
    held = on;
    if (holdObserver)
        holdObserver(on);
}

// Compacts the buffer in place. With fOutX on, the bytes a, XoffChar, b leave "ab" with kept = 2
// and the hold begun.
void SerialIo::Receive(char* bytes, std::size_t count, Clock::time_point time)
{
    bool released = false;
    std::size_t kept = count;
    if (state.fOutX) {
        kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == state.XoffChar) {
                // Stop the kernel's output at once: what the writer already handed over
                // must not go out either.
                if (!held) {
                    SetHeld(true);
                    // Only the first XOFF of a hold stops output; repeats change nothing.
                    SerialFlow(Fd(), TCOOFF);
                }
            } else if (c == state.XonChar) {
                if (ReleaseHold())
                    released = true;
            } else {
                bytes[kept++] = c;
            }
        }
    }
    if (kept > 0) {
        // Bytes beyond the queue's free space are lost and recorded as CE_RXOVER for ClearError.
        if (in.Push(bytes, kept, time) < kept)
            errors |= CE_RXOVER;
        lastArrival = time;
        if (state.fInX && !xoffSent && in.Free() <= state.XoffLim) {
            // xoffSent is set only when tcflow succeeds, so a failed XOFF is tried again with the
            // next input.
            if (SerialFlow(Fd(), TCIOFF) == 0)
                xoffSent = true;
        }
    }
    // The writer is woken once, after the whole buffer is handled.
    if (released)
        WakeWriter();
}

void SerialIo::MaybeSendXon()
{
    // Hysteresis: our XOFF goes out when free space falls to XoffLim, and XON only once the queue
    // holds XonLim bytes or fewer.
    if (xoffSent && in.Size() <= state.XonLim) {
        SerialFlow(Fd(), TCION);
        xoffSent = false;
    }
}

SerialIo::Clock::time_point SerialIo::ServiceRtsToggle(Clock::time_point now)
{
    if (!rtsLowerPending)
        return Clock::time_point::max();
    if (now < rtsLowerAt)
        return rtsLowerAt;
    // While bytes remain queued, look again after the line time of one more character than is
    // queued, at least 1 ms.
    int outq = 0;
    if (SerialIoctl(Fd(), TIOCOUTQ, &outq) == 0 && outq > 0) {
        rtsLowerAt = now + std::max<Clock::duration>(driver::LineTime(state, outq + 1),
                                                     std::chrono::milliseconds(1));
        return rtsLowerAt;
    }
    unsigned lsr = 0;
    // The queue is empty but the transmitter is still shifting: wait one character time more.
    // Failing ioctls, as on a pty, fall through to lowering RTS.
    if (SerialIoctl(Fd(), TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) {
        rtsLowerAt = now + std::max<Clock::duration>(driver::LineTime(state, 1),
                                                     std::chrono::milliseconds(1));
        return rtsLowerAt;
    }
    device.SetLines(TIOCM_RTS, false);
    rtsLowerPending = false;
    return Clock::time_point::max();
}

int SerialIo::PumpInput(char* buf, std::size_t size, bool* received)
{
    // Once failed, the stored errno is returned without reading again.
    if (failed)
        return failErrno;
    for (;;) {
        const ssize_t n = ::read(Fd(), buf, size);
        if (n > 0) {
            Receive(buf, static_cast<std::size_t>(n), Clock::now());
            *received = true;
            // A short read has emptied the device; a full buffer loops, since more may wait.
            if (static_cast<std::size_t>(n) < size)
                return 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        failed = true;
        // With VMIN 1 and O_NONBLOCK an empty line gives EAGAIN, so a 0 return is a hang-up.
        failErrno = n == 0 ? EIO : errno; // 0: the line hung up
        return failErrno;
    }
}

void SerialIo::IoLoop()
{
    std::vector<char> buf(4096);
    // Becomes false after a failure; the device is no longer polled.
    bool reading = true;
    for (;;) {
        Clock::time_point next;
        {
            std::lock_guard lock(m);
            if (stop)
                return;
            next = ServiceRtsToggle(Clock::now());
        }
        pollfd fds[2] = {{ioWake, POLLIN, 0}, {Fd(), POLLIN, 0}};
        // The RTS deadline bounds the poll. A false return loops back, and the loop services RTS
        // again.
        if (!os::PollUntil(fds, reading ? 2 : 1, next))
            continue;
        if (fds[0].revents & POLLIN)
            Drain(ioWake);
        // Only ioWake fired: nothing to read.
        if (!reading || fds[1].revents == 0)
            continue;
        bool received = false;
        bool wakeReader = false;
        int failure;
        {
            std::lock_guard lock(m);
            failure = PumpInput(buf.data(), buf.size(), &received);
            // A hang-up reported by poll with no read error is still a failure, or the loop would
            // spin on it.
            if (!failure && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                failed = true;
                failure = failErrno = EIO;
            }
            wakeReader = (received || failure) && InputArrived();
        }
        // After the unlock: the Read woken takes the lock at once.
        if (wakeReader)
            WakeReader();
        if (failure) {
            // The device is gone: stop watching it (it would report the hang-up for ever)
            // and wait only for the stop request.
            reading = false;
            // A blocked Write is woken so it can see the failure.
            WakeWriter();
        }
    }
}

SerialResult SerialIo::Apply(const SerialState& s)
{
    // The device is set first; if it refuses, state keeps the old settings and lastErrno holds the
    // errno.
    if (const int e = driver::ApplyLineState(Fd(), s))
        return Fail(e);
    // Switching fOutX off ends a hold so the writer is not stuck waiting for an XON.
    const bool releaseHold = held && !s.fOutX;
    state = s;
    if (releaseHold) {
        ReleaseHold();
        WakeWriter();
    }
    if (!s.fInX && xoffSent) {
        SerialFlow(Fd(), TCION);
        xoffSent = false;
    }
    device.SetLines(TIOCM_DTR, s.fDtrControl != 0);
    // fRtsControl 2 leaves RTS as it is here. 1 raises it. 3 raises it only while writes are
    // pending. Other values lower it.
    if (s.fRtsControl != 2)
        device.SetLines(TIOCM_RTS, s.fRtsControl == 1 || (s.fRtsControl == 3 && writePending > 0));
    return SerialResult::Ok;
}

} // namespace driver::detail
