/*
 * Loads the library's entry points through the programs' own loader and converts between QString
 * and the library's UTF-16 text and DeviceRecord fields.
 */
#include "libdcentries.h"

#include <QLibrary>

#include <cstring>

namespace {
QString wideField(const DeviceRecord &record, int offset)
{
    // Copies 255 UTF-16 units from the record at offset and stops at the first NUL, or keeps all
    // 255 if there is none.
    char16_t field[255];
    std::memcpy(field, reinterpret_cast<const char *>(&record) + offset, sizeof field);
    int length = 0;
    while (length < 255 && field[length])
        ++length;
    return QString::fromUtf16(field, length);
}
} // namespace

bool LibdcEntries::load(const QString &fileName)
{
    // Never unloaded, like the programs' own copy.
    auto *library = new QLibrary;
    // An empty fileName falls back to libdcPath(). On failure the loader's message is left in
    // errorString.
    if (!loadLibdc(*library, fileName.isEmpty() ? libdcPath() : fileName, &errorString))
        return false;
    resolveLibdcEntries(*library, *this);
    return true;
}

const char16_t *wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

UsageFilter gamepadFilter()
{
    UsageFilter filter{};
    filter.entries[0] = {1, 0xFFA0};
    filter.entries[1] = {1, 0xFFAA};
    return filter;
}

QByteArray recordBytes(const DeviceRecord &record, int offset, int size)
{
    return QByteArray(reinterpret_cast<const char *>(&record) + offset, size);
}

QString recordPath(const DeviceRecord &record)
{
    return wideField(record, int(offsetof(DeviceRecord, DevicePath)));
}

QString recordHardwareId(const DeviceRecord &record)
{
    return wideField(record, int(offsetof(DeviceRecord, HardwareID)));
}
