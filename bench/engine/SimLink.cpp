/*
 * Runs the unit simulator as a child process for the bench. The constructor starts it with a link
 * path and a report path and waits for the link to appear. The merged output is collected as it
 * comes, and the JSON report is read for the unit's cycles. The destructor stops the process.
 * MakeFirmware runs the simulator once, on its own, to write a firmware image.
 */
#include "SimLink.h"

#include "EventWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;

SimLink::SimLink(const QString& simPath, const QString& dir, const QString& name,
                 const QStringList& options)
    : link_(QDir(dir).filePath("tty" + name)), report_(QDir(dir).filePath(name + ".json"))
{
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    // Drained as it comes, so a verbose simulator never blocks on a full pipe.
    QObject::connect(&sim_, &QProcess::readyRead, [this] { output_ += sim_.readAll(); });
    sim_.start(simPath, QStringList{"--link", link_, "--report", report_} + options);
    if (!sim_.waitForStarted(10000)) {
        error_ = "the simulator did not start: " + sim_.errorString();
        return;
    }
    // The wait also ends when the process exits, so a simulator that dies early does not hold the
    // caller for the full ten seconds.
    const bool linked = RunUntil(
        [this] { return QFileInfo::exists(link_) || sim_.state() == QProcess::NotRunning; }, 10s);
    // A process that exited ends the wait without a link, so the link is checked again and the
    // simulator's output explains the failure.
    if (!linked || !QFileInfo::exists(link_))
        error_ = "the simulator published no link: " + Output();
}

SimLink::~SimLink()
{
    if (sim_.state() == QProcess::NotRunning)
        return;
    // A polite stop comes first; the process is only killed when it has not finished within five
    // seconds.
    sim_.terminate();
    if (!sim_.waitForFinished(5000)) {
        sim_.kill();
        sim_.waitForFinished(5000);
    }
}

std::optional<QJsonObject> SimLink::LastCycle() const
{
    QFile file(report_);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A missing or unreadable report, or an empty "units" array, gives no cycle; otherwise the
    // last entry is the latest cycle.
    const QJsonArray units =
        QJsonDocument::fromJson(file.readAll()).object().value("units").toArray();
    if (units.isEmpty())
        return std::nullopt;
    return units.last().toObject();
}

std::optional<QJsonObject> SimLink::WaitForCycle(std::chrono::milliseconds timeout) const
{
    // Polls the report every 50 ms and returns the last reading, whether or not the wait timed
    // out.
    RunUntil([this] { return LastCycle().has_value(); }, timeout, 50ms);
    return LastCycle();
}

QString SimLink::Output()
{
    output_ += sim_.readAll();
    return QString::fromLocal8Bit(output_);
}

QString SimLink::MakeFirmware(const QString& simPath, const QString& path, int size)
{
    QProcess maker;
    maker.setProcessChannelMode(QProcess::MergedChannels);
    maker.start(simPath, {"--make-firmware", path, "--size", QString::number(size)});
    // A timeout, a crash, a nonzero exit or a missing file all count as failure, and the tool's
    // output goes into the message.
    if (!maker.waitForFinished(20000) || maker.exitStatus() != QProcess::NormalExit ||
        maker.exitCode() != 0 || !QFileInfo::exists(path))
        return "no firmware made: " + QString::fromLocal8Bit(maker.readAll());
    return {};
}
