// The serial line's sizes and times, each named here once: the writer's transmit-queue cap,
// the transmitter's hand-over and drain watch, the components' write slices and polls, and
// the read timeouts a component's Timeout gives. Comments and docs name these; none restates
// a value.
#pragma once

#include "SerialPort.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace driver {

// --- The writer (driver/linux/SerialWriter.cpp) ---

// The writer hands bytes over only while the kernel's transmit queue holds at most this many:
// adapters that ignore a stop request still send what the kernel holds after an XOFF, so this
// bounds what goes out after the peer's XOFF.
inline constexpr int kOutQueueLimit = 128;
// ... and waits for the queue to fall to this level before topping it up again, so that the
// line never runs dry while writes stay few.
inline constexpr int kOutQueueLow = 64;

// --- The writer on Windows (driver/win32/SerialWrite.cpp) ---

// A Write in progress looks at the port's status this often, so that the hold observer learns
// of the peer's XOFF while the write waits (Windows signals no event for it).
inline constexpr std::chrono::milliseconds kHoldPoll{10};

// --- The transmitter (driver/SerialTransmitter.cpp) ---

// The most handed over in one call: large enough that an unpaced line costs one call per this
// many bytes, small enough that a copy of it costs nothing.
inline constexpr std::size_t kMaxHandOver = 64 * 1024;
// How long one hand-over waits for a held line before the thread looks at its requests again
// (an Abandon or the destructor ends the wait at once; this only bounds a lost wake-up).
inline constexpr std::chrono::milliseconds kHandOverWait{1000};
// The drain watch looks again after about the line time of what is left, within these bounds
// (no event tells when a transmit queue empties).
inline constexpr std::chrono::milliseconds kDrainPollMin{1};
inline constexpr std::chrono::milliseconds kDrainPollMax{50};
// What the drain allows beyond the bytes' line time before it stops waiting for a queue that
// does not tell (a USB adapter's latency timer).
inline constexpr std::chrono::milliseconds kDrainMargin{100};

// --- The serial components (serial/) ---

// A component's blocking Write hands bytes to the driver in slices of at most this wait, so
// that it can look after the window between them.
inline constexpr std::chrono::milliseconds kWriteSlice{5};
// A Write that has waited this long in all starts handling window messages between slices.
inline constexpr std::chrono::milliseconds kKeepWindowAliveAfter{20};
// ComClose's wait for the reader: rounds of message handling with this pause between them,
// so the wait neither spins a core nor delays the close noticeably.
inline constexpr std::chrono::milliseconds kCloseRound{1};
// A reader with a packet size of 0 has nothing to read; it idles in steps of this length.
inline constexpr std::chrono::milliseconds kIdleStep{100};

// --- Reading ---

// The read timeouts of a component whose Timeout is `timeoutMs`: a pause of a tenth of it
// (plus one) between two bytes ends a packet, and a packet of n bytes waits at most n such
// pauses plus the whole timeout.
inline SerialTimeouts ReadTimeoutsFor(std::uint32_t timeoutMs, SerialTimeouts timeouts = {})
{
    timeouts.ReadIntervalTimeout = timeoutMs / 10 + 1;
    timeouts.ReadTotalTimeoutMultiplier = timeoutMs / 10 + 1;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    return timeouts;
}

} // namespace driver
