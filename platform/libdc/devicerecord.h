#pragma once

// The texts of one record of the device table, read the same way by both programs.

#include <QString>

#include "libdc.h"

struct DeviceRecordTexts
{
    QString DeviceID;
    QString Version;
    QString SN;
    QString MASK;
    QString DevicePath;
    QString HardwareID;
};

// The 8-bit fields up to their first NUL, the UTF-16 fields up to theirs, never past a field.
DeviceRecordTexts readDeviceRecord(const DeviceRecord &record);
