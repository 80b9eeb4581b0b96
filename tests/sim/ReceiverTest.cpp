// One download as the unit takes it in: the drained bytes read as lines, the progress marks,
// how it ends or fails, and what the flash makes of it. Time is given, nothing sleeps.
#include "Receiver.h"

#include "FirmwareMaker.h"

#include <gtest/gtest.h>

namespace {

using Clock = Receiver::Clock;

// The high mark sits at three quarters of the buffer and the low mark at a quarter, for example 40
// gives 30 and 10.
FlowSettings Settings(std::size_t buffer, bool paced = true)
{
    FlowSettings s;
    s.buffer = buffer;
    s.xoffAt = buffer * 3 / 4;
    s.xonAt = buffer / 4;
    s.paced = paced;
    return s;
}

std::string Firmware(const FirmwareRecipe& recipe = {})
{
    return MakeFirmwareText(recipe);
}

// Takes `text` in at once and drains it all.
Receiver::Progress TakeIn(Receiver& receiver, const std::string& text, Clock::time_point t0)
{
    receiver.Arrive(text, t0);
    // The drain time is an hour after arrival, so that the whole text is drained in one call.
    return receiver.Drain(t0 + std::chrono::hours(1));
}

TEST(SimReceiver, ReadsTheDrainedLinesAndEndsOrFailsAsTheyCallFor)
{
    FirmwareRecipe badRecord;
    badRecord.badRecordChecksum = true;
    // A complete record, used in the overrun case as the one line before the end record.
    const std::string header = "S00600004844521B\r\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t buffer;
        Receiver::Outcome outcome;
        std::string failure; // "?": the download's own error about the record
    };
    // In the overrun case 70 bytes arrive at once in a 40-byte paced buffer: 18 for the first
    // record, 12 for the end record and 40 LFs.
    const Case cases[] = {
        {"a whole file", Firmware(), 1 << 20, Receiver::Outcome::Ended, ""},
        {"half a file", Firmware().substr(0, 500), 1 << 20, Receiver::Outcome::Going, ""},
        {"a line too long", std::string(Receiver::kMaxLine + 1, 'A') + "\n", 1 << 20,
         Receiver::Outcome::Failed, "line 1 too long"},
        {"a bad record", Firmware(badRecord), 1 << 20, Receiver::Outcome::Failed, "?"},
        {"an overrun before the end record", header + "S9030000FC\r\n" + std::string(40, '\n'), 40,
         Receiver::Outcome::Failed, "receive buffer overrun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = Clock::now();
        // The second argument is the flash size. It is fixed at 1 MiB here and varies in the Judge
        // cases.
        Receiver receiver(Settings(c.buffer), 1 << 20, t0);
        const Receiver::Progress progress = TakeIn(receiver, c.text, t0);
        EXPECT_EQ(progress.outcome, c.outcome);
        // A line too long fails before it ends.
        EXPECT_EQ(progress.lineEnded, c.failure != "line 1 too long");
        if (c.failure == "?") {
            EXPECT_FALSE(progress.failure.empty());
            EXPECT_EQ(progress.failure, receiver.Loaded().Error());
        } else {
            EXPECT_EQ(progress.failure, c.failure);
        }
    }
}

TEST(SimReceiver, MarksEverySixteenthRecordAndCountsTheDownload)
{
    const auto t0 = Clock::now();
    Receiver receiver(Settings(1 << 20, false), 1 << 20, t0);
    const std::string text = Firmware(); // 1024 bytes and the trailer: 36 records
    const Receiver::Progress progress = TakeIn(receiver, text, t0);
    ASSERT_EQ(progress.outcome, Receiver::Outcome::Ended);
    EXPECT_EQ(progress.marks, 2u); // at the 16th and the 32nd

    CycleReport cycle;
    receiver.Count(cycle);
    EXPECT_EQ(cycle.records, 36u);
    EXPECT_EQ(cycle.lines, 36u);
    // Unpaced, with a 1 MiB buffer, the whole text sits in the buffer at once, so the peak fill
    // equals the text's length.
    EXPECT_EQ(cycle.maxFill, text.size());
    EXPECT_EQ(cycle.overrunBytes, 0u);
    EXPECT_EQ(cycle.bytesAfterXoff, std::optional<std::uint64_t>(0)); // unpaced: counted

    // A paced receiver reports no bytesAfterXoff value at all, even before any input.
    Receiver pacedReceiver(Settings(1 << 20), 1 << 20, t0);
    CycleReport pacedCycle;
    pacedReceiver.Count(pacedCycle);
    EXPECT_FALSE(pacedCycle.bytesAfterXoff.has_value());
}

TEST(SimReceiver, JudgesTheImageAsTheFlashAndTheFaultsCallFor)
{
    FirmwareRecipe badCrc;
    badCrc.badCrc = true;
    struct Case
    {
        const char* name;
        std::string text;
        std::uint64_t flashSize;
        bool programFault;
        bool badCrcFault;
        const char* result;
        std::string reason; // "?": the download's own flash error
    };
    const Case cases[] = {
        {"a good image", Firmware(), 1 << 20, false, false, "crc-ok", ""},
        {"a wrong trailer", Firmware(badCrc), 1 << 20, false, false, "crc-bad",
         "CRC-32 trailer does not match"},
        {"the bad-crc fault", Firmware(), 1 << 20, false, true, "crc-bad", "bad-crc fault"},
        {"the program-fail fault", Firmware(), 1 << 20, true, false, "programming-failed",
         "programming fault"},
        {"an image larger than the flash", Firmware(), 512, false, false, "programming-failed",
         "?"},
        {"no data records", "S00600004844521B\r\nS9030000FC\r\n", 1 << 20, false, false,
         "programming-failed", "no data records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = Clock::now();
        // A 1 MiB paced buffer holds each of these texts whole, so every case ends and only the
        // judgement differs.
        Receiver receiver(Settings(1 << 20), c.flashSize, t0);
        ASSERT_EQ(TakeIn(receiver, c.text, t0).outcome, Receiver::Outcome::Ended);
        const Receiver::Verdict verdict = receiver.Judge(c.programFault, c.badCrcFault);
        EXPECT_EQ(verdict.result, c.result);
        // In the too-large case, 1028 bytes do not fit a 512-byte flash. Its reason is whatever
        // the download's FlashError reports.
        EXPECT_EQ(verdict.reason, c.reason == "?" ? receiver.Loaded().FlashError() : c.reason);
        // The image counts as programmed unless the result is programming-failed. crcOk is only
        // checked for an image that was programmed.
        EXPECT_EQ(verdict.programmed, verdict.result != "programming-failed");
        if (verdict.programmed) {
            EXPECT_EQ(verdict.crcOk, verdict.result == "crc-ok");
        }
    }
}

} // namespace
