/*
 * Hashes a byte run with OpenSSL's one-shot EVP_Digest and spells the digest in lower-case hex,
 * two characters per byte, high nibble first.
 */
#include "Sha256.h"

#include <openssl/evp.h>

namespace os {

std::string Sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest returns an empty string rather than 64 characters.
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr))
        return {};
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // For example, byte 0xA7 gives "a7": 0xA7 >> 4 is 10, which is 'a', and 0xA7 & 0x0F is 7.
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 0x0F];
    }
    return text;
}

} // namespace os
