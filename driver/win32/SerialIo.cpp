#include "SerialIo.h"

#include "SerialLineSettings.h"

namespace driver::detail {

SerialIo::SerialIo()
    : readEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

SerialIo::~SerialIo()
{
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    if (readEvent)
        ::CloseHandle(readEvent);
    if (writeEvent)
        ::CloseHandle(writeEvent);
}

DWORD SerialIo::Poll(COMSTAT* stat)
{
    DWORD e = 0;
    *stat = COMSTAT{};
    if (!::ClearCommError(handle, &e, stat))
        return ::GetLastError();
    errors |= e & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
    NoteHold(stat->fXoffHold);
    return 0;
}

void SerialIo::NoteHold(bool nowHeld)
{
    if (nowHeld == held)
        return;
    held = nowHeld;
    if (holdObserver)
        holdObserver(nowHeld);
}

SerialResult SerialIo::Fail(DWORD error)
{
    lastError = error;
    return ResultFor(error);
}

SerialResult ResultFor(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return SerialResult::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return SerialResult::NotFound;
    // Windows also gives this for a COM port that another program holds open.
    case ERROR_ACCESS_DENIED:
        return SerialResult::AccessDenied;
    case ERROR_SHARING_VIOLATION:
        return SerialResult::Busy;
    case ERROR_INVALID_PARAMETER:
        return SerialResult::InvalidArgument;
    case ERROR_OPERATION_ABORTED:
        return SerialResult::Aborted;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
        return SerialResult::Timeout;
    default:
        return SerialResult::IoError;
    }
}

std::string ErrorText(DWORD error)
{
    char buf[512];
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Error " + std::to_string(error) : text;
}

void ToDcb(const SerialState& s, DCB& dcb)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = s.BaudRate;
    dcb.ByteSize = s.ByteSize;
    // The interface numbers parity (none, odd, even, mark, space), stop bits (one, one and a
    // half, two) and the DTR and RTS controls as the DCB does.
    dcb.Parity = s.Parity;
    dcb.StopBits = s.StopBits;
    dcb.fDtrControl = s.fDtrControl;
    dcb.fRtsControl = s.fRtsControl;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE; // as on Linux: parity errors are reported, bytes are not changed
    dcb.fOutxCtsFlow = s.fOutxCtsFlow || s.fRtsControl == RTS_CONTROL_HANDSHAKE;
    dcb.fOutxDsrFlow = s.fOutxDsrFlow;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = s.fOutX;
    dcb.fInX = s.fInX;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE; // an error never stops the port's reads and writes
    dcb.XonLim = s.XonLim;
    dcb.XoffLim = s.XoffLim;
    dcb.XonChar = s.XonChar;
    dcb.XoffChar = s.XoffChar;
}

SerialState FromDcb(const DCB& dcb)
{
    SerialState s;
    if (dcb.BaudRate != 0)
        s.BaudRate = dcb.BaudRate;
    if (dcb.ByteSize >= 5 && dcb.ByteSize <= 8)
        s.ByteSize = dcb.ByteSize;
    if (dcb.Parity <= SPACEPARITY)
        s.Parity = dcb.Parity;
    if (dcb.StopBits <= TWOSTOPBITS)
        s.StopBits = dcb.StopBits;
    if (!ValidLineState(s))
        s.StopBits = ONESTOPBIT;
    return s;
}

COMMTIMEOUTS ToCommTimeouts(const SerialTimeouts& t)
{
    COMMTIMEOUTS c{};
    // MAXDWORD as the interval has special meanings on Windows (return at once, or wait for
    // any byte); the interface has none, so the longest ordinary interval stands for it.
    c.ReadIntervalTimeout =
        t.ReadIntervalTimeout == MAXDWORD ? MAXDWORD - 1 : t.ReadIntervalTimeout;
    c.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    c.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    return c;
}

DWORD Started(BOOL ok)
{
    return ok ? 0 : ::GetLastError();
}

DWORD Finish(HANDLE handle, OVERLAPPED& ov, DWORD startError, DWORD* transferred)
{
    *transferred = 0;
    if (startError != 0 && startError != ERROR_IO_PENDING)
        return startError;
    if (!::GetOverlappedResult(handle, &ov, transferred, TRUE))
        return ::GetLastError();
    return 0;
}

} // namespace driver::detail
