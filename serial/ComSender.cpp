#include "ComSender.h"

#include "ComThread.h"
#include "SerialTiming.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <string>

namespace {

using driver::kKeepWindowAliveAfter;
using driver::kWriteSlice;

} // namespace

// --- TComSender: Send's bytes to the transmitter, its reports to the window -----------

TComSender::TComSender(QObject* context, SerialPort& port,
                       std::function<void(const TSendReport&)> deliver)
    : port_(port), deliver_(std::move(deliver)), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    const std::shared_ptr<Shared> shared = shared_;
    transmitter_ =
        std::make_unique<SerialTransmitter>(port, [context, shared] { Post(context, shared); });
    port_.SetHoldObserver([context, shared](bool) { Post(context, shared); });
}

TComSender::~TComSender()
{
    // After this no driver thread tells of a hold, and the transmitter's thread has ended.
    port_.SetHoldObserver({});
    shared_->owner = nullptr;
    transmitter_.reset();
}

void TComSender::Post(QObject* context, const std::shared_ptr<Shared>& shared)
{
    if (shared->posted.exchange(true))
        return;
    // Queued to the context's thread; dropped with the context if it goes first.
    QMetaObject::invokeMethod(
        context,
        [shared] {
            if (shared->owner)
                shared->owner->Deliver();
        },
        Qt::QueuedConnection);
}

void TComSender::Deliver()
{
    // Cleared before the figures are read: a change after this posts a report of its own.
    shared_->posted = false;
    const TSendReport report = transmitter_->TakeReport();
    if (deliver_)
        deliver_(report);
}

// --- TComThread: the writes -----------------------------------------------------------

bool TComThread::Send(const AnsiString& bytes)
{
    if (!Reader || !Sender) {
        Initialized = false;
        ErrorText = "Com not initialized.";
        return false;
    }
    Sender->Send(bytes.data(), bytes.size());
    return true;
}

void TComThread::AbandonSends()
{
    if (Sender)
        Sender->Abandon();
}

void TComThread::ReleaseHold()
{
    if (PortHandle)
        PortHandle->ReleaseOutputHold();
}

void TComThread::Purge()
{
    ++purgeGeneration_;
    // Bytes that Writes from handlers queued behind a waiting Write are abandoned as well.
    queuedWrites_.clear();
    if (PortHandle)
        PortHandle->Purge();
}

void TComThread::Write(const AnsiString& s)
{
    const AnsiString copy = s;
    WriteBytes(copy.data(), copy.size());
}

void TComThread::Write(const char* buf, int count)
{
    WriteBytes(buf, count < 1 ? 0 : static_cast<std::size_t>(count));
}

void TComThread::WriteBytes(const char* buf, std::size_t count)
{
    if (!Reader) {
        Initialized = false;
        ErrorText = "Com not initialized.";
        return;
    }
    if (count < 1)
        return;
    if (writing_) {
        // Called from a handler while a Write waits for the line: sending now would mix
        // these bytes into the middle of the waiting one's.
        queuedWrites_.append(buf, count);
        return;
    }
    writing_ = true;
    struct WritingScope
    {
        TComThread* self;
        ~WritingScope()
        {
            self->writing_ = false;
            self->queuedWrites_.clear();
        }
    } scope{this};

    const unsigned opened = openGeneration_;
    SendRun(buf, count);
    while (openGeneration_ == opened && PortHandle && !queuedWrites_.empty()) {
        AnsiString next;
        next.swap(queuedWrites_);
        SendRun(next.data(), next.size());
    }
}

bool TComThread::SendRun(const char* buf, std::size_t count)
{
    const unsigned opened = openGeneration_;
    const unsigned purged = purgeGeneration_;
    const auto started = std::chrono::steady_clock::now();
    while (count > 0) {
        std::size_t written = 0;
        const SerialResult result = PortHandle->Write(buf, count, &written, kWriteSlice);
        written = std::min(written, count);
        buf += written;
        count -= written;
        if (result == SerialResult::Aborted)
            return false;
        if (result != SerialResult::Ok && result != SerialResult::Timeout)
            throw Exception("Send Error: " + std::to_string(PortHandle->LastErrno()));
        if (count == 0)
            break;
        if (std::chrono::steady_clock::now() - started > kKeepWindowAliveAfter) {
            // The line is held or slow: keep the window responsive (Cancel, packets, ticks).
            HandleWindowMessages();
            if (openGeneration_ != opened || !PortHandle || purgeGeneration_ != purged)
                return false;
        }
    }
    return true;
}
