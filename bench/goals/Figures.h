// What a part of the goals bench measures and how it hands its figures to the bench that
// started it: lines of "figure <name> <value>" on standard output.
#pragma once

#include <QStringList>
#include <chrono>
#include <string>

namespace goals {

using Clock = std::chrono::steady_clock;

// User and system time of every thread of this process, in seconds.
double CpuSeconds();
// The times the process's threads gave up a core or had it taken, so far (each a thread
// switch: what a wake-up costs beyond its own work).
double ThreadSwitches();
// The most resident memory this process has had (VmHWM), in MB.
double PeakMegabytes();
double Seconds(Clock::duration d);

void PrintFigure(const std::string& name, double value);
void PrintText(const std::string& name, const std::string& text);

// The image of the firmware file every transfer sends: its S-records come to about 240 KB.
constexpr int ImageBytes = 100 * 1024;
// How long the unit that never lets go is watched.
constexpr auto HeldFor = std::chrono::seconds(5);

// What one transfer measured; printed with PrintTransfer.
struct Transfer
{
    double fileBytes = 0;
    double bytesSent = 0;
    double cpuSeconds = 0;      // from Select File to "Finished Uploading"
    double switches = 0;        // thread switches over the same span
    double transferSeconds = 0; // the same span
    double sendSeconds = 0;     // from "Transferring file" (the file checked) to the same end
    double unitDownload = 0;    // the unit's own time from first byte to end record
    std::string outcome;
};
void PrintTransfer(const Transfer& t);

// What the process costs while a unit holds the line: HeldFor handled in the event loop with
// nothing of the bench's own waking. Printed with PrintHold.
struct Hold
{
    double seconds = 0;
    double cpuSeconds = 0;
};
Hold MeasureHold();
void PrintHold(const Hold& h, const std::string& outcome);

// Times a transfer by the status texts it shows: from its start (made now) to "Finished
// Uploading", the CPU time over that span, and the part after "Transferring file" (the file
// checked).
class TransferClock
{
public:
    explicit TransferClock(Transfer& t);
    // Feed every status text shown.
    void Status(const std::string& text);
    bool Finished() const { return finished_; }

private:
    Transfer& t_;
    double cpu0_;
    double switches0_;
    Clock::time_point t0_;
    Clock::time_point sendStart_;
    bool finished_ = false;
};

// The simulated unit's options for a line speed: "115200" and "921600" pace the line, with a
// flash far faster than it; "unpaced" takes every byte as it comes into a buffer no file here
// fills; "held" sends XOFF once and never XON.
QStringList UnitOptions(const std::string& speed);

} // namespace goals
