/*
 * Checks how port names resolve to device paths against a number-to-path map that each test
 * installs. A mapped COMn gives its entry, an unmapped COMn gives /dev/ttyS(n-1), a path such as
 * /dev/pts/3 comes back unchanged, and a malformed name gives an empty string.
 */
#include "PortNames.h"

#include <gtest/gtest.h>

namespace {

class PortNamesTest : public ::testing::Test
{
protected:
    void SetUp() override { driver::SetPortMap({{2, "/dev/ttyUSB0"}, {7, "/dev/serial/by-id/x"}}); }
    // Emptying the map keeps these entries from reaching tests that run later in the same process.
    void TearDown() override { driver::SetPortMap({}); }
};

TEST_F(PortNamesTest, ResolvesNamesThroughTheMapOrToTtyS)
{
    const struct
    {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyUSB0"},
        {"COM7", "/dev/serial/by-id/x"},
        {"COM12", "/dev/ttyS11"},
        {"COM007", "/dev/serial/by-id/x"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"COM0", ""},
        {"COM", ""},
        {"", ""},
        {"com1", ""},
        {"COM-1", ""},
        {"COM+1", ""},
        {"COM1 ", ""},
        {" COM1", ""},
        {"COMx", ""},
        {"COM99999999999", ""},
        {"ttyS0", ""},
    };
    // COM12 is unmapped and gives ttyS11, since COM numbering starts at 1. COM007 reaches entry 7,
    // so leading zeros are accepted, while lower case, signs, spaces, COM0 and an over-long number
    // all give an empty path.
    for (const auto& c : cases)
        EXPECT_EQ(driver::ResolvePortName(c.name), c.path) << "name '" << c.name << "'";
}

TEST_F(PortNamesTest, MapIsReplacedWhole)
{
    EXPECT_EQ(driver::PortMap().size(), 2u);
    // The map is replaced, not merged: entry 2 is gone, so COM2 falls back to /dev/ttyS1.
    driver::SetPortMap({{1, "/dev/ttyACM0"}});
    EXPECT_EQ(driver::ResolvePortName("COM1"), "/dev/ttyACM0");
    EXPECT_EQ(driver::ResolvePortName("COM2"), "/dev/ttyS1");
    EXPECT_EQ(driver::PortMap(), (std::map<unsigned, std::string>{{1, "/dev/ttyACM0"}}));
}

} // namespace
