/*
 * Takes bytes off the line into one 64 KiB buffer, in reads sized by the pacing's allowance and
 * the caller's cap. It tells the pacing how much each read took and when the line ran dry. Pull
 * and Replug drop the line and try to reopen it every second until it is back.
 */
#include "Wire.h"

#include <algorithm>
#include <exception>

namespace {

using namespace std::chrono_literals;

// A pulled line comes back after this long.
constexpr auto kReplugAfter = 1s;
// The most a single read takes off the line.
constexpr std::size_t kReadSize = 65536;

} // namespace

Wire::Wire(LineDevice& line, unsigned baud, const UnitTrace& trace)
    : line_(line), pacing_(baud), trace_(trace), buffer_(kReadSize)
{
}

Wire::Reading Wire::Read(Clock::time_point now, Clock::time_point until, std::size_t cap,
                         bool fifoOnly)
{
    Reading reading;
    if (!line_.IsOpen()) {
        line_.SleepUntil(until);
        return reading;
    }
    const std::size_t want = std::min(pacing_.Allowance(now, fifoOnly), cap);
    // A zero cap lets nothing be read, so the pacing is told the line ran dry.
    if (cap == 0)
        pacing_.RanDry(); // held by the unit's own XOFF: the line carries nothing
    if (want == 0) {
        line_.SleepUntil(std::min(until, pacing_.NextByteAfter(now)));
        return reading;
    }
    std::size_t count = 0;
    const auto status = line_.Read(buffer_.data(), std::min(want, buffer_.size()), &count, until);
    // Any end of the wait other than data, a plain timeout included, counts as the line running
    // dry.
    if (status != LineDevice::ReadStatus::Data)
        pacing_.RanDry();
    if (status == LineDevice::ReadStatus::Data) {
        reading.status = Reading::Status::Bytes;
        reading.at = Clock::now();
        pacing_.Took(reading.at, count, want);
        reading.bytes = std::string_view(buffer_.data(), count);
    } else if (status == LineDevice::ReadStatus::Dropped) {
        reading.status = Reading::Status::Lost;
        reading.error = line_.LastError();
    }
    return reading;
}

void Wire::Pull(Clock::time_point now)
{
    line_.Drop();
    replugAt_ = now + kReplugAfter;
}

void Wire::Replug(Clock::time_point now)
{
    if (line_.IsOpen() || now < replugAt_)
        return;
    try {
        line_.Reconnect();
        replugAt_ = Clock::time_point::max();
        trace_("line back on " + line_.DevicePath());
    } catch (const std::exception& e) {
        // A failed reconnect is traced and tried again a second later.
        trace_(std::string("line still gone: ") + e.what());
        replugAt_ = now + kReplugAfter;
    }
}
