// The serial devices on Windows: the COM names present, from two lists the system keeps
// without a port being opened (opening one to look would raise its modem lines and take it
// from whoever holds it):
//  - the DOS device names (QueryDosDevice over all of them): every COMn a driver or a virtual
//    port pair has made, whether or not it registered itself below;
//  - the registry's HARDWARE\DEVICEMAP\SERIALCOMM: the ports whose serial driver runs now
//    (USB adapters included), which is what Device Manager's "Ports" shows.
// A name is listed once; Windows has no stable names beside it (the COM number already stays
// with the adapter).
#include "SerialDevices.h"

#include <charconv>
#include <set>
#include <string_view>
#include <windows.h>

namespace {

// The ports a COM name can reach with \\.\COMn.
constexpr int HighestComPort = 255;

// n for "COMn" (1 to HighestComPort), else 0.
int ComNumber(std::string_view name)
{
    if (name.size() < 4 || name.substr(0, 3) != "COM")
        return 0;
    int n = 0;
    const auto [rest, error] = std::from_chars(name.data() + 3, name.data() + name.size(), n);
    if (error != std::errc() || rest != name.data() + name.size() || n < 1 || n > HighestComPort)
        return 0;
    return n;
}

void AddDosDeviceNames(std::set<int>& ports)
{
    std::string names(64 * 1024, '\0');
    DWORD length = 0;
    // The list grows with the drives and devices present: a buffer too small is made larger.
    while ((length = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < 16 * 1024 * 1024)
        names.resize(names.size() * 2);
    for (std::size_t at = 0; at < length && names[at] != '\0';) {
        const std::string_view name(names.data() + at);
        if (const int n = ComNumber(name))
            ports.insert(n);
        at += name.size() + 1;
    }
}

void AddRegisteredPorts(std::set<int>& ports)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        char valueName[256];
        DWORD valueNameSize = sizeof valueName;
        char data[64];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, i, valueName, &valueNameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_MORE_DATA)
            continue; // not a port name: those are short
        if (result != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        data[dataSize] = '\0';
        if (const int n = ComNumber(data))
            ports.insert(n);
    }
    RegCloseKey(key);
}

} // namespace

// Ordered by port number, so COM10 comes after COM9.
std::vector<FoundSerialDevice> ListSerialDevices()
{
    std::set<int> ports;
    AddDosDeviceNames(ports);
    AddRegisteredPorts(ports);
    std::vector<FoundSerialDevice> devices;
    for (const int n : ports)
        devices.push_back({"COM" + std::to_string(n), {}});
    return devices;
}
