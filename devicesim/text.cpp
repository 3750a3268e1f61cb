/*
 * Independent helpers with no shared state: they read a caller's UTF-16 text, convert between
 * UTF-16 and UTF-8, format and parse hex, and compute CRC-32. Malformed UTF input never fails;
 * each bad unit or byte becomes U+FFFD.
 */
#include "text.h"

#include <cstring>

namespace dcsim {

std::u16string wideFrom(const char16_t *text)
{
    std::u16string result;
    // Null input gives an empty string.
    if (!text)
        return result;
    // Callers pass fields of the packed device record, which sit at odd addresses.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // Stops at the first zero unit, or after maxWideLength units when there is none.
    for (size_t i = 0; i < maxWideLength; ++i) {
        char16_t unit;
        std::memcpy(&unit, bytes + i * sizeof unit, sizeof unit);
        if (!unit)
            break;
        result.push_back(unit);
    }
    return result;
}

std::string utf8FromWide(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A high surrogate without a following low one, or a low one alone, becomes U+FFFD,
            // which is three bytes.
            code = 0xFFFD; // a lone surrogate
        }
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::u16string wideFromUtf8(const std::string &text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = uint8_t(text[i]);
        // -1 marks a lead byte that cannot start a sequence: a continuation byte or 0xF8..0xFF.
        int extra = -1;
        uint32_t code = 0;
        if (lead < 0x80) {
            extra = 0;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        }
        // All continuation bytes must lie inside the text.
        bool valid = extra >= 0 && i + size_t(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const uint8_t next = uint8_t(text[i + size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF) {
            out.push_back(u'\xFFFD');
            // Only one byte is skipped, so the next byte is tried as a new lead and each bad byte
            // yields one U+FFFD.
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            // This is the inverse of the pairing in utf8FromWide.
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
    }
    return out;
}

std::string lowerHex(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, lowercase: 0x5A gives "5a".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool parseHex(const std::string &text, std::vector<uint8_t> &bytes)
{
    // On failure, bytes keeps the pairs parsed so far. Empty or all-blank text succeeds with no
    // bytes.
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // A lone final digit, or a blank inside a pair (such as "a b"), fails.
        if (i + 1 >= text.size())
            return false;
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
        i += 2;
    }
    return true;
}

uint32_t crc32(const uint8_t *data, size_t size)
{
    // Starts from all ones and inverts at the end; the check value for "123456789" is CBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace dcsim
