/*
 * Carries bytes from any caller to the port in order on one thread of its own. Send appends them
 * to queue_ under m_, and Run takes up to kMaxHandOver at a time and hands them to
 * SerialPort::Write outside the lock. When the queue is empty after a hand-over, WatchDrain
 * decides when the device's queue has emptied. Abandon and the destructor raise abandonCount_ and
 * call AbortWrite, so a hand-over in progress ends. Progress holds the counts under m_, and
 * TakeReport turns them into differences since the last report.
 */
#include "SerialTransmitter.h"

#include "SerialLineSettings.h"
#include "SerialTiming.h"

#include <algorithm>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using driver::kDrainMargin;
using driver::kDrainPollMax;
using driver::kDrainPollMin;
using driver::kHandOverWait;
using driver::kMaxHandOver;

} // namespace

SerialTransmitter::SerialTransmitter(SerialPort& port, std::function<void()> notify)
    : port_(port), notify_(std::move(notify))
{
    thread_ = std::thread([this] { Run(); });
}

SerialTransmitter::~SerialTransmitter()
{
    {
        std::lock_guard lock(m_);
        stop_ = true;
        // Raising the count makes a hand-over that is retrying after Timeout or Aborted stop
        // instead of going on.
        ++abandonCount_;
    }
    port_.AbortWrite();
    cv_.notify_all();
    thread_.join();
}

void SerialTransmitter::Send(const char* data, std::size_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard lock(m_);
        progress_.submitted += count;
        // After a device failure nothing is queued again, so submitted still equals taken plus
        // dropped.
        if (progress_.failure != SerialResult::Ok) {
            progress_.dropped += count;
            return;
        }
        progress_.drained = false;
        // Small sends merge into the last block while it fits: a 60000-byte block and a 10000-byte
        // send exceed 65536, so the send starts a new block.
        if (!queue_.empty() && queue_.back().size() + count <= kMaxHandOver)
            queue_.back().append(data, count);
        else
            queue_.emplace_back(data, count);
    }
    cv_.notify_all();
}

void SerialTransmitter::Abandon()
{
    {
        std::lock_guard lock(m_);
        ++abandonCount_;
        for (const std::string& block : queue_)
            progress_.dropped += block.size();
        queue_.clear();
    }
    // After the count moved: a hand-over that took its mark before sees the abort.
    port_.AbortWrite();
    cv_.notify_all();
}

SerialTransmitter::Progress SerialTransmitter::Snapshot() const
{
    std::lock_guard lock(m_);
    return progress_;
}

SerialSendReport SerialTransmitter::TakeReport()
{
    const Progress now = Snapshot();
    SerialSendReport report;
    // Progress counts only grow, so the difference is what happened since the previous call.
    report.taken = now.taken - reported_.taken;
    report.dropped = now.dropped - reported_.dropped;
    report.drained = now.drained;
    report.held = port_.OutputHeld();
    port_.ClearError(&report.lineErrors, nullptr);
    // The failure sticks in progress_, so this flag keeps it to one report.
    if (now.failure != SerialResult::Ok && !failureReported_) {
        failureReported_ = true;
        report.failure = SerialFailure{SerialFailure::Operation::Send, now.failure, now.failErrno};
    }
    reported_ = now;
    return report;
}

void SerialTransmitter::TakeBlock(std::string& out)
{
    out.clear();
    while (!queue_.empty() && out.size() + queue_.front().size() <= kMaxHandOver) {
        if (out.empty())
            out.swap(queue_.front());
        else
            out += queue_.front();
        queue_.pop_front();
    }
    // A single block larger than kMaxHandOver, from one big Send, is taken whole rather than left
    // forever.
    if (out.empty() && !queue_.empty()) {
        out.swap(queue_.front());
        queue_.pop_front();
    }
}

void SerialTransmitter::Tell()
{
    if (notify_)
        notify_();
}

void SerialTransmitter::Run()
{
    std::string block;
    std::unique_lock lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !queue_.empty() || drainDue_; });
        if (stop_)
            return;
        if (queue_.empty()) {
            WatchDrain(lock);
            continue;
        }
        TakeBlock(block);
        // Compared after each Timeout or Aborted: a changed count means Abandon or the destructor
        // ran, so the rest of the block is dropped.
        const std::uint64_t abandoned = abandonCount_;
        // Taken under m_, as Abandon counts: an Abandon from now on ends this hand-over.
        const std::uint64_t mark = port_.WriteAbortMark();
        lock.unlock();

        std::size_t done = 0;
        SerialResult result = SerialResult::Ok;
        while (done < block.size()) {
            std::size_t written = 0;
            result = port_.Write(block.data() + done, block.size() - done, &written, kHandOverWait,
                                 mark);
            // The min keeps done within the block even if Write reports more than was asked.
            done += std::min(written, block.size() - done);
            if (result == SerialResult::Timeout) {
                std::lock_guard check(m_);
                if (stop_ || abandonCount_ != abandoned)
                    break;
                continue;
            }
            // A purge of the port ends a hand-over too; it is no reason to drop these bytes,
            // which the transmitter's caller was told were on their way: go on with the rest
            // unless this transmitter was told to drop them.
            if (result == SerialResult::Aborted) {
                std::lock_guard check(m_);
                if (stop_ || abandonCount_ != abandoned)
                    break;
                continue;
            }
            break;
        }
        const int failErrno = result == SerialResult::IoError ? port_.LastErrno() : 0;

        lock.lock();
        progress_.taken += done;
        progress_.dropped += block.size() - done;
        if (result == SerialResult::IoError) {
            progress_.failure = SerialResult::IoError;
            progress_.failErrno = failErrno;
            for (const std::string& rest : queue_)
                progress_.dropped += rest.size();
            queue_.clear();
        }
        // An empty queue starts the drain watch on the next turn of the loop.
        drainDue_ = queue_.empty();
        // notify_ is called without m_, so an owner that calls Snapshot from it does not deadlock.
        lock.unlock();
        Tell();
        lock.lock();
    }
}

void SerialTransmitter::WatchDrain(std::unique_lock<std::mutex>& lock)
{
    drainDue_ = false;
    // A failed device will send nothing more, so the bytes count as drained at once.
    if (progress_.failure != SerialResult::Ok) {
        progress_.drained = true;
        lock.unlock();
        Tell();
        lock.lock();
        return;
    }
    const std::uint64_t abandoned = abandonCount_;
    lock.unlock();
    SerialState line;
    const bool known = port_.GetState(line);
    std::uint32_t queued = port_.OutputQueued();
    // The queue's line time, counted only while the line is not held.
    Clock::duration allowed =
        (known ? driver::LineTime(line, queued) : Clock::duration::zero()) + kDrainMargin;
    auto last = Clock::now();
    lock.lock();
    while (queued > 0 && queue_.empty() && !stop_ && abandonCount_ == abandoned) {
        // Waits about the line time of what is left, within the bounds: a queue worth 200 ms of
        // line time is looked at again after 50 ms.
        const auto wait = std::clamp<Clock::duration>(
            known ? driver::LineTime(line, queued) : kDrainPollMax, kDrainPollMin, kDrainPollMax);
        cv_.wait_for(lock, wait);
        lock.unlock();
        const auto now = Clock::now();
        // Time held by the peer's XOFF does not use up the allowance.
        if (!port_.OutputHeld())
            allowed -= now - last;
        last = now;
        // Once the allowance is spent the queue is taken as empty, which ends the loop.
        queued = allowed <= Clock::duration::zero() ? 0 : port_.OutputQueued();
        lock.lock();
    }
    // New bytes or a stop leave drained false; Run's next turn takes the new bytes.
    if (!queue_.empty() || stop_)
        return;
    progress_.drained = true;
    lock.unlock();
    Tell();
    lock.lock();
}
