/*
 * Builds a test bench around a temporary directory: the constructor may start the simulator, which
 * publishes its link inside that directory, and it records any setup failure in error_ instead of
 * throwing. Run starts the command in that directory and polls it, reading the simulator's output
 * into trace_ on each pass, so SimTrace grows while the command runs. The destructor stops the
 * simulator if it is still running.
 */
#include "CommandRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

namespace commandbench {

using namespace std::chrono_literals;

CommandRun::CommandRun(const QStringList& simOptions, bool withSim)
{
    // A failed temporary directory leaves error_ set and no simulator started; callers check
    // Error() before going on.
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return;
    }
    // Other users (the not-permitted case runs as nobody) may enter the folder.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther | QFileDevice::WriteOther |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    if (!withSim)
        return;
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    sim_.start(ORVIX_SIM_PATH, QStringList{"--link", Link(), "--verbose"} + simOptions);
    if (!sim_.waitForStarted(10000)) {
        error_ = "the simulator did not start";
        return;
    }
    // Polls up to 500 times at 10 ms, about 5 s in all, for the simulator to create the link file.
    for (int i = 0; i < 500 && !QFileInfo::exists(Link()); ++i)
        std::this_thread::sleep_for(10ms);
    // Whatever the simulator has printed so far goes into the error to show why no link appeared.
    if (!QFileInfo::exists(Link()))
        error_ = "the simulator published no link: " + QString::fromLocal8Bit(SimTrace());
}

CommandRun::~CommandRun()
{
    // Asks the simulator to end, and kills it if it has not finished within 5 s.
    if (sim_.state() != QProcess::NotRunning) {
        sim_.terminate();
        if (!sim_.waitForFinished(5000)) {
            sim_.kill();
            sim_.waitForFinished(5000);
        }
    }
}

QString CommandRun::MakeFirmware(const QString& name, int size, const QStringList& extra)
{
    QProcess maker;
    maker.start(ORVIX_SIM_PATH,
                QStringList{"--make-firmware", Path(name), "--size", QString::number(size)} +
                    extra);
    // An empty string means the maker timed out or exited with a non-zero code.
    if (!maker.waitForFinished(20000) || maker.exitCode() != 0)
        return {};
    return Path(name);
}

QByteArray CommandRun::SimTrace()
{
    // waitForReadyRead(0) lets output already pending be read without blocking; readAll is
    // appended, so earlier trace is kept.
    if (sim_.state() != QProcess::NotRunning)
        sim_.waitForReadyRead(0);
    trace_ += sim_.readAll();
    return trace_;
}

Finished CommandRun::Run(const QStringList& args, std::chrono::milliseconds timeout,
                         const std::function<void(QProcess&)>& during, const QString& program,
                         const QStringList& programPrefix)
{
    QProcess command;
    command.setWorkingDirectory(dir_.path());
    command.start(program, programPrefix + args);
    Finished finished;
    // The deadline is taken before waiting for the start, so the start-up time counts against
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // If the program never starts, the result keeps status -1, empty output and the default end
    // time.
    if (!command.waitForStarted(10000))
        return finished;
    while (command.state() != QProcess::NotRunning) {
        // Past the deadline the command is killed; status stays -1 and end stays default, and only
        // out and err are filled.
        if (std::chrono::steady_clock::now() > deadline) {
            command.kill();
            command.waitForFinished(5000);
            finished.out = command.readAllStandardOutput();
            finished.err = command.readAllStandardError();
            return finished;
        }
        if (during)
            during(command);
        // Reading the trace on every 10 ms pass lets a during callback that checks SimTrace see
        // the simulator's progress while the command runs.
        SimTrace();
        command.waitForFinished(10);
    }
    finished.end = std::chrono::steady_clock::now();
    finished.out = command.readAllStandardOutput();
    finished.err = command.readAllStandardError();
    // An abnormal exit leaves status at -1; only a normal exit records the exit code.
    if (command.exitStatus() == QProcess::NormalExit)
        finished.status = command.exitCode();
    return finished;
}

QList<QByteArray> CommandRun::RecordLines() const
{
    QFile file(Path("Orvix500Units.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // Trailing blank lines are dropped, so a file ending in a newline gives no empty last element;
    // each remaining line is then trimmed, which also removes a CR.
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.pop_back();
    for (QByteArray& line : lines)
        line = line.trimmed();
    return lines;
}

QByteArray CommandRun::Log() const
{
    QFile file(Path("Orvix500Upload.Log"));
    // A missing or unreadable log gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace commandbench
