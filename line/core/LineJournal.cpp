/*
 * Makes the record's rows from the uploader's CSV text by stripping its line end and adding
 * station and socket fields, then appends each row through AppendCsvLine together with the header.
 * The log goes through one TQuickLogFile whose ID is set to the source just before each line.
 */
#include "LineJournal.h"

#include "UnitRecorder.h"

#include <filesystem>

namespace line {

namespace {

// The uploader's line without its CR LF.
std::string WithoutLineEnd(std::string line)
{
    // Strips any run of trailing CR and LF, so "a,b\r\n" becomes "a,b".
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

std::string LineCsvHeader()
{
    return WithoutLineEnd(upload::CsvHeader()) + ",station,socket\r\n";
}

std::string LineCsvLine(const upload::UnitRecord& record, const std::string& station,
                        const std::string& socket)
{
    std::string line = WithoutLineEnd(upload::CsvLine(record));
    // Station and socket go through CsvField like the uploader's own fields.
    line.append(",").append(upload::CsvField(station));
    line.append(",").append(upload::CsvField(socket));
    return line.append("\r\n");
}

// owner_ is declared before log_ in the header, so it already exists when its address is passed.
LineJournal::LineJournal(const std::string& folder)
    : log_(&owner_), recordPath_((std::filesystem::path(folder) / LineRecordFileName).string())
{
    log_.LogToFile = true;
    log_.LogFileName = (std::filesystem::path(folder) / LineLogFileName).string();
}

std::string LineJournal::Record(const upload::UnitRecord& record, const std::string& station,
                                const std::string& socket)
{
    const std::string error =
        upload::AppendCsvLine(recordPath_, LineCsvLine(record, station, socket), LineCsvHeader());
    if (error.empty())
        return {};
    std::string text = "Unable to write to ";
    text.append(recordPath_);
    // Logged under the station's tag, while the caller gets only the text without the error.
    Log(station, "status : " + text + ": " + error);
    return text;
}

bool LineJournal::Log(const std::string& source, const std::string& text)
{
    // The ID stays on log_ after the call, so every call sets it again.
    log_.ID = source;
    return log_.Log(text);
}

} // namespace line
