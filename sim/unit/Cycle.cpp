/*
 * Runs one upload cycle through its phases: Download, then Results after the end record, or
 * Discard and then Results after a failure. The caller feeds bytes taken off the line to Consume,
 * reads no more than Cap() at once, calls OnTime at NextEvent(), and asks Finish for the
 * CycleReport. The Receiver holds the buffer and the download, Outbox carries progress marks,
 * flow-control bytes and result messages, and Faults decides the injected behaviour for this unit.
 * lastActivity_ drives both the line timeout and the quiet wait.
 */
#include "Cycle.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// After a failed download the unit waits for the sender to fall silent this long before it
// reports, so the report reaches a sender that has finished sending.
constexpr auto kQuietBeforeFailure = 500ms;
// Drain steps are at least this far apart while the buffer holds bytes.
constexpr auto kDrainStep = 2ms;

// Converts fractional seconds from the options into nanoseconds, so 1.5 gives 1500000000.
std::chrono::nanoseconds Seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

double SecondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b)
{
    // The value is positive when `b` is later than `a`.
    return std::chrono::duration<double>(b - a).count();
}

// Bytes that keep a download (or the quiet wait after a failed one) alive: anything but the
// uploader's wake-up CRs, which it sends once a second while it waits for a unit and so also
// after it stopped sending the file.
bool IsDownloadTraffic(std::string_view bytes)
{
    // For example "\r\r" is not traffic, while "\n" or "S1...\r" is.
    return bytes.find_first_not_of('\r') != std::string_view::npos;
}

// The line counts as paced when it has a baud rate; NeverXon comes from the unit's faults.
FlowSettings FlowFor(const SimOptions& o, bool neverXon)
{
    FlowSettings settings;
    settings.buffer = o.buffer;
    settings.xoffAt = o.xoffAt;
    settings.xonAt = o.xonAt;
    settings.programRate = o.programRate;
    settings.paced = o.baud > 0;
    settings.reaction = std::chrono::milliseconds(o.xoffReactionMs);
    settings.neverXon = neverXon;
    return settings;
}

} // namespace

// The first line was read before the cycle existed; it counts towards the byte total and arrives
// at the start time. A flow signal is decided at once in case that line already reaches the high
// mark.
Cycle::Cycle(const SimOptions& options, Outbox& outbox, Faults& faults, const UnitTrace& trace,
             std::size_t unit, Clock::time_point now, const std::string& firstLine)
    : o_(options), outbox_(outbox), faults_(faults), trace_(trace), unit_(unit),
      receiver_(FlowFor(options, faults.NeverXon(unit)), options.flashSize, now), start_(now),
      lastActivity_(now)
{
    trace_("download begins");
    if (faults_.Floods(unit_))
        faults_.StartFlood(now);
    report_.bytes += firstLine.size();
    receiver_.Arrive(firstLine, now);
    SendFlowSignal(now);
}

// Outside the download, reads are not limited, so discarded and trailing bytes are taken as they
// come.
std::size_t Cycle::Cap() const
{
    return phase_ == Phase::Download ? receiver_.Flow().MayTake() : SIZE_MAX;
}

// While the buffer holds bytes, wake-ups are spaced at least kDrainStep apart. At 4000 bytes per
// second a byte is due every 250 µs, so each 2 ms step drains about 8 bytes. The line timeout is
// still due when the buffer is empty.
Cycle::Clock::time_point Cycle::NextEvent(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    switch (phase_) {
    case Phase::Download:
        if (receiver_.Flow().Fill() > 0)
            next = std::max(receiver_.Flow().NextDrainTime(), now + kDrainStep);
        next = std::min(next, lastActivity_ + Seconds(o_.lineTimeoutS));
        break;
    case Phase::Discard:
        next = lastActivity_ + kQuietBeforeFailure;
        break;
    // Results has no timed work, so the time stays at max.
    case Phase::Results:
        break;
    }
    return next;
}

void Cycle::OnTime(Clock::time_point now)
{
    switch (phase_) {
    case Phase::Download:
        // Draining may end or fail the download, so the flow signal and the timeout apply only if
        // it is still running.
        ProcessDrained(now);
        if (phase_ == Phase::Download) {
            SendFlowSignal(now);
            // lastActivity_ moves on traffic other than lone CRs and on every completed line, so
            // wake-up CRs alone let the timeout run out.
            if (now - lastActivity_ >= Seconds(o_.lineTimeoutS))
                Fail(now, "no line for " + std::to_string(o_.lineTimeoutS) + " s");
        }
        break;
    case Phase::Discard:
        // The failure is announced only after 500 ms without download traffic.
        if (now - lastActivity_ >= kQuietBeforeFailure) {
            phase_ = Phase::Results;
            outbox_.Schedule(now, outbox_.Wording(Outbox::Result::DownloadFailed), true);
        }
        break;
    case Phase::Results:
        break;
    }
}

void Cycle::Consume(Clock::time_point now, std::string_view bytes)
{
    switch (phase_) {
    case Phase::Download:
        ConsumeDownload(now, bytes);
        break;
    case Phase::Discard:
        report_.bytes += bytes.size();
        if (IsDownloadTraffic(bytes))
            lastActivity_ = now;
        break;
    // Once results are due, the bytes only add to the cycle's total.
    case Phase::Results:
        // What follows the end record (the sender's last lone LF) belongs to the cycle too,
        // whether or not the read that took the end record took it as well.
        report_.bytes += bytes.size();
        break;
    }
}

void Cycle::ConsumeDownload(Clock::time_point now, std::string_view bytes)
{
    // Draining first keeps the fill that the new bytes meet current, as Arrive expects.
    ProcessDrained(now);
    if (phase_ != Phase::Download) {
        // The download ended or failed during the drain, so the bytes are passed to the new phase
        // and counted once there.
        Consume(now, bytes);
        return;
    }
    report_.bytes += bytes.size();
    if (IsDownloadTraffic(bytes))
        lastActivity_ = now;
    receiver_.Arrive(bytes, now);
    // The overrun is traced only once per cycle.
    if (receiver_.OverrunNews())
        trace_("receive buffer overrun");
    SendFlowSignal(now);
}

void Cycle::ProcessDrained(Clock::time_point now)
{
    const Receiver::Progress progress = receiver_.Drain(now);
    // Marks are written straight away, one per kRecordsPerMark records, so they keep pace with the
    // records.
    for (unsigned i = 0; i < progress.marks; ++i)
        outbox_.WriteNow("#");
    if (progress.lineEnded)
        lastActivity_ = now;
    if (progress.outcome == Receiver::Outcome::Ended)
        EndDownload(now);
    else if (progress.outcome == Receiver::Outcome::Failed)
        Fail(now, progress.failure);
}

void Cycle::SendFlowSignal(Clock::time_point now)
{
    FlowControl& flow = receiver_.Flow();
    const FlowControl::Signal signal = flow.Decide(now);
    // Every call passes the decision, None included, together with the current fill.
    outbox_.SendFlowSignal(signal, flow.Fill());
}

void Cycle::ReleaseXoff()
{
    // Under the never-XON fault no XON is sent. Release returns true only for an XOFF that Decide
    // has already reported.
    if (!faults_.NeverXon(unit_) && receiver_.Flow().Release())
        outbox_.SendFlowSignal(FlowControl::Signal::Xon, receiver_.Flow().Fill());
}

void Cycle::EndDownload(Clock::time_point now)
{
    // A standing XOFF is released before the verdict, so the sender is not left held.
    ReleaseXoff();
    report_.downloadS = SecondsBetween(start_, now);
    // The phase changes before the verdict is scheduled, so later bytes are counted under Results.
    phase_ = Phase::Results;
    const Receiver::Verdict verdict =
        receiver_.Judge(faults_.ProgramFail(unit_), faults_.BadCrc(unit_));
    trace_("end record after " + std::to_string(receiver_.Loaded().Records()) +
           " records, image of " + std::to_string(verdict.imageBytes) + " bytes");
    report_.result = verdict.result;
    report_.reason = verdict.reason;
    outbox_.ScheduleVerdict(now, verdict.programmed, verdict.crcOk);
}

void Cycle::Fail(Clock::time_point now, const std::string& reason)
{
    trace_("download failed: " + reason);
    report_.result = "download-failed";
    report_.reason = reason;
    report_.downloadS = SecondsBetween(start_, now);
    ReleaseXoff();
    phase_ = Phase::Discard;
    // Resetting the activity time starts the quiet wait that Discard measures.
    lastActivity_ = now;
}

// Only records why the cycle stopped; Finish keeps this result.
void Cycle::Abort(const std::string& why)
{
    report_.result = "aborted";
    report_.reason = why;
}

CycleReport Cycle::Finish(Clock::time_point now)
{
    // The counters are taken at the end, so they include everything the receiver saw.
    receiver_.Count(report_);
    report_.durationS = SecondsBetween(start_, now);
    // A cycle that reached neither an end record nor a failure counts as aborted.
    if (report_.result.empty())
        report_.result = "aborted";
    return report_;
}
