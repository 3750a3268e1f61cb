/*
 * Wraps the device library for the upgrader. The constructor loads the library, resolves its entry
 * points into the inherited LibdcEntryPoints fields and registers deviceEventCallback when
 * dcOnDeviceEvent is offered. Strings reach the library as UTF-16 pointers into the caller's
 * QString, and every call passes productCode; a return of 0 counts as success. getDevices lists
 * the matching devices and hands the library a data callback for the first one. The library stays
 * loaded until the destructor unloads it.
 */
#include "devices_handler.h"

#include "language.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

namespace {

// Points into the text's own UTF-16 buffer, so the pointer is valid only while that text lives
// unchanged; each caller passes it straight into a library call.
const char16_t *wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

// Passed as the device path by the ROM calls that take only a hardware id.
const char16_t noDevicePath[] = u"";

} // namespace

devices_handler::devices_handler(QObject *parent) : QObject(parent)
{
    // A file cut short or of another kind is reported like a missing one.
    if (!loadLibdc(library)) {
        showLibraryMissing();
        return;
    }
    resolveLibdcEntries(library, *this);
    if (dcOnDeviceEvent) {
        DeviceEventCallback callback = &devices_handler::deviceEventCallback;
        dcOnDeviceEvent(&callback);
    }
}

devices_handler::~devices_handler()
{
    library.unload();
}

void devices_handler::showLibraryMissing()
{
    QMessageBox box(QMessageBox::Critical, lookupMessage(QStringLiteral("20002")),
                    lookupMessage(QStringLiteral("20003")), QMessageBox::NoButton);
    QPushButton *ok =
        box.addButton(lookupMessage(QStringLiteral("20001")), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.exec();
}

DeviceTable devices_handler::getDevices()
{
    DeviceTable table;
    // Zeroing the whole table leaves the count and every unused record at 0.
    std::memset(&table, 0, sizeof table);
    if (!dcDevices)
        return table;
    UsageFilter filter;
    // Only two usage entries are set; the rest of the filter stays zero.
    std::memset(&filter, 0, sizeof filter);
    filter.entries[0] = {1, 0xFFA0};
    filter.entries[1] = {1, 0xFFAA};
    dcDevices(filter, &table, deviceTableSize);
    // Only the first record gets the data callback; with no devices, nothing is registered.
    if (table.count > 0 && dconDeviceData) {
        const DeviceRecord &first = table.records[0];
        const DeviceRecordTexts texts = readDeviceRecord(first);
        const QString &hardwareId = texts.HardwareID;
        const QString &devicePath = texts.DevicePath;
        DeviceDataCallback callback = &devices_handler::deviceDataCallback;
        dconDeviceData(wide(hardwareId), wide(devicePath), productCode, &callback);
    }
    return table;
}

bool devices_handler::deviceExist(const QString &hardwareId)
{
    return dcDeviceExist && dcDeviceExist(wide(hardwareId)) == 0;
}

void devices_handler::enterBootloader(const QString &hardwareId, const QString &devicePath)
{
    // Only a library that offers dcRebootRom is switched by reset.
    if (!dcRebootRom || !dcReset)
        return;
    uint8_t scratch = 0;
    // Mode 1 here and mode 2 in restartDevice are the only difference between the two calls;
    // scratch is a one-byte buffer passed with length 0.
    dcReset(wide(hardwareId), wide(devicePath), productCode, 1, &scratch, 0);
}

bool devices_handler::eraseRom(const QString &hardwareId)
{
    return dcEraseRom && dcEraseRom(wide(hardwareId), noDevicePath, productCode) == 0;
}

bool devices_handler::bornRom(const QString &hardwareId, const uint8_t *block, int length,
                              int offset)
{
    return dcBornRom &&
           dcBornRom(wide(hardwareId), noDevicePath, productCode, block, length, offset) == 0;
}

bool devices_handler::checkRom(const QString &hardwareId, uint32_t size, uint32_t checkValue)
{
    return dcCheckRom &&
           dcCheckRom(wide(hardwareId), noDevicePath, productCode, size, checkValue) == 0;
}

void devices_handler::finishUpdateRom(const QString &hardwareId)
{
    if (dcFinishUpdateRom)
        dcFinishUpdateRom(wide(hardwareId), noDevicePath, productCode);
}

void devices_handler::clearVersion(const QString &hardwareId, const QString &devicePath)
{
    if (!dcIDWrite)
        return;
    const uint8_t zeros[17] = {};
    dcIDWrite(wide(hardwareId), wide(devicePath), productCode, 2, zeros, 17);
}

void devices_handler::restartDevice(const QString &hardwareId, const QString &devicePath)
{
    if (!dcRebootRom || !dcReset)
        return;
    uint8_t scratch = 0;
    dcReset(wide(hardwareId), wide(devicePath), productCode, 2, &scratch, 0);
}

bool DC_CALL devices_handler::deviceEventCallback(int32_t eventCode)
{
    // Logs only the low 16 bits of the event code and always accepts it.
    qDebug() << "OnDeviceEvent" << static_cast<quint16>(eventCode);
    return true;
}

bool DC_CALL devices_handler::deviceDataCallback(const uint8_t **report, int32_t unused)
{
    Q_UNUSED(report);
    Q_UNUSED(unused);
    return true;
}
