#pragma once

// Base64 (standard alphabet, "=" padding) one group of four characters at a
// time. A group is three bytes in the low-order bytes of a 32-bit value, the
// first byte lowest, with the number of valid bytes (0 to 3) in the high byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

constexpr std::uint32_t MakeBase64Group(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                        std::uint8_t count) {
    return static_cast<std::uint32_t>(b1) | static_cast<std::uint32_t>(b2) << 8 |
           static_cast<std::uint32_t>(b3) << 16 | static_cast<std::uint32_t>(count) << 24;
}
constexpr std::uint8_t Base64GroupCount(std::uint32_t group) {
    return static_cast<std::uint8_t>(group >> 24);
}

// Four characters; the last 3 - count become "=". Bytes beyond the count are
// encoded as they stand.
std::string EncodeBase64Group(std::uint32_t group);

// Characters outside the alphabet decode as 63 and "=" as 0; stored books
// depend on that leniency. Fewer than four characters are read as if padded
// with "=".
std::uint32_t DecodeBase64Group(std::string_view fourChars);

// Whole text, padded, without line breaks.
std::string EncodeBase64(std::string_view bytes);

// Ignores CR and LF, decodes four characters at a time and keeps the bytes
// each group counts; a short final group is read as if padded with "=".
std::string DecodeBase64(std::string_view text);

} // namespace qm
