// The goals bench's parts that run the upload engine without a window: one station (an engine
// over its own TMyCom, as the production line has them) against orvix-sim.
#pragma once

#include <string>

namespace goals {

// `speed`: "115200", "921600" or "unpaced". Returns the process's exit status.
int EngineTransfer(const std::string& speed);
int EngineHeld();

} // namespace goals
