/*
 * Keeps the reported cycles behind one mutex. After each addition it rewrites the report file from
 * a copy taken under the lock, so the file is written without holding it.
 */
#include "CycleLog.h"

bool CycleLog::Add(const CycleReport& cycle, std::string& error)
{
    std::vector<CycleReport> all;
    {
        std::lock_guard lock(mutex_);
        cycles_.push_back(cycle);
        if (cycle.result != "aborted")
            ++completed_;
        // Every cycle whose result is not "aborted" counts as completed. The copy lets WriteReport
        // run after the lock is released.
        all = cycles_;
    }
    // With an empty path, adding always succeeds and nothing is written.
    return reportPath_.empty() || WriteReport(reportPath_, all, error);
}

std::vector<CycleReport> CycleLog::Cycles() const
{
    std::lock_guard lock(mutex_);
    return cycles_;
}

std::size_t CycleLog::Count() const
{
    std::lock_guard lock(mutex_);
    return cycles_.size();
}

unsigned CycleLog::Completed() const
{
    std::lock_guard lock(mutex_);
    return completed_;
}
