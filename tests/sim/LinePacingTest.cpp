// The line's pace as the unit's receiver sees it: how many bytes a line of a given speed has
// delivered by a moment, the FIFO's worth after it ran dry, and the restart of the schedule.
#include "LinePacing.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

using Clock = LinePacing::Clock;

// 9600 bit/s, ten bits a character.
constexpr std::chrono::nanoseconds kByteTime{1'041'666};

TEST(SimLinePacing, AnUnpacedLineDeliversEverythingAtOnce)
{
    LinePacing pacing(0);
    const auto t0 = Clock::now();
    pacing.Start(t0);
    EXPECT_FALSE(pacing.Paced());
    EXPECT_EQ(pacing.Allowance(t0, true), SIZE_MAX);
    EXPECT_EQ(pacing.NextByteAfter(t0), Clock::time_point::max());
    EXPECT_EQ(pacing.OnTheWire(100).count(), 0);
}

TEST(SimLinePacing, DeliversOneByteACharacterTimeAndAFifosWorthAfterRunningDry)
{
    struct Case
    {
        const char* name;
        bool ranDry;    // else the last read took all it asked for
        long byteTimes; // from the moment the line's next byte is due
        bool fifoOnly;
        std::size_t bytes; // the allowance then
    };
    const Case cases[] = {
        {"the due byte", true, 0, false, 1},
        {"a few bytes", true, 3, false, 4},
        {"dry: a FIFO's worth", true, 100, false, LinePacing::kFifo},
        {"flowing: every byte the line carried", false, 100, false, 101},
        {"flowing, FIFO only", false, 100, true, LinePacing::kFifo},
        {"before the next byte", false, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinePacing pacing(9600);
        const auto t0 = Clock::now();
        pacing.Start(t0);
        Clock::time_point due = t0;
        if (!c.ranDry) {
            pacing.Took(t0, 1, 1); // the schedule restarts at t0 and has carried one byte
            due = t0 + kByteTime;
        }
        EXPECT_EQ(pacing.Allowance(due + kByteTime * c.byteTimes, c.fifoOnly), c.bytes);
    }
}

TEST(SimLinePacing, BytesTakenAfterTheLineRanDryRestartTheSchedule)
{
    LinePacing pacing(9600);
    const auto t0 = Clock::now();
    pacing.Start(t0);
    // A second of silence, then a FIFO's worth: those bytes came in the last character
    // times, not during the silence, so the next byte is one character time away.
    const auto t1 = t0 + std::chrono::seconds(1);
    pacing.Took(t1, LinePacing::kFifo, LinePacing::kFifo);
    EXPECT_EQ(pacing.Allowance(t1, false), 0u);
    EXPECT_EQ(pacing.NextByteAfter(t1), t1 + kByteTime);
    // Still flowing: the line catches up on what it carried meanwhile.
    EXPECT_EQ(pacing.Allowance(t1 + kByteTime * 40, false), 40u);
    EXPECT_EQ(pacing.OnTheWire(10), kByteTime * 10);
}

} // namespace
