// Prints what a production line costs when its stations all program at once: 8 stations (or
// --stations N) in one process, each against its own simulated unit on a paced pty link, the
// line's real window shown on Qt's offscreen platform. For each station the unit's download
// time over the time its bytes take on the line; for the process its CPU time as a share of
// one core, its peak memory, and the window's frame time.
//
// The window paints what changed into its backing store as it would under X11 (the offscreen
// platform has one too), and those frames are the tool's own work: their CPU is counted and
// their time is the frame time. The simulators are other processes and are not counted. On
// top, the bench grabs the whole window every 100 ms (--grab-ms, 0 for none), a full redraw
// that no screen asks of the tool (a compositor takes the window's last frame): the time of a
// grab is shown as the cost of drawing the window whole, and its CPU is left out of the tool's.
//   build/bin/line_bench
//   build/bin/line_bench --stations 16 --baud 921600
//   build/bin/line_bench --image-kib 32 --program-rate 1000000 --grab-ms 0
#include "EventWait.h"
#include "Line.h"
#include "LineWindow.h"
#include "SimLink.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int DefaultGrabMs = 100;
// The window on a line's full-HD screen, less the desktop's panels: 8 tiles shown whole, 16
// scrolled.
constexpr QSize WindowSize{1840, 1000};
constexpr auto RunBound = 300s;
// Goals the figures are read against.
constexpr double RatioGoal = 1.05;
constexpr double CpuGoalPercent = 10;
constexpr double MemoryGoalMb = 80;

struct Settings
{
    int stations = 8;
    unsigned baud = 115200;
    int imageKib = 64;
    QString programRate = "1000000";
    int grabMs = DefaultGrabMs;
};

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

int Fail(const QString& what)
{
    std::fprintf(stderr, "line_bench: %s\n", what.toLocal8Bit().constData());
    return 2;
}

bool Parse(const QStringList& args, Settings& s)
{
    for (int i = 0; i + 1 < args.size(); i += 2) {
        bool ok = true;
        if (args[i] == "--stations")
            s.stations = args[i + 1].toInt(&ok);
        else if (args[i] == "--baud")
            s.baud = args[i + 1].toUInt(&ok);
        else if (args[i] == "--image-kib")
            s.imageKib = args[i + 1].toInt(&ok);
        else if (args[i] == "--program-rate")
            s.programRate = args[i + 1];
        else if (args[i] == "--grab-ms")
            s.grabMs = args[i + 1].toInt(&ok);
        else
            return false;
        if (!ok)
            return false;
    }
    return args.size() % 2 == 0 && s.stations >= line::MinStations &&
           s.stations <= line::MaxStations && s.baud > 0 && s.imageKib > 0 && s.grabMs >= 0;
}

// Times of a series, in ms: median, 95th percentile and maximum.
struct Spread
{
    std::vector<double> ms;
    double At(double q)
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0.0 : ms[std::size_t(q * double(ms.size() - 1))];
    }
    std::string Text()
    {
        char text[128];
        std::snprintf(text, sizeof text, "%zu, median %.1f ms, 95th %.1f ms, max %.1f ms",
                      ms.size(), At(0.5), At(0.95), At(1.0));
        return text;
    }
};

// The line's window, timing each frame it paints: Qt paints the widgets that changed and
// hands the picture to the screen while it handles the window's UpdateRequest.
class TimedWindow : public line::LineWindow
{
public:
    using line::LineWindow::LineWindow;
    Spread frames;
    double frameCpu = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return line::LineWindow::event(event);
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        const bool handled = line::LineWindow::event(event);
        frames.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        frameCpu += ThreadCpuSeconds() - cpu0;
        return handled;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Settings settings;
    if (!Parse(app.arguments().mid(1), settings))
        return Fail("usage: line_bench [--stations 1..16] [--baud N] [--image-kib N] "
                    "[--program-rate N] [--grab-ms N]");
    QTemporaryDir dir;
    if (!dir.isValid())
        return Fail("no temporary folder");
    const QString firmware = dir.filePath("firmware.out");
    if (const QString error =
            SimLink::MakeFirmware(ORVIX_SIM_PATH, firmware, settings.imageKib * 1024);
        !error.isEmpty())
        return Fail(error);

    // One unit per station, greeting at once: every station programs its first unit at the
    // same time, and that is what is timed (a unit greets again 100 ms after its verdict).
    std::vector<std::unique_ptr<SimLink>> units;
    QByteArray ini = "[Line]\nStations=" + QByteArray::number(settings.stations) +
                     "\nFirmware=" + firmware.toUtf8() + "\n";
    for (int i = 0; i < settings.stations; ++i) {
        units.push_back(std::make_unique<SimLink>(
            ORVIX_SIM_PATH, dir.path(), QString::number(i + 1),
            QStringList{"--baud", QString::number(settings.baud), "--program-rate",
                        settings.programRate, "--greet-after", "0", "--pause-ms", "100"}));
        if (!units.back()->Error().isEmpty())
            return Fail(units.back()->Error());
        ini += "[Station" + QByteArray::number(i + 1) +
               "]\nSocket=" + units.back()->Link().toUtf8() +
               "\nBaud=" + QByteArray::number(settings.baud) + "\n";
    }
    QFile iniFile(dir.filePath("OrvixLine.ini"));
    if (!iniFile.open(QIODevice::WriteOnly) || iniFile.write(ini) != ini.size())
        return Fail("OrvixLine.ini not written");
    iniFile.close();

    line::Line productionLine(dir.path().toStdString());
    TimedWindow window(productionLine);
    window.resize(WindowSize);
    window.show();

    // The bench's own grabs of the whole window, on the window's thread.
    Spread grabs;
    double grabCpu = 0;
    QTimer grabber;
    grabber.setInterval(settings.grabMs);
    QObject::connect(&grabber, &QTimer::timeout, [&] {
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        const QPixmap frame = window.grab();
        grabs.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        grabCpu += ThreadCpuSeconds() - cpu0;
    });
    // The window's first frames lay it out and load its fonts; the figures are the steady state.
    RunUntil([] { return false; }, 500ms);
    window.frames.ms.clear();
    window.frameCpu = 0;

    // The run ends when every station has recorded its first unit, as the stations tell it:
    // nothing of the bench's own wakes the window's thread to look, and the figures end with
    // the last verdict.
    QEventLoop run;
    int recorded = 0;
    for (int i = 0; i < productionLine.Count(); ++i) {
        line::Station* station = &productionLine.At(i);
        station->OnChanged = [&, station, counted = false]() mutable {
            if (counted || station->View().units < 1)
                return;
            counted = true;
            if (++recorded == productionLine.Count())
                run.quit();
        };
    }
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &run, &QEventLoop::quit);

    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    if (settings.grabMs > 0)
        grabber.start();
    bound.start(RunBound);
    productionLine.StartAll();
    run.exec();
    const bool done = recorded == productionLine.Count();
    for (int i = 0; i < productionLine.Count(); ++i)
        productionLine.At(i).OnChanged = nullptr;
    grabber.stop();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;

    std::printf("%d stations at once, %lld bytes each (%d KiB image), %u bit/s, program rate %s "
                "bytes/s, window offscreen%s\n",
                settings.stations, (long long)QFileInfo(firmware).size(), settings.imageKib,
                settings.baud, settings.programRate.toLocal8Bit().constData(),
                done ? "" : " (NOT ALL DONE)");
    int failures = done ? 0 : 1;
    double worst = 0;
    for (int i = 0; i < productionLine.Count(); ++i) {
        const auto cycle = units[std::size_t(i)]->WaitForCycle(5s);
        const double download = cycle ? cycle->value("download_s").toDouble() : 0;
        const double lineTime = cycle ? cycle->value("bytes").toDouble() * 10 / settings.baud : 0;
        const double ratio = lineTime > 0 ? download / lineTime : 0;
        worst = std::max(worst, ratio);
        const line::StationView view = productionLine.At(i).View();
        // A unit greets again after its verdict, so a station may have programmed more while
        // the bench waited for the others: every unit it recorded must have passed.
        const bool passed = view.passed >= 1 && view.failed == 0;
        const std::string& verdict = view.lastStatus.empty() ? view.status : view.lastStatus;
        failures += !passed || ratio > RatioGoal;
        std::printf("  %-11s download %7.3f s / line time %7.3f s = %6.4f  (goal <= %.2f)  %s\n",
                    productionLine.At(i).Settings().name.c_str(), download, lineTime, ratio,
                    RatioGoal, passed ? "crc-ok" : verdict.c_str());
    }
    const double toolCpuPercent = 100 * (cpu - grabCpu) / wall;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMb = double(usage.ru_maxrss) / 1024;
    std::printf("  worst ratio                 %6.4f\n", worst);
    std::printf("  run                         %7.2f s wall\n", wall);
    std::printf("  CPU, the tool               %6.2f %% of one core (goal <= %.0f %%)\n",
                toolCpuPercent, CpuGoalPercent);
    std::printf("    of which its frames       %6.2f %%\n", 100 * window.frameCpu / wall);
    std::printf("  CPU, the bench's grabs      %6.2f %% (not the tool's)\n", 100 * grabCpu / wall);
    std::printf("  CPU, whole process          %6.2f %% (the tool and the grabs)\n",
                100 * cpu / wall);
    std::printf("  peak memory (maxrss)        %6.1f MB (goal <= %.0f MB)\n", peakMb, MemoryGoalMb);
    std::printf("  frame time, the window's frames: %s\n", window.frames.Text().c_str());
    if (settings.grabMs > 0)
        std::printf("  whole window drawn (grabs):      %s\n", grabs.Text().c_str());
    failures += toolCpuPercent > CpuGoalPercent || peakMb > MemoryGoalMb;
    return failures ? 1 : 0;
}
