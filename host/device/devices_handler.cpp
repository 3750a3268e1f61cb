/*
 * Wraps the device library. The constructor loads the library and resolves its entry points.
 * getDevices lists the devices matching the two filter entries it sets and registers a report
 * callback for the first one. The read, write and notify wrappers each pass the hardware id, an
 * empty second text and the fixed product code. Library callbacks run on the library's thread:
 * device events are thinned and handed to the Qt thread, while reports go straight to the browser
 * client under the application lock.
 */
#include "device/devices_handler.h"

#include "app/cefapplication.h"
#include "browser/clienthandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QTime>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// 0 to 4; an event is forwarded when it finds 0. Touched only on the library's thread.
std::atomic<int> eventCounter{0};
// Milliseconds since midnight at the start of the current report; library thread only.
std::atomic<int> reportStartTime{0};

const char16_t *wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

const char16_t emptyText[] = u"";

} // namespace

devices_handler::devices_handler(QObject *parent) : QObject(parent)
{
    // A missing, cut or foreign file leaves every entry point null, silently.
    if (!loadLibdc(library))
        return;
    resolveLibdcEntries(library, *this);

    // Without the event entry point no callback is registered, and device changes are never
    // reported.
    if (dcOnDeviceEvent) {
        DeviceEventCallback callback = &devices_handler::deviceEventCallback;
        dcOnDeviceEvent(&callback);
    }
}

devices_handler::~devices_handler() = default;

DeviceTable devices_handler::getDevices()
{
    DeviceTable table;
    // Zeroed so that a missing entry point or a failed call leaves count 0 and no records.
    std::memset(&table, 0, sizeof table);
    if (dcDevices) {
        UsageFilter filter;
        std::memset(&filter, 0, sizeof filter);
        filter.entries[0] = {1, 0xFFA0};
        filter.entries[1] = {1, 0xFFAA};
        dcDevices(filter, &table, deviceTableSize);
    }
    if (table.count > 0) {
        // Only the first three paths are logged, however many devices are counted.
        const int listed = qMin<int>(table.count, 3);
        QStringList paths;
        for (int i = 0; i < listed; ++i)
            paths << readDeviceRecord(table.records[i]).DevicePath;
        qDebug().noquote() << "devices:" << table.count << paths.join(QStringLiteral(", "));
        if (dconDeviceData) {
            // The library reads up to a terminator, which a full field lacks: it gets copies.
            const DeviceRecordTexts first = readDeviceRecord(table.records[0]);
            DeviceDataCallback callback = &devices_handler::deviceDataCallback;
            dconDeviceData(wide(first.HardwareID), wide(first.DevicePath), productCode, &callback);
        }
    }
    return table;
}

unsigned char *devices_handler::readProperty(unsigned char *buffer, const QString &hardwareId,
                                             int size, int propertyId)
{
    dcReadProp(wide(hardwareId), emptyText, productCode, buffer, size, propertyId);
    return buffer;
}

bool devices_handler::writeProperty(const QString &hardwareId, const unsigned char *data, int size,
                                    int propertyId)
{
    return dcWriteProp(wide(hardwareId), emptyText, productCode, data, size, propertyId) == 0;
}

bool devices_handler::sendNotification(const QString &hardwareId, int type, int data)
{
    // For example, type 0x12 and data 0x34 give 0x3412; higher bits of either are dropped.
    const uint16_t notification = uint16_t((type & 0xFF) | ((data & 0xFF) << 8));
    uint8_t scratch = 0;
    return dcNotify(wide(hardwareId), emptyText, productCode, notification, &scratch, 0) == 0;
}

unsigned char *devices_handler::readMemory(unsigned char *buffer, const QString &hardwareId,
                                           int size, int address)
{
    dcRead(wide(hardwareId), emptyText, productCode, buffer, size, address);
    return buffer;
}

bool devices_handler::writeMemory(const QString &hardwareId, const unsigned char *data, int size,
                                  int address)
{
    return dcWrite(wide(hardwareId), emptyText, productCode, data, size, address) == 0;
}

bool DC_CALL devices_handler::deviceEventCallback(int32_t eventCode)
{
    QMutexLocker locker(&appInstanceLock());
    if (!appInstance)
        return true;
    // Only every fifth event is forwarded. The counter runs 0, 1, 2, 3, 4, 0, so events 1, 6, 11
    // and so on refresh the device list, and the others are only counted.
    if (eventCounter.load() == 0) {
        // The library must not be re-entered from its own callback: refresh on the Qt thread.
        const int code = int(uint32_t(eventCode) & 0xFFFF);
        cefApplication *app = appInstance;
        // The lock is held only while queuing; the queued code runs later on app's thread.
        QMetaObject::invokeMethod(
            app,
            [app, code] {
                DeviceEntry changed;
                app->diffDevices(changed);
                if (g_clientHandler)
                    g_clientHandler->sendDevicesChanged(code);
            },
            Qt::QueuedConnection);
    }
    eventCounter = (eventCounter.load() + 1) % 5;
    return true;
}

bool DC_CALL devices_handler::deviceDataCallback(const uint8_t **report, int32_t unused)
{
    Q_UNUSED(unused)
    reportStartTime = QTime::currentTime().msecsSinceStartOfDay();
    if (!report || !*report)
        return true;
    // The first 8 bytes of the report, as 16 lower-case hex digits; both page messages carry this
    // text.
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(*report), 8).toHex());

    // The lock keeps the browser client from being released at exit while it is used here.
    QMutexLocker locker(&appInstanceLock());
    if (!g_clientHandler)
        return true;
    g_clientHandler->sendDeviceData(hex);
    const int elapsed = QTime::currentTime().msecsSinceStartOfDay() - reportStartTime.load();
    g_clientHandler->sendMacroItem(QStringLiteral("3"), QString::number(elapsed),
                                   QStringLiteral("0"), hex, g_clientHandler->currentViewUrl());
    return true;
}
