// The unit's end of the line: takes bytes off it no faster than the line's speed carries them,
// and loses and regains it (a pulled line comes back a second later, as an adapter that is
// plugged in again).
#pragma once

#include "LineDevice.h"
#include "LinePacing.h"
#include "UnitTrace.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Wire
{
public:
    using Clock = std::chrono::steady_clock;

    // `line` and `trace` must outlive the wire.
    Wire(LineDevice& line, unsigned baud, const UnitTrace& trace);

    const LinePacing& Pacing() const { return pacing_; }
    // The line carries its first byte no earlier than `now`.
    void Start(Clock::time_point now) { pacing_.Start(now); }

    struct Reading
    {
        enum class Status
        {
            Nothing, // the wait ended without bytes
            Bytes,   // `bytes` came at `at`
            Lost,    // the line failed: `error` says how
        };
        Status status = Status::Nothing;
        std::string_view bytes; // valid until the next Read()
        Clock::time_point at{};
        std::string error;
    };
    // Waits until `until` at the latest for the bytes the line has carried by then, but no
    // more than `cap` (0: the unit's XOFF holds the line); `fifoOnly` keeps them to the
    // receiver's FIFO's worth.
    Reading Read(Clock::time_point now, Clock::time_point until, std::size_t cap, bool fifoOnly);

    // Drops the line; it comes back after a while.
    void Pull(Clock::time_point now);
    // Brings a pulled line back when it is due.
    void Replug(Clock::time_point now);
    // When a pulled line is due back (Clock::time_point::max(): not pulled).
    Clock::time_point ReplugDue() const { return replugAt_; }

private:
    LineDevice& line_;
    LinePacing pacing_;
    const UnitTrace& trace_;
    std::vector<char> buffer_;
    Clock::time_point replugAt_ = Clock::time_point::max();
};
