// One upload cycle of the unit, from the download's first line to its result message: the
// download taken in under flow control, the wait for the sender's silence after a failure,
// and the messages of the result. The Unit runs one at a time.
#pragma once

#include "Faults.h"
#include "Options.h"
#include "Outbox.h"
#include "Receiver.h"
#include "Report.h"
#include "UnitTrace.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

class Cycle
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts the download with its first line at `now`. `unit` is the number of the unit
    // served, as --fault-unit counts them. The references must outlive the cycle.
    Cycle(const SimOptions& options, Outbox& outbox, Faults& faults, const UnitTrace& trace,
          std::size_t unit, Clock::time_point now, const std::string& firstLine);

    // Bytes taken off the line at `now`.
    void Consume(Clock::time_point now, std::string_view bytes);
    // Does what is due at `now`: the flash drains the buffer, a silent line times out, the
    // failure is reported once the sender is silent.
    void OnTime(Clock::time_point now);
    // When the cycle has something to do next (Clock::time_point::max(): nothing).
    Clock::time_point NextEvent(Clock::time_point now) const;
    // How many bytes the unit may take at once, whatever the line's speed.
    std::size_t Cap() const;

    // The cycle is given up: `why` is reported.
    void Abort(const std::string& why);
    // The report of the cycle ending at `now`.
    CycleReport Finish(Clock::time_point now);

private:
    enum class Phase
    {
        Download,
        Discard,
        Results
    };

    void ConsumeDownload(Clock::time_point now, std::string_view bytes);
    // Reads what the flash took from the receive buffer by `now`.
    void ProcessDrained(Clock::time_point now);
    void SendFlowSignal(Clock::time_point now);
    void ReleaseXoff();
    void EndDownload(Clock::time_point now);
    void Fail(Clock::time_point now, const std::string& reason);

    const SimOptions& o_;
    Outbox& outbox_;
    Faults& faults_;
    const UnitTrace& trace_;
    std::size_t unit_;
    Phase phase_ = Phase::Download;
    Receiver receiver_;
    CycleReport report_;
    Clock::time_point start_;
    Clock::time_point lastActivity_;
};
