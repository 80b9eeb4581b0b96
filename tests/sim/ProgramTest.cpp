// The orvix-sim program as scripts and other tests start it: its command line, its report
// file, its exit after --units cycles, and its clean exit on SIGTERM.
#include "FirmwareMaker.h"
#include "SimHarness.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The ORVIX_SIM_PROGRAM macro must be defined when this file is compiled. It names the executable
// that every test here starts.
const QString kProgram = QStringLiteral(ORVIX_SIM_PROGRAM);

// The link and the report both live in the test's own temporary directory, so they vanish with it
// and never clash between tests.
QString LinkIn(const QTemporaryDir& dir)
{
    return dir.filePath("ttyUnit");
}

QString ReportIn(const QTemporaryDir& dir)
{
    return dir.filePath("report.json");
}

// Starts the program for one cycle on a link in `dir`, its report there, and waits for the
// link.
void StartForOneCycle(QProcess& sim, const QTemporaryDir& dir, const QStringList& options)
{
    // --units 1 makes the program exit after one cycle. The caller's options come after these.
    sim.start(kProgram,
              QStringList{"--link", LinkIn(dir), "--units", "1", "--report", ReportIn(dir)} +
                  options);
    ASSERT_TRUE(sim.waitForStarted(10000));
    // Waiting for the link, not only for the process to start, makes sure the client has a path to
    // open.
    ASSERT_TRUE(WaitForLink(LinkIn(dir).toStdString(), 10s));
}

QJsonArray ReportedUnits(const QTemporaryDir& dir)
{
    QFile file(ReportIn(dir));
    // A function that returns a value cannot use ASSERT. A missing report gives an empty array,
    // which makes the caller's size check fail.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object()["units"].toArray();
}

TEST(SimProgram, RunsTheAskedNumberOfCyclesWritesItsReportAndRemovesTheLink)
{
    QTemporaryDir dir;
    const QString link = LinkIn(dir);
    QProcess sim;
    ASSERT_NO_FATAL_FAILURE(StartForOneCycle(
        sim, dir, {"--pause-ms", "100", "--baud", "115200", "--program-rate", "1000000"}));
    {
        // The client is destroyed at the end of this block, before the test waits for the program
        // to finish.
        TestClient client(link.toStdString(), true);
        ASSERT_TRUE(client.Connect());
        FirmwareRecipe recipe;
        recipe.size = 2048;
        ASSERT_TRUE(client.SendFile(MakeFirmwareText(recipe)));
        ASSERT_TRUE(client.ReadUntil("CRC is OK\r\n", 30s)) << client.Received();
    }
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
    // After a normal exit, no link may be left behind.
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    const QJsonArray units = ReportedUnits(dir);
    ASSERT_EQ(units.size(), 1);
    const QJsonObject u = units[0].toObject();
    EXPECT_EQ(u["result"].toString(), "crc-ok");
    // 2048 payload bytes plus the 4-byte trailer make 2052. At 32 bytes a record that is 64 full
    // records, one more for the last 4 bytes, and 3 further records, 68 in all.
    EXPECT_EQ(u["records"].toInt(), 2052 / 32 + 1 + 3);
    EXPECT_GT(u["lines"].toInt(), 0);
    // As hex text, 2052 data bytes alone take 4104 characters, so the line carried more than 4000
    // bytes.
    EXPECT_GT(u["bytes"].toInt(), 4000);
    for (const char* key : {"max_fill", "xoff_sent", "overrun_bytes", "duration_s"})
        EXPECT_TRUE(u[key].isDouble()) << key;
    // bytes_after_xoff must be null, not a number. This matches the paced receiver in
    // ReceiverTest, which reports no value for it.
    EXPECT_TRUE(u["bytes_after_xoff"].isNull());
}

TEST(SimProgram, StopsCleanlyOnSigtermAndRemovesTheLink)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUnit");
    QFile stale(link);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // a stale file of that name is replaced
    stale.close();
    QProcess sim;
    // Without --units the program runs until it is signalled. The trace checked at the end is read
    // from stderr.
    sim.start(kProgram, {"--link", link, "--verbose"});
    ASSERT_TRUE(sim.waitForStarted(10000));
    ASSERT_TRUE(WaitForLink(link.toStdString(), 10s));
    {
        TestClient client(link.toStdString(), false);
        ASSERT_TRUE(client.Connect());
    }
    // On Unix, QProcess::terminate sends SIGTERM. A normal exit with code 0 shows that the program
    // handles the signal and is not killed by it.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    // Neither the link nor the stale file it replaced may remain.
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // The trace names what the unit sent.
    EXPECT_TRUE(sim.readAllStandardError().contains("sent \"Please start up\\r\\n\""));
}

TEST(SimProgram, MakesFirmwareFilesAndRejectsBadCommandLines)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("fw.out");
    QProcess make;
    make.start(kProgram, {"--make-firmware", out, "--size", "100", "--format", "ihex"});
    ASSERT_TRUE(make.waitForFinished(10000));
    EXPECT_EQ(make.exitCode(), 0);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The Intel HEX end-of-file record, with a CR LF line end, must close the file.
    EXPECT_TRUE(file.readAll().endsWith(":00000001FF\r\n"));

    // Every bad command line must exit with code 2 and print a message that starts with the
    // program's name.
    const QStringList bad[] = {
        {}, // neither --link nor --device
        {"--link", "a", "--device", "b"},
        {"--link", "a", "--baud", "fast"},
        {"--link", "a", "--fault", "gremlins"},
        {"--link", "a", "--xon-at", "900", "--xoff-at", "800"},
        {"--make-firmware", "x.out"}, // no --size
        {"--link"},
    };
    for (const QStringList& args : bad) {
        QProcess p;
        p.start(kProgram, args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().startsWith("orvix-sim: "));
    }
    QProcess missing;
    // A device that cannot be opened is a runtime failure, exit code 1, kept apart from the usage
    // errors' code 2. Its message carries the system's error text.
    missing.start(kProgram, {"--device", dir.filePath("no-such-port")});
    ASSERT_TRUE(missing.waitForFinished(10000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("No such file"));
}

// A paced unit whose own process is stopped now and then during the download (as a busy
// machine delays it): the bytes the pty gathered meanwhile are taken no faster than the
// line delivers them, so the unit holds the line in time and nothing overruns.
TEST(SimProgram, UnitDelayedByTheMachineStillPacesTheLine)
{
    QTemporaryDir dir;
    const QString link = LinkIn(dir);
    QProcess sim;
    ASSERT_NO_FATAL_FAILURE(StartForOneCycle(
        sim, dir, {"--pause-ms", "50", "--baud", "3000000", "--program-rate", "1000000"}));
    // The process id lets the test pause and resume the unit directly with signals.
    const auto pid = static_cast<pid_t>(sim.processId());
    {
        TestClient client(link.toStdString(), true);
        ASSERT_TRUE(client.Connect());
        FirmwareRecipe recipe;
        recipe.size = 96 * 1024;
        const std::string file = MakeFirmwareText(recipe);
        std::atomic<bool> sending{true};
        int stops = 0;
        // The thread runs the unit for 20 ms and then holds it stopped for 40 ms, for about two
        // thirds of the time. Meanwhile the pty keeps gathering bytes.
        std::thread delayer([&] {
            while (sending) {
                std::this_thread::sleep_for(20ms);
                ::kill(pid, SIGSTOP);
                std::this_thread::sleep_for(40ms);
                ::kill(pid, SIGCONT);
                ++stops;
            }
        });
        const bool sent = client.SendFile(file);
        // Each pass of the loop ends with SIGCONT, so once sending is cleared and the thread is
        // joined, the unit is left running.
        sending = false;
        delayer.join();
        ASSERT_TRUE(sent);
        // At least three stop cycles show that the delays really overlapped the download.
        EXPECT_GE(stops, 3);
        ASSERT_TRUE(client.ReadUntil("CRC is OK\r\n", 30s)) << client.Received();
    }
    ASSERT_TRUE(sim.waitForFinished(10000));
    const QJsonArray units = ReportedUnits(dir);
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units[0].toObject()["result"].toString(), "crc-ok");
    // toInt(-1) makes a missing or non-numeric field fail the check instead of reading as 0.
    EXPECT_EQ(units[0].toObject()["overrun_bytes"].toInt(-1), 0);
}

} // namespace
