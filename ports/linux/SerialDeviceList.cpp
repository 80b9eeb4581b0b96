// The serial devices on Linux: the device nodes under /dev, udev's stable links under
// /dev/serial, and sysfs to tell a ttyS port with a UART from a name alone.
#include "SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A ttyS port the kernel keeps a name for although no UART answers there has type 0.
bool UartPresent(const std::string& sysTty, const std::string& name)
{
    std::ifstream type(sysTty + "/" + name + "/type");
    int value = 0;
    return type >> value && value != 0;
}

} // namespace

std::vector<FoundSerialDevice> ListSerialDevices()
{
    const SerialDeviceRoots roots = GetSerialDeviceRoots();
    std::map<std::string, FoundSerialDevice> found;
    std::error_code ec;
    for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool known = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") ||
                           StartsWith(name, "ttyAMA") || StartsWith(name, "rfcomm") ||
                           (StartsWith(name, "ttyS") && UartPresent(roots.sysTty, name));
        if (known)
            found[it->path().string()].path = it->path().string();
    }
    for (const char* kind : {"by-id", "by-path"}) {
        std::vector<fs::path> links;
        for (fs::directory_iterator it(roots.serial + "/" + kind, ec), end; !ec && it != end;
             it.increment(ec))
            links.push_back(it->path());
        std::sort(links.begin(), links.end());
        for (const fs::path& link : links) {
            std::error_code broken;
            const fs::path target = fs::canonical(link, broken);
            if (broken)
                continue;
            FoundSerialDevice& device = found[target.string()];
            device.path = target.string();
            device.stableNames.push_back(link.string());
        }
    }
    std::vector<FoundSerialDevice> devices;
    for (auto& [path, device] : found)
        devices.push_back(std::move(device));
    return devices;
}
