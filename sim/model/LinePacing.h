// The line's speed as the unit's receiver sees it: bytes come one character time apart, so the
// unit takes off a pty no more than a real line would have carried by then. Without a speed
// (baud 0) every byte is taken as it comes.
#pragma once

#include <chrono>
#include <cstddef>

class LinePacing
{
public:
    using Clock = std::chrono::steady_clock;
    // The receiver's FIFO: what reaches the unit at once after the line ran dry.
    static constexpr std::size_t kFifo = 16;

    explicit LinePacing(unsigned baud);

    bool Paced() const { return byteTime_.count() > 0; }
    // The line carries its first byte no earlier than `now`.
    void Start(Clock::time_point now) { nextByteAt_ = now; }

    // How many bytes the line has delivered by `now` (SIZE_MAX when not paced); `fifoOnly`
    // keeps it to the FIFO's worth.
    std::size_t Allowance(Clock::time_point now, bool fifoOnly) const;
    // When the line delivers its next byte, if that is after `now` (else
    // Clock::time_point::max()).
    Clock::time_point NextByteAfter(Clock::time_point now) const;
    // No bytes are waiting on the wire: the line ran dry or the unit's XOFF holds it.
    void RanDry() { lineIdle_ = true; }
    // `count` of the `asked` bytes were taken at `now`.
    void Took(Clock::time_point now, std::size_t count, std::size_t asked);
    // How long `bytes` take on the wire (zero when not paced).
    std::chrono::nanoseconds OnTheWire(std::size_t bytes) const
    {
        return byteTime_ * static_cast<long>(bytes);
    }

private:
    std::chrono::nanoseconds byteTime_{0}; // zero: no pacing
    Clock::time_point nextByteAt_{};       // when the line delivers its next byte
    bool lineIdle_ = true;                 // the line ran dry: no bytes are waiting on the wire
};
