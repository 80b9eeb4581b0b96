// The station's side of the engine's calls: the port, the texts, the progress and the record.
#include "PortAdvice.h"
#include "Station.h"

#include <algorithm>

namespace line {

// While running, the phase comes from the engine and overrides the stored one: a transfer is
// Programming, awaiting a program or CRC result is Verifying, anything else is Waiting. When
// stopped or halted, the stored phase stands.
StationView Station::View() const
{
    StationView view = view_;
    if (running_) {
        const std::uint8_t state = engine_->DialogueState();
        if (engine_->Transferring())
            view.phase = StationPhase::Programming;
        else if (state == upload::AwaitingProgramResult || state == upload::AwaitingCrcResult)
            view.phase = StationPhase::Verifying;
        else
            view.phase = StationPhase::Waiting;
    }
    if (view.phase == StationPhase::Programming) {
        const double seconds = std::chrono::duration<double>(Now() - transferStart_).count();
        // Bytes taken since BeginUnit over the elapsed time, e.g. 12000 bytes after 4 s gives
        // 3000; zero elapsed time gives 0 rather than a division by zero.
        view.bytesPerSecond = seconds > 0 ? double(bytesTaken_) / seconds : 0;
        if (view.held)
            view.holdAge =
                std::chrono::duration_cast<std::chrono::milliseconds>(Now() - heldSince_);
    } else {
        // Outside a transfer the XOFF hold is not shown.
        view.held = false;
    }
    return view;
}

std::string Station::Send(const std::string& bytes)
{
    // Empty on success, the port's error text otherwise.
    return com_->Send(bytes) ? std::string() : com_->ErrorText;
}

void Station::AbandonSends()
{
    com_->AbandonSends();
}

void Station::Purge()
{
    // Only with a reader running, the same test ClosePort uses.
    if (com_->Reader)
        com_->Purge();
}

void Station::ReleaseHold()
{
    com_->ReleaseHold();
}

upload::PortIdentity Station::Port() const
{
    return {settings_.socket, device_, settings_.baud};
}

void Station::Advise(const SerialFailure& failure)
{
    if (const std::string advice = SerialErrorAdvice(failure); !advice.empty())
        Log("port help : " + advice);
}

void Station::WakeUpTimer(bool on)
{
    // The timer starts only while running, so a call after Stop leaves it stopped.
    if (on && running_)
        wakeUp_->start();
    else
        wakeUp_->stop();
}

void Station::Status(const std::string& text)
{
    view_.status = text;
}

void Station::Log(const std::string& text)
{
    line_.Log(settings_.name, text);
}

void Station::ProgressMaximum(int maximum)
{
    // At least 1, so the panel's bar never gets a zero maximum; each new maximum starts the
    // progress from 0.
    view_.progressMaximum = std::max(maximum, 1);
    view_.progress = 0;
}

void Station::Progress(int position)
{
    view_.progress = position;
}

void Station::RecordUnit(const upload::UnitRecord& record)
{
    const std::string error = line_.RecordUnit(record, settings_.name, settings_.socket);
    view_.recordError = error;
    ++view_.units;
    if (record.outcome == upload::UnitOutcome::CrcOk)
        ++view_.passed;
    else
        ++view_.failed;
    view_.lastOutcome = record.outcome;
    // Keeps the status at the verdict, since later engine status overwrites view_.status.
    view_.lastStatus = view_.status;
    const std::string end = upload::IsoTime(record.end);
    // "2026-03-14T09:26:57+01:00": the time of day is what the operator looks for.
    view_.lastUnitTime = end.size() >= 19 ? end.substr(11, 8) : end;
    // verdictSeen_ makes StepDue true, so AfterEvent posts NextStep, which restarts the dialogue
    // for the next unit.
    verdictSeen_ = true;
    AfterEvent();
}

std::chrono::steady_clock::time_point Station::Now() const
{
    return std::chrono::steady_clock::now();
}

os::LocalTime Station::WallNow() const
{
    return os::LocalNow();
}

} // namespace line
