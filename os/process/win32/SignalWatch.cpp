// The termination requests on Windows: the console's control events, which the system
// delivers on a thread of its own. Ctrl-C is told as SIGINT; Ctrl-Break, the console's close,
// log-off and shutdown as SIGTERM. SignalWatch and LateSignalWatch are the same here: nothing
// needs blocking before other threads start.
#include "SignalWatch.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <vector>
#include <windows.h>

namespace os {

namespace {

// Windows ends the process once the handler returns from a close, log-off or shutdown event
// (and after 5 s at the latest): the handler waits so the owner can end its work in order
// (cancel, log, record) and leave main, which ends the process first.
constexpr DWORD CloseGraceMs = 4500;

std::mutex watchMutex;
std::vector<std::function<void(int)>*> watchTolds; // the watches that take the events

BOOL WINAPI TakeControlEvent(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    {
        std::lock_guard lock(watchMutex);
        if (watchTolds.empty())
            return FALSE; // the default: the process ends
        for (std::function<void(int)>* told : watchTolds)
            if (*told)
                (*told)(signal);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CloseGraceMs);
    return TRUE;
}

// The handler is registered while at least one watch takes the events.
void StartTaking(std::function<void(int)>* told)
{
    std::lock_guard lock(watchMutex);
    if (watchTolds.empty())
        SetConsoleCtrlHandler(TakeControlEvent, TRUE);
    watchTolds.push_back(told);
}

void StopTaking(std::function<void(int)>* told)
{
    std::lock_guard lock(watchMutex);
    watchTolds.erase(std::remove(watchTolds.begin(), watchTolds.end(), told), watchTolds.end());
    if (watchTolds.empty())
        SetConsoleCtrlHandler(TakeControlEvent, FALSE);
}

} // namespace

SignalWatch::SignalWatch(std::function<void(int)> told) : told_(std::move(told))
{
    StartTaking(&told_);
}

SignalWatch::~SignalWatch()
{
    StopTaking(&told_);
}

void SignalWatch::Run() {}

LateSignalWatch::LateSignalWatch(std::function<void(int)> told) : told_(std::move(told))
{
    StartTaking(&told_);
}

LateSignalWatch::~LateSignalWatch()
{
    StopTaking(&told_);
}

void LateSignalWatch::Run() {}

} // namespace os
