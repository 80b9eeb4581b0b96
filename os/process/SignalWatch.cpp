/*
 * Takes termination signals on a thread of their own, in two ways. SignalWatch blocks SIGINT and
 * SIGTERM and reads them from a signalfd, waiting on it together with an eventfd that its
 * destructor writes to end the thread. LateSignalWatch installs a handler that writes each
 * signal's number as one byte to a non-blocking pipe. Its thread reads those bytes and calls told
 * for each one, and a zero byte ends it. The handler finds the pipe through a single file-scope
 * descriptor.
 */
#include "SignalWatch.h"

#include "PollWait.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace os {

SignalWatch::SignalWatch(std::function<void(int)> told) : told_(std::move(told))
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The signals are blocked before the signalfd is made, so they stay queued for it instead of
    // taking their default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without both descriptors no thread runs, and the destructor then only closes the ones that
    // opened.
    if (signalFd_ >= 0 && stopFd_ >= 0)
        thread_ = std::thread([this] { Run(); });
}

SignalWatch::~SignalWatch()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (signalFd_ >= 0)
        close(signalFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
}

void SignalWatch::Run()
{
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        PollUntil(fds, 2, std::chrono::steady_clock::time_point::max());
        // The stop is checked before reading, so signals still pending at the stop are never told.
        if (fds[1].revents)
            return;
        signalfd_siginfo info;
        // The signalfd is non-blocking, so this loop drains every queued signal and ends once a
        // read finds nothing left.
        while (read(signalFd_, &info, sizeof info) == ssize_t(sizeof info))
            if (told_)
                told_(int(info.ssi_signo));
    }
}

namespace {

constexpr int LateSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Read by the watch's thread as "stop"; no signal has the number 0.
constexpr unsigned char StopByte = 0;

// The handler may only do what is safe in a signal handler: it writes the signal's number to the
// pipe, whose other end the watch's thread reads.
int lateWriteFd = -1;

extern "C" void NoteLateSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(lateWriteFd, &byte, 1);
    errno = saved;
}

} // namespace

LateSignalWatch::LateSignalWatch(std::function<void(int)> told) : told_(std::move(told))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // The handler never blocks: a signal beyond a full pipe is one too many anyway.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    readFd_ = ends[0];
    // The descriptor is set before any handler is installed, so a signal caught early never makes
    // the handler write to -1.
    lateWriteFd = ends[1];
    thread_ = std::thread([this] { Run(); });
    struct sigaction action = {};
    action.sa_handler = NoteLateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : LateSignals)
        ::sigaction(signal, &action, nullptr);
}

LateSignalWatch::~LateSignalWatch()
{
    if (readFd_ < 0)
        return;
    // Default handling is restored before the pipe closes, so no handler can write to a closed
    // descriptor.
    for (const int signal : LateSignals)
        std::signal(signal, SIG_DFL);
    (void)!::write(lateWriteFd, &StopByte, 1);
    thread_.join();
    ::close(readFd_);
    ::close(lateWriteFd);
    lateWriteFd = -1;
}

void LateSignalWatch::Run()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == StopByte)
                return;
            if (told_)
                told_(bytes[i]);
        }
    }
}

} // namespace os
