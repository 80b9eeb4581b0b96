// One download as the unit takes it in: bytes off the line fill the receive buffer, the flash
// drains it, and the drained bytes, line by line, build the Download. What the cycle's report
// counts of it comes from here.
#pragma once

#include "Download.h"
#include "FlowControl.h"
#include "Report.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class Receiver
{
public:
    using Clock = std::chrono::steady_clock;
    // Lines longer than this (without their line end) fail the download.
    static constexpr std::size_t kMaxLine = 1024;
    // A progress mark goes out every this many records, so the uploader's progress dots move.
    static constexpr unsigned kRecordsPerMark = 16;

    Receiver(const FlowSettings& settings, std::uint64_t flashSize, Clock::time_point start);

    enum class Outcome
    {
        Going,  // the download goes on
        Ended,  // the end record came and nothing was lost
        Failed, // Progress::failure says why
    };
    struct Progress
    {
        unsigned marks = 0;     // progress marks due, in the order of the records
        bool lineEnded = false; // at least one line was complete
        Outcome outcome = Outcome::Going;
        std::string failure;
    };
    // Reads the lines of what the flash has taken from the buffer up to `now`. After the end
    // record or a failure the rest is dropped.
    Progress Drain(Clock::time_point now);
    // Bytes taken off the line at `now`.
    void Arrive(std::string_view bytes, Clock::time_point now) { flow_.Arrive(bytes, now); }
    // True once: the first time it is asked after the buffer overran.
    bool OverrunNews();

    FlowControl& Flow() { return flow_; }
    const FlowControl& Flow() const { return flow_; }
    // What the flash makes of the download after its end record.
    struct Verdict
    {
        bool programmed = false;
        bool crcOk = false;
        std::string result; // as the report names it
        std::string reason;
        std::size_t imageBytes = 0;
    };
    // `programFault` and `badCrcFault`: the faults that spoil the programming or the check.
    Verdict Judge(bool programFault, bool badCrcFault) const;
    const Download& Loaded() const { return download_; }
    // Puts the download's counters into `cycle`.
    void Count(CycleReport& cycle) const;

private:
    FlowControl flow_;
    bool paced_;
    Download download_;
    std::string line_;
    bool overrunNoted_ = false;

    // The line is complete: adds it to the download.
    void LineDone(Progress& progress);
};
