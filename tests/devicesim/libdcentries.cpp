#include "libdcentries.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstring>

namespace {
template <typename T> void resolve(QLibrary &library, T &pointer, const char *name)
{
    pointer = reinterpret_cast<T>(library.resolve(name));
}

QString wideField(const DeviceRecord &record, int offset)
{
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
    auto *library = new QLibrary(
        fileName.isEmpty() ? QCoreApplication::applicationDirPath() + "/libdc.dll" : fileName);
    if (!library->load()) {
        errorString = library->errorString();
        return false;
    }
    resolve(*library, dcDeviceExist, "dcDeviceExist");
    resolve(*library, dcDevices, "dcDevices");
    resolve(*library, dcOnDeviceEvent, "dcOnDeviceEvent");
    resolve(*library, dconDeviceData, "dconDeviceData");
    resolve(*library, dcAsk, "dcAsk");
    resolve(*library, dcReset, "dcReset");
    resolve(*library, dcNotify, "dcNotify");
    resolve(*library, dcRead, "dcRead");
    resolve(*library, dcWrite, "dcWrite");
    resolve(*library, dcReadProp, "dcReadProp");
    resolve(*library, dcWriteProp, "dcWriteProp");
    resolve(*library, dcScriptOut, "dcScriptOut");
    resolve(*library, dcIDWrite, "dcIDWrite");
    resolve(*library, dcRebootRom, "dcRebootRom");
    resolve(*library, dcFinishUpdateRom, "dcFinishUpdateRom");
    resolve(*library, dcCheckRom, "dcCheckRom");
    resolve(*library, dcBornRom, "dcBornRom");
    resolve(*library, dcEraseRom, "dcEraseRom");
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
