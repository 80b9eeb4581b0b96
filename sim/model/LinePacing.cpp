#include "LinePacing.h"

#include <algorithm>
#include <cstdint>

LinePacing::LinePacing(unsigned baud)
{
    // Ten bits a character on an 8N1 line.
    if (baud > 0)
        byteTime_ = std::chrono::nanoseconds(10'000'000'000LL / baud);
}

std::size_t LinePacing::Allowance(Clock::time_point now, bool fifoOnly) const
{
    if (!Paced())
        return SIZE_MAX;
    if (nextByteAt_ > now)
        return 0;
    const auto slots = static_cast<std::size_t>((now - nextByteAt_) / byteTime_) + 1;
    std::size_t allowed = lineIdle_ ? std::min(slots, kFifo) : slots;
    if (fifoOnly)
        allowed = std::min(allowed, kFifo);
    return allowed;
}

LinePacing::Clock::time_point LinePacing::NextByteAfter(Clock::time_point now) const
{
    if (Paced() && nextByteAt_ > now)
        return nextByteAt_;
    return Clock::time_point::max();
}

void LinePacing::Took(Clock::time_point now, std::size_t count, std::size_t asked)
{
    if (Paced()) {
        // After the line ran dry (or the unit held it with XOFF) the bytes that come now were
        // not waiting on the wire: the schedule restarts, with at most the FIFO's worth at
        // once. Otherwise the unit catches up on the bytes the line delivered while it slept.
        if (lineIdle_)
            nextByteAt_ = std::max(nextByteAt_, now - byteTime_ * static_cast<long>(kFifo - 1));
        nextByteAt_ += byteTime_ * static_cast<long>(count);
    }
    lineIdle_ = count < asked;
}
