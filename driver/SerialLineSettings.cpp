// The line settings that hold on every system: which records the driver accepts, the line time
// of a character and the unit's flow control. The mapping to a device lives with each backend.
#include "SerialLineSettings.h"

#include <algorithm>

namespace driver {

bool ValidLineState(const SerialState& s)
{
    if (s.BaudRate == 0 || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > 4 || s.StopBits > 2)
        return false;
    // 1.5 stop bits exist only with 5 data bits, and 2 stop bits only with 6 to 8: a UART
    // sends 1.5 where 2 is asked for with 5 data bits.
    if (s.StopBits == 1 && s.ByteSize != 5)
        return false;
    if (s.StopBits == 2 && s.ByteSize == 5)
        return false;
    // One character cannot both stop and restart the flow.
    if ((s.fOutX || s.fInX) && s.XonChar == s.XoffChar)
        return false;
    return s.fDtrControl <= 2 && s.fRtsControl <= 3;
}

bool CtsFlow(const SerialState& s)
{
    return s.fOutxCtsFlow || s.fRtsControl == 2;
}

std::chrono::steady_clock::duration LineTime(const SerialState& s, std::size_t bytes)
{
    const double bits = 1.0 + s.ByteSize + (s.Parity ? 1 : 0) +
                        (s.StopBits == 0   ? 1.0
                         : s.StopBits == 1 ? 1.5
                                           : 2.0);
    const double seconds = bits * static_cast<double>(bytes) / s.BaudRate;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, 3600.0)));
}

bool LineSpeedTaken(std::uint32_t asked, std::uint32_t reported)
{
    if (reported == 0)
        return false; // dropped to 0: a hang-up, not a rate
    const std::uint64_t gap = asked > reported ? asked - reported : reported - asked;
    return gap * LineSpeedTolerance <= asked;
}

void SetXonXoffOutput(SerialState& state, std::uint32_t queueSize)
{
    state.XonLim = static_cast<std::uint16_t>(static_cast<std::uint64_t>(queueSize * 0.1));
    state.XoffLim = static_cast<std::uint16_t>(static_cast<std::uint64_t>(queueSize * 0.9));
    state.fOutxDsrFlow = false;
    state.fOutxCtsFlow = false;
    state.fDtrControl = 1;
    state.fRtsControl = 1;
    state.fInX = false;
    state.fOutX = true;
    state.XonChar = 0x11;
    state.XoffChar = 0x13;
}

} // namespace driver
