/*
 * Binds a station to a USB socket by following links under the serial root and entries in sysfs.
 * ResolveSocket follows a by-path link to whatever device is there now. AdapterOf climbs from that
 * device's sysfs tty entry to its USB device and reads the vendor, product and serial. LearnSocket
 * and SocketOf both scan the by-path folder: the first looks for the single unbound link that has
 * a device behind it, the second for the link whose adapter matches a learned identity.
 * CheckSocket combines these to decide whether a station may open its socket, and builds the
 * operator's text when it may not. Filesystem failures are taken as error codes and end in an
 * empty or absent result.
 */
#include "SocketBinding.h"

#include "SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace line {

namespace {

const char* const ByPath = "by-path";

// The first line of a sysfs attribute, without its line end; empty when it is missing.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    // Trailing spaces are trimmed as well as line ends, so identities read at different times
    // still compare equal with ==.
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

fs::path ByPathFolder()
{
    return fs::path(GetSerialDeviceRoots().serial) / ByPath;
}

} // namespace

std::string AdapterIdentity::Text() const
{
    std::string text = vendor;
    text.append(":").append(product);
    if (!serial.empty())
        text.append(" serial ").append(serial);
    return text;
}

std::optional<AdapterIdentity> AdapterOf(const std::string& device)
{
    std::error_code ec;
    // canonical resolves every link, so a by-path name and /dev/ttyUSB0 both give the real node,
    // whose filename names the sysfs tty entry; it fails when the node is gone.
    const fs::path real = fs::canonical(device, ec);
    if (ec)
        return std::nullopt;
    const fs::path link = fs::path(GetSerialDeviceRoots().sysTty) / real.filename() / "device";
    const fs::path interface = fs::canonical(link, ec);
    if (ec)
        return std::nullopt;
    // device is the tty's own node under the USB interface; the interface's parent is the
    // USB device that carries the identity.
    const fs::path usb = interface.parent_path().parent_path();
    AdapterIdentity id{Attribute(usb / "idVendor"), Attribute(usb / "idProduct"),
                       Attribute(usb / "serial")};
    // A chain that does not end at a USB device has no idVendor or idProduct, so empty reads mean
    // no adapter; a missing serial alone is allowed.
    if (id.vendor.empty() || id.product.empty())
        return std::nullopt;
    return id;
}

bool IsSocketName(const std::string& socket)
{
    // The parent must equal the by-path folder exactly, so a fixed device such as /dev/ttyS0 is
    // not taken as a socket.
    return fs::path(socket).parent_path() == ByPathFolder();
}

std::string ResolveSocket(const std::string& socket)
{
    std::error_code ec;
    const fs::path real = fs::canonical(socket, ec);
    return ec ? std::string() : real.string();
}

std::string LearnSocket(const std::vector<std::string>& bound, std::string& error)
{
    std::vector<std::string> free;
    std::error_code ec;
    // A missing folder sets ec and yields no entries, so the "no unbound adapter" message follows.
    for (const fs::directory_entry& entry : fs::directory_iterator(ByPathFolder(), ec)) {
        const std::string name = entry.path().string();
        // Links already bound to a station, and links with no device behind them now, are not
        // counted as free.
        if (std::find(bound.begin(), bound.end(), name) == bound.end() &&
            !ResolveSocket(name).empty())
            free.push_back(name);
    }
    // A single free link is returned as is; sorting only orders the names in the message, e.g. two
    // free links give "Several unbound adapters found (a, b)".
    if (free.size() == 1)
        return free.front();
    std::sort(free.begin(), free.end());
    if (free.empty()) {
        error = "No unbound adapter found in ";
        error.append(ByPathFolder().string())
            .append(": plug the station's adapter in, then press Learn");
    } else {
        error = "Several unbound adapters found (";
        for (std::size_t i = 0; i < free.size(); ++i)
            error.append(i ? ", " : "").append(fs::path(free[i]).filename().string());
        error += "): unplug all but the station's adapter, then press Learn";
    }
    return {};
}

std::string SocketOf(const AdapterIdentity& adapter)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(ByPathFolder(), ec)) {
        const std::string device = ResolveSocket(entry.path().string());
        // The whole identity is compared, serial included; adapters without a serial that share
        // vendor and product compare equal, so the first such link found is returned.
        if (!device.empty() && AdapterOf(device) == adapter)
            return entry.path().string();
    }
    return {};
}

SocketCheck CheckSocket(const std::string& socket, const std::optional<AdapterIdentity>& learned)
{
    SocketCheck check;
    if (socket.empty()) {
        check.problem = "No socket bound: plug the adapter in and press Learn";
        return check;
    }
    check.device = ResolveSocket(socket);
    if (check.device.empty()) {
        // Other sockets are searched only when this one is empty and an adapter was learned, to
        // tell the operator where that adapter went.
        const std::string moved = learned ? SocketOf(*learned) : std::string();
        check.problem = "No adapter in " + socket;
        if (moved.empty())
            check.problem += ": plug it in, then press Start";
        else
            check.problem.append(": its adapter (")
                .append(learned->Text())
                .append(") is in ")
                .append(moved)
                .append(": put it back, then press Start");
        return check;
    }
    // With no learned adapter, any device in the socket is accepted.
    if (!learned)
        return check;
    const std::optional<AdapterIdentity> found = AdapterOf(check.device);
    if (found && *found == *learned)
        return check;
    // swapped makes the station wait for Confirm rather than Start; a device with no USB adapter
    // counts as swapped as well.
    check.swapped = true;
    check.problem = "Another adapter in " + socket + " (" +
                    (found ? found->Text() : std::string("no USB adapter")) + ", learned " +
                    learned->Text() + "): put the station's adapter back, or press Confirm to " +
                    "accept this one";
    return check;
}

} // namespace line
