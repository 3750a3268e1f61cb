#pragma once

// Control interface of the simulated device library, for tests and whole-program runs.
// These functions are exported by the same "libdc.dll" that the programs load; tests
// reach them through tests/support/dcsimclient.h, which resolves them from the copy of the
// library in the test's own application directory (so the test and the code under test
// share one instance of the simulator).
//
// Wide strings are NUL-terminated UTF-16 (char16_t). Functions return 0 on success and a
// negative value when the named device does not exist or an argument is bad.
//
// A whole-program run can describe its devices in a scenario file named by the
// environment variable DCSIM_SCENARIO (format: see devicesim/README.md), read when the
// library is loaded.

#include <cstdint>

extern "C" {

// Removes every device, forced result, log entry and counter; stops nothing else.
void dcsimReset(void);

// Attaches a gamepad. Texts are 8-bit (copied NUL-padded into the record fields, cut to
// the field size); path and hardwareId are UTF-16. Raises the device-event callback from
// the library's thread with the arrival code (0x8000) unless raiseEvent is 0.
// Returns the device's index in the table (0-based) or a negative value (table full).
int dcsimAttach(const char *deviceId, const char *version, const char *sn, const char *mask,
                const char16_t *devicePath, const char16_t *hardwareId, int raiseEvent);
// Detaches the device with this hardware id; raises the removal code (0x8004) unless
// raiseEvent is 0.
int dcsimDetach(const char16_t *hardwareId, int raiseEvent);
// Calls the registered device-event callback from the library's thread with this code.
void dcsimRaiseEvent(int32_t eventCode);
// Calls the registered data callback from the library's thread with these 8 bytes
// (the callback registered by the last dconDeviceData call).
void dcsimInjectReport(const uint8_t report[8]);
// Blocks until the library's thread has delivered every callback queued so far.
void dcsimWaitIdle(void);

// Forces the result of one entry point (by name, e.g. "dcWrite") for every later call;
// dcsimClearForced undoes all. A forced call still logs but does not touch the device.
void dcsimForceResult(const char *entryName, int result);
// Forces the result of only the n-th (0-based, counted from now) call of an entry point.
void dcsimForceResultAt(const char *entryName, int callIndex, int result);
void dcsimClearForced(void);

// Number of dconDeviceData registrations since the last reset.
int dcsimDataCallbackRegistrations(void);

// The call log: one line per entry-point call since the last reset or dcsimClearLog, in
// call order, "name arg1 arg2 ..." (exact format: devicesim/README.md), each ended by a
// newline. Copies at most size - 1 bytes plus a NUL into buffer; returns the full
// length in bytes.
int dcsimCallLog(char *buffer, int size);
void dcsimClearLog(void);

// Device memory (64 KiB per device) and properties (by id, up to 2048 bytes each).
int dcsimSetMemory(const char16_t *hardwareId, int32_t address, const uint8_t *data, int32_t size);
int dcsimGetMemory(const char16_t *hardwareId, int32_t address, uint8_t *buffer, int32_t size);
int dcsimSetProperty(const char16_t *hardwareId, int32_t propertyId, const uint8_t *data,
                     int32_t size);
int dcsimGetProperty(const char16_t *hardwareId, int32_t propertyId, uint8_t *buffer,
                     int32_t size);
// The last notification word sent with dcNotify to this device, or -1.
int dcsimLastNotification(const char16_t *hardwareId);
// Reads an ID field (1 DeviceID, 2 Version, 3 SN) of a device as stored in its record.
int dcsimGetIdField(const char16_t *hardwareId, int32_t field, uint8_t *buffer, int32_t size);

// Bootloader persona. dcReset with command 1 on an attached gamepad detaches it and, after
// the configured delay, attaches its bootloader under the configured hardware id (default
// "HID\Vid_258a&Pid_ff12"). dcReset 2 on the bootloader detaches it and re-attaches the
// gamepad (with the version the bootloader holds).
void dcsimSetBootloaderId(const char16_t *hardwareId);
void dcsimSetBootloaderDelayMs(int32_t milliseconds);
// Makes dcDeviceExist report the bootloader absent for the next n calls naming it.
void dcsimSetBootloaderAbsentChecks(int32_t count);
// The bytes written with dcBornRom since the last erase (highest offset + length written);
// returns that size and copies at most size bytes.
int dcsimGetRom(uint8_t *buffer, int32_t size);
// 1 when the last dcCheckRom succeeded, 0 when it failed, -1 when none was made.
int dcsimRomChecked(void);
// 1 once dcFinishUpdateRom has been called since the last erase.
int dcsimRomFinished(void);

// Reads a scenario file (format: devicesim/README.md) as if named by DCSIM_SCENARIO at load.
// Returns the number of lines ignored as malformed, or a negative value when the file
// cannot be read.
int dcsimLoadScenario(const char *path);
}
