// The platform layer's Windows parts under Wine, on real files in a temporary folder and the
// real process: the digest (CNG), the profile's safe rewrite (MoveFileEx), the clean-up of
// ended writers' temporary files, the local clock's offset, the process's priority class and a
// thread's priority, the termination requests, the console checks and the advice about ports.
#include "FileRewrite.h"
#include "LocalClock.h"
#include "PortAdvice.h"
#include "ProcessPriority.h"
#include "ProfileFile.h"
#include "Sha256.h"
#include "SignalWatch.h"
#include "TerminalCheck.h"
#include "ThreadPriority.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

namespace fs = std::filesystem;

TEST(Sha256Win32, KnownDigests)
{
    struct Case
    {
        std::string bytes;
        const char* hex;
    };
    // Checks the empty input, short inputs, and a million bytes of 'a', which must hash over many
    // blocks; the traced size tells the cases apart.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(os::Sha256Hex(c.bytes), c.hex);
    }
}

class ProfileOnDisk : public testing::Test
{
protected:
    void SetUp() override
    {
        // The folder's name holds the process id and the test's name, so parallel runs and
        // separate tests never share files; removing it first clears what an aborted run left.
        dir = fs::temp_directory_path() /
              ("orvix-platform-" + std::to_string(GetCurrentProcessId()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir / "Uploader.ini";
    }
    void TearDown() override
    {
        // Clears any read-only flag on the profile before the folder is removed.
        SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir);
    }
    std::string Contents() const
    {
        // Read in binary so that CRLF and LF line ends are compared exactly as they are on disk.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Put(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparisons do not depend on the order the directory lists entries in.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    fs::path path;
};

TEST_F(ProfileOnDisk, WritesCreateAndReplaceTheFileLeavingNoTemporaryFile)
{
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadString("SystemSection", "Port", "COM2"), "COM2");
    ini.WriteString("SystemSection", "Port", "COM3");
    // A missing profile is created by the first write, with LF line ends.
    EXPECT_EQ(Contents(), "[SystemSection]\nPort=COM3\n");

    // A rewrite must keep the comment, the CRLF line ends and the other sections, changing only
    // the one value.
    Put("; keep me\r\n[SystemSection]\r\nBaud=9600\r\n[Ports]\r\nCOM2=\\\\.\\COM7\r\n");
    ini.WriteString("SystemSection", "Baud", "1152");
    EXPECT_EQ(Contents(), "; keep me\r\n[SystemSection]\r\nBaud=1152\r\n[Ports]\r\n"
                          "COM2=\\\\.\\COM7\r\n");
    EXPECT_EQ(ini.ReadSection("Ports").size(), 1u);
    // No temporary file may be left beside the profile after the writes.
    EXPECT_EQ(Names(), std::vector<std::string>{"Uploader.ini"});
}

TEST_F(ProfileOnDisk, AFileThatCannotBeReplacedRaisesAndStaysAsItWas)
{
    struct Case
    {
        const char* name;
        fs::path target;
    };
    Put("[S]\nK=old\n");
    fs::create_directory(dir / "adir.ini");
    const fs::path readOnly = dir / "ro.ini";
    std::ofstream(readOnly, std::ios::binary) << "[S]\nK=old\n";
    ASSERT_TRUE(SetFileAttributesA(readOnly.string().c_str(), FILE_ATTRIBUTE_READONLY));
    // Three targets that cannot be replaced: one in a folder that does not exist, a folder bearing
    // the file's name, and a read-only file. Each must raise an Exception naming the path.
    const std::vector<Case> cases = {
        {"missing folder", dir / "missing" / "Uploader.ini"},
        {"a folder", dir / "adir.ini"},
        {"read-only", readOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIniFile ini(c.target.string());
        try {
            ini.WriteString("S", "K", "new");
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.target.string());
        }
    }
    // The read-only profile must still hold its old value after the failed write.
    EXPECT_EQ(TIniFile(readOnly.string()).ReadString("S", "K", ""), "old");
    SetFileAttributesA(readOnly.string().c_str(), FILE_ATTRIBUTE_NORMAL);
    // No temporary file is left by any of the three failures.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Uploader.ini", "adir.ini", "ro.ini"}));
}

// The process id of a program that has ended.
DWORD EndedProcessId()
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A writable array, because CreateProcessA may modify the command line it is given.
    char line[] = "cmd.exe /c exit";
    // Returns 0 when the process cannot be started, which the caller treats as a failure;
    // otherwise it waits up to 10 s for the process to end.
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return 0;
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

TEST_F(ProfileOnDisk, CleanUpRemovesOnlyTemporariesOfEndedWriters)
{
    const DWORD ended = EndedProcessId();
    ASSERT_NE(ended, 0u);
    Put("[SystemSection]\nPort=COM1\n");
    // Only this file may go: a temporary named after the ended process's id.
    std::ofstream(dir / ("Uploader.ini." + std::to_string(ended) + ".tmp")) << "stale";
    // Kept: another profile's temporary, an id that is not a number, a backup, and a temporary of
    // this process, which is still running.
    const std::vector<std::string> kept = {
        "Other.ini.1.tmp", "Uploader.ini.12x.tmp", "Uploader.ini.bak",
        "Uploader.ini." + std::to_string(GetCurrentProcessId()) + ".tmp"};
    for (const std::string& name : kept)
        std::ofstream(dir / name) << "x";
    os::filerewrite::RemoveStaleTemporaries(path.string());
    std::vector<std::string> expected = kept;
    expected.push_back("Uploader.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

// The C runtime takes the time zone from TZ ("name, hours west of UTC"), so each case sets a
// zone of its own; the offset must be what that zone says, east of UTC positive.
TEST(LocalClockWin32, OffsetFollowsTheTimeZone)
{
    struct Case
    {
        const char* tz;
        int offset;
    };
    // TZ counts hours west of UTC, so XXX-3 is 10800 s east, YYY5 is −18000 s, and ZZZ-5:30 is
    // 19800 s.
    const std::vector<Case> cases = {{"TZ=UTC0", 0},
                                     {"TZ=XXX-3", 3 * 3600},
                                     {"TZ=YYY5", -5 * 3600},
                                     {"TZ=ZZZ-5:30", 5 * 3600 + 30 * 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ASSERT_EQ(_putenv(c.tz), 0);
        // The runtime reads TZ again only when _tzset is called.
        _tzset();
        const os::LocalTime now = os::LocalNow();
        EXPECT_EQ(now.utcOffsetSeconds, c.offset);
        const auto wall = std::chrono::system_clock::now();
        // Whatever the zone, the UTC instant must be within 2 s of the system clock.
        EXPECT_LE(std::chrono::abs(wall - now.utc), std::chrono::seconds(2));
    }
    // Clears TZ and makes the runtime read it again, so later tests do not run under the last test
    // zone.
    _putenv("TZ=");
    _tzset();
}

TEST(ProcessPriorityWin32, HighAndBackToNormal)
{
    std::string reason;
    ASSERT_TRUE(os::SetPriorityClass(os::PriorityClass::High, &reason)) << reason;
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(HIGH_PRIORITY_CLASS));
    // Set back to Normal, so the rest of the run is not left at High priority.
    ASSERT_TRUE(os::SetPriorityClass(os::PriorityClass::Normal, &reason)) << reason;
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
}

// Ctrl-C and Ctrl-Break reach the watch as SIGINT and SIGTERM, on the system's thread, and the
// process goes on; the same for the watch a program with threads already makes (the windows').
TEST(SignalWatchWin32, ConsoleControlEventsAreTold)
{
    struct Case
    {
        DWORD event;
        int signal;
        bool late;
    };
    // Each event is raised once under a watch made at the start and once under a late watch.
    for (const Case c : {Case{CTRL_C_EVENT, SIGINT, false}, Case{CTRL_BREAK_EVENT, SIGTERM, false},
                         Case{CTRL_C_EVENT, SIGINT, true}, Case{CTRL_BREAK_EVENT, SIGTERM, true}}) {
        SCOPED_TRACE(std::to_string(c.event) + (c.late ? " late" : ""));
        // A new promise for each case, since one promise can be fulfilled only once.
        std::promise<int> told;
        auto tell = [&told](int signal) { told.set_value(signal); };
        std::optional<os::SignalWatch> watch;
        std::optional<os::LateSignalWatch> lateWatch;
        if (c.late)
            lateWatch.emplace(tell);
        else
            watch.emplace(tell);
        // A program started from a pipe has no console: it gets one of its own.
        if (!GetConsoleWindow())
            AllocConsole();
        // Process group 0 sends the event to every process on this console, this one included.
        if (!GenerateConsoleCtrlEvent(c.event, 0))
            GTEST_SKIP() << "no console to raise the event in (error " << GetLastError() << ")";
        std::future<int> signal = told.get_future();
        ASSERT_EQ(signal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(signal.get(), c.signal);
    }
}

// Each of the seven steps sets the level Windows ranks the thread by, set from another thread
// through the id the thread itself took.
TEST(ThreadPriorityWin32, EachStepSetsItsLevelOnThatThread)
{
    std::promise<os::ThreadId> id;
    std::promise<void> done;
    // The worker takes its own id, then waits on done so that it stays alive while its priority is
    // set.
    std::thread worker([&] {
        id.set_value(os::CurrentThreadId());
        done.get_future().wait();
    });
    const os::ThreadId workerId = id.get_future().get();
    // Opened with query rights only, enough for GetThreadPriority to check each level.
    const HANDLE handle = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, workerId);
    ASSERT_NE(handle, nullptr) << GetLastError();
    // Steps 0 to 6 in rising order; a new thread must start at the level of ThreadNormalStep.
    const int levels[os::ThreadPrioritySteps] = {
        THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
        THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
        THREAD_PRIORITY_TIME_CRITICAL};
    EXPECT_EQ(GetThreadPriority(handle), levels[os::ThreadNormalStep]);
    for (int step = 0; step < os::ThreadPrioritySteps; ++step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(os::SetThreadPriority(workerId, step));
        EXPECT_EQ(GetThreadPriority(handle), levels[step]);
    }
    // A step equal to the count is out of range and refused.
    EXPECT_FALSE(os::SetThreadPriority(workerId, os::ThreadPrioritySteps));
    CloseHandle(handle);
    done.set_value();
    worker.join();
    // Once joined, the id names no live thread, so setting its priority must fail.
    EXPECT_FALSE(os::SetThreadPriority(workerId, os::ThreadNormalStep)) << "the thread is gone";
}

TEST(TerminalCheckWin32, AFileIsNoTerminalAndHasTheFallbackWidth)
{
    const fs::path file = fs::temp_directory_path() /
                          ("orvix-terminal-" + std::to_string(GetCurrentProcessId()) + ".txt");
    std::FILE* f = std::fopen(file.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(os::IsTerminal(_fileno(f)));
    // A file is not a terminal, so the width passed as the fallback, 77, comes back.
    EXPECT_EQ(os::TerminalColumns(_fileno(f), 77), 77);
    std::fclose(f);
    fs::remove(file);
}

TEST(PortAdviceWin32, SaysWhatToDoForEachOutcome)
{
    struct Case
    {
        const char* port;
        SerialResult result;
        std::vector<std::string> says; // in the lines, in order
    };
    // Each case lists phrases that must appear in the advice in that order; an empty list means no
    // advice at all, as for an invalid argument.
    const std::vector<Case> cases = {
        {"COM0", SerialResult::NotFound, {"COM0 names no device", "COM1 to COM255"}},
        {"COM9", SerialResult::NotFound, {"\\\\.\\COM9 does not exist", "Device Manager"}},
        {"COM9", SerialResult::Busy, {"open in another program", "close the other program"}},
        {"COM9", SerialResult::AccessDenied, {"open in another program", "COM9"}},
        {"COM9", SerialResult::InvalidArgument, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + std::to_string(int(c.result)));
        const std::vector<std::string> lines = PortOpenAdvice(c.port, c.result);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        EXPECT_EQ(lines.empty(), c.says.empty()) << text;
        std::size_t at = 0;
        for (const std::string& s : c.says) {
            // The search starts where the previous phrase was found, so the phrases must appear in
            // the listed order.
            at = text.find(s, at);
            EXPECT_NE(at, std::string::npos) << s << " in " << text;
        }
    }
    SerialFailure unplugged;
    // Only the system error is set, to ERROR_GEN_FAILURE, and it must produce the unplugged
    // advice.
    unplugged.osError = ERROR_GEN_FAILURE;
    const std::string advice = SerialErrorAdvice(unplugged);
    EXPECT_NE(advice.find(": the adapter was unplugged"), std::string::npos) << advice;
    EXPECT_GT(advice.find(':'), 0u) << advice; // the system's words come first
    // A failure with no system error gives no advice.
    EXPECT_EQ(SerialErrorAdvice(SerialFailure{}), "");
}

} // namespace
