// A failure of an open port's read or send, carried as numbers: which of the two failed, the
// driver's outcome and the system's error number beside it. The text the window, the log and
// the record show is made from them; advice is chosen from the numbers, never from the text.
#pragma once

#include "SerialPort.h"

#include <cstdint>
#include <string>

struct SerialFailure
{
    enum class Operation : std::uint8_t
    {
        Read,
        Send,
    };
    Operation operation = Operation::Read;
    SerialResult result = SerialResult::IoError;
    int osError = 0; // errno of the failed call; 0 when the system gave none

    // "Read Error: 5" or "Send Error: 5": the operation and the system's error number.
    std::string Text() const
    {
        return (operation == Operation::Read ? "Read Error: " : "Send Error: ") +
               std::to_string(osError);
    }
};
