// The termination requests on Windows: the console's control events, which the system
// delivers on a thread of its own. Ctrl-C is told as SIGINT; Ctrl-Break, the console's close,
// log-off and shutdown as SIGTERM.
#include "SignalWatch.h"

#include <csignal>
#include <mutex>
#include <windows.h>

namespace os {

namespace {

// Windows ends the process once the handler returns from a close, log-off or shutdown event
// (and after 5 s at the latest): the handler waits so the owner can end its work in order
// (cancel, log, record) and leave main, which ends the process first.
constexpr DWORD CloseGraceMs = 4500;

std::mutex watchMutex;
std::function<void(int)>* watchTold = nullptr; // the watch that takes the events, if any

BOOL WINAPI TakeControlEvent(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    {
        std::lock_guard lock(watchMutex);
        if (!watchTold)
            return FALSE; // the default: the process ends
        if (*watchTold)
            (*watchTold)(signal);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CloseGraceMs);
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
