// The SHA-256 digest of a run of bytes, from the system's cryptography library.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Lower-case hexadecimal, 64 characters.
std::string Sha256Hex(std::string_view bytes);

// Loads what the first digest of a process would load (the library's configuration and its
// SHA-256 provider), so that a caller can pay for it before its first timed digest.
inline void PrepareSha256()
{
    (void)Sha256Hex({});
}

} // namespace os
