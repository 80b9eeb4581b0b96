// The faults that change what the unit does (--fault): bad-crc, program-fail, never-xon and
// flood, which --fault-unit narrows to one unit, and unplug-after. The faults in the unit's
// wording live in the Outbox.
#pragma once

#include "LinePacing.h"
#include "Options.h"
#include "Outbox.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

class Faults
{
public:
    using Clock = std::chrono::steady_clock;

    // `outbox` and `pacing` must outlive the faults.
    Faults(const SimOptions& options, Outbox& outbox, const LinePacing& pacing,
           const UnitTrace& trace);

    // Whether each fault hits the `unit`th unit served (1-based).
    bool BadCrc(std::size_t unit) const { return o_.badCrc && Hits(unit); }
    bool ProgramFail(std::size_t unit) const { return o_.programFail && Hits(unit); }
    bool NeverXon(std::size_t unit) const { return o_.neverXon && Hits(unit); }
    bool Floods(std::size_t unit) const { return o_.flood && Hits(unit); }

    // The flood: its lines from `now` on, until StopFlood().
    void StartFlood(Clock::time_point now) { floodAt_ = now; }
    void StopFlood() { floodAt_ = Clock::time_point::max(); }
    // When the flood's next line is due (Clock::time_point::max(): no flood under way).
    Clock::time_point FloodDue() const { return floodAt_; }
    // Sends the flood's next line, and sets when the one after it is due.
    void Flood(Clock::time_point now);

    // Counts `count` more bytes taken off the line. When the line is to be pulled within
    // them, returns how many of them the unit takes before.
    std::optional<std::size_t> PullWithin(std::size_t count);

private:
    bool Hits(std::size_t unit) const { return o_.faultUnit == 0 || unit == o_.faultUnit; }

    const SimOptions& o_;
    Outbox& outbox_;
    const LinePacing& pacing_;
    const UnitTrace& trace_;
    Clock::time_point floodAt_ = Clock::time_point::max();
    std::uint64_t floodLines_ = 0;
    std::uint64_t totalBytes_ = 0;
    bool unplugged_ = false;
};
