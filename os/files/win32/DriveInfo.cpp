// The drive queries on Windows, which has the letters itself: each query goes to the system's
// own call for the root path. Only the four queries are here; the letter map from mount
// information (MapDrives, ReadDriveMap) and the RAM disks are Linux's.
#include "DriveInfo.h"

#include <cctype>
#include <vector>
// After DriveInfo.h: windows.h makes the DRIVE_ codes macros of the same values, and the
// queries' names macros for their ...A and ...W calls, which the definitions below must not be.
#include <windows.h>
#undef GetDiskFreeSpace
#undef GetVolumeInformation
#undef GetDriveType

namespace os {

namespace {

// "X:\" for "X:\", "x:\" or "X:"; empty for anything else.
std::string RootOf(const std::string& rootPath)
{
    const bool wellFormed =
        (rootPath.size() == 2 || (rootPath.size() == 3 && rootPath[2] == '\\')) &&
        rootPath[1] == ':' && std::isalpha(static_cast<unsigned char>(rootPath[0]));
    if (!wellFormed)
        return {};
    return {static_cast<char>(std::toupper(static_cast<unsigned char>(rootPath[0]))), ':', '\\'};
}

} // namespace

std::optional<DiskFreeSpace> GetDiskFreeSpace(const std::string& rootPath)
{
    const std::string root = RootOf(rootPath);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (root.empty() || !GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector,
                                           &freeClusters, &totalClusters))
        return std::nullopt;
    return DiskFreeSpace{sectorsPerCluster, bytesPerSector, freeClusters, totalClusters};
}

std::uint32_t GetLogicalDrives()
{
    return ::GetLogicalDrives();
}

std::optional<VolumeInformation> GetVolumeInformation(const std::string& rootPath,
                                                      std::size_t volumeNameSize,
                                                      std::size_t fileSystemNameSize)
{
    const std::string root = RootOf(rootPath);
    if (root.empty())
        return std::nullopt;
    // The system fails the call when the label does not fit the buffer, as the caller expects.
    std::vector<char> volumeName(volumeNameSize + 1, '\0');
    std::vector<char> fileSystemName(fileSystemNameSize + 1, '\0');
    DWORD serial = 0, maximumComponentLength = 0, flags = 0;
    if (!GetVolumeInformationA(root.c_str(), volumeNameSize ? volumeName.data() : nullptr,
                               DWORD(volumeNameSize), &serial, &maximumComponentLength, &flags,
                               fileSystemNameSize ? fileSystemName.data() : nullptr,
                               DWORD(fileSystemNameSize)))
        return std::nullopt;
    VolumeInformation info;
    info.VolumeName = volumeName.data();
    info.VolumeSerialNumber = serial;
    info.MaximumComponentLength = maximumComponentLength;
    info.FileSystemName = fileSystemName.data();
    return info;
}

unsigned GetDriveType(const std::string& rootPath)
{
    const std::string root = RootOf(rootPath);
    return root.empty() ? DRIVE_NO_ROOT_DIR : GetDriveTypeA(root.c_str());
}

} // namespace os
