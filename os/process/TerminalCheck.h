// Whether an output goes to a terminal, and how wide it is: a command shows a live progress
// bar only to a person, and plain lines to a script or a file.
#pragma once

namespace os {

// The standard output's descriptor, the same number on Linux and in Windows' C runtime.
inline constexpr int StandardOutputFd = 1;

// True when the descriptor is a terminal.
bool IsTerminal(int fd);
// The terminal's width in columns; `fallback` when it tells none.
int TerminalColumns(int fd, int fallback);

} // namespace os
