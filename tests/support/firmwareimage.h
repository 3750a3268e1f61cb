#pragma once

// Builds update.bin files: header (product word, zero word), payload at 264, version text,
// payload size and check value. The check value defaults to the CRC-32 (zlib) of the
// payload, which the simulated library checks.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace FirmwareFile {

constexpr int imageSize = 67200;
constexpr int payloadOffset = 264;
constexpr int versionOffset = 66083;
constexpr int payloadSizeOffset = 66143;
constexpr int checkValueOffset = 66151;
constexpr int maxPayloadSize = versionOffset - payloadOffset;

uint32_t crc32(const QByteArray &data);

// Deterministic, non-repeating-looking payload bytes.
QByteArray payloadOfSize(int size);

struct Builder
{
    QByteArray payload;
    uint32_t productWord = 0x1016;
    uint32_t secondWord = 0;
    QString version = QStringLiteral("2.00");
    int64_t payloadSize = -1; // -1: the payload's length
    int64_t checkValue = -1;  // -1: the payload's CRC-32
    int fileSize = imageSize; // bytes of the file; a longer one gets a pattern tail

    QByteArray bytes() const;
    bool writeTo(const QString &path) const;
};

// The image file for this payload with every other field at its default.
QByteArray image(const QByteArray &payload);

} // namespace FirmwareFile
