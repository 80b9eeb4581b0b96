/*
 * Checks a whole firmware file before any of it is sent. The file is refused if it is empty or not
 * text, and anything after the first 0x1A is split off. DetectFormat then decides the format; a
 * file of another format comes back ok with zero facts and is not checked. For a record file,
 * every line is cleaned and parsed with the matching parser, while the check tracks the current
 * base address, the number of data records and the end record, and AddressMap refuses overlapping
 * data. The first fault stops the walk and is returned with its line number.
 */
#include "FirmwareCheck.h"

#include "FirmwareRecord.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace upload {

using detail::ByteOrderMark;
using detail::CleanLine;
using detail::DetectFormat;
using detail::ForEachLine;
using detail::Hex;
using detail::Kind;
using detail::LooksLikeRecord;
using detail::Parsed;

namespace {

constexpr char EndOfData = 0x1A;

// The address ranges loaded so far: runs of contiguous records, keyed by their first address.
class AddressMap
{
public:
    // Adds [from, to) given on `line`; the text of the overlap when it meets earlier data.
    std::optional<std::string> Add(std::uint64_t from, std::uint64_t to, std::uint64_t line)
    {
        // The first run starting after `from`. Runs never overlap, so only this run and the one
        // before it can meet [from, to). Example: with a run 0x00-0x10, Add(0x10, 0x20) extends
        // that run to 0x20; a later Add(0x08, 0x18) overlaps it.
        auto next = runs_.upper_bound(from);
        const auto overlap = [&](const Run& run) {
            const std::string lines =
                run.firstLine == run.lastLine
                    ? "line " + std::to_string(run.firstLine)
                    : "lines " + std::to_string(run.firstLine) + "-" + std::to_string(run.lastLine);
            // `to` is exclusive, so the last address of the range is to - 1.
            return "addresses " + Hex(from, 8) + "-" + Hex(to - 1, 8) + " overlap the data of " +
                   lines;
        };
        if (next != runs_.end() && next->first < to)
            return overlap(next->second);
        if (next != runs_.begin()) {
            Run& previous = std::prev(next)->second;
            if (previous.end > from)
                return overlap(previous);
            // An adjacent range extends the run, so that an overlap message can name the run's
            // first and last lines.
            if (previous.end == from) {
                previous.end = to;
                previous.lastLine = line;
                return std::nullopt;
            }
        }
        runs_.emplace_hint(next, from, Run{to, line, line});
        return std::nullopt;
    }

private:
    struct Run
    {
        // Exclusive end; firstLine and lastLine are the first and last lines whose records formed
        // the run.
        std::uint64_t end;
        std::uint64_t firstLine;
        std::uint64_t lastLine;
    };
    std::map<std::uint64_t, Run> runs_;
};

FirmwareCheckResult Failure(std::uint64_t line, std::string reason)
{
    FirmwareCheckResult result;
    result.ok = false;
    result.line = line;
    result.reason = std::move(reason);
    return result;
}

} // namespace

std::string FirmwareCheckResult::FailureText() const
{
    if (ok)
        return {};
    return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

std::string FirmwareCheckResult::UncheckedText() const
{
    if (!ok || facts.format != FirmwareFormat::Other)
        return {};
    return "File not checked: not S-record or Intel HEX";
}

FirmwareCheckResult CheckFirmware(std::string_view bytes)
{
    if (bytes.empty())
        return Failure(0, "the file is empty");
    // The file is not text if it has a NUL anywhere, or if it is at least TextProbeBytes long with
    // no LF in that span; a shorter file without any LF passes here.
    if (bytes.find('\0') != std::string_view::npos ||
        (bytes.size() >= TextProbeBytes &&
         bytes.substr(0, TextProbeBytes).find('\n') == std::string_view::npos))
        return Failure(0, "the file is not a text file");

    // A 0x1A ends the data as the transfer reads it; what follows it is lost unless it is
    // nothing but more end marks and line ends (the old end-of-file mark of DOS editors).
    const std::size_t endMark = std::min(bytes.find(EndOfData), bytes.size());
    const std::string_view data = bytes.substr(0, endMark);
    const std::string_view tail = bytes.substr(endMark);
    const bool tailHolds =
        tail.find_first_not_of(std::string_view("\x1A\r\n \t", 5)) != std::string_view::npos;

    FirmwareCheckResult result;
    FirmwareFacts& facts = result.facts;
    facts.format = DetectFormat(data);
    // Other formats leave ok true and the facts at zero.
    if (facts.format == FirmwareFormat::Other)
        return result;

    const char lead = facts.format == FirmwareFormat::SRecord ? 'S' : ':';
    AddressMap addresses;
    std::uint64_t dataRecords = 0;
    std::uint64_t base = 0;
    std::uint64_t lastLine = 0;
    std::uint64_t endLine = 0;
    // The line that holds the mark, when something follows it.
    const std::uint64_t markLine =
        tailHolds ? std::uint64_t(std::count(data.begin(), data.end(), '\n')) + 1 : 0;
    const auto markFailure = [&] {
        return Failure(markLine, "a byte 0x1A ends the data here, so the rest of the file "
                                 "would never be sent");
    };
    std::string scratch;
    ForEachLine(data, [&](std::uint64_t number, std::string_view raw) {
        // The line holding the mark fails before it is parsed, since its text after the mark would
        // be lost.
        if (number == markLine) {
            result = markFailure();
            return false;
        }
        const std::string_view line = CleanLine(raw, scratch);
        // Unlike DetectFormat, which skips a byte-order mark, the check refuses it.
        if (number == 1 && line.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
            result = Failure(number, "UTF-8 byte-order mark");
            return false;
        }
        if (line.empty())
            return true;
        // Kept for the missing-end-record failure, which points at the last non-empty line.
        lastLine = number;
        if (!LooksLikeRecord(line)) {
            result = Failure(number, "not a record");
            return false;
        }
        if (endLine != 0) {
            result = Failure(number, "a record after the end record (line " +
                                         std::to_string(endLine) + ")");
            return false;
        }
        if (line[0] != lead) {
            result = Failure(number, facts.format == FirmwareFormat::SRecord
                                         ? "an Intel HEX record in an S-record file"
                                         : "an S-record in an Intel HEX file");
            return false;
        }
        Parsed record;
        if (auto error = lead == 'S' ? ParseSRecord(line, record) : ParseIntelHex(line, record)) {
            result = Failure(number, *error);
            return false;
        }
        ++facts.records;
        switch (record.kind) {
        case Kind::Data:
            ++dataRecords;
            if (record.dataBytes > 0) {
                // Only Intel HEX type 02 or 04 records set base; for S-records it stays 0.
                // Example: a base of 0x10000 and a 16-byte record at offset 0x0010 give [0x10010,
                // 0x10020).
                const std::uint64_t from = base + record.value;
                const std::uint64_t to = from + record.dataBytes;
                if (auto overlap = addresses.Add(from, to, number)) {
                    result = Failure(number, *overlap);
                    return false;
                }
                // imageBytes is still 0 only before the first data byte, so that byte seeds lowest
                // and highest rather than being compared against 0.
                facts.lowest = facts.imageBytes == 0 ? from : std::min(facts.lowest, from);
                facts.highest = facts.imageBytes == 0 ? to - 1 : std::max(facts.highest, to - 1);
                facts.imageBytes += record.dataBytes;
            }
            break;
        case Kind::Count:
            // dataRecords counts every data record so far, including those with no data bytes.
            if (record.value != dataRecords) {
                result =
                    Failure(number, std::string("S") + line[1] + " count " +
                                        std::to_string(record.value) + " does not match the " +
                                        std::to_string(dataRecords) + " data records before it");
                return false;
            }
            break;
        case Kind::End:
            endLine = number;
            break;
        case Kind::Base:
            base = record.value;
            break;
        case Kind::Header:
        case Kind::Start:
            break;
        }
        return true;
    });
    if (!result.ok)
        return result;
    // When the mark starts a line, ForEachLine never reaches markLine, so the failure is raised
    // here once the earlier lines have passed.
    if (tailHolds)
        return markFailure();
    if (endLine == 0)
        return Failure(lastLine, lead == 'S' ? "the file has no end record (S7, S8 or S9)"
                                             : "the file has no end record (type 01)");
    return result;
}

std::string FirmwareFactsText(const FirmwareFacts& facts, std::string_view sha256Hex)
{
    std::string text =
        facts.format == FirmwareFormat::SRecord ? "S-record file, " : "Intel HEX file, ";
    text += std::to_string(facts.records) + " records, ";
    // The address range is left out when no record carried data bytes.
    if (facts.imageBytes > 0)
        text += "addresses " + Hex(facts.lowest, 8) + "-" + Hex(facts.highest, 8) + ", ";
    text += std::to_string(facts.imageBytes) + " image bytes, SHA-256 ";
    text.append(sha256Hex);
    return text;
}

} // namespace upload
