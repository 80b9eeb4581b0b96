/*
 * Wraps one raw byte line (a pty master, an opened serial device or a client end) behind
 * non-blocking reads and writes bounded by steady-clock deadlines. The constructor makes a wake
 * pipe for this object, then Open() sets fd_; Drop() and Reconnect() tear fd_ down and rebuild it,
 * and for a pty they also remove and republish its link. Read and Write try the system call first
 * and go to Wait only on EAGAIN. Wait polls the wake pipe, the process-wide signal pipe and the
 * line together. Interrupt() and the stop-signal handler each set a flag and write a byte that
 * nothing drains, so every later wait returns at once.
 */
#include "LineDevice.h"

#include "Exception.h"
#include "PseudoTerminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The stop signals write one byte here; every wait polls its read end, which stays readable
// from then on, so all waits of the process end and none misses the request.
int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_stopSignalled{false};

// Only an atomic store and a write(2) run here, both usable from a signal handler; the byte is
// written only once InstallStopSignals() has created the pipe.
void OnStopSignal(int)
{
    g_stopSignalled.store(true);
    if (g_signalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    }
}

// Turns a deadline into a poll timeout in milliseconds: 0 once the deadline has passed, otherwise
// the time left rounded up.
int RemainingMs(LineDevice::Clock::time_point deadline)
{
    const auto left = deadline - LineDevice::Clock::now();
    if (left <= LineDevice::Clock::duration::zero())
        return 0;
    // Round up, so a wait never ends before its deadline and the caller does not spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Caps the timeout at 1,000,000 ms so it fits poll's int argument; a longer wait simply goes
    // round the caller's loop again, because Wait and SleepUntil end only when the clock has
    // reached the deadline.
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Maps a rate in baud to its termios constant; B0 marks an unsupported rate, which the constructor
// rejects.
speed_t SpeedCode(unsigned baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

void SetNonBlockingCloexec(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

// The pty keeps no baud (0) and no ixon; the link path goes to link_.
std::unique_ptr<LineDevice> LineDevice::CreatePty(const std::string& link)
{
    return std::unique_ptr<LineDevice>(new LineDevice(Kind::Pty, link, 0, false));
}

std::unique_ptr<LineDevice> LineDevice::OpenDevice(const std::string& path, unsigned baud)
{
    return std::unique_ptr<LineDevice>(new LineDevice(Kind::Device, path, baud, false));
}

std::unique_ptr<LineDevice> LineDevice::OpenClient(const std::string& path, bool ixon)
{
    return std::unique_ptr<LineDevice>(new LineDevice(Kind::Client, path, 0, ixon));
}

// For a pty, `path` is the link to publish; for the other kinds it is the device to open.
LineDevice::LineDevice(Kind kind, std::string path, unsigned baud, bool ixon)
    : kind_(kind), baud_(baud), ixon_(ixon)
{
    if (kind == Kind::Pty)
        link_ = std::move(path);
    else
        devicePath_ = std::move(path);
    // Rejected before the pipe exists, so nothing needs closing; baud 0 keeps the device's own
    // speed.
    if (kind == Kind::Device && baud != 0 && SpeedCode(baud) == B0)
        throw Exception("Unsupported line speed: " + std::to_string(baud));
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw Exception(SystemError("pipe"));
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // The destructor does not run when the constructor throws, so the wake pipe is closed here
    // before the exception goes on.
    try {
        Open();
    } catch (...) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        throw;
    }
}

LineDevice::~LineDevice()
{
    Drop();
    // Unlinks again even when Drop() found no pty, so the link is also removed after a Drop() with
    // no Reconnect() or after a failed republish; an unlink of a missing link has no effect.
    if (kind_ == Kind::Pty && !link_.empty())
        ::unlink(link_.c_str());
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void LineDevice::Open()
{
    if (kind_ == Kind::Pty) {
        // fd_ is the master descriptor that pty_ owns, so Drop() resets pty_ instead of closing
        // fd_ itself.
        pty_ = std::make_unique<PseudoTerminal>();
        devicePath_ = pty_->SlavePath();
        std::string error;
        if (!PublishSymlink(link_, devicePath_, &error)) {
            pty_.reset();
            throw Exception("Cannot publish the line: " + error);
        }
        fd_ = pty_->MasterFd();
        return;
    }
    const int fd = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Exception(SystemError(devicePath_));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const std::string error = SystemError(devicePath_);
        ::close(fd);
        throw Exception(error);
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem lines and CREAD enables the receiver; the next line clears CSTOPB,
    // PARENB and CRTSCTS, which gives one stop bit, no parity and no hardware flow control on top
    // of cfmakeraw's 8-bit characters.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // Every kind of software flow control is cleared first, and then only output holding on XOFF
    // is enabled, and only for a client opened with ixon.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (ixon_)
        tio.c_iflag |= IXON;
    // The flow-control characters must be set explicitly: a pty made from a zeroed termios
    // has 0 in both, and then a received XOFF would not stop anything.
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    // VMIN 1 with VTIME 0 makes a read return as soon as one byte is there; waiting is left to
    // poll.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (baud_ != 0)
        ::cfsetspeed(&tio, SpeedCode(baud_));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const std::string error = SystemError(devicePath_);
        ::close(fd);
        throw Exception(error);
    }
    SetNonBlockingCloexec(fd);
    fd_ = fd;
}

void LineDevice::Drop()
{
    if (pty_) {
        // A link left behind would name the freed pty number, which the next pty anyone
        // opens may take: a client would then reach another program's line.
        if (!link_.empty())
            ::unlink(link_.c_str());
        // Closing the master hangs up the slave for whoever holds it.
        pty_.reset();
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
    // Set on every path, so IsOpen() is false and Read/Write see a closed line until Open()
    // succeeds again.
    fd_ = -1;
}

// If Open() throws, the line stays dropped (fd_ -1) and the exception reaches the caller.
void LineDevice::Reconnect()
{
    Drop();
    Open();
}

// The flags are checked on each pass so that a wake which arrived before poll started still ends
// the wait.
int LineDevice::Wait(short events, Clock::time_point deadline)
{
    for (;;) {
        if (interrupted_.load() || g_stopSignalled.load())
            return -1;
        pollfd p[3] = {{wakeRead_, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}, {fd_, events, 0}};
        // With the line closed, only the two wake pipes are polled, and the call reports a timeout
        // or a wake.
        const nfds_t count = fd_ >= 0 ? 3 : 2;
        const int r = ::poll(p, count, RemainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            lastError_ = SystemError("poll");
            return -1;
        }
        // The wake pipes are never read, so once either one is readable every later poll returns
        // here at once.
        if (p[0].revents != 0 || p[1].revents != 0)
            return -1;
        // POLLHUP or POLLERR counts as ready too; the caller's next read or write then reports the
        // drop.
        if (r > 0 && count == 3 && p[2].revents != 0)
            return 1;
        // poll can return early when the timeout was capped, so only the clock decides that the
        // deadline has passed.
        if (Clock::now() >= deadline)
            return 0;
    }
}

// Tries the read before waiting, so bytes already queued are returned even when the deadline has
// passed.
LineDevice::ReadStatus LineDevice::Read(char* buf, std::size_t max, std::size_t* count,
                                        Clock::time_point deadline)
{
    *count = 0;
    for (;;) {
        if (interrupted_.load() || g_stopSignalled.load())
            return ReadStatus::Interrupted;
        if (fd_ < 0) {
            lastError_ = "line not open";
            return ReadStatus::Dropped;
        }
        const ssize_t n = ::read(fd_, buf, max);
        if (n > 0) {
            *count = static_cast<std::size_t>(n);
            return ReadStatus::Data;
        }
        // A read of 0 means end of line (the far side hung up); on a pty the pair's own slave
        // descriptor keeps this from happening while no program has the port open.
        if (n == 0) {
            lastError_ = "hang-up";
            return ReadStatus::Dropped;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            lastError_ = SystemError("read");
            return ReadStatus::Dropped;
        }
        // With a past deadline, poll gets a 0 timeout, so Wait returns 0 straight away and the
        // read ends in Timeout without blocking.
        const int w = Wait(POLLIN, deadline);
        if (w < 0)
            return ReadStatus::Interrupted;
        if (w == 0)
            return ReadStatus::Timeout;
    }
}

// Deadline "now": one read attempt, then Timeout if nothing was there.
LineDevice::ReadStatus LineDevice::ReadNow(char* buf, std::size_t max, std::size_t* count)
{
    return Read(buf, max, count, Clock::now());
}

// Counts partial progress: for example, if 6 of 10 bytes go in, the call waits for room and then
// writes the other 4, or returns 6 when the wait times out or is interrupted; an error text is
// kept only for a failed write.
std::size_t LineDevice::Write(std::string_view bytes, Clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (fd_ < 0)
            break;
        // Unlike Read, no interrupt check comes before writing; an interruption only stops the
        // loop once it has to wait.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            lastError_ = SystemError("write");
            break;
        }
        if (Wait(POLLOUT, deadline) <= 0)
            break;
    }
    return done;
}

// Returns true only when the deadline is reached undisturbed; any readable wake pipe, or a poll
// failure other than EINTR, returns false.
bool LineDevice::SleepUntil(Clock::time_point deadline)
{
    for (;;) {
        if (interrupted_.load() || g_stopSignalled.load())
            return false;
        pollfd p[2] = {{wakeRead_, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
        const int r = ::poll(p, 2, RemainingMs(deadline));
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0)
            return false;
        if (Clock::now() >= deadline)
            return true;
    }
}

// The flag is set before the byte is written, so a wait woken by the byte also sees the flag on
// its next pass; the pipe is non-blocking, so even a full pipe never blocks this call.
void LineDevice::Interrupt()
{
    interrupted_.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

bool LineDevice::Interrupted() const
{
    return interrupted_.load() || g_stopSignalled.load();
}

void LineDevice::InstallStopSignals()
{
    // The pipe is made only once, so repeated calls reuse it; the handler writes to it from then
    // on.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        throw Exception(SystemError("pipe"));
    // sa_flags stays zero, so there is no SA_RESTART: a blocked poll, read or write returns EINTR,
    // and the loops go round again and see the flag.
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Never reset: once a stop signal has arrived, every LineDevice wait in the process returns at
// once.
bool LineDevice::StopSignalled()
{
    return g_stopSignalled.load();
}
