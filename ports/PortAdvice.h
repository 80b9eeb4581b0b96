// What to do about a port that did not open or failed: the reason told from what the system
// reports (the device's group and the user's groups, the programs holding the device, the
// devices present) with the usual fix, in lines for the log.
#pragma once

#include "SerialFailure.h"
#include "SerialPort.h"

#include <string>
#include <vector>

// A program holding a device open.
struct DeviceHolder
{
    int pid = 0;      // the system's process id
    std::string name; // its command name (/proc/<pid>/comm)
};

// The programs that have `device` open, as far as this user may see into /proc/*/fd, by
// process id.
std::vector<DeviceHolder> ProgramsHolding(const std::string& device);

// Lines of advice for the port `portName` ("COM2" or a device path) that failed to open with
// `result`; empty for outcomes that have none.
std::vector<std::string> PortOpenAdvice(const std::string& portName, SerialResult result);

// For a failed read or send: the system's words for its error number and what to do, for
// example "Input/output error: the adapter was unplugged or failed; plug it in and choose the
// port again". Empty when the system gave no error number.
std::string SerialErrorAdvice(const SerialFailure& failure);
