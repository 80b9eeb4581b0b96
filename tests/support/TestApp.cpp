/*
 * Holds the recorders that the shared test main wires into the application, plus helpers that pump
 * the Qt event loop. The recorders are function-local statics, so each exists on first use
 * whatever the static initialisation order.
 */
#include "TestApp.h"

#include "Application.h"

#include <QThread>

namespace testapp {

std::vector<AnsiString>& ShownExceptions()
{
    static std::vector<AnsiString> shown;
    return shown;
}

std::vector<MessageBoxCall>& MessageBoxCalls()
{
    static std::vector<MessageBoxCall> calls;
    return calls;
}

int& NextMessageBoxAnswer()
{
    static int answer = IDOK;
    return answer;
}

void ResetRecorders()
{
    ShownExceptions().clear();
    MessageBoxCalls().clear();
    NextMessageBoxAnswer() = IDOK;
}

bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asks done() once more at the deadline, so a condition that became true during the last
        // round still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Handles events for at most 5 ms, then sleeps 1 ms, so each round takes about 6 ms at
        // most.
        Application->processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void ProcessFor(std::chrono::milliseconds duration)
{
    ProcessUntil([] { return false; }, duration);
}

} // namespace testapp
