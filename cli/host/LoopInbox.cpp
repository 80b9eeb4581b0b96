/*
 * Each posting method changes its field under the mutex and notifies after unlocking. Packets
 * queue in arrival order, while a read failure or a signal overwrites any earlier one not yet
 * taken.
 */
#include "LoopInbox.h"

namespace cli {

void LoopInbox::Packet(std::string bytes)
{
    {
        std::lock_guard lock(m_);
        events_.packets.push_back(std::move(bytes));
        any_ = true;
    }
    cv_.notify_one();
}

void LoopInbox::ReadFailed(const SerialFailure& failure)
{
    {
        std::lock_guard lock(m_);
        events_.readFailure = failure;
        any_ = true;
    }
    cv_.notify_one();
}

void LoopInbox::SendChanged()
{
    {
        std::lock_guard lock(m_);
        events_.sendChanged = true;
        any_ = true;
    }
    cv_.notify_one();
}

void LoopInbox::Signal(int signal)
{
    {
        std::lock_guard lock(m_);
        events_.signal = signal;
        any_ = true;
    }
    cv_.notify_one();
}

LoopEvents LoopInbox::Wait(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_);
    // The predicate covers spurious wake-ups and events posted before Wait began; at the deadline
    // with nothing posted, empty events come back.
    cv_.wait_until(lock, deadline, [this] { return any_; });
    LoopEvents taken = std::move(events_);
    // A moved-from deque has no guaranteed state, so the events are reset explicitly.
    events_ = LoopEvents();
    any_ = false;
    return taken;
}

} // namespace cli
