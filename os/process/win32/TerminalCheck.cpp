// The terminal on Windows: a console, as the C runtime sees the descriptor, and its window's
// width.
#include "TerminalCheck.h"

#include <io.h>
#include <windows.h>

namespace os {

bool IsTerminal(int fd)
{
    return _isatty(fd) != 0;
}

int TerminalColumns(int fd, int fallback)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return fallback;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : fallback;
}

} // namespace os
