// The serial driver over Win32, against a line whose far end is a pseudo-terminal: the port
// under test (ORVIX_WINE_PORT, for example COM5) and the peer's port (ORVIX_WINE_PEER) are the
// two ends of a relay between two pseudo-terminals (scripts/wine-pty-peer.py), which reads
// as fast as bytes come. What a pseudo-terminal under Wine cannot show is skipped there with
// the reason; on Windows with a null-modem pair the same tests check it.
#include "SerialLineSettings.h"
#include "SerialPort.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <windows.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Win32's ERROR_INVALID_PARAMETER, the error a rejected byte size must leave behind.
constexpr DWORD kErrorInvalidParameter = 87;

// Wine's ntdll exports wine_get_version, and Windows' does not, which makes this an easy check for
// Wine.
bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string Env(const char* name)
{
    // An unset variable gives an empty string, which SetUp treats as "no port".
    const char* v = std::getenv(name);
    return v ? v : "";
}

// 8-bit data without the XON and XOFF characters, so that flow control never takes a byte.
std::string Payload(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i is i·7 + i/251, truncated to char: i = 2 gives 14, and i = 251 gives 1758, which
        // becomes 0xDE. XON and XOFF are replaced by 0x55.
        char c = static_cast<char>(i * 7 + i / 251);
        if (c == 0x11 || c == 0x13)
            c = 0x55;
        s[i] = c;
    }
    return s;
}

SerialState Line(std::uint32_t baud = 115200)
{
    SerialState s;
    s.BaudRate = baud;
    return s;
}

class SerialPortWine : public testing::Test
{
protected:
    // Skips unless both ends are named, then opens both at 115200. The peer is purged before the
    // port, so neither starts with bytes left from an earlier test.
    void SetUp() override
    {
        portName = Env("ORVIX_WINE_PORT");
        peerName = Env("ORVIX_WINE_PEER");
        if (portName.empty() || peerName.empty())
            GTEST_SKIP() << "no ports linked to pseudo-terminals: run scripts/wine-test.sh";
        SerialResult r;
        std::string reason;
        port = SerialPort::Open(portName, &r, &reason);
        ASSERT_TRUE(port) << reason;
        peer = SerialPort::Open(peerName, &r, &reason);
        ASSERT_TRUE(peer) << reason;
        ASSERT_TRUE(port->SetState(Line()));
        ASSERT_TRUE(peer->SetState(Line()));
        peer->Purge();
        port->Purge();
    }

    // Reads `size` bytes from `from` within `limit`; fewer when it ran out.
    static std::string ReadAll(SerialPort& from, std::size_t size, Clock::duration limit)
    {
        // Each Read waits at most 200 ms, so the loop checks the deadline often; it asks only for
        // the bytes still missing.
        SerialTimeouts t;
        t.ReadTotalTimeoutConstant = 200;
        EXPECT_TRUE(from.SetTimeouts(t));
        std::string got;
        const auto end = Clock::now() + limit;
        while (got.size() < size && Clock::now() < end) {
            std::string buf(size - got.size(), '\0');
            std::size_t n = 0;
            EXPECT_EQ(from.Read(buf.data(), buf.size(), &n), SerialResult::Ok);
            got.append(buf, 0, n);
        }
        return got;
    }

    static void Send(SerialPort& to, const std::string& bytes)
    {
        std::size_t n = 0;
        // Allows 5 s and requires every byte to be written. A failed assert here returns from Send
        // only, and the test goes on.
        ASSERT_EQ(to.Write(bytes.data(), bytes.size(), &n, 5000ms), SerialResult::Ok);
        ASSERT_EQ(n, bytes.size());
    }

    // Puts the port under test under the unit's XON/XOFF output flow control, then has the
    // peer send XOFF and gives it time to arrive.
    void HoldByThePeer()
    {
        SerialState s = Line();
        driver::SetXonXoffOutput(s, 4096);
        ASSERT_TRUE(port->SetState(s));
        // The peer sends XOFF; the 200 ms sleep lets it reach the port before anything is written.
        Send(*peer, "\x13");
        std::this_thread::sleep_for(200ms);
    }

    std::string portName, peerName;
    std::unique_ptr<SerialPort> port, peer;
};

TEST(SerialPortOpen, RefusesAPortThatIsNotThere)
{
    struct Case
    {
        const char* name;
        const char* reasonStart;
    };
    // COM9 has no link in the prefix the test script makes.
    const Case cases[] = {
        {"COM9", "\\\\.\\COM9: "},
        {"COM0", "COM0: No such port"},
        {"LPT1", "LPT1: No such port"},
        {"", "(empty name): No such port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialResult r = SerialResult::Ok;
        std::string reason;
        EXPECT_FALSE(SerialPort::Open(c.name, &r, &reason));
        EXPECT_EQ(r, SerialResult::NotFound);
        // The reason must start with the given prefix: only COM9 is tried as a device path and
        // carries the system's text; the other names are refused as no such port, and an empty
        // name is shown as "(empty name)".
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
        EXPECT_GT(reason.size(), std::string(c.reasonStart).size() - 1) << "no system text";
    }
}

TEST_F(SerialPortWine, RefusesASecondOpener)
{
    EXPECT_EQ(port->Path(), "\\\\.\\" + portName);
    if (UnderWine())
        GTEST_SKIP() << "Wine lets a second opener have a COM port that is open already";
    SerialResult r = SerialResult::Ok;
    std::string reason;
    EXPECT_FALSE(SerialPort::Open(portName, &r, &reason));
    // Windows reports a held COM port as access denied, or as a sharing violation.
    EXPECT_TRUE(r == SerialResult::Busy || r == SerialResult::AccessDenied) << reason;
}

TEST_F(SerialPortWine, ReadsBackTheStateItWasGiven)
{
    SerialState xonXoff = Line(57600);
    driver::SetXonXoffOutput(xonXoff, 4096);
    SerialState sevenEven = Line(9600);
    sevenEven.ByteSize = 7;
    sevenEven.Parity = 2;
    sevenEven.StopBits = 2;
    SerialState fiveOneAndAHalf = Line(1200);
    fiveOneAndAHalf.ByteSize = 5;
    fiveOneAndAHalf.StopBits = 1;
    // Each setting must read back unchanged: baud, data bits, parity, stop bits, XON/XOFF output
    // and its limits.
    for (const SerialState& s : {Line(115200), xonXoff, sevenEven, fiveOneAndAHalf}) {
        SCOPED_TRACE(s.BaudRate);
        ASSERT_TRUE(port->SetState(s)) << port->LastErrorText();
        SerialState back;
        ASSERT_TRUE(port->GetState(back));
        EXPECT_EQ(back.BaudRate, s.BaudRate);
        EXPECT_EQ(back.ByteSize, s.ByteSize);
        EXPECT_EQ(back.Parity, s.Parity);
        EXPECT_EQ(back.StopBits, s.StopBits);
        EXPECT_EQ(back.fOutX, s.fOutX);
        EXPECT_EQ(back.XonLim, s.XonLim);
        EXPECT_EQ(back.XoffLim, s.XoffLim);
    }
    SerialState bad = Line();
    // Nine data bits must be refused with ERROR_INVALID_PARAMETER, and the state in force before,
    // checked by its baud, must stay.
    bad.ByteSize = 9;
    SerialState kept;
    ASSERT_TRUE(port->GetState(kept));
    EXPECT_FALSE(port->SetState(bad));
    EXPECT_EQ(port->LastErrno(), static_cast<int>(kErrorInvalidParameter));
    EXPECT_FALSE(port->LastErrorText().empty());
    SerialState after;
    ASSERT_TRUE(port->GetState(after));
    EXPECT_EQ(after.BaudRate, kept.BaudRate);
}

TEST_F(SerialPortWine, WrittenBytesArriveIntact)
{
    const std::string data = Payload(64 * 1024);
    // The peer reads on another thread while 64 KiB are written in 256-byte pieces, all within 10
    // s.
    auto reader = std::async(std::launch::async, [&] { return ReadAll(*peer, data.size(), 10s); });
    for (std::size_t at = 0; at < data.size(); at += 256)
        Send(*port, data.substr(at, 256));
    EXPECT_EQ(reader.get(), data);
}

TEST_F(SerialPortWine, ReadEndsAPacketByItsTimeouts)
{
    struct Case
    {
        const char* what;
        std::size_t sent;
        std::size_t asked;
        SerialTimeouts timeouts;
    };
    // The total limit is ReadTotalTimeoutConstant plus ReadTotalTimeoutMultiplier for each byte
    // asked. A pause, a full count, or that limit ends a read without an error.
    const Case cases[] = {
        // A pause after the packet ends it before the total limit.
        {"interval", 10, 100, {50, 0, 5000, 0, 0}},
        // All asked bytes end it at once.
        {"count", 5, 5, {0, 0, 5000, 0, 0}},
        // The total limit with nothing received: no bytes, no error.
        {"nothing", 0, 100, {0, 0, 300, 0, 0}},
        {"total", 3, 100, {0, 10, 300, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(port->SetTimeouts(c.timeouts));
        const std::string packet = Payload(c.sent);
        if (c.sent)
            Send(*peer, packet);
        std::string buf(c.asked, '\0');
        // Starts at 99 so that a Read which never sets the count fails the comparison, even when
        // nothing is expected.
        std::size_t n = 99;
        const auto start = Clock::now();
        EXPECT_EQ(port->Read(buf.data(), buf.size(), &n), SerialResult::Ok);
        const auto took = Clock::now() - start;
        EXPECT_EQ(buf.substr(0, n), packet);
        const auto total = std::chrono::milliseconds(
            c.timeouts.ReadTotalTimeoutConstant + c.timeouts.ReadTotalTimeoutMultiplier * c.asked);
        // A read ended by the count or by a pause must end before the total limit; otherwise it
        // must have run to it, with 20 ms of slack.
        if (c.sent == c.asked || c.timeouts.ReadIntervalTimeout != 0)
            EXPECT_LT(took, total) << "ended by the count or the pause, not the total limit";
        else
            EXPECT_GE(took, total - 20ms) << "ended by the total limit";
    }
}

TEST_F(SerialPortWine, XoffFromThePeerHoldsTheWriter)
{
    HoldByThePeer();
    const std::string data = Payload(64 * 1024);
    std::atomic<bool> done{false};
    // Writes 64 KiB on another thread, allowing it 30 s, and marks when the write returns.
    auto writer = std::async(std::launch::async, [&] {
        std::size_t n = 0;
        const SerialResult r = port->Write(data.data(), data.size(), &n, 30000ms);
        done = true;
        return std::make_pair(r, n);
    });
    // The peer reads fast: nothing may arrive while the line is held.
    EXPECT_EQ(ReadAll(*peer, 1, 1s), "");
    EXPECT_FALSE(done) << "the write finished while the peer held the line";
    // XON releases the line: every byte must then arrive, and the write must report the full
    // count.
    Send(*peer, "\x11");
    EXPECT_EQ(ReadAll(*peer, data.size(), 10s), data);
    const auto [result, written] = writer.get();
    EXPECT_EQ(result, SerialResult::Ok);
    EXPECT_EQ(written, data.size());
}

TEST_F(SerialPortWine, AbortWriteEndsAHeldWrite)
{
    HoldByThePeer();
    const std::string data = Payload(64 * 1024);
    auto writer = std::async(std::launch::async, [&] {
        std::size_t n = 0;
        return port->Write(data.data(), data.size(), &n, 30000ms);
    });
    // Gives the write time to block on the held line before it is aborted.
    std::this_thread::sleep_for(300ms);
    port->AbortWrite();
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    // Ends with Aborted, and the peer's XON then releases the line.
    EXPECT_EQ(writer.get(), SerialResult::Aborted);
    Send(*peer, "\x11");
}

TEST_F(SerialPortWine, PurgeAndWakeReadEndAPendingRead)
{
    struct Case
    {
        const char* what;
        void (SerialPort::*end)();
        SerialResult expected;
    };
    const Case cases[] = {
        {"Purge", &SerialPort::Purge, SerialResult::Aborted},
        {"WakeRead", &SerialPort::WakeRead, SerialResult::Ok},
    };
    // Default timeouts: a read waits for all its bytes, without any limit.
    ASSERT_TRUE(port->SetTimeouts(SerialTimeouts{})); // wait for all bytes, without limit
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = std::async(std::launch::async, [&] {
            char buf[100];
            std::size_t n = 99;
            const SerialResult r = port->Read(buf, sizeof buf, &n);
            return std::make_pair(r, n);
        });
        std::this_thread::sleep_for(300ms);
        // Checks that the read was still waiting after 300 ms, so the call below is what ends it.
        ASSERT_EQ(reader.wait_for(0s), std::future_status::timeout) << "the read did not wait";
        (port.get()->*c.end)();
        ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
        const auto [result, n] = reader.get();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(n, 0u);
    }
}

// What a pseudo-terminal under Wine cannot show.

TEST_F(SerialPortWine, ModemLines)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine cannot set or read modem lines on a pseudo-terminal (error 50)";
    // Each escape function, raising and lowering DTR and RTS, must succeed before the modem status
    // is read.
    for (const int f : {SETDTR, CLRDTR, SETRTS, CLRRTS})
        EXPECT_TRUE(port->EscapeFunction(f)) << port->LastErrorText();
    std::uint32_t lines = 0;
    EXPECT_TRUE(port->GetModemStatus(&lines)) << port->LastErrorText();
}

TEST_F(SerialPortWine, HoldAndOutputQueueAreReported)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine never sets fXoffHold and reports cbOutQue 0 on a pseudo-terminal";
    HoldByThePeer();
    std::vector<bool> seen;
    // Records each change of the hold; holding by XOFF and then releasing must give true, then
    // false.
    port->SetHoldObserver([&](bool held) { seen.push_back(held); });
    const std::string data = Payload(1024);
    auto writer = std::async(std::launch::async, [&] {
        std::size_t n = 0;
        return port->Write(data.data(), data.size(), &n, 30000ms);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(port->OutputHeld());
    std::uint32_t errors = 0;
    SerialStatus status;
    // Reads the line's status: it must show the XOFF hold and bytes waiting in the output queue.
    ASSERT_TRUE(port->ClearError(&errors, &status));
    EXPECT_TRUE(status.Flags & fXoffHold);
    EXPECT_GT(status.cbOutQue, 0u);
    // Releasing the hold lets the 1 KiB write finish with Ok.
    EXPECT_TRUE(port->ReleaseOutputHold());
    EXPECT_EQ(writer.get(), SerialResult::Ok);
    // The observer is cleared before its record is read.
    port->SetHoldObserver({});
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

} // namespace
