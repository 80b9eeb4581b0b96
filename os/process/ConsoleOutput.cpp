/*
 * Writes a command's answer to standard output, and turns a short write or a failed flush into
 * exit status 1 with a message on standard error.
 */
#include "ConsoleOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace os {

int WriteAnswer(const std::string& program, const std::string& text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush runs even when the write fell short, because it is tested first.
    if (std::fflush(stdout) == 0 && written)
        return 0;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program.c_str(),
                 error ? std::strerror(error) : "write failed");
    return 1;
}

} // namespace os
