// TComport: the reader thread of an open serial component. It reads the port one read after
// the other and hands each packet, and a failed read, to the component's handlers on the
// window's thread.
#pragma once

#include "Component.h"
#include "Exception.h"
#include "SerialFailure.h"
#include "SerialPort.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// `buffer` holds exactly the bytes of one read (zero bytes included); it belongs to the
// reader and is valid during the call only.
using TPacketReceivedEvent = std::function<void(TObject* Sender, AnsiString& buffer)>;
// Called on the window's thread when the reader stopped because the port failed (for example
// a read that failed with EIO, shown as "Read Error: 5", when a USB adapter is unplugged). The
// port stays open but receives nothing more; ComInit opens it again.
using TReadErrorEvent = std::function<void(TObject* Sender, const SerialFailure& failure)>;

// The reader thread of an open component: one read after the other, each completed read
// with bytes is one packet, delivered through Synchronize while the reader waits.
class TComport : public TThread
{
public:
    // Sender: passed to the events. PortHandle: the component's open port (not owned; it
    // outlives the reader). StartNow: start the thread at once. The handlers are copied:
    // later changes to the component's handlers do not reach this reader.
    TComport(TObject* Sender, SerialPort* PortHandle, bool StartNow, std::uint32_t PacketSize,
             const TPacketReceivedEvent& OnPacketReceived, const TReadErrorEvent& OnReadError);
    ~TComport() override;

    // The current packet; the handler's `buffer` refers to it.
    AnsiString Data;
    // True from construction until Execute has left its loop; ComClose waits for it to fall.
    std::atomic<bool> Running{true};
    // The failed read the reader stopped on; none otherwise. Written by the reader before
    // Running falls.
    std::optional<SerialFailure> ReadFailure;

protected:
    void Execute() override;
    // Reads until the terminate request is set or a read fails.
    virtual void ReadPort();
    // Copies one read into Data.
    virtual void StorePacket(const char* buffer, std::uint32_t count);
    // On the window's thread: calls the handler unless the terminate request is set.
    virtual void DoPacketReceived();

    // Hooks for a reader that watches more than the data. The thread calls them, so a
    // derived reader that overrides them starts the thread itself, once its own members are
    // set (StartNow false here), and shuts it down first in its destructor.
    // Once, when the thread has begun and before the first read.
    virtual void BeforeReading() {}
    // After each read that leaves reception going: one that brought a packet (delivered by
    // then), one that brought nothing, one a Purge ended.
    virtual void AfterRead() {}

    // One read and, when it brought bytes, its delivery. False when the read failed: the
    // failure is recorded in ReadFailure and reported, and reading must stop.
    bool ReadOnce();
    // Runs one of the Do... calls on the window's thread; an exception that a handler lets
    // escape is shown there with Application->ShowException and reception goes on.
    void Deliver(const std::function<void()>& call);
    // On the window's thread: reports ReadFailure unless the terminate request is set.
    void DoReadError();
    // Execute's stop condition: terminate request or a recorded read failure.
    bool Stopping() const { return Terminated() || ReadFailure.has_value(); }

    // Keeps Running true while Execute runs and lowers it on every way out, so that
    // ComClose and the component's destructor always complete.
    class RunningScope
    {
    public:
        explicit RunningScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
        ~RunningScope() { flag_ = false; }
        RunningScope(const RunningScope&) = delete;
        RunningScope& operator=(const RunningScope&) = delete;

    private:
        std::atomic<bool>& flag_;
    };

    TObject* EventSender;
    SerialPort* PortHandle;
    std::vector<char> Buffer;
    std::uint32_t PacketSize;
    TPacketReceivedEvent OnPacketReceived;
    TReadErrorEvent OnReadError;
};
