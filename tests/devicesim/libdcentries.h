#pragma once

// The 18 entry points of the application directory's libdc.dll, loaded and resolved by the
// programs' own loader.

#include <QByteArray>
#include <QString>

#include "libdc_loader.h"

struct LibdcEntries : LibdcEntryPoints
{
    bool load(const QString &fileName = QString()); // default: <application dir>/libdc.dll
    QString errorString;
};

// A QString's text as the library takes it; valid while the QString lives unchanged.
const char16_t *wide(const QString &text);
UsageFilter gamepadFilter();
// A record's 8-bit field as raw bytes, and the UTF-16 fields up to their NUL.
QByteArray recordBytes(const DeviceRecord &record, int offset, int size);
QString recordPath(const DeviceRecord &record);
QString recordHardwareId(const DeviceRecord &record);
