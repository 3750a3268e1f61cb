#pragma once

// The 18 entry points of the application directory's libdc.dll, resolved by name the way the
// programs resolve them.

#include <QByteArray>
#include <QString>

#include "libdc.h"

struct LibdcEntries
{
    bool load(const QString &fileName = QString()); // default: <application dir>/libdc.dll
    QString errorString;

    dcDeviceExist_t dcDeviceExist = nullptr;
    dcDevices_t dcDevices = nullptr;
    dcOnDeviceEvent_t dcOnDeviceEvent = nullptr;
    dconDeviceData_t dconDeviceData = nullptr;
    dcAsk_t dcAsk = nullptr;
    dcReset_t dcReset = nullptr;
    dcNotify_t dcNotify = nullptr;
    dcRead_t dcRead = nullptr;
    dcWrite_t dcWrite = nullptr;
    dcReadProp_t dcReadProp = nullptr;
    dcWriteProp_t dcWriteProp = nullptr;
    dcScriptOut_t dcScriptOut = nullptr;
    dcIDWrite_t dcIDWrite = nullptr;
    dcRebootRom_t dcRebootRom = nullptr;
    dcFinishUpdateRom_t dcFinishUpdateRom = nullptr;
    dcCheckRom_t dcCheckRom = nullptr;
    dcBornRom_t dcBornRom = nullptr;
    dcEraseRom_t dcEraseRom = nullptr;
};

// A QString's text as the library takes it; valid while the QString lives unchanged.
const char16_t *wide(const QString &text);
UsageFilter gamepadFilter();
// A record's 8-bit field as raw bytes, and the UTF-16 fields up to their NUL.
QByteArray recordBytes(const DeviceRecord &record, int offset, int size);
QString recordPath(const DeviceRecord &record);
QString recordHardwareId(const DeviceRecord &record);
