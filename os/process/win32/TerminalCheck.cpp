// The terminal on Windows: a console, as the C runtime sees the descriptor, and its window's
// width. A console counts as a terminal only when it takes the escape sequences a terminal
// does (virtual terminal processing, Windows 10 and later, switched on here): an older console
// would print them, so it is given plain lines as a file is.
#include "TerminalCheck.h"

#include <io.h>
#include <windows.h>

namespace os {

namespace {

HANDLE ConsoleOf(int fd)
{
    if (_isatty(fd) == 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

bool IsTerminal(int fd)
{
    const HANDLE console = ConsoleOf(fd);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int TerminalColumns(int fd, int fallback)
{
    const HANDLE console = ConsoleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
        return fallback;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : fallback;
}

} // namespace os
