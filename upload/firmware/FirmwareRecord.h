// One line of a firmware file read as a record of its format: an S-record or an Intel HEX
// record decoded and checked on its own (syntax, length, checksum), for the firmware check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upload::detail {

enum class Kind
{
    Header,
    Data,
    Count,
    End,
    Base,  // Intel HEX 02 and 04: a new base address for the data that follow
    Start, // Intel HEX 03 and 05: a start address, nothing loaded
};

struct Parsed
{
    Kind kind = Kind::Data;
    std::uint64_t value = 0; // data: load address (Intel HEX: offset); count; base
    std::size_t dataBytes = 0;
};

// "0x1A" for (0x1A, 2): a value as the check's texts show it.
std::string Hex(std::uint64_t value, int digits);

// Each decodes a whole record line into `record`; the fault in words when it is not sound.
std::optional<std::string> ParseSRecord(std::string_view line, Parsed& record);
std::optional<std::string> ParseIntelHex(std::string_view line, Parsed& record);

// Whether a line is meant as a record of either format: 'S' and a type digit, or ':' and a hex
// digit. A damaged record still counts, so that its fault is named; a note or a comment does not.
bool LooksLikeRecord(std::string_view line);

} // namespace upload::detail
