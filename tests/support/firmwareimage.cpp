/*
 * Produces firmware image bytes for tests. Builder starts from a zeroed file of fileSize bytes. It
 * then writes the two header words, copies the payload at payloadOffset, and writes the version,
 * the payload size and a check value at fixed offsets, clipping each field at the file's end. Size
 * and check value default to the payload's own length and CRC-32, but a non-negative field makes
 * them disagree on purpose. A file longer than imageSize gets a filler tail from payloadOfSize.
 */
#include "firmwareimage.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace FirmwareFile {

namespace {

void putLittleEndian(QByteArray &bytes, int offset, uint64_t value, int size)
{
    // Bytes past the end are dropped, so a short file keeps only the part of a field that fits.
    for (int i = 0; i < size && offset + i < bytes.size(); ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

uint32_t crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char byte : data)
        crc = table[(crc ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray payloadOfSize(int size)
{
    QByteArray payload(size, Qt::Uninitialized);
    uint32_t state = 0x2545F491u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        payload[i] = static_cast<char>(state & 0xFF);
    }
    return payload;
}

QByteArray Builder::bytes() const
{
    QByteArray file(std::max(fileSize, 0), '\0');
    putLittleEndian(file, 0, productWord, 4);
    putLittleEndian(file, 4, secondWord, 4);
    // A payload longer than the room from payloadOffset on is cut at the file's end; a fileSize of
    // 264 or less copies nothing.
    const int copied = std::min(payload.size(), std::max(0, file.size() - payloadOffset));
    if (copied > 0)
        file.replace(payloadOffset, copied, payload.constData(), copied);
    // These fields are written after the payload, so they overwrite an oversized payload. The
    // version takes at most 29 UTF-16 units, 58 bytes from 66083, ending before the size at 66143.
    for (int i = 0; i < version.size() && versionOffset + 2 * i + 1 < file.size() && i < 29; ++i)
        putLittleEndian(file, versionOffset + 2 * i, version.at(i).unicode(), 2);
    const uint64_t size = payloadSize >= 0 ? static_cast<uint64_t>(payloadSize)
                                           : static_cast<uint64_t>(payload.size());
    putLittleEndian(file, payloadSizeOffset, size, 8);
    // The CRC covers the whole payload even when only part of it fit in the file.
    const uint32_t check = checkValue >= 0 ? static_cast<uint32_t>(checkValue) : crc32(payload);
    putLittleEndian(file, checkValueOffset, check, 4);
    if (file.size() > imageSize) {
        // The generator restarts from its seed, so the tail equals the first bytes of any other
        // payloadOfSize result.
        const QByteArray tail = payloadOfSize(file.size() - imageSize);
        file.replace(imageSize, tail.size(), tail);
    }
    return file;
}

bool Builder::writeTo(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = bytes();
    return file.write(data) == data.size();
}

QByteArray image(const QByteArray &payload)
{
    Builder builder;
    builder.payload = payload;
    return builder.bytes();
}

} // namespace FirmwareFile
