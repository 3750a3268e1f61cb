#pragma once

// Update's link to the device library: loads libdc.dll from the application directory,
// resolves its entry points and wraps the calls of the upgrade. A wrapper whose entry
// point is missing returns false (or an empty table) without calling.

#include "devicerecord.h"
#include "libdc_loader.h"

#include <QLibrary>
#include <QObject>
#include <QString>

// The entry points (LibdcEntryPoints) are null when the library lacks one.
class devices_handler : public QObject, public LibdcEntryPoints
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

private:
    void showLibraryMissing();

    QLibrary library;
};
