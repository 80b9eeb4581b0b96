/*
 * Opens the named port, sets it to the given speed with XON/XOFF output flow control, then starts
 * a reader thread that posts each packet to the loop's inbox. The transmitter's callback and the
 * port's hold observer both post "send changed" to the same inbox. On a failed setup the port is
 * dropped again, so the link is never left half open.
 */
#include "LineLink.h"

#include "PortAdvice.h"
#include "SerialTiming.h"
#include "UnitLine.h"

namespace cli {

namespace {

// The window's port settings, as every host reads the unit's line.
constexpr std::uint32_t QueueSize = upload::kLineQueueSize;
constexpr std::size_t PacketSize = upload::kLinePacketSize;
constexpr std::uint32_t TimeoutMs = upload::kLineReadTimeoutMs;

} // namespace

LineLink::LineLink(LoopInbox& inbox) : inbox_(inbox) {}

LineLink::~LineLink()
{
    if (reader_.joinable()) {
        // Set before waking the read, so the loop exits and the failure check in ReadLoop stays
        // silent about the read ended by the shutdown.
        stopping_ = true;
        port_->WakeRead();
        reader_.join();
    }
    // Cleared before the port goes, so no hold change calls into the inbox during teardown.
    if (port_)
        port_->SetHoldObserver({});
    // The transmitter holds a reference to the port, so it must go first.
    transmitter_.reset();
    port_.reset();
}

std::optional<LineLink::OpenFailure> LineLink::Open(const std::string& name, std::uint32_t baud)
{
    SerialResult result = SerialResult::Ok;
    std::string reason;
    port_ = SerialPort::Open(name, &result, &reason);
    if (!port_)
        return OpenFailure{reason, PortOpenAdvice(name, result)};
    SerialState state;
    // Read first, so the fields not set below keep the driver's values.
    port_->GetState(state);
    state.BaudRate = baud;
    state.ByteSize = 8;
    state.Parity = 0;
    state.StopBits = 0;
    driver::SetXonXoffOutput(state, QueueSize);
    const SerialTimeouts timeouts = driver::ReadTimeoutsFor(TimeoutMs);
    if (!port_->SetState(state) || !port_->SetTimeouts(timeouts) ||
        !port_->SetupQueues(QueueSize, QueueSize)) {
        OpenFailure failure{port_->Path() + ": " + port_->LastErrorText(), {}};
        port_.reset();
        return failure;
    }
    transmitter_ = std::make_unique<SerialTransmitter>(*port_, [this] { inbox_.SendChanged(); });
    port_->SetHoldObserver([this](bool) { inbox_.SendChanged(); });
    reader_ = std::thread([this] { ReadLoop(); });
    return std::nullopt;
}

void LineLink::ReadLoop()
{
    std::string buffer(PacketSize, '\0');
    while (!stopping_) {
        std::size_t received = 0;
        const SerialResult result = port_->Read(buffer.data(), PacketSize, &received);
        // An aborted read posts nothing and loops, so stopping_ is checked again before the next
        // read.
        if (result == SerialResult::Aborted)
            continue; // a Purge ended the read: reception goes on
        if (result != SerialResult::Ok) {
            if (!stopping_)
                inbox_.ReadFailed({SerialFailure::Operation::Read, result, port_->LastErrno()});
            return;
        }
        // A read that timed out with nothing received posts nothing; substr copies only the bytes
        // received, so the buffer is reused.
        if (received > 0)
            inbox_.Packet(buffer.substr(0, received));
    }
}

} // namespace cli
