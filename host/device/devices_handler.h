#pragma once

// Varnok's device link: loads libdc.dll from the application directory, resolves its entry
// points, registers the device-event callback and wraps the calls that the page commands use.

#include "devicerecord.h"
#include "libdc_loader.h"

#include <QLibrary>
#include <QObject>
#include <QString>

// The entry points (LibdcEntryPoints) are null until resolved. Callers test the one they
// need before using a wrapper; the wrappers themselves do not. Written only by the constructor.
class devices_handler : public QObject, public LibdcEntryPoints
{
    Q_OBJECT
public:
    explicit devices_handler(QObject *parent = nullptr);
    ~devices_handler() override;

    // The attached devices; also registers the report callback for the first one.
    DeviceTable getDevices();

    unsigned char *readProperty(unsigned char *buffer, const QString &hardwareId, int size,
                                int propertyId);
    bool writeProperty(const QString &hardwareId, const unsigned char *data, int size,
                       int propertyId);
    // Only the low byte of each goes to the device: type low, data high.
    bool sendNotification(const QString &hardwareId, int type, int data);
    unsigned char *readMemory(unsigned char *buffer, const QString &hardwareId, int size,
                              int address);
    bool writeMemory(const QString &hardwareId, const unsigned char *data, int size, int address);

    // Called by the library, on its own thread, also while the program ends: they use no
    // member, only the application object (under its lock) and the browser client.
    static bool DC_CALL deviceEventCallback(int32_t eventCode);
    static bool DC_CALL deviceDataCallback(const uint8_t **report, int32_t unused);

private:
    QLibrary library; // never unloaded: the library may call back until the process ends
};
