// A thread's priority step set from another thread through the id the thread took: on Linux
// the thread's own nice value. Raising it needs privileges, which an ordinary user lacks: then
// the call says so and the value stays.
#include "ThreadPriority.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

TEST(ThreadPriority, EachStepSetsItsNiceValueOnThatThreadAlone)
{
    constexpr int niceFor[os::ThreadPrioritySteps] = {19, 10, 5, 0, -5, -10, -15};
    std::promise<os::ThreadId> id;
    std::promise<void> done;
    std::thread worker([&] {
        id.set_value(os::CurrentThreadId());
        done.get_future().wait();
    });
    const os::ThreadId workerId = id.get_future().get();
    EXPECT_NE(workerId, os::CurrentThreadId());
    const int processNice = getpriority(PRIO_PROCESS, 0);
    // From the highest step down, so an ordinary user is refused the raised ones and then
    // lowers the value step by step.
    for (int step = os::ThreadPrioritySteps - 1; step >= 0; --step) {
        SCOPED_TRACE(step);
        const int before = getpriority(PRIO_PROCESS, id_t(workerId));
        if (os::SetThreadPriority(workerId, step))
            EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(workerId)), niceFor[step]);
        else
            EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(workerId)), before);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), processNice) << "the calling thread's stays";
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(workerId)), niceFor[0]);
    EXPECT_FALSE(os::SetThreadPriority(workerId, os::ThreadPrioritySteps));
    EXPECT_FALSE(os::SetThreadPriority(0, os::ThreadNormalStep));
    done.set_value();
    worker.join();
}
