#pragma once

// The Windows input settings that the page changes, and the gamepad's axis calibration.
// Qt main thread.

#include <QString>

// Index 0 (slowest, 970 ms) to 11 (200 ms); anything else changes nothing and gives false.
bool setDoubleClickSpeed(int index);

// The centres of axes 0, 1, 2 and 5 as hexadecimal texts (low 8 bits kept, no number gives
// 0), written as the DirectInput calibration records of the gamepad.
void writeAxisCalibration(const QString &axis0, const QString &axis1, const QString &axis2,
                          const QString &axis5);

// The calibration key of an axis below HKEY_CURRENT_USER.
QString axisCalibrationKey(int axis);
