// Prints the upload engine's performance goals beside the figures measured, for the main
// window (offscreen, driven by its controls) and for the engine without a window, each against
// orvix-sim on a pty with the same firmware file of about 240 KB: CPU per MB sent at 115200
// and 921600 bit/s and unpaced, the unpaced rate, the share of a core while the unit holds the
// line and (terminal_bench) while a unit chatters at 115200 bit/s, and peak memory beside the
// file's size. Each part runs in a process of its own, so its CPU time and memory are its own.
//   build/bin/goals_bench
//   build/bin/goals_bench --part window-115200   (one part; prints its figures)
#include "Application.h"
#include "EngineParts.h"
#include "Figures.h"
#include "WindowParts.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Figures = std::map<std::string, std::string>;

const std::vector<std::string> Speeds = {"115200", "921600", "unpaced"};

int RunPart(const std::string& part)
{
    for (const std::string& speed : Speeds) {
        if (part == "window-" + speed)
            return goals::WindowTransfer(speed);
        if (part == "engine-" + speed)
            return goals::EngineTransfer(speed);
    }
    if (part == "window-held")
        return goals::WindowHeld();
    if (part == "engine-held")
        return goals::EngineHeld();
    std::fprintf(stderr, "goals_bench: no part \"%s\"\n", part.c_str());
    return 2;
}

// Runs one part in a child process and reads its figures.
Figures Measure(const std::string& part)
{
    std::fprintf(stderr, "goals_bench: %s ...\n", part.c_str());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--part", QString::fromStdString(part)});
    child.waitForFinished(-1);
    Figures figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 3 && words[0] == "figure")
            figures[words[1].toStdString()] =
                line.mid(words[0].size() + words[1].size() + 2).toStdString();
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        figures["outcome"] = "part failed";
    return figures;
}

// The CPU share of the window while a unit chatters, from terminal_bench's line for 115200.
std::string Chatter()
{
    std::fprintf(stderr, "goals_bench: chatter ...\n");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(ORVIX_TERMINAL_BENCH_PATH, {"115200"});
    child.waitForFinished(-1);
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 3 && words[0] == "115200")
            return words[2].toStdString();
    }
    return "-";
}

std::string Get(const Figures& f, const std::string& name, int decimals)
{
    const auto it = f.find(name);
    if (it == f.end())
        return "-";
    bool number = false;
    const double value = QString::fromStdString(it->second).toDouble(&number);
    return number ? QString::number(value, 'f', decimals).toStdString() : it->second;
}

void Row(const char* what, const char* goal, const std::string& window, const std::string& engine)
{
    std::printf("%-44s %-16s %10s %10s\n", what, goal, window.c_str(), engine.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--part") {
        const std::string part = argv[2];
        if (part.rfind("window-", 0) == 0) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            TApplication app(argc, argv);
            app.SetTitle("Tallowmere Orvix-500 Firmware Uploader");
            return RunPart(part);
        }
        QCoreApplication app(argc, argv);
        return RunPart(part);
    }
    QCoreApplication app(argc, argv);
    std::map<std::string, Figures> window;
    std::map<std::string, Figures> engine;
    for (const std::string& speed : Speeds) {
        window[speed] = Measure("window-" + speed);
        engine[speed] = Measure("engine-" + speed);
    }
    window["held"] = Measure("window-held");
    engine["held"] = Measure("engine-held");
    const std::string chatter = Chatter();

    const Figures& file = window["115200"];
    std::printf("\nfirmware file %s MB (%s MB on the line), against orvix-sim on a pty\n",
                Get(file, "file_mb", 3).c_str(), Get(file, "sent_mb", 3).c_str());
    Row("", "goal", "window", "engine");
    Row("CPU per MB sent at 115200 bit/s (s)", "<= 0.2", Get(window["115200"], "cpu_s_per_mb", 3),
        Get(engine["115200"], "cpu_s_per_mb", 3));
    Row("CPU per MB sent at 921600 bit/s (s)", "<= 0.2", Get(window["921600"], "cpu_s_per_mb", 3),
        Get(engine["921600"], "cpu_s_per_mb", 3));
    Row("CPU per MB sent unpaced (s)", "<= 0.2", Get(window["unpaced"], "cpu_s_per_mb", 3),
        Get(engine["unpaced"], "cpu_s_per_mb", 3));
    for (const char* speed : {"115200", "921600"})
        Row((std::string("thread switches per MB sent at ") + speed).c_str(), "",
            Get(window[speed], "switches_per_mb", 0), Get(engine[speed], "switches_per_mb", 0));
    Row("unpaced, Select File to Finished (MB/s)", ">= 20",
        Get(window["unpaced"], "tool_mb_per_s", 2), Get(engine["unpaced"], "tool_mb_per_s", 2));
    Row("unpaced, the file checked to Finished (MB/s)", "",
        Get(window["unpaced"], "send_mb_per_s", 2), Get(engine["unpaced"], "send_mb_per_s", 2));
    Row("unpaced, the unit's download (MB/s)", "", Get(window["unpaced"], "unit_mb_per_s", 2),
        Get(engine["unpaced"], "unit_mb_per_s", 2));
    Row("share of a core, unit holding the line (%)", "<= 1",
        Get(window["held"], "held_percent", 2), Get(engine["held"], "held_percent", 2));
    Row("share of a core, chattering at 115200 (%)", "<= 5", chatter, "-");
    double windowPeak = 0;
    double enginePeak = 0;
    for (const auto& [name, f] : window)
        windowPeak = std::max(windowPeak, QString::fromStdString(Get(f, "peak_mb", 3)).toDouble());
    for (const auto& [name, f] : engine)
        enginePeak = std::max(enginePeak, QString::fromStdString(Get(f, "peak_mb", 3)).toDouble());
    const std::string goal = "<= 40 + " + Get(file, "file_mb", 2);
    Row("peak memory, VmHWM (MB)", goal.c_str(), QString::number(windowPeak, 'f', 1).toStdString(),
        QString::number(enginePeak, 'f', 1).toStdString());
    std::printf("\n%-44s %-16s %10s %10s\n", "transfer times (s) and outcomes", "", "window",
                "engine");
    for (const std::string& speed : Speeds)
        std::printf("  %-42s %-16s %10s %10s   %s | %s\n", speed.c_str(), "",
                    Get(window[speed], "transfer_s", 3).c_str(),
                    Get(engine[speed], "transfer_s", 3).c_str(),
                    Get(window[speed], "outcome", 0).c_str(),
                    Get(engine[speed], "outcome", 0).c_str());
    std::printf("  %-42s %-16s %10s %10s   %s | %s\n", "held", "", "", "",
                Get(window["held"], "outcome", 0).c_str(),
                Get(engine["held"], "outcome", 0).c_str());
    return 0;
}
