/*
 * Builds the line from its folder. It reads the settings, optionally fits the station list to a
 * requested count and saves that count, and makes one Station per entry with its own port number
 * and a callback that saves that station's section. It then pins the named firmware and logs the
 * opening, the firmware facts and every problem. Line also serves each station as StationServices:
 * it hands out the firmware only while Verify passes, and sends records and log lines to the one
 * journal. The whole-line actions walk the stations in index order.
 */
#include "Line.h"

#include <algorithm>
#include <filesystem>

namespace line {

namespace {

// The port numbers the stations' devices are mapped to, above any a [Ports] map uses.
constexpr std::uint32_t FirstStationPort = 200;
// Tag for log lines about the whole line rather than one station.
const char* const LineSource = "line";

} // namespace

// settingsFile_ and journal_ are built from folder_, which works because folder_ is declared
// before them in Line.h.
Line::Line(std::string folder, std::optional<int> stations)
    : folder_(std::move(folder)),
      settingsFile_((std::filesystem::path(folder_) / LineSettingsFileName).string()),
      journal_(folder_)
{
    LineSettings settings = settingsFile_.Read(problems_);
    if (stations) {
        // An out-of-range request is clamped, so 20 becomes 16. Missing stations get a default
        // name, no socket, DefaultBaud and no adapter, and resize drops the surplus: with 6 read
        // and 4 asked, the last two go.
        const int count = std::clamp(*stations, MinStations, MaxStations);
        for (int i = int(settings.stations.size()); i < count; ++i)
            settings.stations.push_back({DefaultStationName(i), {}, DefaultBaud, {}});
        settings.stations.resize(std::size_t(count));
        // A failed save is only noted in problems; the line still runs with the requested count.
        if (const std::string error = settingsFile_.WriteStationCount(count); !error.empty())
            problems_.push_back(error);
    }
    for (std::size_t i = 0; i < settings.stations.size(); ++i) {
        // Each station's port is 200 plus its index, so index 3 uses port 203.
        auto station = std::make_unique<Station>(int(i), settings.stations[i],
                                                 FirstStationPort + std::uint32_t(i), *this);
        // Captures the index, so each station's change rewrites only its own section.
        station->OnSettingsChanged = [this, i] { SaveStation(int(i)); };
        stations_.push_back(std::move(station));
    }
    std::string opening = "initialization : line of ";
    opening.append(std::to_string(stations_.size())).append(" stations in ").append(folder_);
    Log(LineSource, opening);
    // Runs before the problems are logged, so a refused firmware also appears in the log.
    if (!settings.firmware.empty())
        if (const std::string error = firmware_.Pin(settings.firmware); !error.empty())
            problems_.push_back(error);
    if (firmware_.Pinned())
        Log(LineSource, "file check : " + firmware_.File().path + ": " + firmware_.Facts());
    for (const std::string& problem : problems_)
        Log(LineSource, "status : " + problem);
}

Line::~Line()
{
    // The stations record what they still have open before the journal goes.
    stations_.clear();
}

void Line::StartAll()
{
    for (auto& station : stations_)
        station->Start();
}

void Line::StopAll()
{
    for (auto& station : stations_)
        station->Stop();
}

void Line::CancelAll()
{
    for (auto& station : stations_)
        station->Cancel();
}

// A refused file leaves the earlier firmware pinned and the settings untouched. On success the
// saved path is the absolute one Pin stored, and a failed save is returned even though the new
// file is already pinned.
std::string Line::ChooseFirmware(const std::string& path)
{
    if (const std::string error = firmware_.Pin(path); !error.empty()) {
        Log(LineSource, "status : " + error);
        return error;
    }
    Log(LineSource, "file check : " + firmware_.File().path + ": " + firmware_.Facts());
    return settingsFile_.WriteFirmware(firmware_.File().path);
}

// Re-pins from the stored path and logs the outcome either way.
std::string Line::ConfirmFirmware()
{
    const std::string error = firmware_.Confirm();
    std::string text = "status : ";
    if (error.empty())
        text.append("firmware confirmed: ").append(firmware_.Facts());
    else
        text.append(error);
    Log(LineSource, text);
    return error;
}

std::string Line::Learn(int index)
{
    // Only the other stations' sockets are excluded, so relearning may give this station back its
    // own socket.
    std::vector<std::string> bound;
    for (const auto& station : stations_)
        if (station->Index() != index && !station->Settings().socket.empty())
            bound.push_back(station->Settings().socket);
    std::string error;
    const std::string socket = LearnSocket(bound, error);
    // An empty socket means LearnSocket found none and its reason is in error.
    if (socket.empty()) {
        Log(At(index).Settings().name, "status : " + error);
        return error;
    }
    At(index).Bind(socket);
    return {};
}

void Line::Bind(int index, const std::string& socket)
{
    At(index).Bind(socket);
}

void Line::SaveStation(int index)
{
    if (const std::string error = settingsFile_.WriteStation(index, At(index).Settings());
        !error.empty())
        Log(At(index).Settings().name, "status : " + error);
}

// Returns null with the reason while no firmware is pinned or the file has changed.
const upload::FirmwareFile* Line::FirmwareForUnit(std::string& reason)
{
    reason = firmware_.Verify();
    return reason.empty() ? &firmware_.File() : nullptr;
}

std::string Line::RecordUnit(const upload::UnitRecord& record, const std::string& station,
                             const std::string& socket)
{
    return journal_.Record(record, station, socket);
}

void Line::Log(const std::string& station, const std::string& text)
{
    journal_.Log(station, text);
}

} // namespace line
