/*
 * Runs a local Qt event loop until a condition holds or a timeout passes, checking the condition
 * on each tick of a polling timer.
 */
#include "EventWait.h"

#include <QEventLoop>
#include <QTimer>

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
              std::chrono::milliseconds poll)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(poll);
    limit.start(timeout);
    loop.exec();
    // The answer is read again here, so a timeout that came after the condition was met still
    // reports success.
    return done();
}
