// The line-speed box's conversion of text to an integer, and the speed it asks for.
#include "IntConversion.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the text to convert, what TryStrToInt should give (nullopt where the text
// is refused) and the speed BaudFromText should pick.
struct Case
{
    std::string text;
    std::optional<std::int32_t> value;
    std::int32_t baud;
};

TEST(IntConversion, ConvertsAsTheClassLibraryDoes)
{
    // The rows show which texts count as numbers. A leading space is allowed, but a trailing
    // space, a tab, an embedded NUL and "--" are not. "$", "x" and "0x" start hexadecimal.
    // "$FFFFFFFF" wraps to -1, while "$100000000" and "2147483648" fall outside the 32-bit range
    // and are refused. For the speed, a value below 2 falls back to 9600 ("1", "0", "-5",
    // "$FFFFFFFF"), and a refused text gives 115200.
    const std::vector<Case> cases = {
        {"115200", 115200, 115200},
        {"9600", 9600, 9600},
        {"1152", 1152, 1152},
        {"   57600", 57600, 57600},
        {"+19200", 19200, 19200},
        {"0019200", 19200, 19200},
        {"2", 2, 2},
        {"1", 1, 9600},
        {"0", 0, 9600},
        {"-5", -5, 9600},
        {"-0", 0, 9600},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min(), 9600},
        {"2147483648", std::nullopt, 115200},
        {"-2147483649", std::nullopt, 115200},
        {"99999999999999999999999", std::nullopt, 115200},
        {"$1C200", 115200, 115200},
        {"x1c200", 115200, 115200},
        {"X1C200", 115200, 115200},
        {"0x2580", 9600, 9600},
        {"0X2580", 9600, 9600},
        {"  $ff", 255, 255},
        {"$7FFFFFFF", 2147483647, 2147483647},
        {"$FFFFFFFF", -1, 9600},
        {"$80000000", std::numeric_limits<std::int32_t>::min(), 9600},
        {"$100000000", std::nullopt, 115200},
        {"$", std::nullopt, 115200},
        {"0x", std::nullopt, 115200},
        {"-$10", std::nullopt, 115200},
        {"$1G", std::nullopt, 115200},
        {"", std::nullopt, 115200},
        {"   ", std::nullopt, 115200},
        {"-", std::nullopt, 115200},
        {"+", std::nullopt, 115200},
        {"abc", std::nullopt, 115200},
        {"9600 ", std::nullopt, 115200},
        {"\t9600", std::nullopt, 115200},
        {"96 00", std::nullopt, 115200},
        {"1e3", std::nullopt, 115200},
        {"12.5", std::nullopt, 115200},
        {"--5", std::nullopt, 115200},
        {std::string("96\0"
                     "00",
                     5),
         std::nullopt, 115200},
    };
    for (const Case& c : cases) {
        // Names the text in any failure, so a broken row can be found among the many.
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(TryStrToInt(c.text), c.value);
        // StrToIntDef must agree with TryStrToInt and return the default where it refuses: "abc"
        // gives 115200.
        EXPECT_EQ(StrToIntDef(c.text, 115200), c.value.value_or(115200));
        EXPECT_EQ(BaudFromText(c.text), c.baud);
    }
}

} // namespace
