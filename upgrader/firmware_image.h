#pragma once

// The layout of update.bin. Numbers are little-endian and unaligned.

#include <QByteArray>

#include <array>
#include <cstdint>

struct FirmwareImage
{
    static constexpr int size = 67200;
    static constexpr int payloadOffset = 264;
    static constexpr int versionOffset = 66083;
    static constexpr int payloadSizeOffset = 66143;
    static constexpr int checkValueOffset = 66151;
    // A file must reach past the check value: a shorter one would read as an empty payload.
    static constexpr int minimumFileSize = checkValueOffset + 4;
    // A payload ends before the version text.
    static constexpr int maxPayloadSize = versionOffset - payloadOffset;

    std::array<uint8_t, size> bytes{};
    int fileBytes = 0; // bytes of the file that reached the image

    // Zero-fills the image, then copies at most `size` bytes of data from offset 0.
    void assign(const QByteArray &data);

    uint32_t productWord() const { return u32(0); }
    uint32_t reservedWord() const { return u32(4); }
    uint64_t payloadSize() const;
    uint32_t checkValue() const { return u32(checkValueOffset); }
    const uint8_t *payload() const { return bytes.data() + payloadOffset; }

    // Product code, zero word, a file that holds the size and check fields, and a payload
    // size that is not zero and fits the layout.
    bool headerValid() const;

private:
    uint32_t u32(int offset) const;
};
