// The transfer of a firmware file: the bytes that reach the port, the progress the operator
// sees, and how a transfer ends.
#include "RecordingHost.h"

#include <algorithm>

namespace engine_test {
namespace {

using Calls = std::vector<std::string>;

// Builds the text of a file with count copies of line, each followed by CRLF; Lines(25, "data")
// gives 25 six-byte lines, 150 bytes in all, and a count of zero or less gives an empty text.
std::string Lines(int count, const std::string& line)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\r\n";
    return text;
}

// The files here are plain text: sent as they are, with a word about it.
const std::string Unchecked = "status:File not checked: not S-record or Intel HEX";

// One file and what must come of it: sent is the exact byte string the host must have received,
// lines is the linesSent the single record must hold, and addCr is put on the host before the
// transfer. For AddCrPutsCrAfterEachLf, "l1\r\nl2\r\n" loses its CRs, gains a CR after each LF,
// and the empty line read at the end adds "\n\r", so 9 bytes and 3 lines.
struct BytesCase
{
    const char* name;
    std::string file;
    bool addCr;
    std::string sent;
    std::uint64_t lines;
};

// The read after the last line end meets the end of the file and sends its empty line too.
const BytesCase BytesCases[] = {
    {"TwoLines", "l1\r\nl2\r\n", false, "l1\nl2\n\n", 3},
    {"LastLineWithoutLineEnd", "l1\r\nl2", false, "l1\nl2\n", 2},
    {"AddCrPutsCrAfterEachLf", "l1\r\nl2\r\n", true, "l1\n\rl2\n\r\n\r", 3},
    {"CrInsideALineIsDropped", "a\rb\r\n", false, "ab\n\n", 2},
    {"EndMarkEndsTheData", "l1\r\n\x1Al2\r\n", false, "l1\n\n", 2},
};

// Adds nothing to EngineTest; each instance runs with one BytesCase, read through GetParam.
class Bytes : public EngineTest, public ::testing::WithParamInterface<BytesCase>
{
};

TEST_P(Bytes, FileLinesReachThePort)
{
    const BytesCase& c = GetParam();
    // Set on the host before the greeting and the transfer, so it is in force from the first line
    // on.
    host.addCr = c.addCr;
    Greet();
    engine.Transfer(File(c.file));
    // Runs the transfer to its end; right after Transfer only the first part of a file has reached
    // the port, as ALargeFileIsPacedByWhatTheDriverTook shows.
    DrainAll();
    EXPECT_EQ(host.sent, c.sent);
    EXPECT_EQ(Take("status:").back(), "status:Finished Uploading");
    // The record is read only after Close, and one transfer must have left exactly one. Its byte
    // count must equal the bytes the port saw: 7 for TwoLines, "l1\nl2\n\n".
    engine.Close();
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].linesSent, c.lines);
    EXPECT_EQ(host.records[0].bytesSent, c.sent.size());
}

// Names each instance after its case, for example Files/Bytes.TwoLines, instead of by index.
INSTANTIATE_TEST_SUITE_P(Files, Bytes, ::testing::ValuesIn(BytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 25 lines plus the empty line read at the end make 26 sent, so the count is reported at 10 and 20
// only; 26 is not a multiple of ten, and no final count appears before Finished Uploading.
TEST_F(EngineTest, EveryTenthLineIsCounted)
{
    Greet();
    engine.Transfer(File(Lines(25, "data")));
    DrainAll();
    EXPECT_EQ(Take("status:"),
              (Calls{"status:Opening file fw.txt", Unchecked, "status:Transferring file fw.txt",
                     "status:Number of Lines: 10", "status:Number of Lines: 20",
                     "status:Finished Uploading"}));
}

TEST_F(EngineTest, ProgressRunsToAQuarterOfTheFileSize)
{
    Greet();
    // 50 lines of "123456" plus CRLF are 8 bytes each, 400 bytes, and the bar's maximum must be a
    // quarter of that, 100.
    engine.Transfer(File(Lines(50, "123456"))); // 400 bytes
    DrainAll();
    const Calls calls = Take();
    const auto max = std::find(calls.begin(), calls.end(), "max:100");
    ASSERT_NE(max, calls.end());
    int last = -1;
    // Only progress reported after the maximum was set counts; each position must stay within 100
    // and the last must reach it.
    for (auto it = max; it != calls.end(); ++it) {
        if (!it->starts_with("progress:"))
            continue;
        // Skips the 9 characters of "progress:" to read the position.
        const int position = std::stoi(it->substr(9));
        EXPECT_LE(position, 100);
        last = position;
    }
    EXPECT_EQ(last, 100);
    // The bar is filled only after the finished status has been shown and logged.
    EXPECT_EQ(
        Calls(calls.end() - 3, calls.end()),
        (Calls{"status:Finished Uploading", "log:status : Finished Uploading", "progress:100"}));
}

TEST_F(EngineTest, TheTransferEndsOnlyOnceEveryByteHasLeftTheDevice)
{
    Greet();
    engine.Transfer(File("l1\r\nl2\r\n"));
    // Reporting the whole file as sent, with the third argument false, leaves the engine
    // transferring and in Uploading; only the call with true at 105 finishes it and moves it to
    // AwaitingProgramResult.
    engine.SendProgress(host.sent.size(), 0, false);
    EXPECT_TRUE(engine.Transferring());
    EXPECT_EQ(engine.DialogueState(), upload::Uploading);
    EXPECT_TRUE(Take("status:Finished").empty());
    engine.SendProgress(0, 0, true);
    EXPECT_FALSE(engine.Transferring());
    EXPECT_EQ(Take("status:"), Calls{"status:Finished Uploading"});
    EXPECT_EQ(engine.DialogueState(), upload::AwaitingProgramResult);
}

TEST_F(EngineTest, ALargeFileIsPacedByWhatTheDriverTook)
{
    // 400 lines of 26 characters plus CRLF make 11200 bytes.
    const std::string file = Lines(400, "a line of text to be paced");
    Greet();
    engine.Transfer(File(file));
    // About an eighth of a second of the line ahead, never the whole file.
    EXPECT_LT(host.sent.size(), 1024u);
    DrainAll();
    // Every CR is dropped and the closing empty line adds one LF: 11200 − 400 + 1 = 10801 bytes.
    EXPECT_EQ(host.sent.size(), file.size() - 400 + 1);
    EXPECT_FALSE(engine.Transferring());
}

TEST_F(EngineTest, CancelEndsTheTransfer)
{
    Greet();
    engine.Transfer(File(Lines(400, "line")));
    // Cleared so that only what Cancel causes is compared, in its exact order.
    host.calls.clear();
    engine.Cancel();
    EXPECT_EQ(Take(), (Calls{"abandon", "priority:normal", "record:cancelled",
                             "status:Upload Canceled", "log:status : Upload Canceled"}));
    EXPECT_EQ(engine.DialogueState(), upload::AwaitingProgramResult);
    // The request is consumed once acted on, so it does not carry over into the next transfer.
    EXPECT_FALSE(engine.CancelRequest());
    EXPECT_FALSE(engine.Transferring());
}

TEST_F(EngineTest, ACancelBeforeTheTransferEndsItAtOnce)
{
    Greet();
    // The request is made before any transfer; it is acted on after the file has been opened and
    // its status shown, before a single byte is sent.
    engine.Cancel();
    engine.Transfer(File("l1\r\n"));
    EXPECT_EQ(host.sent, "");
    EXPECT_EQ(Take("status:"),
              (Calls{"status:Opening file fw.txt", Unchecked, "status:Transferring file fw.txt",
                     "status:Upload Canceled"}));
    EXPECT_EQ(engine.DialogueState(), upload::AwaitingProgramResult);
    EXPECT_FALSE(engine.CancelRequest());
}

TEST_F(EngineTest, SingleStepAsksBeforeEachLine)
{
    host.singleStep = true;
    Greet();
    engine.Transfer(File("l1\r\nl2\r\n"));
    // One prompt comes before the first line, and nothing is sent until it is answered.
    EXPECT_EQ(Take("step"), Calls{"step"});
    EXPECT_EQ(host.sent, "");
    // Each yes sends exactly one line, the closing empty line being the third.
    const char* expected[] = {"l1\n", "l1\nl2\n", "l1\nl2\n\n"};
    for (const char* sent : expected) {
        engine.StepAnswered(true);
        EXPECT_EQ(host.sent, sent);
    }
    // The second Take lists only the prompts since the first: two more, asked before the second
    // and third lines, and none after the last line.
    EXPECT_EQ(Take("step"), (Calls{"step", "step"}));
    DrainAll();
    EXPECT_EQ(Take("status:"), Calls{"status:Finished Uploading"});
}

TEST_F(EngineTest, ARefusedSendEndsTheTransferWithItsReason)
{
    Greet();
    // Set after the greeting so that only the transfer's sends are refused.
    host.refusal = "Com not initialized.";
    engine.Transfer(File("l1\r\n"));
    const Calls calls = Take();
    // A port that was never open has no system's error to advise on.
    EXPECT_EQ(Calls(calls.end() - 5, calls.end()),
              (Calls{"abandon", "priority:normal", "record:send-error",
                     "status:Com not initialized.", "log:status : Com not initialized."}));
    EXPECT_EQ(engine.DialogueState(), upload::AwaitingProgramResult);
    EXPECT_FALSE(engine.Transferring());
}

// A file that Transfer must refuse, and the full list of host calls that refusal must make, in
// order.
struct RefusedFileCase
{
    const char* name;
    upload::FirmwareFile file;
    Calls calls;
};

// A file that could not be opened, carrying the system's error text, which must reach the log
// after the "Unable to open" status.
upload::FirmwareFile Unreadable()
{
    upload::FirmwareFile file = File("", "gone.s19");
    file.opened = false;
    file.error = "No such file or directory";
    return file;
}

// S19 whose second line's checksum is off by one.
const std::string BadSRecords = "S00600004844521B\r\n"
                                "S107000001020304EF\r\n"
                                "S9030000FC\r\n";

// Neither case shows the transfer status. The unreadable file stops before any check; the bad
// S-records stop at the check, which names the line and both checksums. Both end by letting the
// operator browse again.
const RefusedFileCase RefusedFileCases[] = {
    {"Unreadable",
     Unreadable(),
     {"status:Opening file gone.s19", "log:status : Opening file gone.s19",
      "status:Unable to open gone.s19", "log:status : Unable to open gone.s19",
      "log:status : No such file or directory", "browse:on"}},
    {"FailsTheCheck",
     File(BadSRecords, "bad.s19"),
     {"status:Opening file bad.s19", "log:status : Opening file bad.s19",
      "status:File check failed: line 2: checksum mismatch (the record says 0xEF, its bytes "
      "give 0xEE)",
      "log:status : File check failed: line 2: checksum mismatch (the record says 0xEF, its "
      "bytes give 0xEE)",
      "browse:on"}},
};

class RefusedFile : public EngineTest, public ::testing::WithParamInterface<RefusedFileCase>
{
};

// Unlike a cancel or a refused send, a refused file leaves the dialogue Connected, with nothing
// sent.
TEST_P(RefusedFile, NothingIsSentAndAnotherFileMayBeChosen)
{
    Greet();
    engine.Transfer(GetParam().file);
    EXPECT_EQ(Take(), GetParam().calls);
    EXPECT_EQ(host.sent, "");
    EXPECT_FALSE(engine.Transferring());
    EXPECT_EQ(engine.DialogueState(), upload::Connected);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(RefusedFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
