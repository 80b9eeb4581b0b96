// SerialPort over Win32: reading under COMMTIMEOUTS, waking a reader, and Purge. A Read is one
// overlapped ReadFile; WakeRead and Purge end it early by cancelling it (CancelIoEx), which
// keeps the bytes it had already received.
#include "SerialIo.h"
#include "SerialPort.h"

#include <algorithm>

using driver::detail::SerialIo;

SerialResult SerialPort::Read(char* buffer, std::size_t size, std::size_t* received)
{
    SerialIo& p = *io_;
    if (received)
        *received = 0;
    OVERLAPPED ov{};
    ov.hEvent = p.readEvent;
    std::uint64_t purgeAtStart;
    {
        std::lock_guard lock(p.m);
        if (p.wakeRead) {
            p.wakeRead = false;
            return SerialResult::Ok;
        }
        purgeAtStart = p.purgeCount;
        p.reading = &ov;
    }
    ::ResetEvent(p.readEvent);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    const DWORD start = driver::detail::Started(::ReadFile(p.handle, buffer, want, nullptr, &ov));
    if (start == ERROR_IO_PENDING) {
        // A WakeRead or Purge that came before the read was issued found nothing to cancel.
        std::lock_guard lock(p.m);
        if (p.wakeRead || p.purgeCount != purgeAtStart)
            ::CancelIoEx(p.handle, &ov);
    }
    DWORD got = 0;
    const DWORD e = driver::detail::Finish(p.handle, ov, start, &got);
    std::lock_guard lock(p.m);
    p.reading = nullptr;
    if (received)
        *received = got;
    switch (e) {
    case 0:
        return SerialResult::Ok;
    // Wine (against a pseudo-terminal, at least) ends a read whose total timeout ran out with
    // nothing received with ERROR_TIMEOUT where Windows reports success with 0 bytes: both
    // mean "timed out, nothing read".
    case ERROR_TIMEOUT:
        return SerialResult::Ok;
    case ERROR_OPERATION_ABORTED:
        if (p.purgeCount != purgeAtStart)
            return SerialResult::Aborted;
        p.wakeRead = false; // this read took the wake-up
        return SerialResult::Ok;
    default:
        return p.Fail(e);
    }
}

void SerialPort::WakeRead()
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    p.wakeRead = true;
    if (p.reading)
        ::CancelIoEx(p.handle, p.reading);
}

void SerialPort::Purge()
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    ++p.purgeCount;
    // Input is dropped; bytes already handed to the driver for sending are not (no
    // PURGE_TXCLEAR), as on Linux. A hold by the peer's XOFF stays.
    ::PurgeComm(p.handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT);
    // Not every driver ends its pending operations on PURGE_*ABORT; cancelling them does.
    if (p.reading)
        ::CancelIoEx(p.handle, p.reading);
    if (p.writing)
        ::CancelIoEx(p.handle, p.writing);
}
