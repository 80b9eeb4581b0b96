// What the log says about a port that does not open: the reason from what the system reports
// and the usual fix, from real devices (pseudo-terminals), files and processes.
#include "PortAdvice.h"

#include "PortNames.h"
#include "PseudoTerminal.h"
#include "SerialDevices.h"

#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Splits text at each newline and keeps a last line that has none, while a trailing newline adds
// no empty line: "a\nb\n" gives from 0, end 1 → "a", from 2, end 3 → "b", from 4 equal to the
// size, so two lines; empty text gives none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Runs a shell command and returns what it printed.
std::string RunCommand(const std::string& command)
{
    std::string output;
    // Appending 2>&1 gathers the command's error output too, so a usage message or a failure text
    // becomes part of what the test compares. If popen fails, the result is empty and nothing is
    // checked.
    if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            output += buf;
        // pclose returns the wait status, so any nonzero exit, including timeout ending a stuck
        // probe, fails the test and shows what was printed.
        EXPECT_EQ(::pclose(p), 0) << output;
    }
    return output;
}

// A process that holds `device` open and locked, under the command name `name`: the probe,
// started through a link of that name. Ends when the object goes.
class Holder
{
public:
    Holder(const fs::path& dir, const std::string& name, const std::string& device)
    {
        const fs::path link = dir / name;
        // The kernel takes a process's command name from the base name of the file it executes, so
        // the probe started through this link runs under `name`.
        fs::create_symlink(PORT_ADVICE_PROBE, link);
        int in[2], out[2];
        // If a pipe cannot be made, pid_ stays -1 and held_ false, and the caller's
        // ASSERT_TRUE(Held()) stops the test.
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid_ = ::fork();
        // In the child, standard input becomes the read end of `in` and standard output the write
        // end of `out`; 127 is returned only when execl fails.
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(link.c_str(), link.c_str(), "--hold", device.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The write end is kept open because the probe in --hold mode reads standard input until
        // end of file; closing it is what lets the probe end.
        input_ = in[1];
        char said[16] = {};
        // One read takes the probe's first output: "held\n" once it has the device, its reason
        // text if opening failed, or 0 bytes at end of file if the child died, since the parent
        // closed its own copy of out[1].
        const ssize_t n = ::read(out[0], said, sizeof said - 1);
        held_ = n > 0 && std::string(said, std::size_t(n)) == "held\n";
        ::close(out[0]);
    }
    // Closing the input before waitpid matters: the probe only exits on end of file, so waiting
    // first would hang.
    ~Holder()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
};

// Each test gets a fresh temporary tree with dev and serial/by-id, serial/by-path folders, and the
// device lookups are pointed at it; TearDown resets the roots and the port map so later tests do
// not see this tree.
class PortAdvice : public testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::path(dir.path().toStdString());
        fs::create_directories(root / "dev");
        fs::create_directories(root / "serial" / "by-id");
        fs::create_directories(root / "serial" / "by-path");
        SetSerialDeviceRoots(
            {(root / "dev").string(), (root / "serial").string(), (root / "sys").string()});
    }
    void TearDown() override
    {
        SetSerialDeviceRoots({});
        driver::SetPortMap({});
    }

    QTemporaryDir dir;
    fs::path root;
};

TEST_F(PortAdvice, AMissingDeviceListsThePresentOnesByTheirStableNames)
{
    PseudoTerminal adapter;
    PseudoTerminal other;
    const fs::path byId = root / "serial/by-id/usb-Tallowmere_Orvix_Cable_A1B2-if00-port0";
    const fs::path byPath = root / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    const fs::path otherId = root / "serial/by-id/usb-FTDI_FT232R_USB_UART_X9-if00-port0";
    // Both stable names of the adapter point at the same pseudo-terminal, so the advice groups
    // them after one device path.
    fs::create_symlink(adapter.SlavePath(), byId);
    fs::create_symlink(adapter.SlavePath(), byPath);
    fs::create_symlink(other.SlavePath(), otherId);
    const std::string missing = (root / "dev/ttyUSB9").string();
    // Port 3 maps to a path that is never created, which makes opening "COM3" report NotFound.
    driver::SetPortMap({{3, missing}});

    SerialResult result = SerialResult::Ok;
    EXPECT_FALSE(SerialPort::Open("COM3", &result, nullptr));
    ASSERT_EQ(result, SerialResult::NotFound);

    // Ordered by the devices' paths.
    const bool adapterFirst = adapter.SlavePath() < other.SlavePath();
    const std::string adapterText =
        adapter.SlavePath() + " (" + byId.string() + ", " + byPath.string() + ")";
    const std::string otherText = other.SlavePath() + " (" + otherId.string() + ")";
    const std::string present =
        adapterFirst ? adapterText + "; " + otherText : otherText + "; " + adapterText;
    EXPECT_EQ(PortOpenAdvice("COM3", result),
              (std::vector<std::string>{
                  missing + " does not exist", "serial devices present: " + present,
                  "fix: name one of them for a port in the [Ports] section of Uploader.ini, for "
                  "example COM2=" +
                      (adapterFirst ? byId : otherId).string() + ", then restart the uploader"}));

    // Without any device the operator is told to plug one in.
    fs::remove(byId);
    fs::remove(byPath);
    fs::remove(otherId);
    EXPECT_EQ(PortOpenAdvice("COM3", result),
              (std::vector<std::string>{missing + " does not exist",
                                        "no serial device is present: plug the adapter in, then "
                                        "choose the port again"}));
    // COM0 has no entry in the port map, so the first line names the port, not a path.
    EXPECT_EQ(PortOpenAdvice("COM0", SerialResult::NotFound).front(), "COM0 names no device");
}

TEST_F(PortAdvice, ADeviceHeldByAnotherProgramNamesItAndTheFix)
{
    const struct
    {
        const char* name;
        std::string fix;
    } cases[] = {
        {"ModemManager",
         "fix: ModemManager probes serial adapters for modems; stop it (sudo systemctl stop "
         "ModemManager) or have it leave this adapter alone with a udev rule setting "
         "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
        {"brltty", "fix: brltty takes USB serial adapters for braille displays; remove it (sudo "
                   "apt remove brltty) unless a braille display is used"},
        {"minicom", "fix: close minicom (or end it: kill PID), then choose the port again"},
    };
    // Each case takes a fresh pseudo-terminal and holder; the holder goes at the end of the
    // iteration, so no case sees an earlier holder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        const Holder holder(root, c.name, pty.SlavePath());
        ASSERT_TRUE(holder.Held());
        SerialResult result = SerialResult::Ok;
        EXPECT_FALSE(SerialPort::Open(pty.SlavePath(), &result, nullptr));
        ASSERT_EQ(result, SerialResult::Busy);
        std::string fix = c.fix;
        // Only the minicom fix contains the placeholder PID, replaced by the holder's process id,
        // e.g. "kill 4242".
        if (const auto at = fix.find("PID"); at != std::string::npos)
            fix.replace(at, 3, std::to_string(holder.Pid()));
        EXPECT_EQ(PortOpenAdvice(pty.SlavePath(), result),
                  (std::vector<std::string>{pty.SlavePath() + " is held by " + c.name + " (pid " +
                                                std::to_string(holder.Pid()) + ")",
                                            fix}));
    }
}

// The probe runs as "nobody" without supplementary groups, as an operator outside the
// device's group.
TEST_F(PortAdvice, ADeviceTheUserMayNotOpenNamesItsGroupAndTheCommand)
{
    // Changing a device's owner and group needs root, so without it the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the device a group takes root";
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const struct
    {
        mode_t mode;
        std::vector<std::string> advice;
    } cases[] = {
        {0660,
         {"PATH belongs to group dialout (crw-rw----), and user nobody is not in it",
          "fix: sudo usermod -aG dialout nobody, then log out and in again"}},
        {0600,
         {"PATH (crw-------, owner 0, group dialout) lets no group read and write it",
          "ask the administrator for a udev rule that gives it a group such as dialout with "
          "read and write access"}},
    };
    for (const auto& c : cases) {
        PseudoTerminal pty;
        const std::string path = pty.SlavePath();
        ASSERT_EQ(::chown(path.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::vector<std::string> expected = c.advice;
        // The first four characters, "PATH", are replaced by the device's real path.
        expected[0].replace(0, 4, path);
        // setpriv runs the probe as uid and gid 65534 with no supplementary groups, and timeout
        // bounds it at 20 seconds; the probe exits 0 in advice mode, as RunCommand expects.
        EXPECT_EQ(
            Lines(RunCommand("timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(PORT_ADVICE_PROBE) + " " + path)),
            expected);
    }
}

// Another user's program holds the device: the operator cannot see which, and is told how to
// find out.
TEST_F(PortAdvice, ADeviceHeldOutOfTheUsersSightSaysHowToFindTheHolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "holding a device as another user takes root";
    PseudoTerminal pty;
    const std::string path = pty.SlavePath();
    // Mode 0666 lets nobody open the device, so the open fails only because the root-run holder
    // has it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const Holder holder(root, "minicom", path);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(
        Lines(RunCommand("timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                         std::string(PORT_ADVICE_PROBE) + " " + path)),
        (std::vector<std::string>{
            path + " is held by a program that user nobody may not see (another user's)",
            "fix: sudo fuser -v " + path + " names it; close it, then choose the port again"}));
}

// Text() joins the operation with the raw error number, e.g. EIO gives "Read Error: 5", while the
// advice starts with the system's words for that number.
TEST(SerialErrorAdvice, IsChosenFromTheSystemsErrorNumber)
{
    using Op = SerialFailure::Operation;
    struct Case
    {
        SerialFailure failure;
        std::string text;
        std::string advice;
    };
    const Case cases[] = {
        {{Op::Read, SerialResult::IoError, EIO},
         "Read Error: 5",
         "Input/output error: the adapter was unplugged or failed; plug it in and choose the port "
         "again"},
        {{Op::Send, SerialResult::IoError, ENODEV},
         "Send Error: 19",
         "No such device: the device is gone (the adapter was unplugged); plug it in and choose "
         "the port again"},
        {{Op::Send, SerialResult::InvalidArgument, EINVAL},
         "Send Error: 22",
         "Invalid argument: check the cable and the adapter, then choose the port again"},
        // A failure the system gave no number for has no system's words to give.
        {{Op::Read, SerialResult::IoError, 0}, "Read Error: 0", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.Text(), c.text);
        EXPECT_EQ(SerialErrorAdvice(c.failure), c.advice) << c.text;
    }
}

} // namespace
