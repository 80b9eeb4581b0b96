// The advice about ports on Windows: the COM names and Windows' reasons. The driver's
// failures carry Windows' error codes here (GetLastError), so their texts come from the
// system's message table.
#include "PortAdvice.h"

#include "PortNames.h"

#include <system_error>
#include <windows.h>

namespace {

// The ports a COM name can reach with \\.\COMn.
constexpr int HighestComPort = 255;

std::string SystemText(int code)
{
    std::string text = std::system_category().message(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

// Windows gives no unprivileged view of the handles other programs hold.
std::vector<DeviceHolder> ProgramsHolding(const std::string&)
{
    return {};
}

std::vector<std::string> PortOpenAdvice(const std::string& portName, SerialResult result)
{
    const std::string device = driver::ResolvePortName(portName);
    switch (result) {
    case SerialResult::NotFound:
        if (device.empty())
            return {portName + " names no device: ports are COM1 to COM" +
                    std::to_string(HighestComPort)};
        return {device + " does not exist",
                "fix: plug the adapter in; the Device Manager (Ports (COM & LPT)) shows the COM "
                "number it was given; choose that port"};
    case SerialResult::AccessDenied:
    case SerialResult::Busy:
        // Windows refuses a second opener of a COM port with "access denied".
        return {device + " is open in another program (or the system refuses it)",
                "fix: close the other program that uses " + portName +
                    ", then choose the port again"};
    default:
        return {};
    }
}

std::string SerialErrorAdvice(const SerialFailure& failure)
{
    const int code = failure.osError;
    if (code == 0)
        return {};
    std::string todo;
    switch (code) {
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
        todo = "the adapter was unplugged or failed; plug it in and choose the port again";
        break;
    case ERROR_INVALID_HANDLE:
        todo = "the port was closed meanwhile; choose the port again";
        break;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
        todo = "the line did not take the data in time; check the cable and the unit, then try "
               "again";
        break;
    case ERROR_ACCESS_DENIED:
        todo = "the system withdrew the access to the port; choose the port again";
        break;
    default:
        todo = "check the cable and the adapter, then choose the port again";
        break;
    }
    return SystemText(code) + ": " + todo;
}
