/*
 * Converts text to a signed 32-bit integer: TryStrToInt parses decimal or hexadecimal, StrToIntDef
 * falls back to a default when parsing fails, and BaudFromText builds on it for the line speed.
 */
#include "IntConversion.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> TryStrToInt(const AnsiString& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;

    bool hex = false;
    // One leading "$", "x" or "X" marks hex; "0x" is checked only after that, so "x1F" and "0x1F"
    // both give 31.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        if (i == text.size())
            return std::nullopt;
        std::uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + std::uint64_t(digit);
            // Checked after each digit, so the 64-bit value never overflows; a ninth significant
            // hex digit is refused.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return std::int32_t(std::uint32_t(value));
    }

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // The bound is one larger for a minus sign, so -2147483648 is accepted.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(text[i] - '0');
        if (value > limit)
            return std::nullopt;
    }
    // Negated in 64 bits before narrowing, so 2147483648 becomes INT32_MIN without signed
    // overflow.
    return negative ? std::int32_t(-std::int64_t(value)) : std::int32_t(value);
}

std::int32_t StrToIntDef(const AnsiString& text, std::int32_t defaultValue)
{
    return TryStrToInt(text).value_or(defaultValue);
}

std::int32_t BaudFromText(const AnsiString& text)
{
    const std::int32_t value = StrToIntDef(text, 115200);
    // For example "abc" gives 115200 and "0" or "-5" gives 9600.
    return value < 2 ? 9600 : value;
}
