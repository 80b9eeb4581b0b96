/*
 * Implements the public port on top of SerialIo. Open resolves the name and opens the tty. It then
 * applies the format and speed the tty already had and starts the I/O thread. The other calls take
 * SerialIo's mutex to read or change the shared state and report failures through lastErrno, read
 * back by LastErrno and LastErrorText. Read takes bytes from the input queue and sleeps in
 * WaitForInput until a stop condition ends it: its count, a packet pause, its deadline, a purge,
 * WakeRead or a failure.
 */
#include "SerialPort.h"

#include "ErrnoText.h"
#include "PortNames.h"
#include "SerialIo.h"
#include "SerialWriter.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <sys/ioctl.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

SerialPort::SerialPort() : io_(std::make_unique<driver::detail::SerialIo>()) {}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, SerialResult* result,
                                             std::string* reason)
{
    // Either out-pointer may be null; results then go to these locals.
    SerialResult dummyResult;
    std::string dummyReason;
    if (!result)
        result = &dummyResult;
    if (!reason)
        reason = &dummyReason;
    *result = SerialResult::Ok;
    reason->clear();

    const std::string path = driver::ResolvePortName(name);
    if (path.empty()) {
        *result = SerialResult::NotFound;
        *reason = (name.empty() ? std::string("(empty name)") : name) + ": No such port";
        return nullptr;
    }
    std::unique_ptr<SerialPort> port(new SerialPort());
    driver::detail::SerialIo& p = *port->io_;
    // On failure device.Open has already closed the tty and filled result and reason.
    if (!p.device.Open(path, result, reason))
        return nullptr;
    auto fail = [&](int e) -> std::unique_ptr<SerialPort> {
        // Destroying the port runs ~SerialIo, which closes the device and any events Start
        // created.
        port.reset();
        *result = SerialResult::IoError;
        *reason = path + ": " + os::ErrnoText(e);
        return nullptr;
    };

    // The port starts with the character format and speed the device had, as a driver
    // reports the port's last state.
    std::uint32_t rate = 0;
    // A rate of 0 leaves the SerialState's own baud rate.
    if (driver::GetLineSpeed(p.Fd(), &rate) != 0)
        rate = 0;
    // The cflag from before raw mode is used, because cfmakeraw changes the size and parity bits.
    const SerialState s = driver::DeviceLineState(p.device.OriginalCflag(), rate);
    bool applied;
    {
        std::lock_guard lock(p.m);
        applied = p.Apply(s) == SerialResult::Ok;
        // The line counters at open become the baseline that ClearError compares against; a device
        // without TIOCGICOUNT leaves haveCounts false.
        p.haveCounts = driver::detail::SerialIoctl(p.Fd(), TIOCGICOUNT, &p.counts) == 0;
    }
    if (!applied)
        return fail(p.lastErrno);
    // Started only after Apply, so the thread begins with the applied state.
    if (const int e = p.Start())
        return fail(e);
    return port;
}

SerialPort::~SerialPort() = default;

const std::string& SerialPort::Path() const
{
    return io_->device.Path();
}

bool SerialPort::GetState(SerialState& state)
{
    std::lock_guard lock(io_->m);
    state = io_->state;
    return true;
}

bool SerialPort::SetState(const SerialState& state)
{
    driver::detail::SerialIo& p = *io_;
    // Cleared on every call, so LastErrorText names only a rate this call was refused.
    refusedBaud_ = 0;
    if (!driver::ValidLineState(state)) {
        p.lastErrno = EINVAL;
        return false;
    }
    std::lock_guard lock(p.m);
    if (p.Apply(state) == SerialResult::Ok)
        return true;
    // The device is back at its previous settings; a rate it did not take is named.
    std::uint32_t kept = 0;
    // Example: 250000 requested and 9600 kept gives "the device does not take 250000 bit/s (it
    // stays at 9600 bit/s)".
    if (p.lastErrno == EINVAL && driver::GetLineSpeed(p.Fd(), &kept) == 0 &&
        !driver::LineSpeedTaken(state.BaudRate, kept)) {
        refusedBaud_ = state.BaudRate;
        keptBaud_ = kept;
    }
    return false;
}

bool SerialPort::GetTimeouts(SerialTimeouts& timeouts)
{
    std::lock_guard lock(io_->m);
    timeouts = io_->timeouts;
    return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts)
{
    std::lock_guard lock(io_->m);
    // A Read in progress keeps the timeouts it copied when it began.
    io_->timeouts = timeouts;
    return true;
}

bool SerialPort::SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue)
{
    driver::detail::SerialIo& p = *io_;
    if (inQueue == 0 || outQueue == 0) {
        refusedBaud_ = 0;
        p.lastErrno = EINVAL;
        return false;
    }
    std::lock_guard lock(p.m);
    try {
        // A false return from Resize is recorded as CE_RXOVER; on bad_alloc the queue and
        // outQueueSize are left as they were.
        if (inQueue != p.in.Capacity() && !p.in.Resize(inQueue))
            p.errors |= CE_RXOVER;
    } catch (const std::bad_alloc&) {
        p.lastErrno = ENOMEM;
        return false;
    }
    p.outQueueSize = outQueue;
    return true;
}

void SerialPort::Purge()
{
    driver::detail::SerialIo& p = *io_;
    {
        std::lock_guard lock(p.m);
        // Any Read in progress sees the count move and ends with Aborted.
        ++p.purgeCount;
        p.in.Clear();
        p.device.FlushInput();
        // The hold stays: only the peer's XON (or switching fOutX off, or closing) ends it,
        // and what waits for it is exactly what the peer asked not to be sent yet.
        p.MaybeSendXon();
    }
    // Woken after m is released, so each can take the lock at once.
    p.WakeReader();
    p.WakeWriter();
}

SerialResult SerialPort::Read(char* buffer, std::size_t size, std::size_t* received)
{
    driver::detail::SerialIo& p = *io_;
    std::size_t got = 0;
    if (received)
        *received = 0;
    std::unique_lock lock(p.m);
    const auto start = Clock::now();
    const std::uint64_t purgeAtStart = p.purgeCount;
    const SerialTimeouts t = p.timeouts;
    const auto interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
    Clock::time_point total = Clock::time_point::max();
    // The total limit is multiplier × size + constant milliseconds; multiplier 2, constant 100 and
    // size 50 give 200 ms. With both at zero there is no total limit.
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        // Beyond a year counts as no limit (and cannot overflow the clock).
        constexpr std::uint64_t kYearMs = 365ull * 24 * 3600 * 1000;
        const std::uint64_t perByte = t.ReadTotalTimeoutMultiplier;
        // The product is tested against a year before it is formed, so it cannot overflow.
        const std::uint64_t ms = (perByte != 0 && size > kYearMs / perByte)
                                     ? kYearMs + 1
                                     : perByte * size + t.ReadTotalTimeoutConstant;
        if (ms <= kYearMs)
            total = start + std::chrono::milliseconds(ms);
    }
    Clock::time_point last{};
    SerialResult result = SerialResult::Ok;
    for (;;) {
        if (p.purgeCount != purgeAtStart) {
            result = SerialResult::Aborted;
            break;
        }
        // A true return or a full buffer ends the Read; last feeds the packet end below.
        const bool pause = p.in.TakePacket(buffer, size, &got, interval, &last);
        // Taking bytes may bring the queue down to XonLim, ending our hold on the peer.
        p.MaybeSendXon();
        if (pause || got == size)
            break;
        // One WakeRead ends one Read.
        if (p.wakeRead) {
            p.wakeRead = false;
            break;
        }
        if (p.failed) {
            // Deliver what came before the failure; the next read reports it.
            if (got == 0)
                result = p.Fail(p.failErrno);
            break;
        }
        auto packetEnd = Clock::time_point::max();
        // A packet ends once no byte arrives for longer than interval after the newest one.
        if (got > 0 && interval.count() > 0)
            packetEnd = last + interval + std::chrono::microseconds(1);
        // With all timeouts zero both limits are max, so the Read waits until another condition
        // ends it.
        if (Clock::now() >= std::min(total, packetEnd))
            break;
        p.WaitForInput(lock, packetEnd, total, interval, size - got);
    }
    if (received)
        *received = got;
    return result;
}

void SerialPort::WakeRead()
{
    {
        std::lock_guard lock(io_->m);
        // Set under m before the signal, so the Read finds it when it takes the lock again.
        io_->wakeRead = true;
    }
    io_->WakeReader();
}

SerialResult SerialPort::Write(const char* data, std::size_t count, std::size_t* written,
                               std::chrono::milliseconds maxWait)
{
    // The current count is the mark, so only an AbortWrite made during this call aborts it.
    return driver::detail::WriteBytes(*io_, data, count, written, maxWait, io_->writeAbortCount);
}

SerialResult SerialPort::Write(const char* data, std::size_t count, std::size_t* written,
                               std::chrono::milliseconds maxWait, std::uint64_t abortMark)
{
    // A mark taken earlier with WriteAbortMark also lets an AbortWrite made before the call abort
    // it.
    return driver::detail::WriteBytes(*io_, data, count, written, maxWait, abortMark);
}

std::uint64_t SerialPort::WriteAbortMark() const
{
    return io_->writeAbortCount;
}

bool SerialPort::OutputHeld() const
{
    std::lock_guard lock(io_->m);
    return io_->held;
}

bool SerialPort::ReleaseOutputHold()
{
    driver::detail::SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    if (!p.ReleaseHold())
        return false;
    p.WakeWriter();
    return true;
}

void SerialPort::SetHoldObserver(std::function<void(bool held)> observer)
{
    std::lock_guard lock(io_->m);
    io_->holdObserver = std::move(observer);
}

void SerialPort::AbortWrite()
{
    ++io_->writeAbortCount;
    io_->WakeWriter();
}

std::uint32_t SerialPort::OutputQueued() const
{
    driver::detail::SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    int outq = 0;
    if (driver::detail::SerialIoctl(p.Fd(), TIOCOUTQ, &outq) != 0)
        outq = 0;
    // Bytes still in the kernel plus bytes pending in the writer; a failing TIOCOUTQ counts 0.
    return static_cast<std::uint32_t>(outq) + static_cast<std::uint32_t>(p.writePending);
}

// Sets or clears RTS or DTR directly on the device; any other function is refused with EINVAL.
bool SerialPort::EscapeFunction(int function)
{
    driver::detail::SerialIo& p = *io_;
    int bits;
    unsigned long request;
    switch (function) {
    case SETRTS:
        bits = TIOCM_RTS;
        request = TIOCMBIS;
        break;
    case CLRRTS:
        bits = TIOCM_RTS;
        request = TIOCMBIC;
        break;
    case SETDTR:
        bits = TIOCM_DTR;
        request = TIOCMBIS;
        break;
    case CLRDTR:
        bits = TIOCM_DTR;
        request = TIOCMBIC;
        break;
    default:
        refusedBaud_ = 0;
        p.lastErrno = EINVAL;
        return false;
    }
    if (const int e = driver::detail::SerialIoctl(p.Fd(), request, &bits)) {
        p.lastErrno = e;
        return false;
    }
    return true;
}

bool SerialPort::GetModemStatus(std::uint32_t* status)
{
    driver::detail::SerialIo& p = *io_;
    int lines = 0;
    if (const int e = driver::detail::SerialIoctl(p.Fd(), TIOCMGET, &lines)) {
        p.lastErrno = e;
        return false;
    }
    std::uint32_t s = 0;
    if (lines & TIOCM_CTS)
        s |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        s |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        s |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        s |= MS_RLSD_ON;
    // status may be null; the call then only tells whether the lines could be read.
    if (status)
        *status = s;
    return true;
}

bool SerialPort::ClearError(std::uint32_t* errors, SerialStatus* status)
{
    driver::detail::SerialIo& p = *io_;
    std::lock_guard lock(p.m);
    std::uint32_t e = p.errors;
    p.errors = 0;
    // Any counter that moved since the last call sets its flag, and the snapshot moves on.
    // Example: frame count 3 before, 5 now: CE_FRAME, baseline becomes 5.
    if (p.haveCounts) {
        serial_icounter_struct now{};
        if (driver::detail::SerialIoctl(p.Fd(), TIOCGICOUNT, &now) == 0) {
            if (now.overrun != p.counts.overrun || now.buf_overrun != p.counts.buf_overrun)
                e |= CE_OVERRUN;
            if (now.frame != p.counts.frame)
                e |= CE_FRAME;
            if (now.parity != p.counts.parity)
                e |= CE_RXPARITY;
            if (now.brk != p.counts.brk)
                e |= CE_BREAK;
            p.counts = now;
        }
    }
    if (errors)
        *errors = e;
    if (status) {
        SerialStatus s;
        if (p.held)
            s.Flags |= fXoffHold;
        if (p.xoffSent)
            s.Flags |= fXoffSent;
        // Modem lines are read only when a hardware flow option is on and the device is not a pty.
        if (!p.device.IsPty() && (driver::CtsFlow(p.state) || p.state.fOutxDsrFlow)) {
            int lines = 0;
            if (driver::detail::SerialIoctl(p.Fd(), TIOCMGET, &lines) == 0) {
                if (driver::CtsFlow(p.state) && !(lines & TIOCM_CTS))
                    s.Flags |= fCtsHold;
                if (p.state.fOutxDsrFlow && !(lines & TIOCM_DSR))
                    s.Flags |= fDsrHold;
            }
        }
        s.cbInQue = static_cast<std::uint32_t>(p.in.Size());
        int outq = 0;
        if (driver::detail::SerialIoctl(p.Fd(), TIOCOUTQ, &outq) != 0)
            outq = 0;
        s.cbOutQue = static_cast<std::uint32_t>(outq) + static_cast<std::uint32_t>(p.writePending);
        *status = s;
    }
    // A failed device makes the call return false even though the outputs were filled.
    if (p.failed) {
        p.lastErrno = p.failErrno;
        return false;
    }
    return true;
}

int SerialPort::LastErrno() const
{
    return io_->lastErrno;
}

std::string SerialPort::LastErrorText() const
{
    const int e = io_->lastErrno;
    // A refused rate is named only while lastErrno is still EINVAL; 0 gives empty text.
    if (e == EINVAL && refusedBaud_ != 0)
        return "the device does not take " + std::to_string(refusedBaud_) + " bit/s (it stays at " +
               std::to_string(keptBaud_) + " bit/s)";
    return e == 0 ? std::string() : os::ErrnoText(e);
}
