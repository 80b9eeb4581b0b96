// The format of a firmware file, told from its first lines, and its lines as the transfer
// sends them and the unit reads them: what the firmware check reads its records from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace upload {

enum class FirmwareFormat
{
    Other,    // any other text: sent unchecked, and the operator told so
    SRecord,  // most non-blank lines are S-records: every line is checked as one
    IntelHex, // most non-blank lines are Intel HEX records: every line is checked as one
};

namespace detail {

// The bytes an editor may put before the first line of a UTF-8 file; the unit would take
// them for the first record's lead character.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// A line as the transfer sends it and the unit reads it: CRs dropped, trailing blanks cut.
// The line is `raw` itself or, when it held a CR, kept in `scratch`.
std::string_view CleanLine(std::string_view raw, std::string& scratch);

// Calls `visit(number, line)` for each line of `data` (split at LF, the LF not included),
// numbered from 1; stops early when `visit` returns false.
template <typename Visit> void ForEachLine(std::string_view data, Visit visit)
{
    std::uint64_t number = 0;
    std::size_t from = 0;
    while (from < data.size()) {
        std::size_t end = data.find('\n', from);
        if (end == std::string_view::npos)
            end = data.size();
        if (!visit(++number, data.substr(from, end - from)))
            return;
        from = end + 1;
    }
}

// The format of the data: a record format when most non-blank lines look like records (the
// first of them names the format), so that a stray line is found by the check rather than
// turning the check off. A byte-order mark before the first line does not decide it either.
FirmwareFormat DetectFormat(std::string_view data);

} // namespace detail

} // namespace upload
