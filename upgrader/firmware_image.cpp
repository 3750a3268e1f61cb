/*
 * Fills the fixed-size image from a file and reads its little-endian fields byte by byte. assign
 * records fileBytes, which headerValid checks together with the product word, the reserved word
 * and the payload size.
 */
#include "firmware_image.h"

#include "libdc.h"

#include <algorithm>
#include <cstring>

void FirmwareImage::assign(const QByteArray &data)
{
    bytes.fill(0);
    const int count = std::min(data.size(), size);
    std::memcpy(bytes.data(), data.constData(), static_cast<size_t>(count));
    fileBytes = count;
}

uint32_t FirmwareImage::u32(int offset) const
{
    uint32_t value = 0;
    // The bytes 01 02 03 04 at offset read as 0x04030201.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[static_cast<size_t>(offset + i)];
    return value;
}

uint64_t FirmwareImage::payloadSize() const
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[static_cast<size_t>(payloadSizeOffset + i)];
    return value;
}

bool FirmwareImage::headerValid() const
{
    return productWord() == productCode && reservedWord() == 0 && fileBytes >= minimumFileSize &&
           payloadSize() > 0 && payloadSize() <= static_cast<uint64_t>(maxPayloadSize);
}
