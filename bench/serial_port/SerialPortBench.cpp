// Measures the serial driver on a pseudo-terminal whose master plays the unit, and prints
// the figures: bytes that still reach the unit more than 1 ms after its XOFF while a
// writer keeps going, time from XOFF to the hold being visible, packet delivery latency
// after a burst, CPU use of an open idle port and write throughput.
#include "PseudoTerminal.h"
#include "SerialPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value, so sorting leaves the caller's data alone, and picks the nearest rank
// by rounding p·(n−1). For example, with 200 samples, p = 0.99 gives 197.51, which becomes index
// 197, and p = 1.0 gives index 199, the maximum. An empty vector yields 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Sums user and system time for the whole process, so the time the reader threads spend inside
// Read is counted too.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Any open failure ends the whole program. The port is set to 115200 baud, and fOutX decides
// whether its output obeys the peer's XON/XOFF. The 2 ms read interval timeout is the pause that
// ends a packet in PacketLatency.
std::unique_ptr<SerialPort> OpenPort(PseudoTerminal& pty, bool xonXoff)
{
    SerialResult result;
    std::string reason;
    auto port = SerialPort::Open(pty.SlavePath(), &result, &reason);
    if (!port) {
        std::fprintf(stderr, "open failed: %s\n", reason.c_str());
        std::exit(1);
    }
    SerialState s;
    port->GetState(s);
    s.BaudRate = 115200;
    s.fOutX = xonXoff;
    port->SetState(s);
    SerialTimeouts t;
    t.ReadIntervalTimeout = 2;
    t.ReadTotalTimeoutMultiplier = 2;
    t.ReadTotalTimeoutConstant = 10;
    port->SetTimeouts(t);
    port->SetupQueues(1024, 1024);
    return port;
}

// Reads what the master has, waiting at most `wait` for the first byte.
std::size_t MasterRead(int fd, std::chrono::milliseconds wait)
{
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and an error (negative) are both reported as no bytes. A single read of up to
    // 64 KiB may leave data behind.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return 0;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Waits, checking without sleeping, until OutputHeld() is `want` (at most 100 ms); returns
// the time it took, or a negative value.
double WaitHeld(SerialPort& port, bool want, Clock::time_point since)
{
    const auto limit = since + 100ms;
    // Spins with yield rather than sleeping, so the measured time is not rounded up to the sleep
    // granularity.
    while (Clock::now() < limit) {
        if (port.OutputHeld() == want)
            return Ms(Clock::now() - since);
        std::this_thread::yield();
    }
    return -1;
}

void HoldLatency()
{
    PseudoTerminal pty;
    auto port = OpenPort(pty, true);
    std::vector<double> hold, release;
    // Each round writes XOFF (0x13) into the master, times until the port reports its output held,
    // then writes XON (0x11) and times the release; the 2 ms sleep keeps consecutive rounds from
    // overlapping.
    for (int i = 0; i < 200; ++i) {
        auto t0 = Clock::now();
        pty.Write("\x13");
        hold.push_back(WaitHeld(*port, true, t0));
        t0 = Clock::now();
        pty.Write("\x11");
        release.push_back(WaitHeld(*port, false, t0));
        std::this_thread::sleep_for(2ms);
    }
    std::printf("XOFF to OutputHeld():      median %.3f ms, p99 %.3f ms, max %.3f ms "
                "(200 rounds; goal: median < 1 ms)\n",
                Percentile(hold, 0.5), Percentile(hold, 0.99), Percentile(hold, 1.0));
    std::printf("XON to release:            median %.3f ms, p99 %.3f ms\n",
                Percentile(release, 0.5), Percentile(release, 0.99));
}

void XoffLeak()
{
    PseudoTerminal pty;
    auto port = OpenPort(pty, true);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> calls{0};
    // Keeps the port busy with 77-byte lines. The 20 ms write timeout makes Write return while
    // output is held, so the thread still sees stop.
    std::thread writer([&] {
        const std::string line(77, 'S'); // one firmware line with its line end
        while (!stop) {
            std::size_t n = 0;
            port->Write(line.data(), line.size(), &n, 20ms);
            ++calls;
        }
    });
    const int rounds = 100;
    std::size_t leaked = 0, worst = 0, afterDrain = 0, inFlight = 0;
    int cleanRounds = 0;
    for (int r = 0; r < rounds; ++r) {
        // Let data flow, then stop it and count what still arrives.
        const auto flowUntil = Clock::now() + 20ms;
        // Drains the master for 20 ms so that data is flowing and the pty buffer is not full when
        // XOFF arrives.
        while (Clock::now() < flowUntil)
            MasterRead(pty.MasterFd(), 5ms);
        const auto xoff = Clock::now();
        pty.Write("\x13");
        std::size_t roundLeak = 0;
        bool held = false, drained = false;
        auto lastData = xoff;
        const auto watchUntil = xoff + 100ms;
        while (Clock::now() < watchUntil) {
            const std::size_t n = MasterRead(pty.MasterFd(), 1ms);
            const auto now = Clock::now();
            held = held || port->OutputHeld();
            if (n > 0) {
                // Only bytes that arrive more than 1 ms after XOFF was written count as leaked.
                if (now - xoff > 1ms)
                    roundLeak += n;
                if (drained)
                    afterDrain += n; // handed over after the hold took effect
                else
                    inFlight += n;
                lastData = now;
            } else if (held && now - lastData > 5ms) {
                drained = true; // what was in the pty before the hold has come through
            }
        }
        leaked += roundLeak;
        worst = std::max(worst, roundLeak);
        cleanRounds += roundLeak == 0;
        // XON releases the writer so data flows again in the next round.
        pty.Write("\x11");
    }
    stop = true;
    // One last XON so the writer is not left held for its final Write, and join can return.
    pty.Write("\x11");
    writer.join();
    std::printf("Bytes reaching the peer > 1 ms after its XOFF: %zu in %d rounds, %d rounds "
                "without any (worst round %zu) while a writer called Write %llu times (goal 0)\n",
                leaked, rounds, cleanRounds, worst, static_cast<unsigned long long>(calls.load()));
    std::printf("  of which handed over before the hold (in the pty's buffer): %zu; arriving after "
                "the hold once that buffer was drained: %zu (goal 0)\n",
                inFlight, afterDrain);
}

void PacketLatency()
{
    PseudoTerminal pty;
    auto port = OpenPort(pty, false);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> delivered{0};
    // Stores the steady-clock tick count of the latest delivery. The main loop resets it to 0
    // before each burst, so 0 means nothing has been delivered yet.
    std::thread reader([&] {
        std::vector<char> buf(160);
        while (!stop) {
            std::size_t got = 0;
            port->Read(buf.data(), buf.size(), &got);
            if (got > 0)
                delivered = Clock::now().time_since_epoch().count();
        }
    });
    std::vector<double> latency;
    // 100 bytes is less than the 160-byte read buffer, so Read has to return on the inter-byte
    // pause rather than on a full buffer.
    const std::string burst(100, 'p'); // shorter than a packet: ended by the pause
    for (int i = 0; i < 100; ++i) {
        delivered = 0;
        pty.Write(burst);
        const auto sent = Clock::now();
        const auto until = sent + 500ms;
        while (delivered == 0 && Clock::now() < until)
            std::this_thread::sleep_for(100us);
        if (delivered != 0)
            latency.push_back(Ms(Clock::time_point(Clock::duration(delivered.load())) - sent));
        // The 15 ms gap keeps each burst separate from the next.
        std::this_thread::sleep_for(15ms);
    }
    stop = true;
    // Wakes a Read that is blocked on the now silent line, so the reader sees stop and join can
    // return.
    port->WakeRead();
    reader.join();
    std::printf("Packet delivery after the last byte of a burst (I = 2 ms): median %.3f ms, "
                "p99 %.3f ms, max %.3f ms (%zu bursts; goal < I + 2 ms = 4 ms)\n",
                Percentile(latency, 0.5), Percentile(latency, 0.99), Percentile(latency, 1.0),
                latency.size());
}

void IdleCpu()
{
    PseudoTerminal pty;
    auto port = OpenPort(pty, true);
    std::atomic<bool> stop{false};
    // As the serial component runs it: one read after the other on an idle line.
    std::thread reader([&] {
        std::vector<char> buf(160);
        while (!stop) {
            std::size_t got = 0;
            port->Read(buf.data(), buf.size(), &got);
        }
    });
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    // Over this 4 s window the main thread only sleeps, so nearly all the CPU time measured is the
    // reader's.
    std::this_thread::sleep_for(4s);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    port->WakeRead();
    reader.join();
    std::printf("CPU use of an open idle port with a reader: %.3f %% of a core over %.1f s "
                "(goal < 0.5 %%)\n",
                100.0 * cpu / wall, wall);
}

// The same transfer straight through the pty, without the driver, for comparison: the
// kernel's pty path bounds what any driver can reach on this machine at this moment.
double RawPtyThroughput(std::size_t total)
{
    PseudoTerminal pty;
    // Opens the slave directly, non-blocking. O_NOCTTY keeps it from becoming the process's
    // controlling terminal.
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<std::size_t> received{0};
    std::thread peer([&] {
        std::vector<char> buf(1 << 16);
        // The peer stops once it has the total, or after 1 s with nothing to read.
        while (received < total) {
            pollfd p{pty.MasterFd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
            const ssize_t n = ::read(pty.MasterFd(), buf.data(), buf.size());
            if (n > 0)
                received += static_cast<std::size_t>(n);
        }
    });
    const std::vector<char> block(1 << 16, 'R');
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < total;) {
        const ssize_t n = ::write(fd, block.data(), std::min(block.size(), total - sent));
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    peer.join();
    ::close(fd);
    // Decimal MB/s over the time up to the peer's join, counted from bytes actually received.
    return static_cast<double>(received.load()) / 1e6 /
           std::chrono::duration<double>(Clock::now() - t0).count();
}

void Throughput()
{
    PseudoTerminal pty;
    auto port = OpenPort(pty, true);
    // 256 MiB is sent in 1 MiB blocks, so 256 Write calls of up to 10 s each. The first result
    // that is not Ok stops sending.
    const std::size_t total = 256u << 20;
    std::atomic<std::size_t> received{0};
    std::thread peer([&] {
        std::vector<char> buf(1 << 16);
        while (received < total) {
            pollfd p{pty.MasterFd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
            const ssize_t n = ::read(pty.MasterFd(), buf.data(), buf.size());
            if (n > 0)
                received += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    });
    const std::string block(1 << 20, 'T');
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += block.size()) {
        std::size_t n = 0;
        if (port->Write(block.data(), block.size(), &n, 10s) != SerialResult::Ok)
            break;
    }
    peer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The duration has already been taken, so the raw pty transfer run here does not count toward
    // the driver's time. received >> 20 gives whole MiB.
    std::printf("Write throughput to a pty with a fast reader: %.1f MB/s (%zu MiB in %.2f s; "
                "goal >= 50 MB/s); the bare pty at the same moment: %.1f MB/s\n",
                static_cast<double>(received.load()) / 1e6 / seconds, received.load() >> 20,
                seconds, RawPtyThroughput(total));
}

} // namespace

int main()
{
    std::printf("Serial driver on a pseudo-terminal\n");
    HoldLatency();
    XoffLeak();
    PacketLatency();
    IdleCpu();
    Throughput();
    return 0;
}
