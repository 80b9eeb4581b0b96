/*
 * Runs one download as the unit sees it. Bytes passed to Arrive go into the FlowControl buffer.
 * Drain takes what the flash has programmed, splits it into lines at LF (dropping CR), and hands
 * each complete line to the Download, turning its steps into progress marks and an outcome. After
 * the end record, Judge gives the flash's verdict on the image, and Count copies the counters into
 * the cycle report.
 */
#include "Receiver.h"

#include "FirmwareImage.h"

#include <vector>

namespace {

constexpr const char* kOverrun = "receive buffer overrun";

} // namespace

Receiver::Receiver(const FlowSettings& settings, std::uint64_t flashSize, Clock::time_point start)
    : flow_(settings, start), paced_(settings.paced), download_(flashSize)
{
}

// The drained bytes have already left the buffer, so whatever follows the end record or a failure
// in this batch is lost.
Receiver::Progress Receiver::Drain(Clock::time_point now)
{
    Progress progress;
    for (const char c : flow_.Drain(now)) {
        if (progress.outcome != Outcome::Going)
            break;
        if (c == '\n') {
            LineDone(progress);
        } else if (c != '\r') {
            // A line of 1024 characters is accepted; the 1025th character fails it. The line
            // number is Lines() + 1 because this line has not been added yet.
            if (line_.size() >= kMaxLine) {
                progress.outcome = Outcome::Failed;
                progress.failure = "line " + std::to_string(download_.Lines() + 1) + " too long";
                break;
            }
            line_ += c;
        }
    }
    return progress;
}

void Receiver::LineDone(Progress& progress)
{
    const Download::Step step = download_.AddLine(line_);
    line_.clear();
    progress.lineEnded = true;
    switch (step) {
    case Download::Step::Ignored:
        break;
    case Download::Step::Record:
        // With kRecordsPerMark at 16, a mark is due at records 16, 32, 48 and so on.
        if (download_.Records() % kRecordsPerMark == 0)
            ++progress.marks;
        break;
    case Download::Step::End:
        // Bytes lost on the way make the image worthless, however it ends.
        if (flow_.OverrunBytes() > 0) {
            progress.outcome = Outcome::Failed;
            progress.failure = kOverrun;
        } else {
            progress.outcome = Outcome::Ended;
        }
        break;
    case Download::Step::Bad:
        progress.outcome = Outcome::Failed;
        // When bytes were lost, the overrun is reported instead of the parse error.
        progress.failure = flow_.OverrunBytes() > 0 ? kOverrun : download_.Error();
        break;
    }
}

Receiver::Verdict Receiver::Judge(bool programFault, bool badCrcFault) const
{
    Verdict verdict;
    const std::vector<std::uint8_t> image = download_.Image().Bytes();
    verdict.imageBytes = image.size();
    // The reasons are checked in order: an injected programming fault first, then data outside the
    // flash, then an empty image.
    if (programFault)
        verdict.reason = "programming fault";
    else if (download_.OutsideFlash())
        verdict.reason = download_.FlashError();
    else if (image.empty())
        verdict.reason = "no data records";
    verdict.programmed = verdict.reason.empty();
    // The CRC is checked even when programming failed, but the result below still reports the
    // programming failure.
    verdict.crcOk = !badCrcFault && CrcTrailerOk(image);
    if (!verdict.programmed) {
        verdict.result = "programming-failed";
    } else if (verdict.crcOk) {
        verdict.result = "crc-ok";
    } else {
        verdict.result = "crc-bad";
        // A CRC mismatch replaces the empty reason of a programmed image.
        verdict.reason = badCrcFault ? "bad-crc fault" : "CRC-32 trailer does not match";
    }
    return verdict;
}

bool Receiver::OverrunNews()
{
    // Returns true only on the first call after an overrun and false on every later call.
    if (flow_.OverrunBytes() == 0 || overrunNoted_)
        return false;
    overrunNoted_ = true;
    return true;
}

void Receiver::Count(CycleReport& cycle) const
{
    cycle.lines = download_.Lines();
    cycle.records = download_.Records();
    cycle.maxFill = flow_.MaxFill();
    cycle.xoffSent = flow_.XoffSent();
    cycle.overrunBytes = flow_.OverrunBytes();
    // A paced line holds the bytes sent after an XOFF in the pty, where they cannot be told
    // apart.
    if (!paced_)
        cycle.bytesAfterXoff = flow_.BytesAfterXoff();
}
