#include "Faults.h"

#include <algorithm>
#include <string>

namespace {

using namespace std::chrono_literals;

// Without a line speed the flood's lines go no closer than this.
constexpr auto kUnpacedFloodStep = 2ms;

} // namespace

Faults::Faults(const SimOptions& options, Outbox& outbox, const LinePacing& pacing,
               const UnitTrace& trace)
    : o_(options), outbox_(outbox), pacing_(pacing), trace_(trace)
{
}

void Faults::Flood(Clock::time_point now)
{
    const std::string text =
        "flash: sector " + std::to_string(floodLines_++ % 256) + " busy, status 0x5A, retrying\r\n";
    // A line nobody reads any more ends the flood: each line would else wait its second.
    if (!outbox_.WriteNow(text)) {
        trace_("flood ends: the line takes no more");
        StopFlood();
        return;
    }
    // The next line when this one has left at the line's rate, from when this one was due: a
    // late wake-up is caught up, but never by more than a short burst.
    const auto onTheWire = pacing_.OnTheWire(text.size());
    floodAt_ = std::max(floodAt_ + std::max<Clock::duration>(onTheWire, kUnpacedFloodStep),
                        now - Outbox::kBurstGap);
}

std::optional<std::size_t> Faults::PullWithin(std::size_t count)
{
    totalBytes_ += count;
    if (o_.unplugAfter == 0 || unplugged_ || totalBytes_ < o_.unplugAfter)
        return std::nullopt;
    unplugged_ = true;
    const std::uint64_t before = totalBytes_ - count;
    return static_cast<std::size_t>(o_.unplugAfter - before);
}
