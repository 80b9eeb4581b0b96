// The termination requests on Windows: the console's control events, which the system
// delivers on a thread of its own. Ctrl-C is told as SIGINT; Ctrl-Break, the console's close,
// log-off and shutdown as SIGTERM.
#include "SignalWatch.h"

#include <csignal>
#include <mutex>
#include <windows.h>

namespace os {

namespace {

std::mutex watchMutex;
std::function<void(int)>* watchTold = nullptr; // the watch that takes the events, if any

BOOL WINAPI TakeControlEvent(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    std::lock_guard lock(watchMutex);
    if (!watchTold)
        return FALSE; // the default: the process ends
    if (*watchTold)
        (*watchTold)(signal);
    return TRUE;
}

} // namespace

SignalWatch::SignalWatch(std::function<void(int)> told) : told_(std::move(told))
{
    std::lock_guard lock(watchMutex);
    watchTold = &told_;
    SetConsoleCtrlHandler(TakeControlEvent, TRUE);
}

SignalWatch::~SignalWatch()
{
    SetConsoleCtrlHandler(TakeControlEvent, FALSE);
    std::lock_guard lock(watchMutex);
    if (watchTold == &told_)
        watchTold = nullptr;
}

void SignalWatch::Run() {}

} // namespace os
