// The unit's time-stamped trace of what it sends and decides, on a stream (or nowhere).
#pragma once

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

class UnitTrace
{
public:
    using Clock = std::chrono::steady_clock;

    // `out` null: no trace.
    explicit UnitTrace(std::ostream* out) : out_(out) {}

    // The stamps count seconds from `at`.
    void Start(Clock::time_point at) { start_ = at; }

    void operator()(const std::string& text) const
    {
        if (!out_)
            return;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%10.3f] ",
                      std::chrono::duration<double>(Clock::now() - start_).count());
        *out_ << stamp << text << std::endl;
    }

private:
    std::ostream* out_;
    Clock::time_point start_{};
};
