// The port names on Windows: "COM" + n is the device \\.\COMn (the form that also reaches
// ports above COM9), unless the port map names another device.
#include "PortNames.h"

#include <mutex>

namespace driver {

namespace {

std::mutex& MapMutex()
{
    static std::mutex m;
    return m;
}

std::map<unsigned, std::string>& Map()
{
    static std::map<unsigned, std::string> map;
    return map;
}

} // namespace

void SetPortMap(std::map<unsigned, std::string> map)
{
    std::lock_guard lock(MapMutex());
    Map() = std::move(map);
}

std::map<unsigned, std::string> PortMap()
{
    std::lock_guard lock(MapMutex());
    return Map();
}

std::string ResolvePortName(const std::string& name)
{
    // A device path (\\.\COM5, \\?\..., or a Unix-style path under Wine) is taken as it is.
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return name;
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return {};
    unsigned long long n = 0; // 32-bit unsigned long on Windows
    for (std::size_t i = 3; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return {};
        n = n * 10 + static_cast<unsigned long long>(c - '0');
        if (n > 0xFFFFFFFFull)
            return {};
    }
    if (n == 0)
        return {};
    {
        std::lock_guard lock(MapMutex());
        const auto it = Map().find(static_cast<unsigned>(n));
        if (it != Map().end())
            return it->second;
    }
    return "\\\\.\\COM" + std::to_string(n);
}

} // namespace driver
