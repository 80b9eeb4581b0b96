// Sha256Hex on Windows: CNG's SHA-256 provider (bcrypt), as no OpenSSL is built for Windows.
#include "Sha256.h"

#include <algorithm>
// bcrypt.h needs the types windows.h declares: that order, not the sorted one.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace os {

namespace {

constexpr ULONG DigestSize = 32;

bool Digest(std::string_view bytes, unsigned char (&digest)[DigestSize])
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG count: feed a large input in pieces.
    constexpr std::size_t Piece = 1u << 30;
    for (std::size_t at = 0; done && at < bytes.size(); at += Piece) {
        const std::size_t n = std::min(Piece, bytes.size() - at);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
        done = BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(n), 0));
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, DigestSize, 0));
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done;
}

} // namespace

std::string Sha256Hex(std::string_view bytes)
{
    unsigned char digest[DigestSize];
    if (!Digest(bytes, digest))
        return {};
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(DigestSize * 2);
    for (const unsigned char byte : digest) {
        text += Hex[byte >> 4];
        text += Hex[byte & 0x0F];
    }
    return text;
}

} // namespace os
