#pragma once

// Update's link to the device library: loads libdc.dll from the application directory,
// resolves its entry points and wraps the calls of the upgrade. A wrapper whose entry
// point is missing returns false (or an empty table) without calling.

#include "libdc.h"

#include <QLibrary>
#include <QObject>
#include <QString>

class devices_handler : public QObject
{
    Q_OBJECT

public:
    explicit devices_handler(QObject *parent = nullptr);
    ~devices_handler() override;

    DeviceTable getDevices();
    bool deviceExist(const QString &hardwareId);
    void enterBootloader(const QString &hardwareId, const QString &devicePath);
    bool eraseRom(const QString &hardwareId);
    bool bornRom(const QString &hardwareId, const uint8_t *block, int length, int offset);
    bool checkRom(const QString &hardwareId, uint32_t size, uint32_t checkValue);
    void finishUpdateRom(const QString &hardwareId);
    void clearVersion(const QString &hardwareId, const QString &devicePath);
    void restartDevice(const QString &hardwareId, const QString &devicePath);

    static bool DC_CALL deviceEventCallback(int32_t eventCode);
    static bool DC_CALL deviceDataCallback(const uint8_t **report, int32_t unused);

    // Entry points in resolve order; null when the library lacks one.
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

private:
    void resolveEntryPoints();
    void showLibraryMissing();

    QLibrary library;
};

// A NUL-terminated UTF-16 field of a device record, at most `capacity` characters.
QString recordString(const void *field, int capacity);
