// The dialogue with the unit: which packet moves the cycle on in which state, and what the
// operator is shown and the log keeps of it.
#include "RecordingHost.h"

#include <functional>

namespace engine_test {
namespace {

using Calls = std::vector<std::string>;

// Each stage is where Reach leaves the engine before a case's packets arrive, in the order of the
// upload cycle.
enum class Stage
{
    BeforeConnect,
    Waiting,       // Connect pressed
    Connected,     // the unit greeted
    ProgramResult, // the file was sent
    CrcResult,     // the unit programmed it
};

// One table row: the packets fed in at stage, the host calls they must cause in order, and the
// dialogue state afterwards as a raw number.
struct DialogueCase
{
    const char* name;
    Stage stage;
    std::vector<std::string> packets;
    Calls calls;
    std::uint8_t state;
};

// A verdict's calls: the pane shows the text that led to the status with it.
Calls Verdict(const std::string& shown, const std::string& status, const char* record)
{
    // A verdict opens the comm page, echoes and logs the received text, then shows and logs the
    // status; the recorded text ends in -- where the packet ended in a line end.
    Calls calls{"page:comm", "term:" + shown, "log:received : " + shown, "status:" + status,
                "log:status : " + status};
    // Only a verdict that ends the cycle names a record; programming complete passes nullptr
    // because the CRC check still follows it.
    if (record)
        calls.push_back(std::string("record:") + record);
    calls.push_back("flush");
    return calls;
}

// What a greeting causes: the timer stops, browsing is enabled, progress goes back to 0 and the
// upload page opens before the status is shown and logged.
const Calls GreetingCalls = {"timer:off",
                             "browse:on",
                             "progress:0",
                             "page:upload",
                             "status:Connection established",
                             "log:status : Connection established"};

Calls Join(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Verdicts that end the cycle append this to their status, since the next unit is then awaited.
const std::string Waiting = "Waiting for Connection...";

// A greeting's calls come before the terminal echo of the same packet; split as "Please st" and
// "art up", the first part is echoed before the greeting is seen in the second. "CRC is O.K" is
// echoed as "CRC is OK" and passes, and "CRC is OK CRC is BAD" is judged bad although OK comes
// first in the text, so the engine's order of texts decides, not their place in the packet.
const DialogueCase DialogueCases[] = {
    {"UnitTextBeforeConnectIsOnlyShown",
     Stage::BeforeConnect,
     {"Please start up\r\n"},
     {"term:Please start up--"},
     0},
    {"FullStopsAloneShowNothing", Stage::BeforeConnect, {"..."}, {}, 0},
    {"GreetingConnects",
     Stage::Waiting,
     {"Please start up\r\n"},
     Join(GreetingCalls, {"term:Please start up--", "flush"}),
     1},
    {"LowerCaseGreetingIsNoGreeting",
     Stage::Waiting,
     {"please start up\r\n"},
     {"term:please start up--"},
     0},
    {"GreetingSplitAcrossPackets",
     Stage::Waiting,
     {"Please st", "art up\r\n"},
     Join(Join({"term:Please st"}, GreetingCalls), {"term:art up--", "flush"}),
     1},
    {"EveryPacketWhileConnectedShowsTheInstructions",
     Stage::Connected,
     {"menu\r\n", "Please start up\r\n"},
     {"help:" + Instructions, "help:" + Instructions},
     1},
    {"ProgrammingComplete",
     Stage::ProgramResult,
     {"programming complete\r\n"},
     Verdict("programming complete--", "Programming Complete.  Checking CRC...", nullptr),
     4},
    {"ProgrammingFailed",
     Stage::ProgramResult,
     {"programming failed\r\n"},
     Verdict("programming failed--", "Programming Failed!!!  " + Waiting, "programming-failed"),
     0},
    {"DownloadFailed",
     Stage::ProgramResult,
     {"Download failed\r\n"},
     Verdict("Download failed--", "Download Failed!!!  " + Waiting, "download-failed"),
     0},
    // What waits in the port behind a packet is the unit's next text, perhaps its verdict:
    // nothing is purged while the verdict is awaited.
    {"ProgressTextIsShownAndLoggedAndNothingPurged",
     Stage::ProgramResult,
     {"Erasing...\r\n"},
     {"term:Erasing--", "log:received : Erasing--"},
     3},
    {"FullStopsAloneDoNothing", Stage::ProgramResult, {"...."}, {}, 3},
    {"AVerdictRightBehindProgressTextIsFound",
     Stage::ProgramResult,
     {"Erasing...\r\n", "programming complete\r\n"},
     Join({"term:Erasing--", "log:received : Erasing--"},
          Verdict("programming complete--", "Programming Complete.  Checking CRC...", nullptr)),
     4},
    {"NoPurgeInsideAResultCutInTwo",
     Stage::ProgramResult,
     {"programming com", "plete\r\n"},
     Join({"term:programming com", "log:received : programming com"},
          Verdict("plete--", "Programming Complete.  Checking CRC...", nullptr)),
     4},
    {"CrcBad",
     Stage::CrcResult,
     {"CRC is BAD\r\n"},
     Verdict("CRC is BAD--", "CRC Bad!!!  " + Waiting, "crc-bad"),
     0},
    {"CrcOk",
     Stage::CrcResult,
     {"CRC is OK\r\n"},
     Verdict("CRC is OK--", "CRC OK!!!  " + Waiting, "crc-ok"),
     0},
    {"CrcOkWithAFullStop",
     Stage::CrcResult,
     {"CRC is O.K\r\n"},
     Verdict("CRC is OK--", "CRC OK!!!  " + Waiting, "crc-ok"),
     0},
    {"BothVerdictsTakeTheTablesOrder",
     Stage::CrcResult,
     {"CRC is OK CRC is BAD\r\n"},
     Verdict("CRC is OK CRC is BAD--", "CRC Bad!!!  " + Waiting, "crc-bad"),
     0},
    {"ProgrammingFailedAfterCompleteIsOnlyShown",
     Stage::CrcResult,
     {"programming failed\r\n"},
     {"term:programming failed--", "log:received : programming failed--"},
     4},
};

// Parameterized over DialogueCases; Reach brings the fixture's engine to a case's stage first.
class Dialogue : public EngineTest, public ::testing::WithParamInterface<DialogueCase>
{
protected:
    // Drives the engine through the earlier steps of the cycle, then drops the calls those steps
    // recorded, so a case compares only the calls its own packets cause.
    void Reach(Stage stage)
    {
        switch (stage) {
        // Nothing to do: the packets arrive before Connect was ever pressed.
        case Stage::BeforeConnect:
            return;
        case Stage::Waiting:
            // An empty reason stands for a port that opened, so the engine waits for the unit.
            engine.Connect("");
            break;
        case Stage::Connected:
            Greet();
            break;
        case Stage::ProgramResult:
            Transferred();
            break;
        case Stage::CrcResult:
            // The CRC verdict is awaited only after the unit reported programming complete, which
            // leaves state 4 in the table.
            Transferred();
            engine.Packet("programming complete\r\n");
            break;
        }
        host.calls.clear();
    }
};

TEST_P(Dialogue, PacketsGiveTheirCallsAndState)
{
    const DialogueCase& c = GetParam();
    Reach(c.stage);
    // Packets go in one at a time, as they would arrive from the port, so text split across them
    // must be joined by the engine.
    for (const std::string& packet : c.packets)
        engine.Packet(packet);
    EXPECT_EQ(Take(), c.calls);
    EXPECT_EQ(engine.DialogueState(), c.state);
}

// The fourth argument names each instance after its row, so a failure shows the case's name.
INSTANTIATE_TEST_SUITE_P(Packets, Dialogue, ::testing::ValuesIn(DialogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AfterAVerdictTheNextUnitGreetsWithoutConnect)
{
    Transferred();
    engine.Packet("programming complete\r\n");
    engine.Packet("CRC is OK\r\n");
    // After CRC is OK the cycle is over, yet this greeting is taken at once without a new Connect.
    engine.Packet("Please start up\r\n");
    EXPECT_EQ(engine.DialogueState(), upload::Connected);
    EXPECT_EQ(Take("status:").back(), "status:Connection established");
}

TEST_F(EngineTest, AResultWithTheFocusOnTheUploadPageEntersCommSetup)
{
    Transferred();
    host.focusOnUploadPage = true;
    // With the focus on the upload page, the result first opens the comm page, which purges the
    // port and clears the connect request, as CommPageEntered does below.
    engine.Packet("programming complete\r\n");
    const Calls calls = Take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), (Calls{"page:comm", "purge"}));
    EXPECT_FALSE(engine.ConnectRequested());
    // The result's own state stands over the reset the page caused.
    EXPECT_EQ(engine.DialogueState(), upload::AwaitingCrcResult);
}

TEST_F(EngineTest, EnteringCommSetupEndsTheDialogue)
{
    Greet();
    // Leaving for comm setup purges the port and drops the connect request.
    engine.CommPageEntered();
    EXPECT_EQ(Take(), Calls{"purge"});
    EXPECT_EQ(engine.DialogueState(), upload::WaitingForUnit);
    EXPECT_FALSE(engine.ConnectRequested());
    // Nothing the unit says is looked at until Connect is pressed again.
    engine.Packet("Please start up\r\n");
    EXPECT_EQ(engine.DialogueState(), upload::WaitingForUnit);
}

TEST_F(EngineTest, ConnectSaysWhyNothingCanArrive)
{
    // A non-empty reason replaces the waiting status with the reason the port could not be opened,
    // while the timer still starts.
    engine.Connect("Unable to open COM9: Access is denied.");
    EXPECT_EQ(Take(), (Calls{"timer:on", "status:Unable to open COM9: Access is denied.",
                             "log:status : Unable to open COM9: Access is denied."}));
    // For the empty reason the log line has its own lower-case wording, unlike the status shown.
    engine.Connect("");
    EXPECT_EQ(Take(), (Calls{"timer:on", "status:Waiting for connection to be established...",
                             "log:status : waiting for connection..."}));
    EXPECT_TRUE(engine.ConnectRequested());
}

TEST_F(EngineTest, AFailedLineIsReportedOnce)
{
    // Two failures in a row: only the first is shown, logged and advised, and the Send failure
    // after it adds no calls.
    engine.LineFailed({SerialFailure::Operation::Read, SerialResult::IoError, 5});
    engine.LineFailed({SerialFailure::Operation::Send, SerialResult::IoError, 5});
    EXPECT_EQ(Take(), (Calls{"status:Read Error: 5", "log:status : Read Error: 5",
                             "advise:Read Error: 5"}));
    EXPECT_TRUE(engine.Failed());
}

// --- The wake-up byte ---

using Step = std::function<void(UploadEngine&)>;

// Steps replayed by the WakeUp cases; Taken and Dropped stand for the line accepting or dropping
// the byte still outstanding, and Reopened for the port opening again.
const Step Tick = [](UploadEngine& e) { e.WakeUpTick(); };
const Step Taken = [](UploadEngine& e) { e.SendProgress(1, 0, true); };
const Step Dropped = [](UploadEngine& e) { e.SendProgress(0, 1, false); };
const Step Fails = [](UploadEngine& e) {
    e.LineFailed({SerialFailure::Operation::Read, SerialResult::IoError, 5});
};
const Step Reopened = [](UploadEngine& e) { e.PortOpened(); };

struct WakeUpCase
{
    const char* name;
    std::vector<Step> steps;
    std::string sent;
};

// Trace of ADroppedByteIsNoLongerOutstanding: the first tick sends a carriage return, the second
// finds it still outstanding and sends nothing, Dropped clears it, and the third tick sends again,
// two bytes in all.
const WakeUpCase WakeUpCases[] = {
    {"EachTickSendsACarriageReturn", {Tick, Taken, Tick, Taken, Tick}, "\r\r\r"},
    // Held bytes would all go out at once when the hold ends.
    {"NoByteJoinsOneStillOutstanding", {Tick, Tick, Tick}, "\r"},
    {"ADroppedByteIsNoLongerOutstanding", {Tick, Tick, Dropped, Tick}, "\r\r"},
    {"NoByteAfterTheLineFailed", {Tick, Taken, Fails, Tick, Tick}, "\r"},
    {"BytesResumeOnAReopenedPort", {Tick, Fails, Tick, Reopened, Tick}, "\r\r"},
};

class WakeUp : public EngineTest, public ::testing::WithParamInterface<WakeUpCase>
{
};

TEST_P(WakeUp, TicksSendWhatTheLineCanTake)
{
    // Every case starts from a pressed Connect with an empty reason, as when the port opened.
    engine.Connect("");
    for (const Step& step : GetParam().steps)
        step(engine);
    // host.sent holds the bytes the engine wrote, in order, so a held or refused byte shows as a
    // missing carriage return.
    EXPECT_EQ(host.sent, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Ticks, WakeUp, ::testing::ValuesIn(WakeUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
