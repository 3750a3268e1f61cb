#pragma once

// Text and byte helpers of the simulator (no Qt here: the library links nothing but libc++).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dcsim {

// Longest wide string read from a caller; a longer one is cut here, so an unterminated
// string cannot make the library run through memory.
constexpr size_t maxWideLength = 4096;

std::u16string wideFrom(const char16_t *text);
std::string utf8FromWide(const std::u16string &text);
std::u16string wideFromUtf8(const std::string &text);
std::string lowerHex(const uint8_t *data, size_t size);
// Parses hex digit pairs, white space between pairs allowed. False on any other character
// or an odd digit count.
bool parseHex(const std::string &text, std::vector<uint8_t> &bytes);
// Standard CRC-32 (zlib, IEEE 802.3).
uint32_t crc32(const uint8_t *data, size_t size);

} // namespace dcsim
