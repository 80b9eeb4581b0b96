#include "Comport.h"

#include "Application.h"
#include "SerialTiming.h"

#include <chrono>
#include <string>

namespace {

using driver::kIdleStep;

} // namespace

TComport::TComport(TObject* Sender, SerialPort* PortHandle, bool StartNow, std::uint32_t PacketSize,
                   const TPacketReceivedEvent& OnPacketReceived, const TReadErrorEvent& OnReadError)
    : TThread(true), EventSender(Sender), PortHandle(PortHandle), Buffer(PacketSize + 1u),
      PacketSize(PacketSize), OnPacketReceived(OnPacketReceived), OnReadError(OnReadError)
{
    // Running is already true (see its initialiser), so a ComClose that comes before the
    // thread has started still waits for it.
    if (StartNow)
        Start();
}

TComport::~TComport()
{
    // Execute uses this object's members: end the thread before they go.
    Shutdown();
}

void TComport::Execute()
{
    RunningScope running(Running);
    BeforeReading();
    while (!Stopping())
        ReadPort();
}

void TComport::ReadPort()
{
    while (!Stopping()) {
        if (!ReadOnce())
            return;
        AfterRead();
    }
}

bool TComport::ReadOnce()
{
    if (PacketSize == 0) {
        // A read of nothing completes at once; looping on it would spin a core.
        Sleep(kIdleStep);
        return true;
    }
    std::size_t received = 0;
    const SerialResult result = PortHandle->Read(Buffer.data(), PacketSize, &received);
    if (result == SerialResult::Aborted)
        return true; // a Purge ended the read: reception goes on
    if (result != SerialResult::Ok) {
        ReadFailure =
            SerialFailure{SerialFailure::Operation::Read, result, PortHandle->LastErrno()};
        if (!Terminated())
            Deliver([this] { DoReadError(); });
        return false;
    }
    if (received > 0) {
        StorePacket(Buffer.data(), static_cast<std::uint32_t>(received));
        if (!Terminated())
            Deliver([this] { DoPacketReceived(); });
    }
    return true;
}

void TComport::StorePacket(const char* buffer, std::uint32_t count)
{
    Data.assign(buffer, count);
}

void TComport::DoPacketReceived()
{
    if (OnPacketReceived && !Terminated())
        OnPacketReceived(EventSender, Data);
}

void TComport::DoReadError()
{
    if (OnReadError && !Terminated())
        OnReadError(EventSender, *ReadFailure);
}

void TComport::Deliver(const std::function<void()>& call)
{
    // A handler's exception is shown on the window's thread and goes no further: letting it
    // reach the reader would end reception for good.
    Synchronize([&call] {
        try {
            call();
        } catch (const std::exception& e) {
            if (Application)
                Application->ShowException(e);
        } catch (...) {
            if (Application)
                Application->ShowException(Exception("Unknown error in a serial port handler."));
        }
    });
}
