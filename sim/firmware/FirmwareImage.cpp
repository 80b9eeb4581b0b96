/*
 * Computes the zlib CRC-32 and checks or appends its little-endian trailer. A sparse image fills
 * gaps with 0xFF, and Bytes cuts it from the lowest written address to the end of memory_.
 */
#include "FirmwareImage.h"

#include <algorithm>
#include <zlib.h>

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes a call.
    while (count > 0) {
        // Chunks of 1 GiB fit in zlib's uInt length.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = ::crc32(crc, bytes, chunk);
        bytes += chunk;
        count -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

bool CrcTrailerOk(const std::vector<std::uint8_t>& image)
{
    // Four bytes or fewer cannot hold a trailer and any data, so they fail.
    if (image.size() <= 4)
        return false;
    const std::size_t n = image.size() - 4;
    const std::uint32_t stored = static_cast<std::uint32_t>(image[n]) |
                                 static_cast<std::uint32_t>(image[n + 1]) << 8 |
                                 static_cast<std::uint32_t>(image[n + 2]) << 16 |
                                 static_cast<std::uint32_t>(image[n + 3]) << 24;
    return stored == Crc32(image.data(), n);
}

void AppendCrcTrailer(std::vector<std::uint8_t>& image)
{
    const std::uint32_t crc = Crc32(image.data(), image.size());
    for (int i = 0; i < 4; ++i)
        image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

bool FirmwareImage::Write(std::uint64_t address, const std::vector<std::uint8_t>& bytes)
{
    // Checking address first keeps flashSize_ - address from wrapping. With a flash of 0x10000, 32
    // bytes at 0xFFF0 fail because 32 > 16.
    if (address > flashSize_ || bytes.size() > flashSize_ - address)
        return false;
    // An empty write inside the flash succeeds but does not count as written.
    if (bytes.empty())
        return true;
    const std::uint64_t end = address + bytes.size();
    if (memory_.size() < end)
        memory_.resize(end, 0xFF);
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    // The first write sets lowest_; later writes can only lower it.
    lowest_ = written_ ? std::min(lowest_, address) : address;
    written_ = true;
    return true;
}

std::vector<std::uint8_t> FirmwareImage::Bytes() const
{
    if (!written_)
        return {};
    return std::vector<std::uint8_t>(memory_.begin() + static_cast<std::ptrdiff_t>(lowest_),
                                     memory_.end());
}
