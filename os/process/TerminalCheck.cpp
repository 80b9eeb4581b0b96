/*
 * Answers whether a descriptor is a terminal, and its width, through isatty and the TIOCGWINSZ
 * window size.
 */
#include "TerminalCheck.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace os {

bool IsTerminal(int fd)
{
    return isatty(fd) == 1;
}

int TerminalColumns(int fd, int fallback)
{
    winsize size{};
    // A width of zero counts as none told.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return fallback;
    return size.ws_col;
}

} // namespace os
