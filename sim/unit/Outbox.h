// What the unit sends: its greeting, the messages of a cycle queued each at its time and kept
// apart in bursts, the flow-control bytes and progress marks written at once, and the wording
// faults (lowercase-greeting, split-greeting, split-results, dotted-results, noise).
#pragma once

#include "FlowControl.h"
#include "LineDevice.h"
#include "Options.h"
#include "UnitTrace.h"

#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <string_view>

class Outbox
{
public:
    using Clock = std::chrono::steady_clock;
    // Bursts of the unit's output are kept at least this far apart, so that the uploader,
    // which ends a packet at a short pause, never gets two messages in one packet.
    static constexpr std::chrono::milliseconds kBurstGap{30};

    enum class Result
    {
        ProgrammingFailed,
        ProgrammingComplete,
        CrcOk,
        CrcBad,
        DownloadFailed
    };

    // `line` must outlive the outbox.
    Outbox(const SimOptions& options, LineDevice& line, const UnitTrace& trace);

    // The pause before each message that follows the end record.
    std::chrono::milliseconds Pause() const { return pause_; }
    // A result message as this unit words it.
    std::string Wording(Result result) const;

    // The answer to the uploader's wake-up byte.
    void Greet(Clock::time_point now);
    // The messages after the end record, each a pause after the one before: the programming's
    // outcome and, when it succeeded, the CRC check's. The last one ends the cycle.
    void ScheduleVerdict(Clock::time_point now, bool programmed, bool crcOk);
    // Queues `text` for `at`, or a burst gap after the message before it.
    void Schedule(Clock::time_point at, std::string text, bool endsCycle = false,
                  bool lineEnd = true);
    // Drops every queued message.
    void Clear() { queue_.clear(); }
    // When the next queued message is due (Clock::time_point::max() when none is).
    Clock::time_point NextDue() const;
    // Sends the next queued message if it is due by `now`; false when none is. `endsCycle`
    // tells whether it was the cycle's last.
    bool SendDue(Clock::time_point now, bool& endsCycle);

    // Writes `bytes` at once; whether the line took every byte.
    bool WriteNow(std::string_view bytes);
    // Writes the XON or XOFF that `signal` asks for; `fill` is the receive buffer's, traced.
    void SendFlowSignal(FlowControl::Signal signal, std::size_t fill);

private:
    struct Outgoing
    {
        Clock::time_point at;
        std::string text;
        bool endsCycle = false;
    };

    // A message after the end record, a pause after `at` (which moves on to it).
    void ScheduleProgress(Clock::time_point& at, std::string text);
    // A result message, a pause after `at` (which moves on to it); `last` ends the cycle.
    void ScheduleResult(Clock::time_point& at, Result result, bool last);
    // Random printable chatter of the noise fault, in its own burst.
    void ScheduleChatter(Clock::time_point at);
    // Writes within the line's write timeout; traces what it did not take.
    bool Put(std::string_view bytes);

    const SimOptions& o_;
    LineDevice& line_;
    const UnitTrace& trace_;
    std::chrono::milliseconds pause_;
    std::mt19937 random_;
    std::deque<Outgoing> queue_;
    Clock::time_point lastScheduled_{};
};
