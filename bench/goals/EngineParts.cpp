/*
 * Runs the upload engine with no window against a simulated unit and prints its figures.
 * Bench::Start builds a firmware file in a temporary directory, starts the unit on its own link,
 * maps Port to that link, opens the station and waits for the engine to reach Connected; it
 * returns an empty string on success or the first error met. EngineTransfer then sends the file
 * and times it by the status texts through TransferClock. EngineHeld sends to a unit that never
 * releases the line, measures the hold and cancels. Both return 0, or 2 through Fail.
 */
#include "EngineParts.h"

#include "EventWait.h"
#include "Figures.h"
#include "PortNames.h"
#include "SimLink.h"
#include "StationHost.h"
#include "UnitRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace goals {

namespace {

// The port number both SetPortMap and the StationHost use, so the station opens the unit's link.
constexpr unsigned Port = 2;
constexpr std::uint32_t HeldBaud = 115200;

// Prints the error and returns 2; any nonzero exit makes the parent mark this part "part failed".
int Fail(const QString& what)
{
    std::fprintf(stderr, "goals_bench: %s\n", what.toLocal8Bit().constData());
    return 2;
}

// A unit on its link, the station's port open on it and the unit's greeting answered.
struct Bench
{
    QTemporaryDir dir;
    std::unique_ptr<SimLink> unit;
    std::unique_ptr<StationHost> station;
    upload::FirmwareFile file;

    QString Start(const std::string& unitSpeed, std::uint32_t baud, int imageBytes)
    {
        if (!dir.isValid())
            return "no temporary directory";
        const QString firmware = dir.filePath("goals.out");
        const QString made = SimLink::MakeFirmware(ORVIX_SIM_PATH, firmware, imageBytes);
        if (!made.isEmpty())
            return made;
        file = ReadFirmwareFile(firmware);
        unit =
            std::make_unique<SimLink>(ORVIX_SIM_PATH, dir.path(), "unit", UnitOptions(unitSpeed));
        if (!unit->Error().isEmpty())
            return unit->Error();
        // The map is set before the station is built and opened, so Port already names the unit's
        // link when Open runs.
        driver::SetPortMap({{Port, unit->Link().toStdString()}});
        station = std::make_unique<StationHost>("COM2", Port, baud);
        const std::string error = station->Open();
        if (!error.empty())
            return QString::fromStdString(error);
        station->Engine().Connect("");
        // Waits up to 15 s for the unit's greeting; on timeout the station's last status goes into
        // the error.
        if (!RunUntil([&] { return station->Engine().DialogueState() == upload::Connected; }, 15s))
            return "no greeting (status: " + QString::fromStdString(station->LastStatus()) + ")";
        return {};
    }
};

} // namespace

int EngineTransfer(const std::string& speed)
{
    Bench bench;
    // An unpaced line is set to the window's usual speed; the unit ignores it.
    const std::uint32_t baud = speed == "unpaced" ? 115200 : std::uint32_t(std::stoul(speed));
    const QString error = bench.Start(speed, baud, ImageBytes);
    if (!error.isEmpty())
        return Fail(error);
    StationHost& station = *bench.station;

    Transfer t;
    t.fileBytes = double(bench.file.bytes.size());
    TransferClock clock(t);
    // Hooked before Transfer starts, so the clock sees "Transferring file" as well as the finish.
    station.onStatus = [&](const std::string& text) { clock.Status(text); };
    station.Engine().Transfer(bench.file);
    // Polled once a second for up to 300 s; the end time comes from the status text, not from this
    // poll.
    RunUntil([&] { return !station.Engine().Transferring(); }, 300s, 1s);
    if (!clock.Finished())
        return Fail("the transfer did not finish: " + QString::fromStdString(station.LastStatus()));
    t.bytesSent = double(station.BytesSent());
    // Waits up to 60 s for the unit's cycle record; without one, unitDownload stays 0 and
    // unit_mb_per_s prints 0.
    if (const auto cycle = bench.unit->WaitForCycle(60s))
        t.unitDownload = cycle->value("download_s").toDouble();
    RunUntil([&] { return station.FinalStatus().has_value(); }, 10s);
    // Waits up to 10 s for a final status, and falls back to the last status shown.
    t.outcome = station.FinalStatus().value_or(station.LastStatus());
    PrintTransfer(t);
    return 0;
}

int EngineHeld()
{
    Bench bench;
    const QString error = bench.Start("held", HeldBaud, 32768);
    if (!error.isEmpty())
        return Fail(error);
    upload::UploadEngine& engine = bench.station->Engine();
    engine.Transfer(bench.file);
    // Polls every 100 ms for up to 30 s for the unit's XOFF to hold the engine.
    if (!RunUntil([&] { return engine.Held(); }, 30s, 100ms))
        return Fail("the unit never held the line");
    const Hold hold = MeasureHold();
    // Cancelled only after the hold is measured, and awaited for up to 10 s so the printed outcome
    // follows the cancel.
    engine.Cancel();
    RunUntil([&] { return !engine.Transferring(); }, 10s, 10ms);
    PrintHold(hold, bench.station->LastStatus());
    return 0;
}

} // namespace goals
