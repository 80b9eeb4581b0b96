#include "FirmwareFormat.h"

#include "FirmwareRecord.h"

namespace upload::detail {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// How many of a file's first non-empty lines decide whether it is a record file: enough that a
// few notes among them (a header comment, a byte-order mark) do not, few enough that the format
// costs nothing beside the check.
constexpr std::uint64_t FormatSampleLines = 64;

} // namespace

std::string_view CleanLine(std::string_view raw, std::string& scratch)
{
    if (raw.find('\r') != std::string_view::npos) {
        scratch.clear();
        for (const char c : raw)
            if (c != '\r')
                scratch.push_back(c);
        raw = scratch;
    }
    while (!raw.empty() && IsBlank(raw.back()))
        raw.remove_suffix(1);
    return raw;
}

FirmwareFormat DetectFormat(std::string_view data)
{
    FirmwareFormat format = FirmwareFormat::Other;
    std::uint64_t records = 0;
    std::uint64_t others = 0;
    std::string scratch;
    ForEachLine(data, [&](std::uint64_t number, std::string_view raw) {
        std::string_view line = CleanLine(raw, scratch);
        if (number == 1 && line.substr(0, ByteOrderMark.size()) == ByteOrderMark)
            line.remove_prefix(ByteOrderMark.size());
        if (line.empty())
            return true;
        if (!LooksLikeRecord(line)) {
            ++others;
            return records + others < FormatSampleLines;
        }
        ++records;
        if (format == FirmwareFormat::Other)
            format = line[0] == 'S' ? FirmwareFormat::SRecord : FirmwareFormat::IntelHex;
        // The first lines decide: the check that follows reads every line anyway.
        return records + others < FormatSampleLines;
    });
    return records > others ? format : FirmwareFormat::Other;
}

} // namespace upload::detail
