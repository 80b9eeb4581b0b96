// The watch a program with threads already makes (the windows'): SIGTERM, SIGINT and SIGHUP,
// raised for real, are told in order on the watch's own thread, and destroying the watch puts
// the default handling back.
#include "SignalWatch.h"

#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

TEST(LateSignalWatch, EachSignalIsToldInOrderOnTheWatchsThreadThenTheDefaultIsBack)
{
    const std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGHUP};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> told;
    std::vector<std::thread::id> tellers;
    {
        os::LateSignalWatch watch([&](int signal) {
            std::lock_guard lock(mutex);
            told.push_back(signal);
            tellers.push_back(std::this_thread::get_id());
            changed.notify_all();
        });
        for (const int signal : signals)
            ASSERT_EQ(std::raise(signal), 0);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return told.size() == signals.size(); }));
    }
    EXPECT_EQ(told, signals);
    for (const std::thread::id teller : tellers)
        EXPECT_NE(teller, std::this_thread::get_id());
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        struct sigaction now = {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}
