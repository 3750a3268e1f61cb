#include "devicerecord.h"

#include <cstddef>
#include <cstring>

namespace {

QString byteFieldText(const char *field, size_t size)
{
    size_t length = 0;
    while (length < size && field[length] != 0)
        ++length;
    return QString::fromUtf8(field, int(length));
}

// The UTF-16 fields of the packed record sit at odd offsets: copy their bytes out rather
// than read them through a misaligned pointer.
QString wideFieldText(const DeviceRecord &record, size_t offset)
{
    char16_t units[255];
    std::memcpy(units, reinterpret_cast<const char *>(&record) + offset, sizeof units);
    int length = 0;
    while (length < 255 && units[length] != 0)
        ++length;
    return QString::fromUtf16(units, length);
}

} // namespace

DeviceRecordTexts readDeviceRecord(const DeviceRecord &record)
{
    DeviceRecordTexts texts;
    texts.DeviceID = byteFieldText(record.DeviceID, sizeof record.DeviceID);
    texts.Version = byteFieldText(record.Version, sizeof record.Version);
    texts.SN = byteFieldText(record.SN, sizeof record.SN);
    texts.MASK = byteFieldText(record.MASK, sizeof record.MASK);
    texts.DevicePath = wideFieldText(record, offsetof(DeviceRecord, DevicePath));
    texts.HardwareID = wideFieldText(record, offsetof(DeviceRecord, HardwareID));
    return texts;
}
