/*
 * Takes process-wide measurements from getrusage and /proc/self/status and prints them as "figure
 * name value" lines, flushing each one. TransferClock snapshots CPU time, thread switches and the
 * time when it is built; its Status method fixes the spans once, on the first "Finished
 * Uploading". MeasureHold lets the event loop run for HeldFor and reports the CPU used over that
 * span.
 */
#include "Figures.h"

#include "EventWait.h"

#include <cstdio>
#include <fstream>
#include <sys/resource.h>

namespace goals {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // For example, tv_sec 2 and tv_usec 500000 give 2.5 s.
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Voluntary plus involuntary context switches.
    return double(usage.ru_nvcsw) + double(usage.ru_nivcsw);
}

double PeakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib * 1024 / 1e6;
        }
        // Skips the rest of a line whose key did not match.
        std::getline(status, key);
    }
    return 0;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void PrintFigure(const std::string& name, double value)
{
    std::printf("figure %s %.6g\n", name.c_str(), value);
    std::fflush(stdout);
}

void PrintText(const std::string& name, const std::string& text)
{
    std::printf("figure %s %s\n", name.c_str(), text.c_str());
    std::fflush(stdout);
}

void PrintTransfer(const Transfer& t)
{
    const double mb = t.bytesSent / 1e6;
    PrintFigure("file_mb", t.fileBytes / 1e6);
    PrintFigure("sent_mb", mb);
    PrintFigure("cpu_s", t.cpuSeconds);
    // Each rate guards against a zero divisor and prints 0 instead, for example when no bytes were
    // sent.
    PrintFigure("cpu_s_per_mb", mb > 0 ? t.cpuSeconds / mb : 0);
    PrintFigure("switches_per_mb", mb > 0 ? t.switches / mb : 0);
    PrintFigure("transfer_s", t.transferSeconds);
    PrintFigure("tool_mb_per_s", t.transferSeconds > 0 ? mb / t.transferSeconds : 0);
    PrintFigure("send_mb_per_s", t.sendSeconds > 0 ? mb / t.sendSeconds : 0);
    PrintFigure("unit_mb_per_s", t.unitDownload > 0 ? mb / t.unitDownload : 0);
    PrintFigure("peak_mb", PeakMegabytes());
    PrintText("outcome", t.outcome.empty() ? "none" : t.outcome);
}

QStringList UnitOptions(const std::string& speed)
{
    if (speed == "unpaced")
        return {"--baud",         "0",    "--xoff-reaction-ms", "250",       "--pause-ms", "100",
                "--line-timeout", "2",    "--program-rate",     "100000000", "--buffer",   "65536",
                "--xoff-at",      "61440"};
    if (speed == "held")
        return {"--baud", "115200", "--fault", "never-xon"};
    // Any other speed, such as "921600", sets that baud with a program rate of 1000000.
    return {"--baud", QString::fromStdString(speed), "--program-rate", "1000000"};
}

TransferClock::TransferClock(Transfer& t)
    : t_(t), cpu0_(CpuSeconds()), switches0_(ThreadSwitches()), t0_(Clock::now()), sendStart_(t0_)
{
}

void TransferClock::Status(const std::string& text)
{
    // A prefix match. Each such text resets the send start, so the last one before the finish
    // counts.
    if (text.rfind("Transferring file ", 0) == 0)
        sendStart_ = Clock::now();
    // Only the first "Finished Uploading" is recorded, and later texts change nothing.
    if (finished_ || text != "Finished Uploading")
        return;
    finished_ = true;
    t_.cpuSeconds = CpuSeconds() - cpu0_;
    t_.switches = ThreadSwitches() - switches0_;
    t_.transferSeconds = Seconds(Clock::now() - t0_);
    t_.sendSeconds = Seconds(Clock::now() - sendStart_);
}

Hold MeasureHold()
{
    Hold h;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    // The predicate is never true, so the loop runs the whole HeldFor. Its polling interval of
    // twice that span means the bench's own check never fires during it.
    RunUntil([] { return false; }, HeldFor, HeldFor * 2);
    h.cpuSeconds = CpuSeconds() - cpu0;
    h.seconds = Seconds(Clock::now() - t0);
    return h;
}

void PrintHold(const Hold& h, const std::string& outcome)
{
    PrintFigure("held_s", h.seconds);
    PrintFigure("held_cpu_s", h.cpuSeconds);
    // For example, 0.025 s of CPU over 5 s gives 0.5 %.
    PrintFigure("held_percent", h.seconds > 0 ? h.cpuSeconds / h.seconds * 100 : 0);
    PrintFigure("peak_mb", PeakMegabytes());
    PrintText("outcome", outcome);
}

} // namespace goals
