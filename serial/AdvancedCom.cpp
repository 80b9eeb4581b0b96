/*
 * TAdvComport adds modem-status reporting to the reader. It reads CTS, DSR, RI and RLSD through
 * the port's GetModemStatus when reading starts and again after each read, and it queues
 * DoStatusChanged to the window's thread when a line is on at the start or a line has changed.
 * TAdvancedCom stores the DTR and RTS control modes and writes them into the port state whenever
 * SetupState runs. It raises or lowers the lines directly with EscapeFunction and builds a
 * TAdvComport as its reader.
 */
#include "AdvancedCom.h"

// --- TAdvComport ----------------------------------------------------------------------

TAdvComport::TAdvComport(TObject* Sender, SerialPort* PortHandle, bool StartNow,
                         std::uint32_t PacketSize, const TPacketReceivedEvent& OnPacketReceived,
                         const TReadErrorEvent& OnReadError,
                         const TStatusChangedEvent& OnStatusChanged)
    : TComport(Sender, PortHandle, false, PacketSize, OnPacketReceived, OnReadError),
      OnStatusChanged(OnStatusChanged)
{
    // The base was built with StartNow false, so the thread cannot run before OnStatusChanged has
    // been copied; it starts only now.
    if (StartNow)
        Start();
}

TAdvComport::~TAdvComport()
{
    // Execute uses this object's members: end the thread before they go.
    Shutdown();
}

void TAdvComport::BeforeReading()
{
    // Nothing is reported when every line is off, because that matches the all-off starting
    // values; a device without modem lines reports nothing either.
    if (SampleLines() && (CtsOn || DsrOn || RingOn || RlsdOn) && !Terminated())
        Deliver([this] { DoStatusChanged(); });
}

void TAdvComport::AfterRead()
{
    if (!OnStatusChanged)
        return;
    // The old states are kept because SampleLines overwrites the members: for example, CTS on
    // before and off after makes changed true.
    const bool cts = CtsOn, dsr = DsrOn, ring = RingOn, rlsd = RlsdOn;
    if (!SampleLines())
        return; // a device without modem lines (a pseudo-terminal): nothing to report
    const bool changed = cts != CtsOn || dsr != DsrOn || ring != RingOn || rlsd != RlsdOn;
    if (changed && !Terminated())
        Deliver([this] { DoStatusChanged(); });
}

bool TAdvComport::SampleLines()
{
    std::uint32_t status = 0;
    // On failure the four members keep their last values, so AfterRead sees no change.
    if (!PortHandle->GetModemStatus(&status))
        return false;
    CtsOn = (status & MS_CTS_ON) != 0;
    DsrOn = (status & MS_DSR_ON) != 0;
    RingOn = (status & MS_RING_ON) != 0;
    RlsdOn = (status & MS_RLSD_ON) != 0;
    return true;
}

void TAdvComport::DoStatusChanged()
{
    // Checked again on the window's thread, because the queued call may run after a terminate
    // request made while it waited.
    if (OnStatusChanged && !Terminated())
        OnStatusChanged(EventSender, CtsOn, DsrOn, RingOn, RlsdOn);
}

// --- TAdvancedCom ---------------------------------------------------------------------

TAdvancedCom::TAdvancedCom(QObject* Owner) : TComThread(Owner) {}

TAdvancedCom::~TAdvancedCom() = default;

void TAdvancedCom::SetDtrControl(TDtrControl value)
{
    // With no open port SetupState returns at once, and the stored mode is applied at the next
    // open.
    FDtrControl = value;
    SetupState();
}

void TAdvancedCom::SetRtsControl(TRtsControl value)
{
    FRtsControl = value;
    SetupState();
}

void TAdvancedCom::SetDtr(bool on)
{
    // Reader exists only after a successful ComInit, so it stands for an open port.
    if (!Reader)
        throw Exception("Initialize port before setting DTR");
    // In handshake mode the driver drives the line itself.
    if (FDtrControl == dtrHandshake)
        throw Exception("Can't set DTR when DtrControl is dtrHandshake");
    (void)PortHandle->EscapeFunction(on ? SETDTR : CLRDTR);
}

void TAdvancedCom::SetRts(bool on)
{
    if (!Reader)
        throw Exception("Initialize port before setting RTS");
    if (FRtsControl == rtsHandshake)
        throw Exception("Can't set RTS when RtsControl is rtsHandshake");
    (void)PortHandle->EscapeFunction(on ? SETRTS : CLRRTS);
}

void TAdvancedCom::AddToState(SerialState& state)
{
    // Only the two low bits fit the state fields; the ordinals pass unchanged, so rtsToggle 3
    // stays 3.
    state.fDtrControl = static_cast<std::uint8_t>(FDtrControl & 0x3u);
    state.fRtsControl = static_cast<std::uint8_t>(FRtsControl & 0x3u);
}

// Replaces the base's message box; SetupState still throws "GetCommState Failed." afterwards.
void TAdvancedCom::StateReadFailed() {}

std::unique_ptr<TComport> TAdvancedCom::MakeReader()
{
    // Owner() becomes every event's Sender, and true starts the thread once TAdvComport's own
    // members are set.
    return std::make_unique<TAdvComport>(Owner(), PortHandle.get(), true, FPacketSize,
                                         OnPacketReceived, ReadErrorReporter(), OnStatusChanged);
}
