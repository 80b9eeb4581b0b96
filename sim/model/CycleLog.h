// The cycles a unit has reported, read from any thread, and the JSON report file rewritten
// after each of them.
#pragma once

#include "Report.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class CycleLog
{
public:
    // `reportPath` empty: no report file.
    explicit CycleLog(std::string reportPath) : reportPath_(std::move(reportPath)) {}

    // Adds a cycle and rewrites the report. Returns false with the reason in `error` when
    // the report could not be written.
    bool Add(const CycleReport& cycle, std::string& error);

    std::vector<CycleReport> Cycles() const;
    std::size_t Count() const;
    // Cycles that ended with a result message (not "aborted").
    unsigned Completed() const;

private:
    std::string reportPath_;
    mutable std::mutex mutex_;
    std::vector<CycleReport> cycles_;
    unsigned completed_ = 0;
};
