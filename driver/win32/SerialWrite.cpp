// SerialPort over Win32: writing, aborting a write, and the peer's hold.
//
// How the hold is known and kept: with fOutX the Windows serial driver itself stops sending at
// the byte once the peer's XOFF arrives, and COMSTAT.fXoffHold says so. The Linux writer has
// to cap the kernel's transmit queue so that an XOFF stops the line within a few bytes; here
// the driver's own stop already gives that promise, so a Write hands over all its bytes in one
// overlapped WriteFile, which simply stays pending while the line is held. While it waits, the
// status is looked at every kHoldPoll to tell the hold observer.
#include "SerialIo.h"
#include "SerialPort.h"
#include "SerialTiming.h"

#include <algorithm>

using driver::detail::SerialIo;

namespace {

using Clock = std::chrono::steady_clock;

SerialResult WriteBytes(SerialIo& p, const char* data, std::size_t count, std::size_t* written,
                        std::chrono::milliseconds maxWait, std::uint64_t abortMark)
{
    std::size_t dummy;
    if (!written)
        written = &dummy;
    *written = 0;
    OVERLAPPED ov{};
    ov.hEvent = p.writeEvent;
    std::uint64_t purgeAtStart;
    {
        std::lock_guard lock(p.m);
        if (p.writeAbortCount != abortMark)
            return SerialResult::Aborted;
        purgeAtStart = p.purgeCount;
        p.writing = &ov;
        p.writingMark = abortMark;
    }
    auto cancelled = [&] { return p.writeAbortCount != abortMark || p.purgeCount != purgeAtStart; };
    ::ResetEvent(p.writeEvent);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    const DWORD start = driver::detail::Started(::WriteFile(p.handle, data, size, nullptr, &ov));
    bool timedOut = false;
    if (start == ERROR_IO_PENDING) {
        {
            // An abort or Purge that came before the write was issued found nothing to cancel.
            std::lock_guard lock(p.m);
            if (cancelled())
                ::CancelIoEx(p.handle, &ov);
        }
        const auto deadline = Clock::now() + maxWait;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            const auto slice = std::clamp(left, std::chrono::milliseconds(0), driver::kHoldPoll);
            if (::WaitForSingleObject(p.writeEvent, static_cast<DWORD>(slice.count())) ==
                WAIT_OBJECT_0)
                break;
            std::lock_guard lock(p.m);
            COMSTAT stat;
            (void)p.Poll(&stat);
            if (Clock::now() >= deadline) {
                timedOut = true;
                ::CancelIoEx(p.handle, &ov);
                break;
            }
        }
    }
    DWORD sent = 0;
    const DWORD e = driver::detail::Finish(p.handle, ov, start, &sent);
    std::lock_guard lock(p.m);
    p.writing = nullptr;
    *written = sent;
    COMSTAT stat;
    (void)p.Poll(&stat); // the hold as it is now, for the observer
    if (e == 0 || (e == ERROR_OPERATION_ABORTED && !cancelled() && timedOut))
        return sent == count ? SerialResult::Ok : SerialResult::Timeout;
    if (e == ERROR_OPERATION_ABORTED)
        return SerialResult::Aborted;
    return p.Fail(e);
}

} // namespace

SerialResult SerialPort::Write(const char* data, std::size_t count, std::size_t* written,
                               std::chrono::milliseconds maxWait)
{
    return WriteBytes(*io_, data, count, written, maxWait, io_->writeAbortCount);
}

SerialResult SerialPort::Write(const char* data, std::size_t count, std::size_t* written,
                               std::chrono::milliseconds maxWait, std::uint64_t abortMark)
{
    return WriteBytes(*io_, data, count, written, maxWait, abortMark);
}

std::uint64_t SerialPort::WriteAbortMark() const
{
    return io_->writeAbortCount;
}

void SerialPort::AbortWrite()
{
    SerialIo& p = *io_;
    ++p.writeAbortCount;
    std::lock_guard lock(p.m);
    // A Write that took the new mark is not affected.
    if (p.writing && p.writingMark != p.writeAbortCount)
        ::CancelIoEx(p.handle, p.writing);
}

bool SerialPort::OutputHeld() const
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    COMSTAT stat;
    (void)p.Poll(&stat);
    return p.held;
}

bool SerialPort::ReleaseOutputHold()
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    COMSTAT stat;
    (void)p.Poll(&stat);
    if (!p.held)
        return false;
    // SETXON: the driver goes on as if the peer's XON had arrived.
    if (!::EscapeCommFunction(p.handle, SETXON)) {
        p.lastError = ::GetLastError();
        return false;
    }
    p.NoteHold(false);
    return true;
}

void SerialPort::SetHoldObserver(std::function<void(bool held)> observer)
{
    std::lock_guard lock(io_->m);
    io_->holdObserver = std::move(observer);
}

std::uint32_t SerialPort::OutputQueued() const
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    COMSTAT stat;
    if (p.Poll(&stat) != 0)
        return 0;
    // Windows counts the bytes of a Write in progress in cbOutQue.
    return stat.cbOutQue;
}
