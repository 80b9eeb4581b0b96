// One open port on Windows: the handle opened overlapped, the records as last set, the reads
// and writes in progress (so that Purge, AbortWrite and WakeRead can cancel them), the hold
// as last seen and the last system error; with the mapping of records and errors to Win32.
#pragma once

#include "SerialPort.h"
#include "WinApi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace driver::detail {

struct SerialIo
{
    // The queue sizes a port starts with, as on Linux.
    static constexpr std::uint32_t kDefaultQueue = 4096;

    SerialIo();
    ~SerialIo(); // closes the handle and the events
    SerialIo(const SerialIo&) = delete;
    SerialIo& operator=(const SerialIo&) = delete;

    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;  // the reader's OVERLAPPED event (manual reset)
    HANDLE writeEvent = nullptr; // the writer's
    std::string path;

    mutable std::mutex m; // guards everything below
    SerialState state;
    SerialTimeouts timeouts;
    // CE_ bits that the driver's own status reads took from ClearCommError, for ClearError.
    std::uint32_t errors = 0;
    DWORD lastError = 0;
    OVERLAPPED* reading = nullptr; // the Read in progress, or null
    bool wakeRead = false;
    std::uint64_t purgeCount = 0;
    OVERLAPPED* writing = nullptr; // the Write in progress, or null
    std::uint64_t writingMark = 0; // its abort mark
    std::atomic<std::uint64_t> writeAbortCount{0};
    bool held = false; // the peer's XOFF holds output, as last seen
    std::function<void(bool)> holdObserver;

    // ClearCommError into `stat`, keeping its error bits for ClearError and noting the hold.
    // Returns 0 or the system error.
    DWORD Poll(COMSTAT* stat);
    // Records the hold and tells the observer when it changed.
    void NoteHold(bool nowHeld);
    // Records the error and returns its outcome.
    SerialResult Fail(DWORD error);
};

// The driver's outcome for a Win32 error.
SerialResult ResultFor(DWORD error);
// The system's text for a Win32 error (FormatMessage), without the trailing line break.
std::string ErrorText(DWORD error);

// Writes a record that ValidLineState accepts into `dcb` (filled by GetCommState before), and
// reads a device's record back from one (its rate and character format, the rest default).
void ToDcb(const SerialState& state, DCB& dcb);
SerialState FromDcb(const DCB& dcb);
// The COMMTIMEOUTS for the interface's read timeouts; write timeouts stay off (Write's own
// wait bounds it).
COMMTIMEOUTS ToCommTimeouts(const SerialTimeouts& timeouts);

// What ReadFile or WriteFile on an overlapped handle gave: 0 when done at once, the
// system error otherwise (ERROR_IO_PENDING while the operation runs).
DWORD Started(BOOL ok);
// Waits for the end of an overlapped operation that began with `startError` (see Started), with
// `transferred` its byte count. Returns 0 or the system error.
DWORD Finish(HANDLE handle, OVERLAPPED& ov, DWORD startError, DWORD* transferred);

} // namespace driver::detail
