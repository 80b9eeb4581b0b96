// What every system shares of the device list: where it looks (settable for tests) and the
// texts for the log.
#include "SerialDevices.h"

#include <mutex>

namespace {

std::mutex& RootsMutex()
{
    static std::mutex m;
    return m;
}

SerialDeviceRoots& Roots()
{
    static SerialDeviceRoots roots;
    return roots;
}

} // namespace

void SetSerialDeviceRoots(SerialDeviceRoots roots)
{
    std::lock_guard lock(RootsMutex());
    Roots() = std::move(roots);
}

SerialDeviceRoots GetSerialDeviceRoots()
{
    std::lock_guard lock(RootsMutex());
    return Roots();
}

std::string SerialDeviceText(const FoundSerialDevice& device)
{
    std::string text = device.path;
    for (std::size_t i = 0; i < device.stableNames.size(); ++i)
        text += (i == 0 ? " (" : ", ") + device.stableNames[i];
    return device.stableNames.empty() ? text : text + ")";
}

std::string SerialDevicesText(const std::vector<FoundSerialDevice>& devices)
{
    std::string text;
    for (const FoundSerialDevice& device : devices)
        text += (text.empty() ? "" : "; ") + SerialDeviceText(device);
    return text.empty() ? "none" : text;
}
