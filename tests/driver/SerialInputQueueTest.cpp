// The serial driver's input queue without a device: packet boundaries found from the
// arrival times after the fact, overflow, wrap-around and resizing.
#include "SerialInputQueue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SerialInputQueue::Clock;

// One fixed base time for all arrivals, so each gap between chunks is exactly the offset a case
// gives and not whatever the scheduler allowed.
const Clock::time_point kT0 = Clock::now();

struct Arrival
{
    int atMs;
    std::string bytes;
};

void PushAll(SerialInputQueue& q, const std::vector<Arrival>& arrivals)
{
    // A short push fails at once and skips the remaining arrivals, since the cases below only make
    // sense if every chunk is queued whole.
    for (const auto& a : arrivals)
        ASSERT_EQ(q.Push(a.bytes.data(), a.bytes.size(), kT0 + std::chrono::milliseconds(a.atMs)),
                  a.bytes.size());
}

// One read of up to `size` bytes of what is queued, as a reader that comes late takes it.
std::string TakeOne(SerialInputQueue& q, std::size_t size, Clock::duration interval,
                    bool* pause = nullptr)
{
    std::string out(size, '\0');
    std::size_t taken = 0;
    Clock::time_point last{};
    // A fresh read starts with taken 0 and no last time, so it takes what is queued as one late
    // reader would; the true result means it stopped at a pause.
    const bool paused = q.TakePacket(out.data(), size, &taken, interval, &last);
    if (pause)
        *pause = paused;
    out.resize(taken);
    return out;
}

std::vector<std::string> TakeAll(SerialInputQueue& q, std::size_t size, Clock::duration interval)
{
    std::vector<std::string> packets;
    // Each TakeOne is a separate read, so a packet ends at a pause, at the size limit or at the
    // end of the queue.
    while (q.Size() > 0)
        packets.push_back(TakeOne(q, size, interval));
    return packets;
}

TEST(SerialInputQueueTest, PausesLongerThanTheIntervalSeparateThePackets)
{
    const struct
    {
        const char* what;
        std::vector<Arrival> arrivals;
        std::chrono::milliseconds interval;
        std::size_t size;
        std::vector<std::string> packets;
    } cases[] = {
        {"gaps within the interval", {{0, "ab"}, {1, "cd"}, {2, "ef"}}, 2ms, 160, {"abcdef"}},
        {"a long pause", {{0, "first"}, {30, "second"}}, 2ms, 160, {"first", "second"}},
        {"a gap of exactly the interval", {{0, "a"}, {2, "b"}}, 2ms, 160, {"ab"}},
        {"a gap just over the interval", {{0, "a"}, {3, "b"}}, 2ms, 160, {"a", "b"}},
        {"each gap counts from the byte before", {{0, "a"}, {2, "b"}, {4, "c"}}, 2ms, 160, {"abc"}},
        {"no interval limit", {{0, "a"}, {1000, "b"}}, 0ms, 160, {"ab"}},
        {"a full packet",
         {{0, std::string(400, 'x')}},
         2ms,
         160,
         {std::string(160, 'x'), std::string(160, 'x'), std::string(80, 'x')}},
        {"a split chunk keeps its time", {{0, "abcdef"}, {1, "gh"}}, 2ms, 4, {"abcd", "efgh"}},
        {"a split chunk then a pause", {{0, "abcdef"}, {10, "gh"}}, 2ms, 4, {"abcd", "ef", "gh"}},
        {"zero bytes are data",
         {{0, std::string("a\0b", 3)}, {9, std::string("\0", 1)}},
         2ms,
         160,
         {std::string("a\0b", 3), std::string("\0", 1)}},
    };
    // With a 2 ms interval, a 2 ms gap joins and a 3 ms gap splits; 0 removes the limit. A split
    // chunk keeps its time, so "ef" at 0 ms joins "gh" at 1 ms but not at 10 ms.
    for (const auto& c : cases) {
        SerialInputQueue q(4096);
        PushAll(q, c.arrivals);
        EXPECT_EQ(TakeAll(q, c.size, c.interval), c.packets) << c.what;
    }
}

TEST(SerialInputQueueTest, AReadWaitingForBytesGoesOnUntilAPause)
{
    SerialInputQueue q(64);
    char out[16];
    std::size_t taken = 0;
    Clock::time_point last{};
    EXPECT_FALSE(q.TakePacket(out, sizeof out, &taken, 2ms, &last)); // nothing yet
    EXPECT_EQ(taken, 0u);
    q.Push("ab", 2, kT0);
    // The same out, taken and last are passed on every call: a false result keeps the bytes so
    // far, and the next call adds to them.
    EXPECT_FALSE(q.TakePacket(out, sizeof out, &taken, 2ms, &last));
    q.Push("cd", 2, kT0 + 1ms);
    EXPECT_FALSE(q.TakePacket(out, sizeof out, &taken, 2ms, &last));
    EXPECT_EQ(last, kT0 + 1ms);
    q.Push("ef", 2, kT0 + 10ms);
    // "ef" came 9 ms after "cd", beyond 2 ms, so the read ends before it and reports the pause.
    EXPECT_TRUE(q.TakePacket(out, sizeof out, &taken, 2ms, &last));
    EXPECT_EQ(std::string(out, taken), "abcd");
    EXPECT_EQ(q.Size(), 2u); // "ef" waits for the next read
    bool pause = true;
    EXPECT_EQ(TakeOne(q, 16, 2ms, &pause), "ef");
    // Nothing follows "ef", so this read ends at the end of the queue and reports no pause.
    EXPECT_FALSE(pause);
}

TEST(SerialInputQueueTest, OverflowKeepsTheOldestBytesAndTakesNoMore)
{
    SerialInputQueue q(16);
    std::string bytes;
    for (char c = 'A'; c < 'A' + 40; ++c)
        bytes += c;
    // Only 16 of the 40 bytes fit; the rest are refused rather than written over older bytes.
    EXPECT_EQ(q.Push(bytes.data(), bytes.size(), kT0), 16u);
    EXPECT_EQ(q.Size(), 16u);
    EXPECT_EQ(q.Free(), 0u);
    EXPECT_EQ(q.Push("z", 1, kT0 + 1ms), 0u);
    EXPECT_EQ(TakeOne(q, 160, 2ms), bytes.substr(0, 16));
    EXPECT_EQ(q.Free(), 16u);
}

TEST(SerialInputQueueTest, BytesWrapAroundTheRingInOrder)
{
    SerialInputQueue q(8);
    PushAll(q, {{0, "012345"}});
    // With interval 0 no gap can end the read, so only the size of 4 limits it.
    EXPECT_EQ(TakeOne(q, 4, 0ms), "0123");
    EXPECT_EQ(q.Push("6789ab", 6, kT0 + 1ms), 6u); // wraps past the end of the ring
    EXPECT_EQ(q.Free(), 0u);
    // "45" came at 0 ms and the rest at 1 ms, within 2 ms, so one read gets all eight in order.
    EXPECT_EQ(TakeOne(q, 160, 2ms), "456789ab");
}

TEST(SerialInputQueueTest, ResizingKeepsTheOldestBytesWithTheirArrivalTimes)
{
    SerialInputQueue q(8);
    PushAll(q, {{0, "01234"}});
    // Taking "012" moves the start of the queued bytes forward, so the next pushes reach the end
    // of the ring.
    TakeOne(q, 3, 0ms);
    PushAll(q, {{0, "abc"}, {30, "de"}}); // "34abcde" wraps

    EXPECT_TRUE(q.Resize(64)); // larger: all kept
    EXPECT_EQ(q.Capacity(), 64u);
    EXPECT_EQ(q.Size(), 7u);
    // A copy is drained so that q keeps its bytes for the shrink below; its two packets show that
    // "de" kept its 30 ms arrival time through the resize.
    SerialInputQueue copy = q;
    EXPECT_EQ(TakeAll(copy, 160, 2ms), (std::vector<std::string>{"34abc", "de"}));

    // False reports the loss. "d" keeps its 30 ms time and so still comes out as its own packet.
    EXPECT_FALSE(q.Resize(6)); // smaller: the newest byte is dropped
    EXPECT_EQ(q.Size(), 6u);
    EXPECT_EQ(q.Free(), 0u);
    EXPECT_EQ(TakeAll(q, 160, 2ms), (std::vector<std::string>{"34abc", "d"}));
    // Free space after the shrink is the new capacity of 6, so three more bytes fit.
    EXPECT_EQ(q.Push("xyz", 3, kT0 + 40ms), 3u);
    EXPECT_EQ(TakeOne(q, 160, 2ms), "xyz");
}

// A queue of 4 GiB (the largest BufSize) holds what it is given, growing as it fills, with
// bytes that wrap around the ring kept in order across each growth.
TEST(SerialInputQueueTest, AHugeQueueGrowsAsItFillsAndKeepsTheOrder)
{
    SerialInputQueue q(0xFFFFFFFFu);
    EXPECT_EQ(q.Capacity(), 0xFFFFFFFFu);
    std::string sent;
    std::string taken;
    for (int round = 0; round < 40; ++round) {
        // Chunks grow from 1000 to 39883 bytes and carry a running alphabet, so any lost or
        // reordered byte makes taken differ from sent.
        std::string chunk(1000 + 997 * round, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char('a' + (sent.size() + i) % 26);
        ASSERT_EQ(q.Push(chunk.data(), chunk.size(), kT0), chunk.size());
        sent += chunk;
        taken += TakeOne(q, chunk.size() / 2, 0ms); // leaves the rest to wrap around
    }
    while (q.Size() > 0)
        taken += TakeOne(q, 4096, 0ms);
    EXPECT_EQ(taken, sent);
    // Capacity stays the 0xFFFFFFFF bytes asked for, so once drained, Free reports all of it.
    EXPECT_EQ(q.Free(), 0xFFFFFFFFu);
}

TEST(SerialInputQueueTest, ClearEmptiesTheQueue)
{
    SerialInputQueue q(8);
    PushAll(q, {{0, "old"}, {5, "er"}});
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    // After Clear, all 8 bytes are free again, and only what is pushed later comes out.
    EXPECT_EQ(q.Free(), 8u);
    PushAll(q, {{9, "new"}});
    EXPECT_EQ(TakeAll(q, 160, 2ms), (std::vector<std::string>{"new"}));
}

} // namespace
