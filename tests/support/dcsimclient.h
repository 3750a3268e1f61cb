#pragma once

// Test-side control of the simulated device library. Every function resolves its control
// entry from <application dir>/libdc.dll, the same file the code under test loads, so both
// share one simulator. Without that file (a suite built with LIBDC none) every function
// does nothing and returns a failure value (negative, false, empty).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace DcSim {

bool available(); // libdc.dll found in the application dir and its control entries resolved
void reset();

// Texts are copied NUL-padded into the record; returns the table index or a negative value.
int attach(const QByteArray &deviceId, const QByteArray &version, const QByteArray &sn,
           const QByteArray &mask, const QString &devicePath, const QString &hardwareId,
           bool raiseEvent = true);
int detach(const QString &hardwareId, bool raiseEvent = true);
void raiseEvent(int code);
void injectReport(const QByteArray &eightBytes); // shorter data is padded with zeros
void waitIdle();

void forceResult(const char *entry, int result);
void forceResultAt(const char *entry, int callIndex, int result);
void clearForced();

int dataCallbackRegistrations();
QStringList callLog(); // one entry per call, without the line end
void clearLog();

bool setMemory(const QString &hardwareId, int address, const QByteArray &data);
QByteArray memory(const QString &hardwareId, int address, int size); // empty on failure
bool setProperty(const QString &hardwareId, int propertyId, const QByteArray &data);
QByteArray property(const QString &hardwareId, int propertyId, int size);
int lastNotification(const QString &hardwareId); // -1 none, -2 no such device
// The raw field as stored in the record (40, 17 or 14 bytes, NUL padding included).
QByteArray idField(const QString &hardwareId, int field);
bool present(const QString &hardwareId); // attached; logs no call

void setBootloaderId(const QString &hardwareId);
void setBootloaderDelayMs(int ms);
void setBootloaderAbsentChecks(int count);
QByteArray rom();
int romChecked();
bool romFinished();

// Reads a scenario file now; the number of ignored lines, negative when unreadable.
int loadScenario(const QString &path);

} // namespace DcSim
