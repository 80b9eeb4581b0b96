// A thread's priority step set from another thread through the id the thread took: on Linux
// the thread's own nice value. Raising it needs privileges, which an ordinary user lacks: then
// the call says so and the value stays.
#include "ThreadPriority.h"

#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// An operator's account has no privilege to raise a priority: run as root (as in CI), the
// child drops to "nobody" first. The child may lower its own step but not raise it again, and
// a refusal leaves its nice value as it was.
TEST(ThreadPriority, AnUnprivilegedUserMayLowerButNotRaise)
{
    constexpr uid_t kNobody = 65534; // Debian's "nobody" and "nogroup"
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(10);
        const os::ThreadId self = os::CurrentThreadId();
        const int before = getpriority(PRIO_PROCESS, id_t(self));
        if (before > 0)
            ::_exit(11); // the test runs at a nice value above normal already
        if (os::SetThreadPriority(self, os::ThreadPrioritySteps - 1))
            ::_exit(12); // raised without the privilege
        if (getpriority(PRIO_PROCESS, id_t(self)) != before)
            ::_exit(13); // a refusal changed the value
        if (!os::SetThreadPriority(self, 1) || getpriority(PRIO_PROCESS, id_t(self)) != 10)
            ::_exit(14); // lowering is every user's right
        if (os::SetThreadPriority(self, os::ThreadNormalStep))
            ::_exit(15); // back up to normal needs the privilege too
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no drop to nobody, 11 started above normal, "
                                         "12 raised, 13 refusal changed the value, "
                                         "14 not lowered, 15 raised back";
}
