/*
 * Plays the window's part for one upload engine without a user interface. The constructor sets up
 * a TMyCom port with the window's line settings, binds the port's packet, error and send-progress
 * callbacks to the engine, and drives the engine's WakeUpTick and ClockTick from two one-second
 * timers. Open then opens the port and starts the engine. The engine's calls to its host turn into
 * port operations or into counters and recorded texts that the bench reads afterwards.
 * ReadFirmwareFile loads a whole image for Transfer.
 */
#include "StationHost.h"

#include "PortNames.h"
#include "UnitLine.h"
#include "UnitRecord.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// The window's settings of its port (app/Uploader.cpp), so the station reads and writes the
// line as the operator's tool does.
constexpr std::uint32_t BufSize = upload::kLineQueueSize;
constexpr std::uint32_t PacketSize = upload::kLinePacketSize;
constexpr std::uint32_t TimeoutMs = upload::kLineReadTimeoutMs;

} // namespace

StationHost::StationHost(std::string name, std::uint32_t port, std::uint32_t baud)
    : name_(std::move(name)), com_(new TMyCom(&context_)), wakeUp_(new QTimer(&context_)),
      clock_(new QTimer(&context_))
{
    com_->SetBufSize(BufSize);
    com_->SetBaud(baud);
    com_->SetPacketSize(PacketSize);
    com_->SetTimeout(TimeoutMs);
    com_->SetDtrControl(dtrHandshake);
    com_->SetPort(port);
    BindPort();

    // The engine gets this object as its host, so its sends, statuses and records all come back
    // through the overrides below.
    engine_ = std::make_unique<upload::UploadEngine>(*this);
    wakeUp_->setInterval(1s);
    QObject::connect(wakeUp_, &QTimer::timeout, &context_, [this] { engine_->WakeUpTick(); });
    clock_->setInterval(1s);
    QObject::connect(clock_, &QTimer::timeout, &context_, [this] { engine_->ClockTick(); });
    // The clock runs from construction on, while the wake-up timer runs only when the engine asks
    // for it through WakeUpTimer.
    clock_->start();
}

StationHost::~StationHost()
{
    // A cycle still open is recorded, and the port's reader stops before the engine goes.
    engine_->Close();
    // Members are destroyed after this body, engine_ first and context_ last, so the timers are
    // stopped and the port is deleted here while the engine still exists.
    wakeUp_->stop();
    clock_->stop();
    delete com_;
    com_ = nullptr;
}

void StationHost::BindPort()
{
    com_->OnPacketReceived = [this](TObject*, AnsiString& buffer) { engine_->Packet(buffer); };
    com_->OnReadError = [this](TObject*, const SerialFailure& failure) {
        engine_->LineFailed(failure);
    };
    com_->OnSendProgress = [this](TObject*, const TSendReport& report) {
        engine_->PortReport(report);
    };
}

std::string StationHost::Open()
{
    com_->ComInit();
    com_->SetXonXoff(true);
    engine_->Started();
    // Started is called even when the port failed to open; the error combines the port's own text
    // with the system's text.
    return com_->Initialized ? std::string() : com_->ErrorText + " " + com_->SystemErrorText;
}

std::string StationHost::Send(const std::string& bytes)
{
    // Only bytes that the port accepted count towards BytesSent.
    if (!com_->Send(bytes))
        return com_->ErrorText;
    bytesSent_ += bytes.size();
    return {};
}

void StationHost::AbandonSends()
{
    com_->AbandonSends();
}

void StationHost::Purge()
{
    com_->Purge();
}

void StationHost::ReleaseHold()
{
    com_->ReleaseHold();
}

upload::PortIdentity StationHost::Port() const
{
    const std::string port = "COM" + std::to_string(com_->Port());
    // The name is rebuilt as "COM" plus the number and resolved through the port map, together
    // with the current baud rate.
    return {port, driver::ResolvePortName(port), com_->Baud()};
}

void StationHost::Advise(const SerialFailure& failure)
{
    std::fprintf(stderr, "%s: line failed: %s\n", name_.c_str(), failure.Text().c_str());
}

void StationHost::WakeUpTimer(bool on)
{
    if (on)
        wakeUp_->start();
    else
        wakeUp_->stop();
}

void StationHost::Status(const std::string& text)
{
    ++statusCount_;
    lastStatus_ = text;
    // Only the first status that maps to an outcome is kept, so a later greeting from the unit
    // cannot overwrite the result.
    if (!finalStatus_ && upload::OutcomeOfStatus(text))
        finalStatus_ = text;
    if (onStatus)
        onStatus(text);
}

void StationHost::Log(const std::string&)
{
    ++logCount_;
}

void StationHost::Terminal(const std::string& text, bool)
{
    terminalBytes_ += text.size();
}

std::chrono::steady_clock::time_point StationHost::Now() const
{
    return std::chrono::steady_clock::now();
}

os::LocalTime StationHost::WallNow() const
{
    return os::LocalNow();
}

upload::FirmwareFile ReadFirmwareFile(const QString& path)
{
    upload::FirmwareFile file;
    file.path = path.toStdString();
    file.absolutePath = QFileInfo(path).absoluteFilePath().toStdString();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        // On an open failure the error text is set and no bytes are read.
        file.error = in.errorString().toStdString();
        return file;
    }
    const QByteArray bytes = in.readAll();
    file.opened = true;
    file.bytes.assign(bytes.constData(), std::size_t(bytes.size()));
    return file;
}
