// One thread's scheduling priority on the class library's seven steps (idle to time-critical),
// set through the system's id for the thread, so a thread can be ranked from outside as well.
#pragma once

#include <cstdint>

namespace os {

// The system's id of a thread: the kernel's thread id on Linux, the thread id on Windows.
// Never 0 for a running thread.
using ThreadId = std::uint32_t;

// The steps, lowest first; ThreadNormalStep is the one every thread starts with.
inline constexpr int ThreadPrioritySteps = 7;
inline constexpr int ThreadNormalStep = 3;

// The calling thread's id.
ThreadId CurrentThreadId();

// Sets the priority of the thread `id` of this process to `step` (0 to ThreadPrioritySteps-1).
// Best effort: false when the system refuses (a step above the normal one needs privileges
// on Linux) or the thread is gone, which is not an error.
bool SetThreadPriority(ThreadId id, int step);

} // namespace os
