/*
 * TComThread owns a serial port, its reader thread (TComport) and a TComSender. ComInit closes any
 * previous port, opens "COM" plus FPort, applies the state, timeouts and queues, then builds the
 * reader and the sender. The setters store a value and reapply it to an open port. openGeneration_
 * and readerGeneration_ let code that waited through window messages tell whether the port or the
 * reader it started with is still the current one. Closing waits for the reader while serving
 * window messages, and a destruction from inside a handler hands the reader and port to a timer
 * instead.
 */
#include "ComThread.h"

#include "Application.h"
#include "SerialTiming.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <new>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using driver::kCloseRound;
// Shared by a refused queue setup and a failed allocation of the queues.
const char* const kSetupCommFailed = "SetupComm Failed - try reducing buffer size.";

struct Leftover
{
    std::unique_ptr<TComport> reader;
    std::unique_ptr<SerialPort> port;
};

// Ends a reader (then closes its port) that a component destroyed from inside its own
// handler left behind, once the handler has returned and the reader has left its loop.
void FinishClose(const std::shared_ptr<Leftover>& leftover)
{
    // The handler has not returned or the loop has not ended yet: poll again in 10 ms, the
    // captured shared_ptr keeping both alive.
    if (leftover->reader->InSynchronize() || leftover->reader->Running) {
        QTimer::singleShot(10ms, QCoreApplication::instance(),
                           [leftover] { FinishClose(leftover); });
        return;
    }
    // The reader goes first because it was given the port's raw pointer.
    leftover->reader.reset();
    leftover->port.reset();
}

} // namespace

TComThread::TComThread(QObject* Owner) : TComponent(Owner) {}

void TComThread::HandleWindowMessages()
{
    if (Application)
        Application->ProcessMessages();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

TComThread::~TComThread()
{
    if (Reader && Reader->InSynchronize()) {
        // Destroyed from inside one of its own handlers: the reader is waiting for that
        // handler, so it can only stop after it has returned.
        Reader->Terminate();
        // Unblocks a read wait so the reader sees the terminate request.
        PortHandle->WakeRead();
        // The sender goes now, while the port it observes still exists.
        Sender.reset();
        CloseLater(std::move(Reader), std::move(PortHandle));
        return;
    }
    ComClose();
}

void TComThread::CloseLater(std::unique_ptr<TComport> reader, std::unique_ptr<SerialPort> port)
{
    // Shared so that every re-posted timer lambda holds the same pair.
    auto leftover = std::make_shared<Leftover>(Leftover{std::move(reader), std::move(port)});
    QTimer::singleShot(0ms, QCoreApplication::instance(), [leftover] { FinishClose(leftover); });
}

void TComThread::SetBufSize(std::uint32_t value)
{
    FBufSize = value;
    try {
        // A no-op without an open port; a failed allocation is reported like a refused queue size.
        SetupBuffers();
    } catch (const std::bad_alloc&) {
        throw Exception(kSetupCommFailed);
    }
}

void TComThread::SetBaud(std::uint32_t value)
{
    FBaud = value;
    SetupState();
}

void TComThread::SetDataBits(std::uint32_t value)
{
    // Checked before storing so the stored pair stays valid: with s1_5 set, 8 throws and FDataBits
    // stays unchanged.
    if (value > 5 && FStopBits == TStopBits::s1_5)
        throw Exception("1.5 Stop Bits with 6,7, or 8 Data Bits is an invalid combination");
    FDataBits = value;
    SetupState();
}

void TComThread::SetParity(TParity value)
{
    FParity = value;
    SetupState();
}

void TComThread::SetStopBits(TStopBits value)
{
    if (value == TStopBits::s1_5 && FDataBits > 5)
        throw Exception("1.5 Stop Bits with 6,7, or 8 Data Bits is an invalid combination");
    FStopBits = value;
    SetupState();
}

void TComThread::SetPort(std::uint32_t value)
{
    // The port and packet size are only read when a reader is built, so they cannot change under a
    // running one.
    if (Reader)
        throw Exception("Port can only be set before ComInit()!");
    FPort = value;
}

void TComThread::SetPacketSize(std::uint32_t value)
{
    if (Reader)
        throw Exception("Packet Size can only be set before ComInit()!");
    FPacketSize = value;
}

void TComThread::SetTimeout(std::uint32_t value)
{
    FTimeout = value;
    SetupTimeouts();
}

void TComThread::ComInit()
{
    // Any earlier port and reader are closed first, so ComInit also reopens.
    ComClose();
    InitPort();
    SetupThread();
    if (Reader) {
        // A new generation here lets a ComClose waiting on the old reader notice the replacement.
        ++readerGeneration_;
        Sender = std::make_unique<TComSender>(this, *PortHandle, [this](const TSendReport& report) {
            // The owner is the Sender when there is one, else this component.
            if (OnSendProgress)
                OnSendProgress(Owner() ? Owner() : this, report);
        });
    }
}

void TComThread::InitPort()
{
    // Changed on each open so that a Write still looping on an earlier port stops.
    ++openGeneration_;
    try {
        SerialResult result = SerialResult::Ok;
        std::string reason;
        PortHandle = SerialPort::Open("COM" + std::to_string(FPort), &result, &reason);
        OpenResult = result;
        if (!PortHandle) {
            SystemErrorText = reason;
            // Caught below: FailOpen records the message and leaves Initialized false.
            throw Exception("Comport Unavailable.");
        }
        // Any of these three may throw; FailOpen then drops the handle, so Initialized is set only
        // after all three succeed.
        SetupState();
        SetupTimeouts();
        SetupBuffers();
        Initialized = true;
        SystemErrorText.clear();
    } catch (const Exception& e) {
        FailOpen(e.Message);
    } catch (const std::bad_alloc&) {
        // The queues the settings ask for cannot be had: a failed opening like any other.
        FailOpen(kSetupCommFailed);
    }
}

void TComThread::FailOpen(const AnsiString& message)
{
    if (PortHandle) {
        // Without an errno, SystemErrorText keeps the reason that Open gave.
        if (PortHandle->LastErrno() != 0)
            SystemErrorText = PortHandle->Path() + ": " + PortHandle->LastErrorText();
        PortHandle.reset();
    }
    ErrorText = message;
    Initialized = false;
}

void TComThread::SetupState()
{
    if (!PortHandle)
        return;
    SerialState state;
    if (!PortHandle->GetState(state)) {
        // The hook runs before the throw; the base shows the system's reason in a box.
        StateReadFailed();
        throw Exception("GetCommState Failed.");
    }
    state.BaudRate = FBaud;
    state.ByteSize = static_cast<std::uint8_t>(FDataBits & 0xFFu);
    state.Parity = static_cast<std::uint8_t>(FParity);
    state.StopBits = static_cast<std::uint8_t>(FStopBits);
    // Subclasses add their fields here, so a single SetState carries every setting.
    AddToState(state);
    if (!PortHandle->SetState(state))
        throw Exception("SetCommState Failed.");
}

void TComThread::AddToState(SerialState&) {}

void TComThread::StateReadFailed()
{
    // With no Application, nothing is shown.
    if (Application)
        Application->MessageBox(PortHandle->LastErrorText(), "GetLastError", MB_OK);
}

void TComThread::SetupTimeouts()
{
    if (!PortHandle)
        return;
    SerialTimeouts timeouts;
    if (!PortHandle->GetTimeouts(timeouts))
        throw Exception("GetCommTimeouts Failed.");
    if (!PortHandle->SetTimeouts(driver::ReadTimeoutsFor(FTimeout, timeouts)))
        throw Exception("SetCommTimeouts Failed.");
}

void TComThread::SetupBuffers()
{
    if (!PortHandle)
        return;
    // The input and output queues get the same size.
    if (!PortHandle->SetupQueues(FBufSize, FBufSize))
        throw Exception(kSetupCommFailed);
}

void TComThread::SetupThread()
{
    if (!PortHandle)
        return;
    Reader = MakeReader();
}

std::unique_ptr<TComport> TComThread::MakeReader()
{
    return std::make_unique<TComport>(this, PortHandle.get(), true, FPacketSize, OnPacketReceived,
                                      ReadErrorReporter());
}

TReadErrorEvent TComThread::ReadErrorReporter()
{
    // The handler is copied now, so a later change of OnReadError reaches only the next reader;
    // ErrorText is set before the handler runs.
    return [this, handler = OnReadError](TObject* Sender, const SerialFailure& failure) {
        ErrorText = failure.Text();
        if (handler)
            handler(Sender, failure);
    };
}

void TComThread::ComClose()
{
    // A window message handled while waiting may close the port, or reopen it with a new
    // reader, which the allocator may place where the old one was: the generation, not the
    // address, tells them apart. A reopened port is closed too, as the caller asked.
    while (Reader) {
        // The reader is waiting for this very handler, so waiting for it here would never end.
        if (Reader->InSynchronize())
            throw Exception("The serial port cannot be closed or reopened from inside one of "
                            "its own event handlers.");
        const unsigned generation = readerGeneration_;
        TComport* const reader = Reader.get();
        reader->Terminate();
        PortHandle->WakeRead();
        // The reader may be waiting in Synchronize: serve it while waiting.
        auto mine = [&] { return readerGeneration_ == generation && reader->Running; };
        // Window messages are served while waiting, so a reader blocked in Synchronize can finish;
        // there is a pause of kCloseRound between rounds.
        while (mine()) {
            HandleWindowMessages();
            if (mine())
                std::this_thread::sleep_for(kCloseRound);
        }
        // A handler closed or reopened the port meanwhile: loop again to close whatever is
        // current.
        if (readerGeneration_ != generation)
            continue;
        // The reader goes before the port, whose raw pointer it holds.
        Reader.reset();
        Sender.reset();
        PortHandle.reset();
        // Both counters move so that a waiting Write or an outer ComClose sees the port gone.
        ++readerGeneration_;
        ++openGeneration_;
    }
}
