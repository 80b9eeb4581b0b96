/*
 * Builds what the unit sends and sends it in two ways. Schedule queues messages, each with a due
 * time, and the caller's loop sends them through SendDue. WriteNow and SendFlowSignal write at
 * once. Schedule puts every message at least kBurstGap after the one queued before it, so the
 * queue stays ordered by time and NextDue need only look at its front. Every write goes through
 * Put, which gives the line a second and traces what it left.
 */
#include "Outbox.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// The greeting of the split-greeting fault pauses this long in the middle: far longer than
// the uploader's inter-byte timeout.
constexpr auto kSplitPause = 100ms;
// A write the line does not take within this long is given up.
constexpr auto kWriteTimeout = 1s;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Makes bytes readable in the trace: CR and LF become \r and \n, other bytes below 0x20 become
// \xHH, and everything else passes unchanged.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else
            out += c;
    }
    return out;
}

} // namespace

Outbox::Outbox(const SimOptions& options, LineDevice& line, const UnitTrace& trace)
    : o_(options), line_(line), trace_(trace), pause_(std::chrono::milliseconds(options.pauseMs)),
      random_(options.seed)
{
}

std::string Outbox::Wording(Result result) const
{
    const bool dotted = o_.dottedResults;
    switch (result) {
    case Result::ProgrammingFailed:
        return dotted ? "programming failed." : "programming failed";
    case Result::ProgrammingComplete:
        return dotted ? "programming complete." : "programming complete";
    case Result::CrcOk:
        return dotted ? "CRC is O.K" : "CRC is OK";
    case Result::CrcBad:
        return dotted ? "CRC is B.A.D" : "CRC is BAD";
    case Result::DownloadFailed:
        return dotted ? "Download failed." : "Download failed";
    }
    return {};
}

void Outbox::Greet(Clock::time_point now)
{
    const std::string greeting = o_.lowercaseGreeting ? "please start up" : "Please start up";
    // The greeting goes as its first nine characters without a line end, then the rest with CR LF
    // after the split pause.
    if (o_.splitGreeting) {
        Schedule(now, greeting.substr(0, 9), false, false);
        Schedule(now + kSplitPause, greeting.substr(9));
    } else {
        Schedule(now, greeting);
    }
    if (o_.noise)
        ScheduleChatter(now + pause_ / 2);
}

void Outbox::ScheduleVerdict(Clock::time_point now, bool programmed, bool crcOk)
{
    Clock::time_point at = now;
    ScheduleProgress(at, "Erasing...");
    ScheduleProgress(at, "Programming...");
    if (!programmed) {
        ScheduleResult(at, Result::ProgrammingFailed, true);
        return;
    }
    ScheduleResult(at, Result::ProgrammingComplete, false);
    ScheduleProgress(at, "Checking CRC...");
    ScheduleResult(at, crcOk ? Result::CrcOk : Result::CrcBad, true);
}

void Outbox::ScheduleProgress(Clock::time_point& at, std::string text)
{
    at += pause_;
    Schedule(at, std::move(text));
    if (o_.noise)
        ScheduleChatter(at + pause_ / 2);
}

void Outbox::ScheduleResult(Clock::time_point& at, Result result, bool last)
{
    at += pause_;
    std::string text = Wording(result);
    if (o_.splitResults) {
        // The result in two bursts, cut in the middle by a pause longer than the uploader's
        // inter-byte timeout, as a busy line can deliver it.
        const std::size_t half = text.size() / 2;
        // For "CRC is OK" (9 bytes) half is 4: "CRC " goes without a line end, and "is OK" goes
        // with CR LF, which Schedule puts at least kBurstGap later.
        Schedule(at, text.substr(0, half), false, false);
        text.erase(0, half);
    }
    Schedule(at, std::move(text), last);
    if (o_.noise && !last)
        ScheduleChatter(at + pause_ / 2);
}

void Outbox::Schedule(Clock::time_point at, std::string text, bool endsCycle, bool lineEnd)
{
    // Chatter half a pause after a message delays the next message whenever the pause is under two
    // burst gaps, because each time is pushed past the last one queued.
    at = std::max(at, lastScheduled_ + kBurstGap);
    lastScheduled_ = at;
    queue_.push_back({at, lineEnd ? text + "\r\n" : std::move(text), endsCycle});
}

void Outbox::ScheduleChatter(Clock::time_point at)
{
    static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789#%&*+=<>?~";
    std::uniform_int_distribution<int> length(6, 24);
    // sizeof counts the terminating NUL, so sizeof - 2 is the index of the last character.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string text;
    for (int i = length(random_); i > 0; --i)
        text += kChars[pick(random_)];
    Schedule(at, text);
}

Outbox::Clock::time_point Outbox::NextDue() const
{
    return queue_.empty() ? Clock::time_point::max() : queue_.front().at;
}

bool Outbox::SendDue(Clock::time_point now, bool& endsCycle)
{
    if (queue_.empty() || queue_.front().at > now)
        return false;
    // The message leaves the queue before the write and is not queued again if the line does not
    // take it.
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    WriteNow(out.text);
    endsCycle = out.endsCycle;
    return true;
}

bool Outbox::WriteNow(std::string_view bytes)
{
    if (!line_.IsOpen())
        return false;
    if (!Put(bytes))
        return false;
    // Single bytes are not traced.
    if (bytes.size() > 1)
        trace_("sent \"" + Printable(bytes) + "\"");
    return true;
}

void Outbox::SendFlowSignal(FlowControl::Signal signal, std::size_t fill)
{
    if (signal == FlowControl::Signal::None || !line_.IsOpen())
        return;
    const bool xoff = signal == FlowControl::Signal::Xoff;
    // The trace line is written only when the line took the byte.
    if (Put(std::string_view(xoff ? &kXoff : &kXon, 1)))
        trace_(std::string(xoff ? "sent XOFF" : "sent XON") + " (fill " + std::to_string(fill) +
               ")");
}

bool Outbox::Put(std::string_view bytes)
{
    const std::size_t n = line_.Write(bytes, Clock::now() + kWriteTimeout);
    if (n < bytes.size())
        trace_("output not taken: " + Printable(bytes.substr(n)));
    return n == bytes.size();
}
