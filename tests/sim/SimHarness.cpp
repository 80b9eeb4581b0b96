/*
 * Builds the in-process simulated unit and the uploader-side client that the sim tests drive.
 * RunningUnit creates a pty published at the options' link, constructs a Unit on it and runs
 * Unit::Run on its own thread until the destructor stops and joins it. The waits poll every 20 ms
 * against a steady-clock deadline. TestClient keeps every byte it has read in received_, so
 * ReadUntil and Connect search all text seen so far, not only new text.
 */
#include "SimHarness.h"

#include "Exception.h"

#include <cstdlib>
#include <iostream>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SimOptions TestUnitOptions(const QTemporaryDir& dir)
{
    SimOptions o;
    o.link = dir.filePath("unit").toStdString();
    o.xoffAt = 768;
    o.xonAt = 256;
    o.pauseMs = 100;
    o.greetAfterS = 0;
    return o;
}

// line_ is declared before unit_, so the pty exists before the Unit takes a reference to it.
// Tracing goes to std::cerr when verbose is set or ORVIX_SIM_TRACE exists in the environment with
// any value, even an empty one.
RunningUnit::RunningUnit(const SimOptions& options)
    : line_(LineDevice::CreatePty(options.link)),
      unit_(std::make_unique<Unit>(options, *line_,
                                   options.verbose || std::getenv("ORVIX_SIM_TRACE") ? &std::cerr
                                                                                     : nullptr))
{
    // status_ is stored before done_, so a WaitForExit that sees done_ true also reads Run's final
    // status.
    thread_ = std::thread([this] {
        status_ = unit_->Run();
        done_ = true;
    });
}

RunningUnit::~RunningUnit()
{
    // Stop must come before join, because join blocks until Run returns.
    unit_->Stop();
    thread_.join();
}

bool RunningUnit::WaitForCycles(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Polls every 20 ms, so a wait may last up to about 20 ms past the deadline before it gives
    // up.
    while (unit_->Cycles().size() < count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool RunningUnit::WaitForExit(std::chrono::milliseconds timeout, int* status)
{
    const auto deadline = Clock::now() + timeout;
    while (!done_) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    *status = status_;
    return true;
}

TestClient::TestClient(const std::string& path, bool ixon)
    : line_(LineDevice::OpenClient(path, ixon))
{
}

bool TestClient::Send(const std::string& bytes, std::chrono::milliseconds timeout)
{
    return line_->Write(bytes, Clock::now() + timeout) == bytes.size();
}

bool TestClient::ReadUntil(const std::string& needle, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char buf[4096];
    // received_ is never cleared, so a needle that arrived in an earlier call is found at once and
    // no read is made.
    while (received_.find(needle) == std::string::npos) {
        std::size_t n = 0;
        const auto status = line_->Read(buf, sizeof buf, &n, deadline);
        // Any status other than Data, such as a timeout or a dropped line, ends the wait with
        // false; the bytes read so far stay in received_.
        if (status != LineDevice::ReadStatus::Data)
            return false;
        received_.append(buf, n);
    }
    return true;
}

bool TestClient::Connect(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Each round sends a CR and waits up to 1 s for the greeting, so the default 10 s allows about
    // ten tries. A greeting already in received_ ends the wait at once.
    while (Clock::now() < deadline) {
        if (!Send("\r", 1s))
            return false;
        if (ReadUntil("Please start up\r\n", 1s))
            return true;
    }
    return false;
}

// For "a\r\nb" this sends "a\n", then "b\n", then a lone "\n". For "a\n" the loop ends after
// "a\n", because from passes the end, and only the lone "\n" follows.
bool TestClient::SendFile(const std::string& text)
{
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        std::erase(line, '\r');
        if (!Send(line + "\n"))
            return false;
        from = end + 1;
    }
    return Send("\n");
}

bool WaitForLink(const std::string& path, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        try {
            // The opened client is a temporary that is destroyed at once. Only Exception is
            // caught; any other throw leaves the wait.
            LineDevice::OpenClient(path, false);
            return true;
        } catch (const Exception&) {
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}
