// SerialPort over Win32: opening, the line settings (the DCB), queues, timeouts, the modem
// lines, the status and the errors. Reads are in SerialRead.cpp, writes in SerialWrite.cpp.
#include "SerialPort.h"

#include "PortNames.h"
#include "SerialIo.h"
#include "SerialLineSettings.h"

using driver::detail::SerialIo;

// Every port owns one SerialIo, whose constructor creates the read and write events; Open checks
// that both exist.
SerialPort::SerialPort() : io_(std::make_unique<SerialIo>()) {}

// Destroying the SerialIo closes the handle and events, which also happens when Open returns null
// after CreateFileA succeeded.
SerialPort::~SerialPort() = default;

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, SerialResult* result,
                                             std::string* reason)
{
    // result and reason may be null; they then point at these locals so the code below can write
    // through them unconditionally.
    SerialResult dummyResult;
    std::string dummyReason;
    if (!result)
        result = &dummyResult;
    if (!reason)
        reason = &dummyReason;
    *result = SerialResult::Ok;
    reason->clear();

    const std::string path = driver::ResolvePortName(name);
    // An empty path means the name was not accepted as a device path or as COM with a nonzero
    // number; for example COM0 and LPT1 give an empty path.
    if (path.empty()) {
        *result = SerialResult::NotFound;
        *reason = (name.empty() ? std::string("(empty name)") : name) + ": No such port";
        return nullptr;
    }
    std::unique_ptr<SerialPort> port(new SerialPort());
    SerialIo& p = *port->io_;
    p.path = path;
    // Ok, Aborted and Timeout are not outcomes an open reports, so an error mapping to them is
    // reported as IoError.
    auto fail = [&](DWORD e) -> std::unique_ptr<SerialPort> {
        *result = driver::detail::ResultFor(e);
        if (*result == SerialResult::Ok || *result == SerialResult::Aborted ||
            *result == SerialResult::Timeout)
            *result = SerialResult::IoError;
        *reason = path + ": " + driver::detail::ErrorText(e);
        return nullptr;
    };
    if (!p.readEvent || !p.writeEvent)
        return fail(::GetLastError());
    // No sharing: Windows lets one program at a time hold a COM port.
    p.handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (p.handle == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A handle that opens but has no comm state is treated as not being a serial port.
    if (!::GetCommState(p.handle, &dcb)) {
        *result = SerialResult::NotFound;
        *reason = path + ": Not a serial device";
        return nullptr;
    }
    // The port starts with the character format and speed the device had.
    const SerialState s = driver::detail::FromDcb(dcb);
    // Passing the record read back through ToDcb sets the fixed fields, such as binary mode and no
    // abort on error, before the first SetCommState.
    driver::detail::ToDcb(s, dcb);
    // Both queues start at kDefaultQueue, 4096 bytes.
    if (!::SetupComm(p.handle, SerialIo::kDefaultQueue, SerialIo::kDefaultQueue) ||
        !::SetCommState(p.handle, &dcb))
        return fail(::GetLastError());
    // Default timeouts are installed so that reads start from a known COMMTIMEOUTS and not from
    // whatever the device had.
    const COMMTIMEOUTS none = driver::detail::ToCommTimeouts(SerialTimeouts{});
    if (!::SetCommTimeouts(p.handle, const_cast<COMMTIMEOUTS*>(&none)))
        return fail(::GetLastError());
    // The cached state is set only after every setup call succeeded; GetState returns this copy,
    // not the device's.
    p.state = s;
    return port;
}

const std::string& SerialPort::Path() const
{
    return io_->path;
}

bool SerialPort::GetState(SerialState& state)
{
    std::lock_guard lock(io_->m);
    state = io_->state;
    return true;
}

bool SerialPort::SetState(const SerialState& state)
{
    SerialIo& p = *io_;
    // Cleared first so that LastErrorText describes only a refusal from this call.
    refusedBaud_ = 0;
    std::lock_guard lock(p.m);
    if (!driver::ValidLineState(state)) {
        p.lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // GetCommState fills the DCB fields that ToDcb leaves alone.
    if (!::GetCommState(p.handle, &dcb)) {
        p.lastError = ::GetLastError();
        return false;
    }
    const DWORD before = dcb.BaudRate;
    driver::detail::ToDcb(state, dcb);
    if (!::SetCommState(p.handle, &dcb)) {
        p.lastError = ::GetLastError();
        // A driver that cannot make a rate refuses the whole record and keeps its own.
        if (p.lastError == ERROR_INVALID_PARAMETER && before != state.BaudRate) {
            refusedBaud_ = state.BaudRate;
            keptBaud_ = before;
        }
        return false;
    }
    p.state = state;
    return true;
}

bool SerialPort::GetTimeouts(SerialTimeouts& timeouts)
{
    std::lock_guard lock(io_->m);
    timeouts = io_->timeouts;
    return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts)
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    COMMTIMEOUTS c = driver::detail::ToCommTimeouts(timeouts);
    if (!::SetCommTimeouts(p.handle, &c)) {
        p.lastError = ::GetLastError();
        return false;
    }
    p.timeouts = timeouts;
    return true;
}

bool SerialPort::SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue)
{
    SerialIo& p = *io_;
    refusedBaud_ = 0;
    std::lock_guard lock(p.m);
    // Zero sizes are refused here without calling SetupComm.
    if (inQueue == 0 || outQueue == 0) {
        p.lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!::SetupComm(p.handle, inQueue, outQueue)) {
        p.lastError = ::GetLastError();
        return false;
    }
    return true;
}

bool SerialPort::EscapeFunction(int function)
{
    SerialIo& p = *io_;
    refusedBaud_ = 0;
    std::lock_guard lock(p.m);
    // The interface numbers these functions as EscapeCommFunction does.
    if (function != SETRTS && function != CLRRTS && function != SETDTR && function != CLRDTR) {
        // Only the RTS and DTR set and clear codes pass; any other function code fails with
        // ERROR_INVALID_PARAMETER.
        p.lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!::EscapeCommFunction(p.handle, static_cast<DWORD>(function))) {
        p.lastError = ::GetLastError();
        return false;
    }
    return true;
}

bool SerialPort::GetModemStatus(std::uint32_t* status)
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    DWORD lines = 0;
    if (!::GetCommModemStatus(p.handle, &lines)) {
        p.lastError = ::GetLastError();
        return false;
    }
    // status may be null; only the CTS, DSR, ring and RLSD bits are passed on.
    if (status)
        *status = lines & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return true;
}

bool SerialPort::ClearError(std::uint32_t* errors, SerialStatus* status)
{
    SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    COMSTAT stat;
    // Poll adds the latest error bits to p.errors. They are handed out and cleared even when Poll
    // fails, and stat is then all zero because Poll zeroes it first.
    const DWORD e = p.Poll(&stat);
    if (errors)
        *errors = p.errors;
    p.errors = 0;
    if (status) {
        SerialStatus s;
        // Each listed COMSTAT bit sets its matching flag in Flags; all other flags stay clear.
        const std::pair<bool, std::uint32_t> bits[] = {
            {stat.fCtsHold != 0, fCtsHold},   {stat.fDsrHold != 0, fDsrHold},
            {stat.fRlsdHold != 0, fRlsdHold}, {stat.fXoffHold != 0, fXoffHold},
            {stat.fXoffSent != 0, fXoffSent}, {stat.fEof != 0, fEof},
            {stat.fTxim != 0, fTxim},
        };
        for (const auto& [on, bit] : bits)
            if (on)
                s.Flags |= bit;
        s.cbInQue = stat.cbInQue;
        s.cbOutQue = stat.cbOutQue;
        *status = s;
    }
    if (e != 0) {
        p.lastError = e;
        return false;
    }
    return true;
}

int SerialPort::LastErrno() const
{
    std::lock_guard lock(io_->m);
    // Returns the last Win32 error code recorded, read under the mutex.
    return static_cast<int>(io_->lastError);
}

std::string SerialPort::LastErrorText() const
{
    const DWORD e = static_cast<DWORD>(LastErrno());
    // The rate message is chosen only when the last error is ERROR_INVALID_PARAMETER and a refused
    // rate is recorded; no error gives an empty string.
    if (e == ERROR_INVALID_PARAMETER && refusedBaud_ != 0)
        return "the device does not take " + std::to_string(refusedBaud_) + " bit/s (it stays at " +
               std::to_string(keptBaud_) + " bit/s)";
    return e == 0 ? std::string() : driver::detail::ErrorText(e);
}
