// The goals bench's parts that drive the real main window (offscreen) by its controls against
// orvix-sim: a transfer at a line speed, and a unit that holds the line.
#pragma once

#include <string>

namespace goals {

// `speed`: "115200", "921600" or "unpaced". Returns the process's exit status.
int WindowTransfer(const std::string& speed);
int WindowHeld();

} // namespace goals
