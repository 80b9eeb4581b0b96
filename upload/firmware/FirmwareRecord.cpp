/*
 * Decodes and checks single S-record and Intel HEX lines. Decode turns the hex digits after the
 * lead character into bytes. Each parser then checks the byte count against the decoded length,
 * the checksum and the lengths each type requires, and fills Parsed with the kind, a value (an
 * address, a count or a base) and the number of data bytes. LooksLikeRecord is the cheap test
 * CheckFirmware and DetectFormat use before parsing.
 */
#include "FirmwareRecord.h"

#include <array>
#include <cstdio>

// The record rules are written out here rather than taken from a library: Debian's srecord
// is a set of programs, not a library, and the check must report the first fault by its line
// in our own words. The simulator has a parser of its own on purpose, so that the two sides
// stay independent models of the format.

namespace upload::detail {

namespace {

// Built at compile time; -1 marks a character that is not a hex digit, so a single lookup gives
// both validity and value, for either case.
constexpr std::array<signed char, 256> HexValues = [] {
    std::array<signed char, 256> table{};
    for (auto& value : table)
        value = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[std::size_t(c)] = static_cast<signed char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[std::size_t(c)] = static_cast<signed char>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[std::size_t(c)] = static_cast<signed char>(c - 'a' + 10);
    return table;
}();

// The record's bytes after its type, decoded from hex pairs; at most 256 of them (a byte
// count of 255 and the count itself).
struct RecordBytes
{
    std::array<std::uint8_t, 261> bytes{};
    std::size_t size = 0;
};

std::optional<std::string> Decode(std::string_view hex, RecordBytes& out)
{
    if (hex.size() % 2 != 0)
        return "an odd number of hex digits";
    // Refused before any byte is written, so the fixed array is never overrun.
    if (hex.size() / 2 > out.bytes.size())
        return "the record is longer than its byte count";
    out.size = hex.size() / 2;
    for (std::size_t i = 0; i < out.size; ++i) {
        const int hi = HexValues[static_cast<unsigned char>(hex[2 * i])];
        const int lo = HexValues[static_cast<unsigned char>(hex[2 * i + 1])];
        if (hi < 0 || lo < 0) {
            // Names the bad digit of the pair, the high digit first.
            const unsigned char bad = static_cast<unsigned char>(hex[hi < 0 ? 2 * i : 2 * i + 1]);
            return "a character that is not a hex digit (" + Hex(bad, 2) + ")";
        }
        out.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return std::nullopt;
}

// The first byte is the most significant: {0x12, 0x34} gives 0x1234.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t n)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

std::string ChecksumMismatch(unsigned stated, unsigned computed)
{
    return "checksum mismatch (the record says " + Hex(stated, 2) + ", its bytes give " +
           Hex(computed, 2) + ")";
}

} // namespace

std::string Hex(std::uint64_t value, int digits)
{
    char text[32];
    // Zero-pads to `digits` hex digits: Hex(0x403, 8) gives "0x00000403".
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::optional<std::string> ParseSRecord(std::string_view line, Parsed& record)
{
    if (line.size() < 4)
        return "the record is too short";
    const char type = line[1];
    // Address bytes by record type; S4 is reserved.
    static constexpr int AddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
    if (type < '0' || type > '9' || AddressBytes[type - '0'] < 0)
        return std::string("unknown record type S") + type;
    RecordBytes b;
    if (auto error = Decode(line.substr(2), b))
        return error;
    const std::size_t count = b.bytes[0];
    // The count covers the bytes after itself, so b.size - 1 must equal it. Example: "S113..." has
    // a count of 0x13 = 19, so 20 bytes are decoded, which leaves 19 - 2 - 1 = 16 data bytes.
    if (b.size - 1 < count)
        return "the record is shorter than its byte count";
    if (b.size - 1 > count)
        return "the record is longer than its byte count";
    const auto addressBytes = static_cast<std::size_t>(AddressBytes[type - '0']);
    // The count must at least hold the address and the checksum.
    if (count < addressBytes + 1)
        return std::string("the byte count is too small for an S") + type + " record";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < b.size; ++i)
        sum += b.bytes[i];
    // One's complement of the low byte of the sum over the count, address and data: a sum of 0x3C4
    // gives 0x3B.
    const unsigned computed = ~sum & 0xFFu;
    if (computed != b.bytes[b.size - 1])
        return ChecksumMismatch(b.bytes[b.size - 1], computed);
    // The address for Header and Data records, the record count for S5/S6, and the start address
    // for S7 to S9.
    record.value = BigEndian(&b.bytes[1], addressBytes);
    record.dataBytes = count - addressBytes - 1;
    switch (type) {
    case '0':
        record.kind = Kind::Header;
        return std::nullopt;
    case '1':
    case '2':
    case '3':
        record.kind = Kind::Data;
        return std::nullopt;
    case '5':
    case '6':
        record.kind = Kind::Count;
        break;
    default:
        record.kind = Kind::End;
        break;
    }
    // Count and End records must carry no data.
    if (record.dataBytes != 0)
        return std::string("unexpected data in an S") + type + " record";
    return std::nullopt;
}

std::optional<std::string> ParseIntelHex(std::string_view line, Parsed& record)
{
    RecordBytes b;
    if (auto error = Decode(line.substr(1), b))
        return error;
    // The fixed bytes are the count, two address bytes, the type and the checksum.
    if (b.size < 5)
        return "the record is too short";
    const std::size_t count = b.bytes[0];
    if (b.size < count + 5)
        return "the record is shorter than its byte count";
    if (b.size > count + 5)
        return "the record is longer than its byte count";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < b.size; ++i)
        sum += b.bytes[i];
    // Two's complement, so all bytes including the checksum sum to 0 modulo 256: a sum of 0x1F4
    // gives 0x0C.
    const unsigned computed = (0x100u - (sum & 0xFFu)) & 0xFFu;
    if (computed != b.bytes[b.size - 1])
        return ChecksumMismatch(b.bytes[b.size - 1], computed);
    const unsigned type = b.bytes[3];
    const std::uint8_t* data = &b.bytes[4];
    // Required data length of each type other than data.
    std::size_t needed = 0;
    switch (type) {
    case 0x00:
        record.kind = Kind::Data;
        // A 16-bit offset, added to the current base by CheckFirmware.
        record.value = BigEndian(&b.bytes[1], 2);
        record.dataBytes = count;
        return std::nullopt;
    case 0x01:
        record.kind = Kind::End;
        needed = 0;
        break;
    case 0x02:
    case 0x04:
        record.kind = Kind::Base;
        needed = 2;
        break;
    case 0x03:
    case 0x05:
        record.kind = Kind::Start;
        needed = 4;
        break;
    default:
        return "unknown record type " + Hex(type, 2);
    }
    if (count != needed)
        return "wrong length for record type " + Hex(type, 2);
    // Type 02 gives a segment base (times 16) and type 04 the upper 16 bits of a linear address:
    // 0x1000 as type 02 gives 0x10000. Start records leave the value unset.
    if (type == 0x02)
        record.value = BigEndian(data, 2) << 4;
    else if (type == 0x04)
        record.value = BigEndian(data, 2) << 16;
    return std::nullopt;
}

bool LooksLikeRecord(std::string_view line)
{
    if (line.size() < 2)
        return false;
    if (line[0] == 'S')
        return line[1] >= '0' && line[1] <= '9';
    // Only the lead and the first hex digit are tested; the parser checks the rest.
    return line[0] == ':' && HexValues[static_cast<unsigned char>(line[1])] >= 0;
}

} // namespace upload::detail
