// Stations bound to real USB sockets: two FTDI adapters with serial numbers of their own at
// ports 1 and 2 of the guest's xHCI controller, the /dev/serial links made by udev, the
// identities read by the line from the kernel's sysfs. The harness on the host plugs, pulls
// and swaps the adapters through QEMU's monitor when a test asks ("unplug N", "plug N",
// "swap"). The tests run in order: the second finds the adapters where the first left them.
#include "HostPeer.h"
#include "Line.h"
#include "SocketBinding.h"
#include "UnitBench.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using unitbench::ProcessUntil;
namespace fs = std::filesystem;

namespace {

const char* const ByPath = "/dev/serial/by-path";
const char* const ById = "/dev/serial/by-id";
// udev names a link some time after the kernel made the device: on a loaded host, seconds.
constexpr auto LinkWait = 60s;

// The by-path sockets that lead to a device now, sorted.
std::vector<std::string> PresentSockets()
{
    std::vector<std::string> sockets;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(ByPath, ec))
        if (!line::ResolveSocket(entry.path().string()).empty())
            sockets.push_back(entry.path().string());
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

// The socket of the controller's USB port `port`, as udev's path_id names it
// ("pci-0000:00:02.0-usb-0:1:1.0-port0"); empty when no adapter is plugged there.
std::string SocketAt(int port)
{
    const std::string mark = "-usb-0:" + std::to_string(port) + ":";
    for (const std::string& socket : PresentSockets())
        if (socket.find(mark) != std::string::npos)
            return socket;
    return {};
}

// The serial number of the adapter in `socket` now; empty when there is none.
std::string SerialIn(const std::string& socket)
{
    const std::string device = line::ResolveSocket(socket);
    const std::optional<line::AdapterIdentity> id =
        device.empty() ? std::nullopt : line::AdapterOf(device);
    return id ? id->serial : std::string();
}

std::string ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class Sockets : public testing::Test
{
protected:
    void SetUp() override
    {
        // The serial numbers the harness gave the adapters at ports 1 and 2.
        const char* serials = std::getenv("ORVIX_TEST_ADAPTERS");
        if (!serials)
            GTEST_SKIP() << "needs ORVIX_TEST_ADAPTERS (two USB adapters the harness moves)";
        std::istringstream(serials) >> first >> second;
        ASSERT_FALSE(second.empty()) << serials;
        ASSERT_TRUE(dir.isValid());
        QFile ini(dir.filePath("OrvixLine.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Line]\nStations=2\n");
    }

    std::string LineLog() const { return ReadFile(dir.filePath("Orvix500Line.Log")); }

    std::string first, second;
    QTemporaryDir dir;
};

TEST_F(Sockets, LearnBindsEachStationAndASwappedAdapterIsRefused)
{
    ASSERT_TRUE(ProcessUntil([] { return PresentSockets().size() == 2; }, LinkWait))
        << "udev made no two by-path links";
    const std::string socket1 = SocketAt(1), socket2 = SocketAt(2);
    ASSERT_FALSE(socket1.empty());
    ASSERT_FALSE(socket2.empty());
    hostpeer::Figure("sockets", socket1 + " " + socket2);
    const line::AdapterIdentity adapter1{"0403", "6001", first};
    const line::AdapterIdentity adapter2{"0403", "6001", second};
    EXPECT_EQ(line::AdapterOf(line::ResolveSocket(socket1)), adapter1);
    EXPECT_EQ(line::AdapterOf(line::ResolveSocket(socket2)), adapter2);
    // udev's by-id link names the same adapter by its serial number, whatever its socket.
    bool byId = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(ById))
        byId |= entry.path().filename().string().find(first) != std::string::npos &&
                line::ResolveSocket(entry.path()) == line::ResolveSocket(socket1);
    EXPECT_TRUE(byId) << "no " << ById << " link of " << first;

    line::Line line(dir.path().toStdString());
    ASSERT_EQ(line.Count(), 2);
    // Two adapters in: Learn cannot tell which is the station's.
    const std::string several = line.Learn(0);
    EXPECT_NE(several.find("Several unbound adapters found (" +
                           fs::path(socket1).filename().string() + ", " +
                           fs::path(socket2).filename().string() + ")"),
              std::string::npos)
        << several;

    // One adapter at a time, as the operator sets up the line.
    hostpeer::Ask("unplug 2");
    ASSERT_TRUE(ProcessUntil([&] { return PresentSockets() == std::vector{socket1}; }, LinkWait));
    EXPECT_EQ(line.Learn(0), "");
    hostpeer::Ask("plug 2");
    ASSERT_TRUE(ProcessUntil([&] { return PresentSockets().size() == 2; }, LinkWait));
    EXPECT_EQ(line.Learn(1), "");
    EXPECT_EQ(line.At(0).Settings().socket, socket1);
    EXPECT_EQ(line.At(0).Settings().adapter, adapter1);
    EXPECT_EQ(line.At(1).Settings().socket, socket2);
    EXPECT_EQ(line.At(1).Settings().adapter, adapter2);
    const std::string ini = ReadFile(dir.filePath("OrvixLine.ini"));
    EXPECT_NE(ini.find("Serial=" + first), std::string::npos) << ini;
    EXPECT_NE(ini.find("Serial=" + second), std::string::npos) << ini;

    // Each station opens the device its socket leads to.
    line.StartAll();
    for (int s = 0; s < 2; ++s) {
        const line::StationView view = line.At(s).View();
        EXPECT_EQ(view.phase, line::StationPhase::Waiting) << s << ": " << view.problem;
        const std::string socket = line.At(s).Settings().socket;
        EXPECT_NE(LineLog().find("started on " + line::ResolveSocket(socket) + " (" + socket + ")"),
                  std::string::npos)
            << LineLog();
    }
    line.StopAll();

    // The adapters change places: neither station programs through the other's adapter.
    hostpeer::Ask("swap");
    ASSERT_TRUE(ProcessUntil(
        [&] { return SerialIn(socket1) == second && SerialIn(socket2) == first; }, LinkWait))
        << "port 1 has '" << SerialIn(socket1) << "', port 2 has '" << SerialIn(socket2) << "'";
    line.StartAll();
    const struct
    {
        std::string socket, found, learned;
    } swapped[] = {{socket1, second, first}, {socket2, first, second}};
    for (int s = 0; s < 2; ++s) {
        const line::StationView view = line.At(s).View();
        EXPECT_EQ(view.phase, line::StationPhase::Halted) << s;
        EXPECT_TRUE(view.confirmNeeded) << s;
        const auto& w = swapped[s];
        EXPECT_EQ(view.problem.rfind("Another adapter in " + w.socket + " (0403:6001 serial " +
                                         w.found + ", learned 0403:6001 serial " + w.learned + ")",
                                     0),
                  0u)
            << view.problem;
    }
    // The station's own adapter is found in the other socket.
    EXPECT_EQ(line::SocketOf(adapter1), socket2);
    EXPECT_TRUE(line::CheckSocket(socket1, adapter1).swapped);
}

TEST_F(Sockets, AnAdapterPluggedBackIsFoundUnderItsNewName)
{
    ASSERT_TRUE(ProcessUntil([] { return !SocketAt(1).empty(); }, LinkWait));
    const std::string socket = SocketAt(1);
    line::Line line(dir.path().toStdString(), 1);
    line.Bind(0, socket);
    const std::optional<line::AdapterIdentity> learned = line.At(0).Settings().adapter;
    ASSERT_TRUE(learned);
    const std::string before = line::ResolveSocket(socket);
    line.StartAll();
    ASSERT_EQ(line.At(0).View().phase, line::StationPhase::Waiting) << line.At(0).View().problem;

    // Another program still has the old device open (ModemManager opens new adapters on its
    // own), so the kernel gives the adapter plugged back a name it has not used.
    const int holder = ::open(before.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0) << before;
    hostpeer::Ask("unplug 1");
    ASSERT_TRUE(
        ProcessUntil([&] { return line.At(0).View().phase == line::StationPhase::Halted; }, 30s));
    EXPECT_EQ(line.At(0).View().problem.rfind("Line failed (", 0), 0u) << line.At(0).View().problem;
    ASSERT_TRUE(ProcessUntil([&] { return line::ResolveSocket(socket).empty(); }, LinkWait));

    hostpeer::Ask("plug 1");
    ASSERT_TRUE(ProcessUntil([&] { return !line::ResolveSocket(socket).empty(); }, LinkWait));
    ::close(holder);
    const std::string after = line::ResolveSocket(socket);
    EXPECT_NE(after, before);
    EXPECT_EQ(line::AdapterOf(after), learned);
    hostpeer::Figure("replugged_device", before + "->" + after);

    // Start opens the socket's new device.
    line.StartAll();
    EXPECT_EQ(line.At(0).View().phase, line::StationPhase::Waiting) << line.At(0).View().problem;
    EXPECT_NE(LineLog().find("started on " + after + " (" + socket + ")"), std::string::npos)
        << LineLog();
    line.StopAll();
}

} // namespace
