/*
 * Lays out a fake device tree in a temporary folder and points the serial device lookup at it
 * while the object lives. Plug writes a USB adapter entry with its identity attributes, links the
 * tty's class entry to it, and then links the socket's by-path name to the real device. Unplug
 * removes only that link.
 */
#include "FakeSockets.h"

#include "SerialDevices.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace linerig {

namespace {

void WriteAttribute(const fs::path& file, const std::string& value)
{
    // Each value ends with a newline, as sysfs attribute files do, and overwrites any earlier
    // value.
    std::ofstream(file) << value << "\n";
}

} // namespace

FakeSockets::FakeSockets()
{
    const fs::path root = dir_.path().toStdString();
    fs::create_directories(root / "dev");
    fs::create_directories(root / "serial" / "by-path");
    fs::create_directories(root / "sys" / "class" / "tty");
    SetSerialDeviceRoots({(root / "dev").string(), (root / "serial").string(),
                          (root / "sys" / "class" / "tty").string()});
}

FakeSockets::~FakeSockets()
{
    // Clears the roots before dir_ is destroyed and its folder removed.
    SetSerialDeviceRoots({});
}

QString FakeSockets::Socket(const QString& name) const
{
    return dir_.filePath("serial/by-path/" + name);
}

void FakeSockets::Plug(const QString& name, const QString& device, const line::AdapterIdentity& id)
{
    const fs::path root = dir_.path().toStdString();
    // Follows links to the device node, so the class entry carries the node's own file name.
    const std::string tty = fs::canonical(device.toStdString()).filename().string();
    // The adapter's USB device, its interface, and the tty under it, as sysfs nests them;
    // the socket's name keeps adapters in different sockets apart.
    const fs::path usb = root / "sys" / "devices" / name.toStdString();
    const fs::path node = usb / "1.0" / tty;
    fs::create_directories(node);
    WriteAttribute(usb / "idVendor", id.vendor);
    WriteAttribute(usb / "idProduct", id.product);
    WriteAttribute(usb / "serial", id.serial);
    const fs::path classDir = root / "sys" / "class" / "tty" / tty;
    // Clears the entry from an earlier Plug of the same tty, since creating the device link fails
    // where one already exists.
    fs::remove_all(classDir);
    fs::create_directories(classDir);
    fs::create_directory_symlink(node, classDir / "device");
    const fs::path link = Socket(name).toStdString();
    // Drops any earlier link so the socket can be plugged again with another device.
    fs::remove(link);
    fs::create_symlink(device.toStdString(), link);
}

void FakeSockets::Unplug(const QString& name)
{
    // The sysfs entries stay.
    fs::remove(Socket(name).toStdString());
}

} // namespace linerig
