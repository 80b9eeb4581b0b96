// Raising and restoring the process's priority class is best effort and never fails hard.
#include "ProcessPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(ProcessPriority, HighThenNormalRestoresTheStartingNiceValue)
{
    const int before = getpriority(PRIO_PROCESS, 0);
    const bool raised = os::SetPriorityClass(os::PriorityClass::High);
    if (raised) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before - 10);
    }
    os::SetPriorityClass(os::PriorityClass::Normal);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}
