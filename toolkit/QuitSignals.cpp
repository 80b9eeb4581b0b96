#include "QuitSignals.h"

#include "SignalWatch.h"

#include <QMetaObject>

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    // The watch calls on a thread of its own; the call is queued to this object's thread, and
    // dropped by Qt once this object is gone.
    watch_ = std::make_unique<os::LateSignalWatch>([this](int signal) {
        QMetaObject::invokeMethod(
            this,
            [this, signal] {
                if (onSignal_)
                    onSignal_(signal);
            },
            Qt::QueuedConnection);
    });
}

// The watch goes first: its thread is joined before the object it calls into is gone.
QuitSignals::~QuitSignals()
{
    watch_.reset();
}
