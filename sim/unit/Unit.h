// The simulated Orvix-500 unit in upload mode: answers the uploader's wake-up byte with its
// greeting and, at a download's first line, runs one Cycle (the file taken off the line under
// XON/XOFF flow control, checked, "programmed" and reported) after another. Runs on one thread
// over a LineDevice until it is stopped or has done the asked number of cycles.
#pragma once

#include "Cycle.h"
#include "CycleLog.h"
#include "Faults.h"
#include "LineDevice.h"
#include "Options.h"
#include "Outbox.h"
#include "Report.h"
#include "UnitTrace.h"
#include "Wire.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class Unit
{
public:
    using Clock = std::chrono::steady_clock;

    // `line` must outlive the unit. `trace`, when given, receives a time-stamped line for
    // everything the unit sends and decides.
    Unit(const SimOptions& options, LineDevice& line, std::ostream* trace = nullptr);

    // Runs until Stop(), a stop signal, or `units` completed cycles. Returns the process exit
    // status: 0 normally, 1 when the line failed for good.
    int Run();
    // Ends Run() soon; a cycle under way is reported as "aborted". Safe from any thread.
    void Stop() { line_.Interrupt(); }

    // The cycles reported so far (safe from any thread).
    std::vector<CycleReport> Cycles() const { return log_.Cycles(); }
    // Cycles that ended with a result message.
    unsigned CompletedCycles() const { return log_.Completed(); }

private:
    void OnTime(Clock::time_point now);
    Clock::time_point NextEvent(Clock::time_point now) const;
    void Consume(Clock::time_point now, std::string_view bytes);
    void ConsumeInPhase(Clock::time_point now, std::string_view bytes);
    // Upload mode: the wake-up bytes and the download's first line.
    void ConsumeUpload(Clock::time_point now, std::string_view bytes);
    void CompleteCycle(Clock::time_point now);
    void Abort(Clock::time_point now, const std::string& why);
    void Unplug(Clock::time_point now);

    SimOptions o_;
    LineDevice& line_;
    UnitTrace trace_;
    CycleLog log_;
    Wire wire_;
    Outbox outbox_;
    Faults faults_;

    bool finished_ = false;
    int exitCode_ = 0;
    std::string pending_; // an incomplete line before the download
    Clock::time_point greetAt_ = Clock::time_point::max();
    std::unique_ptr<Cycle> cycle_; // none: upload mode
};
