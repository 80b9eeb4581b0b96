/*
 * Turns a finished cycle's UnitRecord into one CSV line, and supplies what that line needs:
 * outcome names, outcomes read from the dialogue's final status texts, local ISO 8601 time and RFC
 * 4180 quoting. CsvLine formats the fields in the order of the Columns table, quotes each through
 * CsvField and joins them with commas. CsvHeader joins the same table, so header and lines match
 * column by column, and both end in CR LF.
 */
#include "UnitRecord.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// RFC 4180 quoting is a few lines; neither Qt nor a well-kept Debian-packaged C++ library
// offers a CSV writer worth a dependency for one line per unit.

namespace upload {

namespace {

// Indexed by the enum's value, so this order must follow UnitOutcome's: CrcOk is 0 and gives
// "crc-ok", and NoResult is 6 and gives "no-result".
constexpr std::array<std::string_view, 7> OutcomeNames = {
    "crc-ok",    "crc-bad",    "programming-failed", "download-failed",
    "cancelled", "send-error", "no-result"};

// New columns go at the end, so readers that take the columns by position keep working.
constexpr std::array<std::string_view, 15> Columns = {
    "start",       "end",     "port",       "device",     "baud",       "file",
    "file_size",   "sha256",  "bytes_sent", "lines_sent", "xoff_holds", "longest_hold_ms",
    "transfer_ms", "outcome", "line_errors"};

} // namespace

std::string_view OutcomeName(UnitOutcome outcome)
{
    return OutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<UnitOutcome> OutcomeOfStatus(std::string_view statusText)
{
    static constexpr std::array<std::pair<std::string_view, UnitOutcome>, 5> Finals = {{
        {"CRC OK!!!  Waiting for Connection...", UnitOutcome::CrcOk},
        {"CRC Bad!!!  Waiting for Connection...", UnitOutcome::CrcBad},
        {"Programming Failed!!!  Waiting for Connection...", UnitOutcome::ProgrammingFailed},
        {"Download Failed!!!  Waiting for Connection...", UnitOutcome::DownloadFailed},
        {NoResultStatus, UnitOutcome::NoResult},
    }};
    // Only an exact match of the whole text counts, so a status with other spacing or extra words
    // gives no outcome.
    for (const auto& [text, outcome] : Finals)
        if (text == statusText)
            return outcome;
    return std::nullopt;
}

std::string IsoTime(const os::LocalTime& time)
{
    using namespace std::chrono;
    const int offset = time.utcOffsetSeconds;
    // The UTC instant is shifted by the offset and then split as if it were UTC, which gives the
    // local clock fields: 08:26:53 UTC with offset 3600 becomes 09:26:53, written with "+01:00".
    const sys_seconds local = time.utc + seconds(offset);
    const sys_days day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss clock(local - day);
    // The offset's size and its sign are handled apart, so -5400 seconds gives 90 minutes and
    // "-01:30" rather than negative hours.
    const int minutes = std::abs(offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string CsvField(std::string_view text)
{
    // A value such as "a,b" or " x" gets quoted, while "abc" passes through unchanged.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        // Each quote is written twice inside the quotes, so a"b becomes "a""b".
        if (c == '"')
            field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string CsvHeader()
{
    std::string line;
    for (const std::string_view column : Columns)
        line.append(line.empty() ? "" : ",").append(column);
    return line + "\r\n";
}

std::string CsvLine(const UnitRecord& r)
{
    const std::string fields[] = {IsoTime(r.start),
                                  IsoTime(r.end),
                                  r.port,
                                  r.device,
                                  std::to_string(r.baud),
                                  r.file,
                                  std::to_string(r.fileSize),
                                  r.sha256,
                                  std::to_string(r.bytesSent),
                                  std::to_string(r.linesSent),
                                  std::to_string(r.xoffHolds),
                                  std::to_string(r.longestHoldMs),
                                  std::to_string(r.transferMs),
                                  std::string(OutcomeName(r.outcome)),
                                  std::to_string(r.lineErrors)};
    // Keeps the number of fields equal to the number of columns, but their order must still be
    // matched by hand.
    static_assert(std::size(fields) == Columns.size());
    std::string line;
    for (std::size_t i = 0; i < std::size(fields); ++i)
        line.append(i == 0 ? "" : ",").append(CsvField(fields[i]));
    return line + "\r\n";
}

} // namespace upload
