/*
 * Runs the unit on one thread. Each turn of Run checks for a stop and does what is due through
 * OnTime. It then waits in Wire::Read, no later than NextEvent, for bytes, which Consume hands to
 * the Cycle under way or, when there is none, to the upload-mode line parser. A download's first
 * line creates the Cycle. A result message that ends the cycle, an abort, or a lost or pulled line
 * goes through CompleteCycle, which logs the report and returns to upload mode.
 */
#include "Unit.h"

#include "Records.h"

#include <algorithm>

using namespace std::chrono_literals;

Unit::Unit(const SimOptions& options, LineDevice& line, std::ostream* trace)
    : o_(options), line_(line), trace_(trace), log_(options.report),
      wire_(line, options.baud, trace_), outbox_(o_, line, trace_),
      faults_(o_, outbox_, wire_.Pacing(), trace_)
{
}

int Unit::Run()
{
    const Clock::time_point start = Clock::now();
    trace_.Start(start);
    wire_.Start(start);
    trace_("unit ready on " + line_.DevicePath() +
           (line_.LinkPath().empty() ? std::string() : " (link " + line_.LinkPath() + ")") +
           ", line " + (o_.baud ? std::to_string(o_.baud) + " bit/s" : std::string("unpaced")));
    while (!finished_) {
        const Clock::time_point now = Clock::now();
        if (line_.Interrupted()) {
            Abort(now, "stopped");
            break;
        }
        OnTime(now);
        if (finished_)
            break;
        // Before the download a read may hold its first line: the rest of that read reaches
        // the receive buffer at once, so it stays within the FIFO's worth.
        const Wire::Reading reading =
            wire_.Read(now, NextEvent(now), cycle_ ? cycle_->Cap() : SIZE_MAX, !cycle_);
        if (reading.status == Wire::Reading::Status::Bytes) {
            Consume(reading.at, reading.bytes);
        } else if (reading.status == Wire::Reading::Status::Lost) {
            trace_("line lost: " + reading.error);
            // The cycle is aborted and the line pulled, so Replug tries it again a second later.
            Abort(now, "line lost: " + reading.error);
            wire_.Pull(now);
        }
    }
    // Give the far end time to read the last message before the line goes away.
    if (finished_ && line_.IsOpen())
        line_.SleepUntil(Clock::now() + outbox_.Pause() + 200ms);
    trace_("unit stops");
    return exitCode_;
}

Unit::Clock::time_point Unit::NextEvent(Clock::time_point now) const
{
    // Waits are capped at a second. The max with `now` keeps a time already past from becoming a
    // deadline before now.
    Clock::time_point next = now + 1s;
    next = std::min(next, outbox_.NextDue());
    next = std::min(next, wire_.ReplugDue());
    next = std::min(next, faults_.FloodDue());
    next = std::min(next, cycle_ ? cycle_->NextEvent(now) : greetAt_);
    return std::max(next, now);
}

void Unit::OnTime(Clock::time_point now)
{
    // The line is brought back first, so messages due now can be written on it.
    wire_.Replug(now);
    if (cycle_) {
        cycle_->OnTime(now);
    } else if (now >= greetAt_) {
        greetAt_ = Clock::time_point::max();
        trace_("next unit connected");
        outbox_.Greet(now);
    }
    if (now >= faults_.FloodDue())
        faults_.Flood(now);
    bool endsCycle = false;
    // Sends every message due by now. One that ends the cycle completes it, and finished_ stops
    // the loop once the asked number of cycles is done.
    while (!finished_ && outbox_.SendDue(now, endsCycle)) {
        if (endsCycle)
            CompleteCycle(Clock::now());
    }
}

void Unit::Consume(Clock::time_point now, std::string_view bytes)
{
    // Example: with unplug-after 1000 and 900 bytes taken before, a read of 300 yields 100. Only
    // those 100 reach the phase, the line is pulled, and the other 200 are dropped.
    if (const auto beforePull = faults_.PullWithin(bytes.size())) {
        ConsumeInPhase(now, bytes.substr(0, *beforePull));
        Unplug(now);
        return;
    }
    ConsumeInPhase(now, bytes);
}

void Unit::ConsumeInPhase(Clock::time_point now, std::string_view bytes)
{
    if (cycle_)
        cycle_->Consume(now, bytes);
    else
        ConsumeUpload(now, bytes);
}

void Unit::ConsumeUpload(Clock::time_point now, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            // A CR right after a record's text is part of a line end; otherwise it is the
            // uploader's wake-up byte.
            if (!LooksLikeRecord(pending_)) {
                pending_.clear();
                outbox_.Greet(now);
            }
        } else if (c == '\n') {
            // A CR after record text is kept out of pending_, so the cycle gets the line ending in
            // LF alone. The cycle is numbered one past the reports logged and also receives the
            // rest of this read.
            if (LooksLikeRecord(pending_)) {
                greetAt_ = Clock::time_point::max();
                cycle_ = std::make_unique<Cycle>(o_, outbox_, faults_, trace_, log_.Count() + 1,
                                                 now, pending_ + '\n');
                pending_.clear();
                ConsumeInPhase(now, bytes.substr(i + 1));
                return;
            }
            pending_.clear();
        } else if (pending_.size() < Receiver::kMaxLine) {
            pending_ += c;
        } else {
            // A line longer than kMaxLine is cleared at the byte past the limit, and that byte is
            // dropped too; the bytes after it start a new line.
            pending_.clear();
        }
    }
}

void Unit::CompleteCycle(Clock::time_point now)
{
    const CycleReport report = cycle_->Finish(now);
    trace_("cycle ends: " + report.result +
           (report.reason.empty() ? "" : " (" + report.reason + ")"));
    std::string error;
    if (!log_.Add(report, error))
        trace_("report not written: " + error);
    cycle_.reset();
    faults_.StopFlood();
    pending_.clear();
    // A delay of 2.5 s, for instance, greets again 2.5 s after the cycle ended; without a delay
    // the unit waits for the next wake-up byte.
    if (o_.greetAfterS > 0)
        greetAt_ = now + std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(o_.greetAfterS));
    if (o_.units > 0 && CompletedCycles() >= o_.units)
        finished_ = true;
}

void Unit::Abort(Clock::time_point now, const std::string& why)
{
    outbox_.Clear();
    // Queued messages are dropped even in upload mode; a report is made only for a cycle under
    // way.
    if (!cycle_)
        return;
    cycle_->Abort(why);
    CompleteCycle(now);
}

void Unit::Unplug(Clock::time_point now)
{
    trace_("line pulled after " + std::to_string(o_.unplugAfter) + " bytes");
    Abort(now, "line pulled");
    // Set after Abort, so it overrides any greeting CompleteCycle scheduled, and the unit stays
    // silent until a wake-up byte.
    greetAt_ = Clock::time_point::max();
    wire_.Pull(now);
}
