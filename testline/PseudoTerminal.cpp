/*
 * Holds a pty pair whose master is non-blocking and whose slave is opened raw and kept open by the
 * object itself. Each read and write helper fixes one steady-clock deadline when it is called,
 * tries the non-blocking call on the master, and on EAGAIN waits through os::PollUntil until the
 * master is ready or the deadline passes. EINTR always retries at once. PublishSymlink, used for a
 * pty's link, creates the link under a temporary name and renames it over the final path.
 */
#include "PseudoTerminal.h"

#include "Exception.h"
#include "PollWait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    pollfd p{fd, events, 0};
    return os::PollUntil(&p, 1, deadline);
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    // openpty writes the slave's path into this buffer; the given termios makes the slave raw
    // before anyone opens it.
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw Exception(std::string("openpty: ") + std::strerror(errno));
    slavePath_ = name;
    // Only the master is made non-blocking; the slave descriptor is only held, never read, and
    // both close on exec.
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal()
{
    // The pair's own slave is closed first; closing the master then hangs up any other holder of
    // the slave.
    CloseSlave();
    CloseMaster();
}

void PseudoTerminal::CloseSlave()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

void PseudoTerminal::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

std::size_t PseudoTerminal::Write(std::string_view bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        if (!WaitFor(master_, POLLOUT, deadline))
            break;
    }
    return done;
}

std::string PseudoTerminal::Read(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::string out;
    char buf[4096];
    while (out.size() < count) {
        // Each read is capped to what is still missing, so the result never exceeds `count`: for
        // 5000 bytes, the first read takes up to 4096 and the next up to 904.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        if (!WaitFor(master_, POLLIN, deadline))
            break;
    }
    return out;
}

std::string PseudoTerminal::ReadFor(std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The deadline is checked only when a read comes back empty, so data that keeps arriving
        // is drained even after the duration ends.
        if (Clock::now() >= deadline)
            break;
        if (n < 0 && errno != EAGAIN) {
            // No slave open (EIO): nothing can arrive; wait out the duration without spinning.
            os::PollUntil(nullptr, 0, deadline);
            break;
        }
        WaitFor(master_, POLLIN, deadline);
    }
    return out;
}

std::string PseudoTerminal::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::string out;
    char buf[4096];
    // The loop checks before reading, so an empty needle returns an empty string at once; the
    // result also keeps any bytes read past the needle.
    while (out.find(needle) == std::string::npos) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        if (!WaitFor(master_, POLLIN, deadline))
            break;
    }
    return out;
}

bool PublishSymlink(const std::string& link, const std::string& target, std::string* error)
{
    // Create under a temporary name and rename over the old one, so the link never dangles
    // half-made and a stale link or file is replaced in one step.
    const std::string temp = link + ".tmp." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // errno comes from whichever of symlink or rename failed, and the temporary link is removed in
    // either case.
    if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        if (error)
            *error = link + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
