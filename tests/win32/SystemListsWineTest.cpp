// What the platform layer lists on Windows, under Wine: the drives of the prefix (C: its
// drive_c folder, Z: the Linux root) and the COM ports present. Without windows.h, whose macros
// would rename the drive queries.
#include "DriveInfo.h"
#include "SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Room for any name, as Windows' MAX_PATH with its terminating zero.
constexpr std::size_t NameBuffer = 261;

TEST(DriveInfoWin32, TheDrivesOfThePrefixAnswerEachQuery)
{
    const std::uint32_t mask = os::GetLogicalDrives();
    int absent = 'C' - 'A';
    while (absent < 26 && (mask >> absent & 1u))
        ++absent;
    ASSERT_LT(absent, 26) << "every letter is taken";
    const std::string missing = std::string(1, char('A' + absent)) + ":\\";
    struct Case
    {
        std::string root;
        bool present;
    };
    for (const Case& c : {Case{"C:\\", true}, Case{"c:", true}, Case{"Z:\\", true},
                          Case{"z:", true}, Case{missing, false}}) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ((mask >> (std::toupper(c.root[0]) - 'A') & 1u) != 0, c.present);
        const auto space = os::GetDiskFreeSpace(c.root);
        const auto volume = os::GetVolumeInformation(c.root, NameBuffer, NameBuffer);
        if (!c.present) {
            EXPECT_EQ(os::GetDriveType(c.root), unsigned(os::DRIVE_NO_ROOT_DIR));
            EXPECT_FALSE(space);
            EXPECT_FALSE(volume);
            continue;
        }
        EXPECT_EQ(os::GetDriveType(c.root), unsigned(os::DRIVE_FIXED));
        ASSERT_TRUE(space);
        EXPECT_GT(space->SectorsPerCluster, 0u);
        EXPECT_GT(space->BytesPerSector, 0u);
        EXPECT_GT(space->TotalNumberOfClusters, 0u);
        EXPECT_LE(space->NumberOfFreeClusters, space->TotalNumberOfClusters);
        ASSERT_TRUE(volume);
        EXPECT_FALSE(volume->FileSystemName.empty());
        EXPECT_GT(volume->MaximumComponentLength, 0u);
    }
    for (const char* malformed : {"C", "C:/", "C:\\Windows", "1:\\", ""}) {
        SCOPED_TRACE(malformed);
        EXPECT_EQ(os::GetDriveType(malformed), unsigned(os::DRIVE_NO_ROOT_DIR));
        EXPECT_FALSE(os::GetDiskFreeSpace(malformed));
    }
}

// The COM ports present are those in Windows' own lists: the DOS device names and the
// registry's serial map, where a port's driver puts it. Under Wine those are the ports in
// Wine's own map, which scripts/wine-test.sh names in ORVIX_WINE_MAPPED_PORTS: those Wine made
// from the machine's serial devices (/dev/ttyS0 as COM1, ...) and two pseudo-terminals it
// registered as COM8 and COM9. A link put straight into the prefix's dosdevices folder, as the
// session's COM5 to COM7 are, opens but is in neither list.
TEST(SerialDevicesWin32, ThePortsInWinesMapAreListedInOrderOfTheirNumbers)
{
    const std::vector<FoundSerialDevice> devices = ListSerialDevices();
    std::vector<int> numbers;
    for (const FoundSerialDevice& d : devices) {
        SCOPED_TRACE(d.path);
        ASSERT_EQ(d.path.rfind("COM", 0), 0u);
        EXPECT_TRUE(d.stableNames.empty());
        numbers.push_back(std::stoi(d.path.substr(3)));
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    const char* own = std::getenv("ORVIX_WINE_MAPPED_PORTS");
    if (!own || !*own)
        GTEST_SKIP() << "no port in Wine's map of ports (ORVIX_WINE_MAPPED_PORTS)";
    std::vector<int> expected;
    std::istringstream names(own);
    for (std::string name; names >> name;)
        expected.push_back(std::stoi(name.substr(3)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(numbers, expected) << SerialDevicesText(devices);
}

} // namespace
