// A thread's priority on Windows: the thread's priority level within the process's class.
#include "ThreadPriority.h"

#include <windows.h>

namespace os {

ThreadId CurrentThreadId()
{
    return static_cast<ThreadId>(GetCurrentThreadId());
}

bool SetThreadPriority(ThreadId id, int step)
{
    static constexpr int levelFor[ThreadPrioritySteps] = {
        THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
        THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
        THREAD_PRIORITY_TIME_CRITICAL};
    if (id == 0 || step < 0 || step >= ThreadPrioritySteps)
        return false;
    // Another thread is reached through a handle opened by its id.
    const HANDLE thread = OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!thread)
        return false;
    const bool set = ::SetThreadPriority(thread, levelFor[step]) != 0;
    CloseHandle(thread);
    return set;
}

} // namespace os
