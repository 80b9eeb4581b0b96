/*
 * Adds XON/XOFF output flow control to TAdvancedCom and queries the driver's error flags and
 * status. SetXonXoff saves the port's state before first switching on and writes it back when
 * switching off.
 */
#include "MyCom.h"

TMyCom::TMyCom(QObject* Owner) : TAdvancedCom(Owner) {}

TMyCom::~TMyCom() = default;

void TMyCom::ComInit()
{
    TComThread::ComInit();
    // The open has just applied the plain line settings, so the recorded XonXoff choice is laid
    // over them again.
    SetXonXoff(FXonXoff);
}

void TMyCom::SetXonXoff(bool on)
{
    FXonXoff = on;
    if (on) {
        SerialState state;
        if (!PortHandle || !PortHandle->GetState(state))
            return; // closed: the next ComInit applies it
        // Only the first switch-on saves, so a repeated SetXonXoff(true) cannot replace the saved
        // state with one that already has XON/XOFF.
        if (!StateSaved) {
            SavedState = state;
            StateSaved = true;
        }
        state.BaudRate = FBaud;
        driver::SetXonXoffOutput(state, FBufSize);
        (void)PortHandle->SetState(state);
    } else if (StateSaved) {
        if (PortHandle)
            (void)PortHandle->SetState(SavedState);
        StateSaved = false;
    }
}

void TMyCom::QueryDriver()
{
    if (!PortHandle)
        return;
    std::uint32_t errors = 0;
    SerialStatus status;
    // When the query fails, Errors and ComStat keep their previous values.
    if (PortHandle->ClearError(&errors, &status)) {
        Errors = errors;
        ComStat = status;
    }
}

std::uint32_t TMyCom::GetErrors()
{
    QueryDriver();
    return Errors;
}

SerialStatus TMyCom::GetStatus()
{
    QueryDriver();
    return ComStat;
}
