/*
 * Simulates one unit on a line as a single-threaded loop. Run calls OnTime for timed work:
 * replugging, the greeting, draining the flow buffer, timeouts, fault floods and queued outbox
 * messages. It then reads only as many bytes as pacing and the flow buffer allow and hands them to
 * Consume. Phases move from Upload to Download, then to Results, or to Discard after a failure. An
 * outbox message that ends the cycle calls CompleteCycle, which returns to Upload. Only cycles_
 * and completed_ are read from other threads, under mutex_.
 */
#include "Unit.h"

#include "Records.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// A pulled line comes back after this long.
constexpr auto kReplugAfter = 1s;
// After a failed download the unit waits for the sender to fall silent this long before it
// reports, so the report reaches a sender that has finished sending.
constexpr auto kQuietBeforeFailure = 500ms;
// Drain steps are at least this far apart while the buffer holds bytes.
constexpr auto kDrainStep = 2ms;
// Cap on a collected line. In Upload a longer line is thrown away; in Download it fails the
// download.
constexpr std::size_t kMaxLine = 1024;

// duration_cast truncates, so an option of 0.25 becomes 250000000 ns.
std::chrono::nanoseconds Seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Bytes that keep a download (or the quiet wait after a failed one) alive: anything but the
// uploader's wake-up CRs, which it sends once a second while it waits for a unit and so also
// after it stopped sending the file.
bool IsDownloadTraffic(std::string_view bytes)
{
    // "\r\r" is not traffic, but "\r\n" or any data byte is.
    return bytes.find_first_not_of('\r') != std::string_view::npos;
}

double SecondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

// outbox_ and faults_ take the member copy o_, and faults_ takes outbox_ and pacing_. This works
// only because the header declares those members before outbox_ and faults_.
Unit::Unit(const SimOptions& options, LineDevice& line, std::ostream* trace)
    : o_(options), line_(line), trace_(trace), pacing_(options.baud),
      outbox_(o_, line, [this](const std::string& text) { Trace(text); }),
      faults_(o_, outbox_, pacing_, [this](const std::string& text) { Trace(text); })
{
}

std::vector<CycleReport> Unit::Cycles() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller never sees the vector while Run appends to
    // it.
    return cycles_;
}

unsigned Unit::CompletedCycles() const
{
    std::lock_guard lock(mutex_);
    return completed_;
}

void Unit::Trace(const std::string& text) const
{
    if (!trace_)
        return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%10.3f] ", SecondsBetween(start_, Clock::now()));
    *trace_ << stamp << text << std::endl;
}

int Unit::Run()
{
    // Trace stamps and pacing both count from this moment.
    start_ = Clock::now();
    pacing_.Start(start_);
    Trace("unit ready on " + line_.DevicePath() +
          (line_.LinkPath().empty() ? std::string() : " (link " + line_.LinkPath() + ")") +
          ", line " + (o_.baud ? std::to_string(o_.baud) + " bit/s" : std::string("unpaced")));
    std::vector<char> buffer(65536);
    while (!finished_) {
        Clock::time_point now = Clock::now();
        // Checked before OnTime, so a Stop ends a cycle under way as aborted before any timed work
        // runs.
        if (line_.Interrupted()) {
            Abort(now, "stopped");
            break;
        }
        OnTime(now);
        // OnTime sets finished_ when the asked number of cycles is reached.
        if (finished_)
            break;
        const Clock::time_point next = NextEvent(now);
        // While the line is unplugged nothing is read; replugAt_ is among the events, so the loop
        // wakes to reconnect.
        if (!line_.IsOpen()) {
            line_.SleepUntil(next);
            continue;
        }
        const std::size_t want = Allowance(now);
        if (phase_ == Phase::Download && flow_->MayTake() == 0)
            pacing_.RanDry(); // held by the unit's own XOFF: the line carries nothing
        // With no allowance, sleep until the next event or until pacing lets the next byte
        // through, whichever comes first.
        if (want == 0) {
            line_.SleepUntil(std::min(next, pacing_.NextByteAfter(now)));
            continue;
        }
        std::size_t count = 0;
        // The read blocks no later than the next event, so timed work is never delayed by a silent
        // line.
        const auto status = line_.Read(buffer.data(), std::min(want, buffer.size()), &count, next);
        if (status != LineDevice::ReadStatus::Data)
            pacing_.RanDry();
        if (status == LineDevice::ReadStatus::Data) {
            // Refreshed after the blocking read, so activity times and pacing use the moment the
            // bytes arrived.
            now = Clock::now();
            pacing_.Took(now, count, want);
            Consume(now, std::string_view(buffer.data(), count));
        } else if (status == LineDevice::ReadStatus::Dropped) {
            Trace("line lost: " + line_.LastError());
            Abort(now, "line lost: " + line_.LastError());
            line_.Drop();
            replugAt_ = now + kReplugAfter;
        }
    }
    // Give the far end time to read the last message before the line goes away.
    if (finished_ && line_.IsOpen())
        line_.SleepUntil(Clock::now() + outbox_.Pause() + 200ms);
    Trace("unit stops");
    return exitCode_;
}

std::size_t Unit::Allowance(Clock::time_point now) const
{
    // Before the download a read may hold its first line: the rest of that read reaches the
    // receive buffer at once, so it stays within the FIFO's worth.
    std::size_t allowed = pacing_.Allowance(now, phase_ == Phase::Upload);
    if (phase_ == Phase::Download)
        allowed = std::min(allowed, flow_->MayTake());
    return allowed;
}

Unit::Clock::time_point Unit::NextEvent(Clock::time_point now) const
{
    // The wait is capped at one second.
    Clock::time_point next = now + 1s;
    next = std::min(next, outbox_.NextDue());
    next = std::min(next, replugAt_);
    next = std::min(next, faults_.FloodDue());
    switch (phase_) {
    case Phase::Upload:
        next = std::min(next, greetAt_);
        break;
    case Phase::Download:
        // While the buffer holds bytes, wake for the next drain, but at least kDrainStep ahead. A
        // drain time already past would otherwise make the loop spin.
        if (flow_->Fill() > 0)
            next = std::min(next, std::max(flow_->NextDrainTime(), now + kDrainStep));
        next = std::min(next, lastActivity_ + Seconds(o_.lineTimeoutS));
        break;
    case Phase::Discard:
        next = std::min(next, lastActivity_ + kQuietBeforeFailure);
        break;
    case Phase::Results:
        break;
    }
    // An overdue event gives a zero wait, never a time in the past.
    return std::max(next, now);
}

void Unit::OnTime(Clock::time_point now)
{
    // A failed reconnect is retried every kReplugAfter until it succeeds.
    if (!line_.IsOpen() && now >= replugAt_) {
        try {
            line_.Reconnect();
            replugAt_ = Clock::time_point::max();
            Trace("line back on " + line_.DevicePath());
        } catch (const std::exception& e) {
            Trace(std::string("line still gone: ") + e.what());
            replugAt_ = now + kReplugAfter;
        }
    }
    switch (phase_) {
    case Phase::Upload:
        if (now >= greetAt_) {
            greetAt_ = Clock::time_point::max();
            Trace("next unit connected");
            outbox_.Greet(now);
        }
        break;
    case Phase::Download:
        // Draining can end or fail the download, so the phase is checked again before a flow
        // signal or a timeout applies.
        ProcessDrained(now, flow_->Drain(now));
        if (phase_ == Phase::Download) {
            SendFlowSignal(now);
            if (now - lastActivity_ >= Seconds(o_.lineTimeoutS))
                Fail(now, "no line for " + std::to_string(o_.lineTimeoutS) + " s");
        }
        break;
    case Phase::Discard:
        // Quiet means no non-CR byte for kQuietBeforeFailure. The failure wording is then queued
        // as the message that ends the cycle.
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
    // Sends every message that is due. One that ends the cycle completes it with a fresh time, and
    // the loop stops once finished_ is set.
    while (!finished_ && outbox_.SendDue(now, endsCycle)) {
        if (endsCycle)
            CompleteCycle(Clock::now());
    }
}

void Unit::Consume(Clock::time_point now, std::string_view bytes)
{
    // When the pull falls inside this read, only the bytes before it are handled; the rest are
    // dropped with the line.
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
        // Every byte counts toward the cycle, but only non-CR bytes restart the quiet wait.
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
        // For example, "S0...\r\n" keeps its CR and starts the download at the LF, while a lone
        // "\r" with nothing pending answers with the greeting.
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
                // The rest of this read already belongs to the download, so it goes through the
                // new phase.
                ConsumeInPhase(now, bytes.substr(i + 1));
                return;
            }
            pending_.clear();
        } else if (pending_.size() < kMaxLine) {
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
    // Resets all per-cycle state, so nothing carries over from the previous unit.
    cycle_ = CycleReport{};
    cycleStart_ = now;
    lastActivity_ = now;
    overrunNoted_ = false;
    lineBuffer_.clear();
    download_ = std::make_unique<Download>(o_.flashSize);
    FlowSettings settings;
    settings.buffer = o_.buffer;
    settings.xoffAt = o_.xoffAt;
    settings.xonAt = o_.xonAt;
    settings.programRate = o_.programRate;
    // Pacing applies only when a baud rate is set; 0 means unpaced.
    settings.paced = o_.baud > 0;
    settings.reaction = std::chrono::milliseconds(o_.xoffReactionMs);
    settings.neverXon = faults_.NeverXon(UnitNumber());
    flow_ = std::make_unique<FlowControl>(settings, now);
    Trace("download begins");
    if (faults_.Floods(UnitNumber()))
        faults_.StartFlood(now);
    // The first line, taken in Upload, is counted and fed to the flow buffer as if it had just
    // arrived.
    cycle_.bytes += firstLine.size();
    flow_->Arrive(firstLine, now);
    SendFlowSignal(now);
}

void Unit::ConsumeDownload(Clock::time_point now, std::string_view bytes)
{
    // Drains first so the buffer has room for elapsed time. If the drained lines end or fail the
    // download, this read goes to the new phase instead.
    ProcessDrained(now, flow_->Drain(now));
    if (phase_ != Phase::Download) {
        ConsumeInPhase(now, bytes);
        return;
    }
    cycle_.bytes += bytes.size();
    if (IsDownloadTraffic(bytes))
        lastActivity_ = now;
    flow_->Arrive(bytes, now);
    // Traced once per cycle; overrunNoted_ is reset in StartDownload.
    if (flow_->OverrunBytes() > 0 && !overrunNoted_) {
        overrunNoted_ = true;
        Trace("receive buffer overrun");
    }
    SendFlowSignal(now);
}

void Unit::ProcessDrained(Clock::time_point now, const std::string& bytes)
{
    for (const char c : bytes) {
        // Once a line ends or fails the download, the remaining drained bytes are not parsed.
        if (phase_ != Phase::Download)
            return;
        if (c == '\n') {
            LineDone(now);
        } else if (c != '\r') {
            if (lineBuffer_.size() >= kMaxLine) {
                // Lines()+1 because the overlong line was never handed to the download.
                Fail(now, "line " + std::to_string(download_->Lines() + 1) + " too long");
                return;
            }
            lineBuffer_ += c;
        }
    }
}

void Unit::LineDone(Clock::time_point now)
{
    const Download::Step step = download_->AddLine(lineBuffer_);
    lineBuffer_.clear();
    lastActivity_ = now;
    switch (step) {
    case Download::Step::Ignored:
        break;
    case Download::Step::Record:
        // A progress mark every 16 records, so the uploader's progress dots move.
        if (download_->Records() % 16 == 0)
            outbox_.WriteNow("#");
        break;
    case Download::Step::End:
        EndDownload(now);
        break;
    case Download::Step::Bad:
        // When bytes were lost to overrun, that loss is reported rather than the parse error it
        // caused.
        Fail(now, flow_->OverrunBytes() > 0 ? "receive buffer overrun" : download_->Error());
        break;
    }
}

void Unit::SendFlowSignal(Clock::time_point now)
{
    const FlowControl::Signal signal = flow_->Decide(now);
    outbox_.SendFlowSignal(signal, flow_->Fill());
}

void Unit::ReleaseXoff()
{
    // XON is sent only while a flow controller exists, the unit is not under the never-XON fault
    // and Release returns true.
    if (flow_ && !faults_.NeverXon(UnitNumber()) && flow_->Release())
        outbox_.SendFlowSignal(FlowControl::Signal::Xon, flow_->Fill());
}

void Unit::EndDownload(Clock::time_point now)
{
    // An overrun fails the cycle even when the end record arrived intact.
    if (flow_->OverrunBytes() > 0) {
        Fail(now, "receive buffer overrun");
        return;
    }
    ReleaseXoff();
    cycle_.downloadS = SecondsBetween(cycleStart_, now);
    phase_ = Phase::Results;
    const std::vector<std::uint8_t> image = download_->Image().Bytes();
    std::string programFault;
    // Only one programming failure is reported. The injected fault wins, then an address outside
    // the flash, then an image with no data.
    if (faults_.ProgramFail(UnitNumber()))
        programFault = "programming fault";
    else if (download_->OutsideFlash())
        programFault = download_->FlashError();
    else if (image.empty())
        programFault = "no data records";
    const bool badCrc = faults_.BadCrc(UnitNumber());
    // With the bad-crc fault, the trailer is not checked at all.
    const bool crcOk = !badCrc && CrcTrailerOk(image);
    Trace("end record after " + std::to_string(download_->Records()) + " records, image of " +
          std::to_string(image.size()) + " bytes");

    Clock::time_point at = now;
    outbox_.ScheduleProgress(at, "Erasing...");
    outbox_.ScheduleProgress(at, "Programming...");
    // Queues Erasing and Programming, then either ProgrammingFailed, which ends the cycle, or
    // ProgrammingComplete, Checking CRC and a CRC result that ends it.
    if (!programFault.empty()) {
        cycle_.result = "programming-failed";
        cycle_.reason = programFault;
        outbox_.ScheduleResult(at, Outbox::Result::ProgrammingFailed, true);
        return;
    }
    outbox_.ScheduleResult(at, Outbox::Result::ProgrammingComplete, false);
    outbox_.ScheduleProgress(at, "Checking CRC...");
    if (crcOk) {
        cycle_.result = "crc-ok";
        outbox_.ScheduleResult(at, Outbox::Result::CrcOk, true);
    } else {
        cycle_.result = "crc-bad";
        cycle_.reason = badCrc ? "bad-crc fault" : "CRC-32 trailer does not match";
        outbox_.ScheduleResult(at, Outbox::Result::CrcBad, true);
    }
}

void Unit::Fail(Clock::time_point now, const std::string& reason)
{
    Trace("download failed: " + reason);
    cycle_.result = "download-failed";
    cycle_.reason = reason;
    cycle_.downloadS = SecondsBetween(cycleStart_, now);
    ReleaseXoff();
    // Discard restarts its quiet wait from the failure, so OnTime reports at least
    // kQuietBeforeFailure later.
    phase_ = Phase::Discard;
    lastActivity_ = now;
}

void Unit::CompleteCycle(Clock::time_point now)
{
    // Guarded, because download_ and flow_ exist only once a download started.
    if (download_) {
        cycle_.lines = download_->Lines();
        cycle_.records = download_->Records();
    }
    if (flow_) {
        cycle_.maxFill = flow_->MaxFill();
        cycle_.xoffSent = flow_->XoffSent();
        cycle_.overrunBytes = flow_->OverrunBytes();
        // Bytes after XOFF are reported only for an unpaced line.
        if (o_.baud == 0)
            cycle_.bytesAfterXoff = flow_->BytesAfterXoff();
    }
    cycle_.durationS = SecondsBetween(cycleStart_, now);
    // A cycle left without a result is recorded as aborted and not counted in completed_.
    if (cycle_.result.empty())
        cycle_.result = "aborted";
    Trace("cycle ends: " + cycle_.result +
          (cycle_.reason.empty() ? "" : " (" + cycle_.reason + ")"));
    std::vector<CycleReport> all;
    {
        std::lock_guard lock(mutex_);
        cycles_.push_back(cycle_);
        if (cycle_.result != "aborted")
            ++completed_;
        all = cycles_;
    }
    // The report file is rewritten with all cycles so far, each time a cycle completes.
    if (!o_.report.empty()) {
        std::string error;
        if (!WriteReport(o_.report, all, error))
            Trace("report not written: " + error);
    }
    download_.reset();
    flow_.reset();
    faults_.StopFlood();
    phase_ = Phase::Upload;
    pending_.clear();
    if (o_.greetAfterS > 0)
        greetAt_ = now + Seconds(o_.greetAfterS);
    // units 0 means no limit.
    if (o_.units > 0 && CompletedCycles() >= o_.units)
        finished_ = true;
}

void Unit::Abort(Clock::time_point now, const std::string& why)
{
    // Queued messages are dropped in every phase. In Upload no cycle is under way, so nothing is
    // recorded.
    outbox_.Clear();
    if (phase_ == Phase::Upload)
        return;
    cycle_.result = "aborted";
    cycle_.reason = why;
    CompleteCycle(now);
}

void Unit::Unplug(Clock::time_point now)
{
    Trace("line pulled after " + std::to_string(o_.unplugAfter) + " bytes");
    Abort(now, "line pulled");
    // Set after Abort, because CompleteCycle may have just set a greeting time. No greeting goes
    // out while the line is pulled.
    greetAt_ = Clock::time_point::max();
    line_.Drop();
    replugAt_ = now + kReplugAfter;
}
