/*
 * Drives the real main window offscreen through unitbench::Uploader against a simulated unit.
 * WindowTransfer connects and waits for the greeting, then feeds the status bar's texts to a
 * TransferClock and selects the file through a hooked open dialog. It waits for the transfer to
 * end and reads the unit's download time and the final status. WindowHeld follows the same steps
 * until the window shows XOFF, then measures the hold and cancels. Both return 0, or 2 through
 * Fail.
 */
#include "WindowParts.h"

#include "EventWait.h"
#include "Figures.h"
#include "OpenDialog.h"
#include "UnitBench.h"
#include "Uploader.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPushButton>
#include <QStatusBar>
#include <cstdio>

using namespace std::chrono_literals;

namespace goals {

namespace {

int Fail(const QString& what)
{
    std::fprintf(stderr, "goals_bench: %s\n", what.toLocal8Bit().constData());
    return 2;
}

// Presses Select File with the dialog answering `path`; the transfer goes on in the loop.
void SelectFile(unitbench::Uploader& tool, const QString& path)
{
    // The hook fills the dialog with `path` and returns true. It is cleared right after the click,
    // so it applies only to this press.
    TOpenDialog::SetExecuteHook([path](TOpenDialog& dialog) {
        dialog.FileName = path.toLocal8Bit().toStdString();
        return true;
    });
    tool.Click(tool.Form().bBrowse);
    TOpenDialog::SetExecuteHook({});
}

} // namespace

int WindowTransfer(const std::string& speed)
{
    unitbench::SimulatedUnit unit(ORVIX_SIM_PATH, UnitOptions(speed));
    if (!unit.Error().isEmpty())
        return Fail(unit.Error());
    const QString path = unit.MakeFirmware("goals.out", ImageBytes);
    if (path.isEmpty())
        return Fail(unit.Error());
    const QByteArray bytes = unitbench::ReadBytes(path);
    unitbench::Uploader tool;
    tool.Click(tool.Form().ConnectButton);
    if (!tool.WaitForStatus(unitbench::Greeted))
        return Fail("no greeting");

    Transfer t;
    t.fileBytes = double(bytes.size());
    // The window sends each line with LF only.
    t.bytesSent = double(bytes.size() - bytes.count('\r'));
    TransferClock clock(t);
    // Connected before SelectFile, so the clock sees the "Transferring file" text and the finish.
    QObject::connect(tool.Form().StatusBar1, &QStatusBar::messageChanged,
                     [&](const QString& text) { clock.Status(text.toStdString()); });
    SelectFile(tool, path);
    // Looked at once a second, so the bench's own waiting costs next to nothing (the end is
    // timed by the status text).
    RunUntil([&] { return !tool.Form().Transferring(); }, 300s, 1s);
    if (!clock.Finished())
        return Fail("the transfer did not finish: " + QString::fromStdString(tool.Status()));
    // Waits up to 60 s for the unit's record; the last record gives the download time, and with
    // none it stays 0.
    unit.WaitForUnits(1, 60s);
    const QJsonArray units = unit.Units();
    if (!units.isEmpty())
        t.unitDownload = units.last().toObject().value("download_s").toDouble();
    // Waits up to 10 s for CRC OK. The outcome is whatever status stands after that, passed or
    // not.
    tool.WaitForStatus(unitbench::CrcOk, 10s);
    t.outcome = tool.Status();
    PrintTransfer(t);
    return 0;
}

int WindowHeld()
{
    unitbench::SimulatedUnit unit(ORVIX_SIM_PATH, UnitOptions("held"));
    if (!unit.Error().isEmpty())
        return Fail(unit.Error());
    const QString path = unit.MakeFirmware("held.out", 32768);
    if (path.isEmpty())
        return Fail(unit.Error());
    unitbench::Uploader tool;
    tool.Click(tool.Form().ConnectButton);
    if (!tool.WaitForStatus(unitbench::Greeted))
        return Fail("no greeting");
    SelectFile(tool, path);
    // Polls every 100 ms for up to 30 s for the window to show that the unit sent XOFF.
    if (!RunUntil([&] { return tool.Form().XoffShown(); }, 30s, 100ms))
        return Fail("the unit never held the line");
    const Hold hold = MeasureHold();
    // Cancel comes after MeasureHold, so the measured hold runs its full span.
    tool.Click(tool.Form().bCancel);
    RunUntil([&] { return !tool.Form().Transferring(); }, 10s, 10ms);
    PrintHold(hold, tool.Status());
    return 0;
}

} // namespace goals
