// What the unit record keeps of a cycle, and the line's troubles during a transfer: bytes the
// driver has not taken, the Comm Setup page, the unit's hold and its restarts, line errors.
#include "RecordingHost.h"
#include "SerialPort.h"

namespace engine_test {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// One report from the driver of how many bytes it took, and what the record must then count as
// sent.
struct TakenCase
{
    const char* name;
    bool wakeUpByteOutstanding; // the driver's reports cover it first
    // Bytes reported taken in the single SendProgress call.
    std::uint64_t taken;
    std::uint64_t lines;
    std::uint64_t bytes;
};

// Each line goes out as three bytes ("l1" plus LF), so 2 taken bytes count no line, 3 count one
// and 6 count two. With the wake-up byte outstanding it is covered first, so 3 taken bytes count
// no line and 4 count one line of 3 bytes.
const TakenCase TakenCases[] = {
    {"NothingTaken", false, 0, 0, 0},     {"PartOfALine", false, 2, 0, 0},
    {"OneLine", false, 3, 1, 3},          {"TwoLines", false, 6, 2, 6},
    {"OnlyTheWakeUpByte", true, 3, 0, 0}, {"WakeUpByteAndOneLine", true, 4, 1, 3},
};

class Taken : public EngineTest, public ::testing::WithParamInterface<TakenCase>
{
};

TEST_P(Taken, OnlyLinesTheDriverTookCountAsSent)
{
    const TakenCase& c = GetParam();
    engine.Connect("");
    // WakeUpTick before the greeting leaves a byte still to be reported, and the later
    // SendProgress must cover it before any line.
    if (c.wakeUpByteOutstanding)
        engine.WakeUpTick();
    engine.Packet("Please start up\r\n");
    engine.Transfer(File("l1\r\nl2\r\n"));
    engine.SendProgress(c.taken, 0, false);
    // Cancel closes the cycle, so the single record shows what SendProgress had counted up to
    // then.
    engine.Cancel();
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].outcome, upload::UnitOutcome::Cancelled);
    EXPECT_EQ(host.records[0].linesSent, c.lines);
    EXPECT_EQ(host.records[0].bytesSent, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Reports, Taken, ::testing::ValuesIn(TakenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, EnteringCommSetupDuringATransferOnlyPurges)
{
    Greet();
    engine.Transfer(File("l1\r\nl2\r\n"));
    host.calls.clear();
    // Entering Comm Setup mid-transfer must only purge: the transfer keeps going, and DrainAll
    // still finishes it.
    engine.CommPageEntered();
    EXPECT_EQ(Take(), Calls{"purge"});
    EXPECT_TRUE(engine.Transferring());
    DrainAll();
    // The two CR LF lines go out with LF alone, followed by a lone LF.
    EXPECT_EQ(host.sent, "l1\nl2\n\n");
    EXPECT_EQ(Take("status:"), Calls{"status:Finished Uploading"});
}

// Entering Comm Setup puts the dialogue back to waiting while the transfer goes on; after
// Connect the unit's messages are still those that end the transfer: a greeting must not
// enable Select File with the file still going out, nor "Download failed" be only shown.
struct RestartCase
{
    const char* name;
    std::string packet;
    std::string status;
    // The dialogue state the unit's message must leave, compared with DialogueState.
    std::uint8_t state;
};

// A greeting ends the transfer as a failed upload but leaves the dialogue Connected for the next
// file. "Download failed" leaves it waiting for a unit.
const RestartCase RestartCases[] = {
    {"Greeting", "Please start up\r\n", "status:Upload Failed!!!  The unit started again.",
     upload::Connected},
    {"DownloadFailed", "Download failed\r\n",
     "status:Download Failed!!!  Waiting for Connection...", upload::WaitingForUnit},
};

class ConnectAgain : public EngineTest, public ::testing::WithParamInterface<RestartCase>
{
};

TEST_P(ConnectAgain, TheUnitStillEndsTheTransfer)
{
    Greet();
    engine.Transfer(File("l1\r\nl2\r\n"));
    // CommPageEntered then Connect stand for the operator visiting Comm Setup and connecting again
    // while the file still goes out.
    engine.CommPageEntered();
    engine.Connect("");
    host.calls.clear();
    engine.Packet(GetParam().packet);
    EXPECT_FALSE(engine.Transferring());
    // Only the first status is compared, because after a greeting the failure text is followed by
    // "Connection established".
    const Calls statuses = Take("status:");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), GetParam().status);
    EXPECT_EQ(engine.DialogueState(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(MidTransfer, ConnectAgain, ::testing::ValuesIn(RestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer whose unit holds the line from its first bytes.
class Held : public EngineTest
{
protected:
    // Every Held test starts with the transfer begun and the hold on, and with the lamp lit, so
    // each test sees only what follows.
    void SetUp() override
    {
        Greet();
        engine.Transfer(File("l1\r\nl2\r\n"));
        engine.HoldChanged(true);
        ASSERT_EQ(Take("lamp:"), Calls{"lamp:on"});
    }
};

TEST_F(Held, DownloadFailedUnderTheHoldEndsTheTransfer)
{
    engine.Packet("Download failed\r\n");
    const std::string status = "Download Failed!!!  Waiting for Connection...";
    // The sends are abandoned and the lamp put out before the unit's text is shown, the Comm Setup
    // page comes back, and only then is the download-failed record written.
    EXPECT_EQ(Take(), (Calls{"abandon", "priority:normal", "lamp:off", "page:comm",
                             "term:Download failed--", "log:received : Download failed--",
                             "status:" + status, "log:status : " + status, "record:download-failed",
                             "flush"}));
    EXPECT_EQ(engine.DialogueState(), upload::WaitingForUnit);
    EXPECT_FALSE(engine.Transferring());
}

TEST_F(Held, AGreetingEndsTheTransferAndReleasesTheHold)
{
    engine.Packet("Please start up\r\n");
    const std::string failed = "Upload Failed!!!  The unit started again.";
    // The hold is released first. The cycle is then closed as no-result, and the greeting is
    // handled as on a fresh connection, with the Upload page and "Connection established".
    EXPECT_EQ(Take(),
              (Calls{"release", "lamp:off", "abandon", "priority:normal", "status:" + failed,
                     "log:status : " + failed, "timer:off", "browse:on", "progress:0",
                     "page:upload", "record:no-result", "status:Connection established",
                     "log:status : Connection established", "term:Please start up--", "flush"}));
    EXPECT_EQ(engine.DialogueState(), upload::Connected);
    EXPECT_FALSE(engine.Held());
    EXPECT_FALSE(engine.Transferring());
}

TEST_F(Held, ALongHoldShowsItsAgeUntilItEnds)
{
    // The times add up. After 1 s and 2 s nothing is shown; at 3 s and again at 7 s the status
    // gives the hold's age in whole seconds.
    struct
    {
        std::chrono::seconds after;
        Calls status;
    } ticks[] = {
        {1s, {}},
        {1s, {}},
        {1s, {"status:Unit holding the line: 3 s"}},
        {4s, {"status:Unit holding the line: 7 s"}},
    };
    for (const auto& tick : ticks) {
        host.Advance(tick.after);
        engine.ClockTick();
        EXPECT_EQ(Take(), tick.status);
    }
    // Ending the hold puts the lamp out and brings back the transfer status with the file's name,
    // and the transfer goes on.
    engine.HoldChanged(false);
    EXPECT_EQ(Take(), (Calls{"lamp:off", "status:Transferring file fw.txt"}));
    EXPECT_TRUE(engine.Transferring());
}

TEST_F(Held, CancelDoesNotWaitForTheHold)
{
    // The two seconds under hold are counted at Cancel itself, so the record holds one hold of
    // 2000 ms although HoldChanged(false) never came.
    host.Advance(2s);
    engine.Cancel();
    EXPECT_EQ(Take(), (Calls{"abandon", "priority:normal", "lamp:off", "record:cancelled",
                             "status:Upload Canceled", "log:status : Upload Canceled"}));
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].xoffHolds, 1u);
    EXPECT_EQ(host.records[0].longestHoldMs, 2000);
}

TEST_F(EngineTest, LineErrorsAreLoggedOnceAndAllCounted)
{
    // This error comes before any transfer, so the record counts only the two after it. Of those
    // two, only the first is logged.
    engine.LineErrors(CE_FRAME); // before any transfer: not the unit's cycle
    Greet();
    engine.Transfer(File("l1\r\n"));
    host.calls.clear();
    engine.LineErrors(CE_FRAME);
    engine.LineErrors(CE_FRAME);
    EXPECT_EQ(Take(), Calls{"log:status : Line error during the upload: framing error (check "
                            "the line speed and the character format)"});
    engine.Cancel();
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].lineErrors, 2u);
}

// --- The unit record ---

TEST_F(EngineTest, TheVerdictCompletesTheRecord)
{
    Greet();
    // "abc" has no line end, so it goes out as one line of 4 bytes, "abc" plus LF, giving
    // linesSent 1 and bytesSent 4.
    engine.Transfer(File("abc"));
    // These 2 s pass before the port reports the bytes, and no time passes after, so both
    // transferMs and the start-to-end span come to 2 s.
    host.Advance(2s);
    DrainAll();
    // The outcome is the CRC verdict, which the dialogue looks for only after "programming
    // complete" has moved it on.
    engine.Packet("programming complete\r\n");
    engine.Packet("CRC is OK\r\n");
    ASSERT_EQ(host.records.size(), 1u);
    const upload::UnitRecord& r = host.records[0];
    EXPECT_EQ(r.outcome, upload::UnitOutcome::CrcOk);
    EXPECT_EQ(r.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(r.fileSize, 3u);
    // file is the full path built by File; port, device and baud come from RecordingHost::Port.
    EXPECT_EQ(r.file, "/lab/fw.txt");
    EXPECT_EQ(r.port, "COM2");
    EXPECT_EQ(r.device, "/dev/ttyUSB0");
    EXPECT_EQ(r.baud, 9600u);
    EXPECT_EQ(r.linesSent, 1u);
    EXPECT_EQ(r.bytesSent, 4u);
    EXPECT_EQ(r.transferMs, 2000);
    EXPECT_EQ(r.end.utc - r.start.utc, 2s);
}

// The silence bound is the program's one setting; each test gets it back.
class SilenceBound : public EngineTest
{
protected:
    // ResultBound is static, shared by every engine, so SetUp shortens it to 5 s for these tests.
    void SetUp() override { upload::UnitRecorder::ResultBound = 5s; }
    void TearDown() override { upload::UnitRecorder::ResultBound = saved; }
    // saved is set when the fixture is built, before SetUp changes the bound, so TearDown puts
    // back the value the other tests expect.
    const std::chrono::milliseconds saved = upload::UnitRecorder::ResultBound;
};

TEST_F(SilenceBound, ASilentUnitGivesNoResult)
{
    Transferred();
    host.Advance(4s);
    engine.ClockTick();
    // Whatever the unit says starts the bound again.
    engine.Packet("Erasing...\r\n");
    // "Erasing..." restarted the count, so 4 s more give no record although 8 s have passed since
    // the transfer. Only the 1 s after that reaches the 5 s bound.
    host.Advance(4s);
    engine.ClockTick();
    EXPECT_TRUE(host.records.empty());
    host.Advance(1s);
    engine.ClockTick();
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].outcome, upload::UnitOutcome::NoResult);
    // The operator sees that no verdict came, and the tool waits for the next unit.
    EXPECT_EQ(Take("status:"), Calls{"status:No Result!!!  Waiting for Connection..."});
    EXPECT_EQ(engine.DialogueState(), upload::WaitingForUnit);
    // After a no-result, a greeting connects again as usual.
    engine.Packet("Please start up\r\n");
    EXPECT_EQ(engine.DialogueState(), upload::Connected);
}

TEST_F(EngineTest, AUnitThatStartsAgainBeforeItsVerdictGivesNoResultAndIsGreeted)
{
    // Both verdict states run in one test, each iteration starting a fresh cycle from where the
    // last left off, so the record count is read before each greeting.
    for (const std::uint8_t verdictState :
         {upload::AwaitingProgramResult, upload::AwaitingCrcResult}) {
        SCOPED_TRACE(int(verdictState));
        Transferred();
        if (verdictState == upload::AwaitingCrcResult)
            engine.Packet("programming complete\r\n");
        ASSERT_EQ(engine.DialogueState(), verdictState);
        const std::size_t before = host.records.size();
        host.calls.clear();
        engine.Packet("Please start up\r\n");
        ASSERT_EQ(host.records.size(), before + 1);
        EXPECT_EQ(host.records.back().outcome, upload::UnitOutcome::NoResult);
        // The no-result status comes first, then the greeting is handled as a new connection.
        EXPECT_EQ(Take("status:"), (Calls{"status:No Result!!!  Waiting for Connection...",
                                          "status:Connection established"}));
        EXPECT_EQ(engine.DialogueState(), upload::Connected);
    }
}

TEST_F(EngineTest, AGreetingBeforeTheVerdictGivesNoResult)
{
    Transferred();
    // Comm Setup and a new Connect after the transfer do not close the open cycle: the later
    // greeting still records no result.
    engine.CommPageEntered();
    engine.Connect("");
    engine.Packet("Please start up\r\n");
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].outcome, upload::UnitOutcome::NoResult);
}

struct CloseCase
{
    const char* name;
    bool transferEnded;
    Calls statuses;
    upload::UnitOutcome outcome;
};

// Closing mid-transfer counts as a cancel and shows "Upload Canceled". Closing after the file went
// out, while the verdict is awaited, records no result and shows no status.
const CloseCase CloseCases[] = {
    {"DuringTheTransfer", false, {"status:Upload Canceled"}, upload::UnitOutcome::Cancelled},
    {"AwaitingTheVerdict", true, {}, upload::UnitOutcome::NoResult},
};

class Close : public EngineTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(Close, TheOpenCycleIsRecorded)
{
    Greet();
    engine.Transfer(File("l1\r\n"));
    // DrainAll finishes the transfer, so the dialogue is awaiting the programming result when
    // Close comes.
    if (GetParam().transferEnded)
        DrainAll();
    host.calls.clear();
    engine.Close();
    EXPECT_EQ(Take("status:"), GetParam().statuses);
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].outcome, GetParam().outcome);
    EXPECT_FALSE(engine.Transferring());
}

INSTANTIATE_TEST_SUITE_P(Program, Close, ::testing::ValuesIn(CloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
