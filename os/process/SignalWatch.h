// The termination requests (SIGINT, SIGTERM; SIGHUP too for a program with threads already)
// taken as events on a thread of their own instead of in a signal handler, so a program can end
// its work in order (cancel, log, record) on the thread that owns it.
#pragma once

#include <functional>
#include <thread>

namespace os {

class SignalWatch
{
public:
    // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts later:
    // create it before any other thread. `told` is called on the watch's thread with the
    // signal's number, once per signal; it should only signal its owner.
    explicit SignalWatch(std::function<void(int signal)> told);
    // Stops the watch; the signals stay blocked (a program ending anyway loses nothing).
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void Run();

    std::function<void(int)> told_;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

// The same for a program whose other threads run already (a Qt application's), so blocking the
// signals is too late: a handler notes SIGTERM, SIGINT and SIGHUP on a self-pipe (on Windows,
// the console's control events as SignalWatch takes them), and the watch's thread calls `told`
// with the signal's number, once per signal. One instance at a time; destroying it puts the
// default handling back.
class LateSignalWatch
{
public:
    explicit LateSignalWatch(std::function<void(int signal)> told);
    ~LateSignalWatch();
    LateSignalWatch(const LateSignalWatch&) = delete;
    LateSignalWatch& operator=(const LateSignalWatch&) = delete;

private:
    void Run();

    std::function<void(int)> told_;
    int readFd_ = -1;
    std::thread thread_;
};

} // namespace os
