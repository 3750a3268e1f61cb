/*
 * Sets the system double-click time from a twelve-step index. Writes calibration records for four
 * gamepad axes into the current user's DirectInput registry keys, creating each key when it is
 * missing.
 */
#include "desktop/systemsettings.h"

#include "winapi.h"

#include <QDebug>

namespace {

// Milliseconds, 70 apart: index 0 is the slowest setting.
const UINT doubleClickTimes[12] = {970, 900, 830, 760, 690, 620, 550, 480, 410, 340, 270, 200};

// DIOBJECTCALIBRATION: minimum, centre, maximum as 32-bit little-endian signed integers.
void putLittleEndian(BYTE *bytes, int32_t value)
{
    // The cast to unsigned keeps the shifts defined for negative values; 0x80 gives the bytes 80
    // 00 00 00.
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = BYTE(bits >> (8 * i));
}

void writeCalibration(int axis, const QString &text)
{
    // Only the low byte of the hex text counts: "1A3" gives 0xA3 (163), and text that is no number
    // gives 0, so the centre always lies between the fixed 0 and 255.
    const int centre = text.toInt(nullptr, 16) & 0xFF;
    BYTE record[12];
    putLittleEndian(record, 0);
    putLittleEndian(record + 4, centre);
    putLittleEndian(record + 8, 255);

    const QString path = axisCalibrationKey(axis);
    const LPCWSTR key = reinterpret_cast<LPCWSTR>(path.utf16());
    HKEY handle = nullptr;
    // The key is created and closed first, then opened again with only the right to set a value.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &handle, nullptr) == ERROR_SUCCESS)
        RegCloseKey(handle);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS)
        return;
    if (RegSetValueExW(handle, u"Calibration", 0, REG_BINARY, record, sizeof record) !=
        ERROR_SUCCESS)
        qDebug() << 123;
    RegCloseKey(handle);
}

} // namespace

bool setDoubleClickSpeed(int index)
{
    // The unsigned cast also rejects negative indexes: -1 becomes a huge value above 11.
    if (unsigned(index) > 11)
        return false;
    return SetDoubleClickTime(doubleClickTimes[index]) != FALSE;
}

QString axisCalibrationKey(int axis)
{
    return QStringLiteral("System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\"
                          "DirectInput\\VID_1F4B&PID_6C2E\\Calibration\\1\\Type\\Axes\\") +
           QString::number(axis);
}

void writeAxisCalibration(const QString &axis0, const QString &axis1, const QString &axis2,
                          const QString &axis5)
{
    writeCalibration(0, axis0);
    writeCalibration(1, axis1);
    writeCalibration(2, axis2);
    writeCalibration(5, axis5);
}
