#include "Unit.h"

#include "Records.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// After a failed download the unit waits for the sender to fall silent this long before it
// reports, so the report reaches a sender that has finished sending.
constexpr auto kQuietBeforeFailure = 500ms;
// Drain steps are at least this far apart while the buffer holds bytes.
constexpr auto kDrainStep = 2ms;

std::chrono::nanoseconds Seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Bytes that keep a download (or the quiet wait after a failed one) alive: anything but the
// uploader's wake-up CRs, which it sends once a second while it waits for a unit and so also
// after it stopped sending the file.
bool IsDownloadTraffic(std::string_view bytes)
{
    return bytes.find_first_not_of('\r') != std::string_view::npos;
}

double SecondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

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
            wire_.Read(now, NextEvent(now), Cap(), phase_ == Phase::Upload);
        if (reading.status == Wire::Reading::Status::Bytes) {
            Consume(reading.at, reading.bytes);
        } else if (reading.status == Wire::Reading::Status::Lost) {
            trace_("line lost: " + reading.error);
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

std::size_t Unit::Cap() const
{
    return phase_ == Phase::Download ? receiver_->Flow().MayTake() : SIZE_MAX;
}

Unit::Clock::time_point Unit::NextEvent(Clock::time_point now) const
{
    Clock::time_point next = now + 1s;
    next = std::min(next, outbox_.NextDue());
    next = std::min(next, wire_.ReplugDue());
    next = std::min(next, faults_.FloodDue());
    switch (phase_) {
    case Phase::Upload:
        next = std::min(next, greetAt_);
        break;
    case Phase::Download:
        if (receiver_->Flow().Fill() > 0)
            next = std::min(next, std::max(receiver_->Flow().NextDrainTime(), now + kDrainStep));
        next = std::min(next, lastActivity_ + Seconds(o_.lineTimeoutS));
        break;
    case Phase::Discard:
        next = std::min(next, lastActivity_ + kQuietBeforeFailure);
        break;
    case Phase::Results:
        break;
    }
    return std::max(next, now);
}

void Unit::OnTime(Clock::time_point now)
{
    wire_.Replug(now);
    switch (phase_) {
    case Phase::Upload:
        if (now >= greetAt_) {
            greetAt_ = Clock::time_point::max();
            trace_("next unit connected");
            outbox_.Greet(now);
        }
        break;
    case Phase::Download:
        ProcessDrained(now);
        if (phase_ == Phase::Download) {
            SendFlowSignal(now);
            if (now - lastActivity_ >= Seconds(o_.lineTimeoutS))
                Fail(now, "no line for " + std::to_string(o_.lineTimeoutS) + " s");
        }
        break;
    case Phase::Discard:
        if (now - lastActivity_ >= kQuietBeforeFailure) {
            phase_ = Phase::Results;
            outbox_.Schedule(now, outbox_.Wording(Outbox::Result::DownloadFailed), true);
        }
        break;
    case Phase::Results:
        break;
    }
    if (now >= faults_.FloodDue())
        faults_.Flood(now);
    bool endsCycle = false;
    while (!finished_ && outbox_.SendDue(now, endsCycle)) {
        if (endsCycle)
            CompleteCycle(Clock::now());
    }
}

void Unit::Consume(Clock::time_point now, std::string_view bytes)
{
    if (const auto beforePull = faults_.PullWithin(bytes.size())) {
        ConsumeInPhase(now, bytes.substr(0, *beforePull));
        Unplug(now);
        return;
    }
    ConsumeInPhase(now, bytes);
}

void Unit::ConsumeInPhase(Clock::time_point now, std::string_view bytes)
{
    switch (phase_) {
    case Phase::Upload:
        ConsumeUpload(now, bytes);
        break;
    case Phase::Download:
        ConsumeDownload(now, bytes);
        break;
    case Phase::Discard:
        cycle_.bytes += bytes.size();
        if (IsDownloadTraffic(bytes))
            lastActivity_ = now;
        break;
    case Phase::Results:
        // What follows the end record (the sender's last lone LF) belongs to the cycle too,
        // whether or not the read that took the end record took it as well.
        cycle_.bytes += bytes.size();
        break;
    }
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
            if (LooksLikeRecord(pending_)) {
                StartDownload(now, pending_ + '\n');
                pending_.clear();
                ConsumeInPhase(now, bytes.substr(i + 1));
                return;
            }
            pending_.clear();
        } else if (pending_.size() < Receiver::kMaxLine) {
            pending_ += c;
        } else {
            pending_.clear();
        }
    }
}

void Unit::StartDownload(Clock::time_point now, const std::string& firstLine)
{
    phase_ = Phase::Download;
    greetAt_ = Clock::time_point::max();
    cycle_ = CycleReport{};
    cycleStart_ = now;
    lastActivity_ = now;
    FlowSettings settings;
    settings.buffer = o_.buffer;
    settings.xoffAt = o_.xoffAt;
    settings.xonAt = o_.xonAt;
    settings.programRate = o_.programRate;
    settings.paced = o_.baud > 0;
    settings.reaction = std::chrono::milliseconds(o_.xoffReactionMs);
    settings.neverXon = faults_.NeverXon(UnitNumber());
    receiver_ = std::make_unique<Receiver>(settings, o_.flashSize, now);
    trace_("download begins");
    if (faults_.Floods(UnitNumber()))
        faults_.StartFlood(now);
    cycle_.bytes += firstLine.size();
    receiver_->Arrive(firstLine, now);
    SendFlowSignal(now);
}

void Unit::ConsumeDownload(Clock::time_point now, std::string_view bytes)
{
    ProcessDrained(now);
    if (phase_ != Phase::Download) {
        ConsumeInPhase(now, bytes);
        return;
    }
    cycle_.bytes += bytes.size();
    if (IsDownloadTraffic(bytes))
        lastActivity_ = now;
    receiver_->Arrive(bytes, now);
    if (receiver_->OverrunNews())
        trace_("receive buffer overrun");
    SendFlowSignal(now);
}

void Unit::ProcessDrained(Clock::time_point now)
{
    const Receiver::Progress progress = receiver_->Drain(now);
    for (unsigned i = 0; i < progress.marks; ++i)
        outbox_.WriteNow("#");
    if (progress.lineEnded)
        lastActivity_ = now;
    if (progress.outcome == Receiver::Outcome::Ended)
        EndDownload(now);
    else if (progress.outcome == Receiver::Outcome::Failed)
        Fail(now, progress.failure);
}

void Unit::SendFlowSignal(Clock::time_point now)
{
    FlowControl& flow = receiver_->Flow();
    const FlowControl::Signal signal = flow.Decide(now);
    outbox_.SendFlowSignal(signal, flow.Fill());
}

void Unit::ReleaseXoff()
{
    if (receiver_ && !faults_.NeverXon(UnitNumber()) && receiver_->Flow().Release())
        outbox_.SendFlowSignal(FlowControl::Signal::Xon, receiver_->Flow().Fill());
}

void Unit::EndDownload(Clock::time_point now)
{
    ReleaseXoff();
    cycle_.downloadS = SecondsBetween(cycleStart_, now);
    phase_ = Phase::Results;
    const Receiver::Verdict verdict =
        receiver_->Judge(faults_.ProgramFail(UnitNumber()), faults_.BadCrc(UnitNumber()));
    trace_("end record after " + std::to_string(receiver_->Loaded().Records()) +
           " records, image of " + std::to_string(verdict.imageBytes) + " bytes");
    cycle_.result = verdict.result;
    cycle_.reason = verdict.reason;
    outbox_.ScheduleVerdict(now, verdict.programmed, verdict.crcOk);
}

void Unit::Fail(Clock::time_point now, const std::string& reason)
{
    trace_("download failed: " + reason);
    cycle_.result = "download-failed";
    cycle_.reason = reason;
    cycle_.downloadS = SecondsBetween(cycleStart_, now);
    ReleaseXoff();
    phase_ = Phase::Discard;
    lastActivity_ = now;
}

void Unit::CompleteCycle(Clock::time_point now)
{
    if (receiver_)
        receiver_->Count(cycle_);
    cycle_.durationS = SecondsBetween(cycleStart_, now);
    if (cycle_.result.empty())
        cycle_.result = "aborted";
    trace_("cycle ends: " + cycle_.result +
           (cycle_.reason.empty() ? "" : " (" + cycle_.reason + ")"));
    std::string error;
    if (!log_.Add(cycle_, error))
        trace_("report not written: " + error);
    receiver_.reset();
    faults_.StopFlood();
    phase_ = Phase::Upload;
    pending_.clear();
    if (o_.greetAfterS > 0)
        greetAt_ = now + Seconds(o_.greetAfterS);
    if (o_.units > 0 && CompletedCycles() >= o_.units)
        finished_ = true;
}

void Unit::Abort(Clock::time_point now, const std::string& why)
{
    outbox_.Clear();
    if (phase_ == Phase::Upload)
        return;
    cycle_.result = "aborted";
    cycle_.reason = why;
    CompleteCycle(now);
}

void Unit::Unplug(Clock::time_point now)
{
    trace_("line pulled after " + std::to_string(o_.unplugAfter) + " bytes");
    Abort(now, "line pulled");
    greetAt_ = Clock::time_point::max();
    wire_.Pull(now);
}
