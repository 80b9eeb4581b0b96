// A thread's priority on Linux: a nice value of its own, by which SCHED_OTHER threads are
// ranked.
#include "ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os {

ThreadId CurrentThreadId()
{
    return static_cast<ThreadId>(::syscall(SYS_gettid));
}

bool SetThreadPriority(ThreadId id, int step)
{
    static constexpr int niceFor[ThreadPrioritySteps] = {19, 10, 5, 0, -5, -10, -15};
    if (id == 0 || step < 0 || step >= ThreadPrioritySteps)
        return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), niceFor[step]) == 0;
}

} // namespace os
