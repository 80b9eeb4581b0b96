// TComThread: a non-visual component that owns one serial port, keeps its line settings
// applied, writes to it, and runs a reader thread (TComport) that hands each received
// packet to OnPacketReceived on the window's thread. ComThread.cpp opens, closes and sets up
// the port; the writes are in ComSender.cpp, the reader in Comport.cpp.
#pragma once

#include "ComSender.h"
#include "Component.h"
#include "Comport.h"
#include "Exception.h"
#include "SerialPort.h"

#include <cstdint>
#include <memory>

// Parity and stop bits; the ordinal is handed to the port unchanged. Scoped enumerations,
// because plain names such as `none`, `odd` or `s1` would collide in the global namespace:
// write TParity::none, TStopBits::s1_5.
enum class TParity : std::uint8_t
{
    none = 0,
    odd = 1,
    even = 2,
    mark = 3,
    space = 4
};
enum class TStopBits : std::uint8_t
{
    s1 = 0,
    s1_5 = 1,
    s2 = 2
};

class TComThread : public TComponent
{
public:
    explicit TComThread(QObject* Owner);
    // Closes the port. Called from inside one of this component's handlers, the reader
    // cannot stop yet: the port is then closed as soon as the handler has returned.
    ~TComThread() override;

    // True after the last InitPort finished without error; false after a failed open and
    // after a Write found no open port.
    bool Initialized = false;
    // The message of the last failure recorded by InitPort, Write or the reader.
    AnsiString ErrorText;
    // The operating system's reason for the last failed open (for example
    // "/dev/ttyUSB0: Permission denied"), for the log; emptied by a successful open.
    // ErrorText stays "Comport Unavailable." for the operator.
    AnsiString SystemErrorText;
    // The driver's outcome of the last open (Ok after a successful one), for the advice
    // on what to do about a port that did not open.
    SerialResult OpenResult = SerialResult::Ok;
    // Non-null exactly while the port is open.
    std::unique_ptr<TComport> Reader;

    // Published properties: getter, and the setter that stores and then applies the value
    // to an open port at once.
    std::uint32_t BufSize() const { return FBufSize; }
    std::uint32_t Baud() const { return FBaud; }
    std::uint32_t DataBits() const { return FDataBits; }
    TParity Parity() const { return FParity; }
    TStopBits StopBits() const { return FStopBits; }
    std::uint32_t Port() const { return FPort; }
    std::uint32_t PacketSize() const { return FPacketSize; }
    std::uint32_t Timeout() const { return FTimeout; }

    // Refuses with "SetupComm Failed - try reducing buffer size." (the value stays stored)
    // when the open port cannot have queues of this size.
    virtual void SetBufSize(std::uint32_t value);
    virtual void SetBaud(std::uint32_t value);
    // Refuses 6, 7 or 8 data bits while StopBits is s1_5 (the value is then not stored).
    virtual void SetDataBits(std::uint32_t value);
    virtual void SetParity(TParity value);
    // Refuses s1_5 while DataBits is greater than 5.
    virtual void SetStopBits(TStopBits value);
    // Port and PacketSize can be set only while the port is closed; they take effect at
    // the next ComInit.
    virtual void SetPort(std::uint32_t value);
    virtual void SetPacketSize(std::uint32_t value);
    virtual void SetTimeout(std::uint32_t value);

    // Handlers, copied into the reader at ComInit: a change takes effect at the next ComInit.
    TPacketReceivedEvent OnPacketReceived;
    TReadErrorEvent OnReadError;

    // Opens (or reopens) "COM" + Port with the current settings and starts the reader.
    // Never raises for a failed open: see Initialized, ErrorText and SystemErrorText.
    // Like ComClose, it must not be called from inside this component's handlers.
    void ComInit();
    // Stops the reader and closes the port; does nothing when nothing is open. Handles
    // window messages while it waits for the reader. Raises Exception when called from
    // inside one of this component's handlers, where the reader cannot stop.
    void ComClose();
    // Abandons pending transfers (a Write waiting for the line returns, the bytes it had not
    // handed over dropped; a pending read ends and reception goes on) and empties the input
    // queue. What Writes handed over still goes out, and the peer's XOFF hold is kept.
    void Purge();

    // Sends the bytes as they are. Returns when all were handed to the driver, or when a
    // Purge (or ComClose) abandoned them. While the line is held (the peer's XOFF) it keeps
    // the window alive by handling window messages between bounded waits. Without an open
    // port it records "Com not initialized." and clears Initialized; a failure of the
    // device raises "Send Error: " + the system's error code. A Write called from a handler
    // while another Write waits is queued and sent after the waiting one's bytes.
    void Write(const AnsiString& s);
    void Write(const char* buf, int count);

    // Sends without waiting: the bytes are queued behind those sent before and handed to the
    // driver by the port's transmitter, under the peer's XOFF hold; OnSendProgress tells what
    // became of them. A Purge does not drop them; AbandonSends does. Without an open port it
    // records "Com not initialized.", clears Initialized and returns false. Do not mix with
    // Write on one open port: each hands bytes to the driver on its own.
    bool Send(const AnsiString& bytes);
    // Drops what the transmitter has not handed to the driver yet.
    void AbandonSends();
    // Ends the peer's XOFF hold as its XON would (a peer that is gone owes it).
    void ReleaseHold();
    // On the window's thread, after the transmitter's figures or the peer's hold changed (see
    // TSendReport). Read when delivered: a change takes effect at once.
    TSendProgressEvent OnSendProgress;

    // The open port's driver, null while closed; for diagnostics and tests.
    SerialPort* PortDriver() const { return PortHandle.get(); }

protected:
    void InitPort();
    // Records a failed opening and closes the port.
    void FailOpen(const AnsiString& message);
    // Starts the reader of the open port (MakeReader) and keeps it in Reader.
    virtual void SetupThread();
    // Applies the line settings to the open port: baud, data bits, parity, stop bits and
    // what AddToState adds.
    virtual void SetupState();
    virtual void SetupBuffers();
    virtual void SetupTimeouts();

    // Hooks for a component that does more with the line. The reader for the open port,
    // started; its events' Sender is this component.
    virtual std::unique_ptr<TComport> MakeReader();
    // Adds to the port state that SetupState is about to apply; adds nothing here.
    virtual void AddToState(SerialState& state);
    // The port state could not be read; SetupState then raises "GetCommState Failed.". Shows
    // the system's reason in a box first.
    virtual void StateReadFailed();

    // The reader's report of a failed read, as handed to the reader: records it in
    // ErrorText, then calls the given copy of the owner's OnReadError.
    TReadErrorEvent ReadErrorReporter();

    std::unique_ptr<SerialPort> PortHandle;
    // The transmitter of the open port, destroyed before it.
    std::unique_ptr<TComSender> Sender;
    std::uint32_t FPacketSize = 80;
    std::uint32_t FBaud = 19200;
    std::uint32_t FDataBits = 8;
    TParity FParity = TParity::none;
    TStopBits FStopBits = TStopBits::s1;
    std::uint32_t FBufSize = 128;
    std::uint32_t FPort = 1;
    std::uint32_t FTimeout = 100;

private:
    void WriteBytes(const char* buf, std::size_t count);
    // Hands one run of bytes to the driver in bounded slices; false when a purge, a close
    // or the driver abandoned it.
    bool SendRun(const char* buf, std::size_t count);
    // Runs the window's pending messages, so that a reader waiting in Synchronize and the
    // operator's input are served while this component waits for the line or the reader.
    static void HandleWindowMessages();
    // Stops a reader whose handler is running on this very stack, once it has returned.
    static void CloseLater(std::unique_ptr<TComport> reader, std::unique_ptr<SerialPort> port);

    // Counts opens and purges, so a waiting Write notices either between its slices.
    unsigned openGeneration_ = 0;
    // Counts readers started and stopped, so ComClose knows whether the reader it waits for
    // is still the one it stopped (an address can be reused).
    unsigned readerGeneration_ = 0;
    unsigned purgeGeneration_ = 0;
    // A Write is waiting for the line; nested Writes queue their bytes here.
    bool writing_ = false;
    AnsiString queuedWrites_;
};
