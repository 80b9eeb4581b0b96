// How every host reads the unit's line: the port settings that the uploader's window, the
// line's stations and the command share, so the engine meets the same packets everywhere.
#pragma once

#include <cstdint>

namespace upload {

// The port's input and output queues, in bytes.
inline constexpr std::uint32_t kLineQueueSize = 1024;
// The most one read delivers as a packet.
inline constexpr std::uint32_t kLinePacketSize = 160;
// The reader's timeout: with driver::ReadTimeoutsFor, a pause of 2 ms ends a packet.
inline constexpr std::uint32_t kLineReadTimeoutMs = 10;

} // namespace upload
