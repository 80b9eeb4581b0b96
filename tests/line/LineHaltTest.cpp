// Units that halt their station until the operator starts it again: one holds the line with
// XOFF and never lets go, one floods the line with text. Each halts its own station with the
// reason on its panel, after the unit it had begun is recorded; the station beside them goes
// on programming units.
#include "LineRig.h"
#include "StationPanel.h"

#include <QPushButton>
#include <gtest/gtest.h>
#include <map>

using namespace linerig;

namespace {

// A file larger than a pseudo-terminal holds (about 20 KiB), so a unit's hold stops the
// transfer rather than the link's buffer taking the rest of the file.
constexpr int ImageBytes = 24 * 1024;

// What a station shows, for a failure's message.
std::string Describe(const line::StationView& view)
{
    return "phase " + std::to_string(int(view.phase)) + ", status '" + view.status + "', held " +
           std::to_string(view.held) + ", units " + std::to_string(view.units) + ", problem '" +
           view.problem + "'";
}

struct HaltCase
{
    QStringList options; // beyond QuickUnit; the fault hits the second unit
    const char* reason;  // what the halted station's panel says
};

TEST(LineHalt, AHeldLineAndAFloodingUnitHaltTheirStationsAlone)
{
    const std::vector<HaltCase> cases = {
        // A flash slower than the line, so the unit holds it; it then never sends its XON,
        // and waits far longer than the station does before it gives up itself. Its buffer
        // takes in what the pseudo-terminal still holds after the XOFF (a real adapter holds
        // 128 bytes), so the unit holds the line without overrunning.
        {{"--fault", "never-xon", "--program-rate", "8000", "--buffer", "65536", "--xoff-at", "768",
          "--xon-at", "256", "--line-timeout", "120"},
         "The unit held the line for 30 s without releasing it"},
        // A flash slow enough that the download outlasts the station's patience with text.
        {{"--fault", "flood", "--program-rate", "6000"}, "The unit floods the line with text"},
    };
    // Station 1 programs unit after unit, until the test ends.
    std::vector<QStringList> units = {QuickUnit};
    for (const HaltCase& c : cases)
        units.push_back(QuickUnit + c.options + QStringList{"--fault-unit", "2"});
    LineRig rig(units, ImageBytes);
    ASSERT_TRUE(rig.Error().isEmpty()) << rig.Error().toStdString();
    rig.Open();
    rig.Line().StartAll();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int station = int(i) + 1;
        // The held line takes its 30 s, after the first unit and the second's start.
        ASSERT_TRUE(ProcessUntil(
            [&] { return rig.Line().At(station).View().phase == line::StationPhase::Halted; },
            120s))
            << cases[i].reason << "; " << Describe(rig.Line().At(station).View());
        const int goodRows = rig.RecordsOf("Station 1");
        rig.Window().Refresh();
        const line::StationPanel& panel = *rig.Window().Panel(station);
        EXPECT_TRUE(panel.StateText().startsWith(QString("Halted: ") + cases[i].reason))
            << panel.StateText().toStdString();
        EXPECT_TRUE(panel.StartButton()->isEnabled()) << "the operator may start it again";
        // Station 1 goes on: its next unit is programmed after the halt.
        ASSERT_TRUE(ProcessUntil([&] { return rig.RecordsOf("Station 1") > goodRows; }, 30s))
            << cases[i].reason;
        EXPECT_NE(rig.Line().At(0).View().phase, line::StationPhase::Halted);
    }

    // The record: every unit of station 1 passed; each halted station has its first unit's
    // pass and the unit it let go of, and nothing after it.
    std::map<QString, QStringList> outcomes;
    for (const QStringList& row : rig.Records())
        outcomes[row[row.size() - 2]] << row[13];
    EXPECT_EQ(outcomes["Station 1"].count("crc-ok"), outcomes["Station 1"].size());
    EXPECT_GE(outcomes["Station 1"].size(), 3);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString name = QString("Station %1").arg(i + 2);
        EXPECT_EQ(outcomes[name], QStringList({"crc-ok", "cancelled"})) << cases[i].reason;
        const line::StationView view = rig.Line().At(int(i) + 1).View();
        EXPECT_EQ(view.units, 2) << cases[i].reason;
        EXPECT_EQ(view.passed, 1) << cases[i].reason;
        EXPECT_EQ(view.phase, line::StationPhase::Halted) << cases[i].reason;
    }
}

} // namespace
