// The page's access to the gamepad through the device link, and the Windows input settings.

#include "commands/commands.h"

#include "app/cefapplication.h"
#include "device/devices_handler.h"
#include "desktop/systemsettings.h"
#include "winapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// Every read and write goes through one zeroed buffer of this many bytes, and requested sizes are
// capped to it.
constexpr int deviceBufferSize = 2048;
constexpr int calibrationAddress = 0x5F;
// initJY reads calibrationReadSize bytes at calibrationAddress and uses only the first four.
constexpr int calibrationReadSize = 8;

using DeviceBuffer = std::array<unsigned char, deviceBufferSize>;

// Argument names as the page sends them.
const QString keyHardwareId = QStringLiteral("HardwareID");
const QString keyDevicePath = QStringLiteral("DevicePath");
const QString keySize = QStringLiteral("PARAMSIZE");
const QString keyId = QStringLiteral("PARAMID");
const QString keyAddress = QStringLiteral("PARAMADDRESS");
const QString keyData = QStringLiteral("PARAMDATA");

// The application's device link; it may be null, and every caller tests it.
devices_handler *link()
{
    return cefApplication::devicesHandler();
}

// No call goes beyond the device buffer. A negative size stays negative: the callers answer
// it without calling the library, which would read it as a huge unsigned count.
int requestSize(const QVariantMap &args)
{
    // Examples: PARAMSIZE 4096 gives 2048, 16 gives 16, and -1 stays -1.
    return qMin(PageValues::integer(args, keySize), deviceBufferSize);
}

// Items beyond the size are not read; bytes without an item stay zero.
void fillFromData(DeviceBuffer &buffer, const QVariantMap &args, int size)
{
    const QByteArray items = PageValues::hexItemList(args, keyData);
    // With size 4 and six items, only four are copied; with two items, bytes 2 and 3 stay zero.
    const int count = qMin(size, items.size());
    for (int i = 0; i < count; ++i)
        buffer[i] = static_cast<unsigned char>(items.at(i));
}

QString firstBytes(const DeviceBuffer &buffer, int size)
{
    // A zero or negative size gives an empty answer. Otherwise only the requested bytes, not the
    // whole buffer, are turned into hex items.
    if (size <= 0)
        return QString();
    return PageValues::hexItems(QByteArray(reinterpret_cast<const char *>(buffer.data()), size));
}

bool allZero(const DeviceBuffer &buffer)
{
    // All 2048 bytes are tested, not only the requested size.
    for (unsigned char byte : buffer) {
        if (byte != 0)
            return false;
    }
    return true;
}

void readMemoryInto(DeviceBuffer &buffer, const QString &hardwareId, int size, int address)
{
    devices_handler *device = link();
    // Without a link, without dcRead or with a negative size, nothing is read, and callers answer
    // from the zeroed buffer.
    if (device && device->dcRead && size >= 0)
        device->readMemory(buffer.data(), hardwareId, size, address);
}

bool writeMemoryFrom(const DeviceBuffer &buffer, const QString &hardwareId, int size, int address)
{
    devices_handler *device = link();
    // False without a link, without dcWrite or for a negative size; otherwise the result of
    // writeMemory.
    return device && device->dcWrite && size >= 0 &&
           device->writeMemory(hardwareId, buffer.data(), size, address);
}

void initJY(qcef &, const QVariantMap &args, QueryCallback callback)
{
    // Missing arguments end the command with no answer at all, here and in the other device
    // commands.
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath}))
        return;
    DeviceBuffer buffer{};
    readMemoryInto(buffer, PageValues::text(args, keyHardwareId), calibrationReadSize,
                   calibrationAddress);
    QString centres[4];
    for (int i = 0; i < 4; ++i)
        centres[i] = QStringLiteral("%1").arg(buffer[i], 2, 16, QLatin1Char('0'));
    writeAxisCalibration(centres[0], centres[1], centres[2], centres[3]);
    sendQuerySuccess(callback, QStringLiteral("ok"));
}

void getDevicesList(qcef &, const QVariantMap &, QueryCallback callback)
{
    QJsonArray list;
    if (devices_handler *device = link()) {
        const DeviceTable table = device->getDevices();
        // The count is capped at deviceTableMaxRecords, so a larger count reads no record beyond
        // that. Without a link the answer is "[]".
        const int count = qMin<int>(table.count, deviceTableMaxRecords);
        for (int i = 0; i < count; ++i) {
            const DeviceRecordTexts record = readDeviceRecord(table.records[i]);
            // QJsonObject writes its members sorted, which is the order the page expects.
            QJsonObject entry;
            entry.insert(QStringLiteral("DeviceID"), record.DeviceID);
            entry.insert(QStringLiteral("DevicePath"), record.DevicePath);
            entry.insert(QStringLiteral("HardwareID"), record.HardwareID);
            entry.insert(QStringLiteral("MASK"), record.MASK);
            entry.insert(QStringLiteral("SN"), record.SN);
            entry.insert(QStringLiteral("Version"), record.Version);
            list.append(entry);
        }
    }
    sendQuerySuccess(callback,
                     QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

void readDevicesProp(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyId}))
        return;
    const int size = requestSize(args);
    DeviceBuffer buffer{};
    devices_handler *device = link();
    // The answer is the first size bytes as hex items even when no read took place, and those
    // bytes are then zeros.
    if (device && device->dcReadProp && size >= 0)
        device->readProperty(buffer.data(), PageValues::text(args, keyHardwareId), size,
                             PageValues::integer(args, keyId));
    sendQuerySuccess(callback, firstBytes(buffer, size));
}

void writeDevicesProp(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyId, keyData}))
        return;
    const int size = requestSize(args);
    DeviceBuffer buffer{};
    // The data is copied before the link is tested, so a missing link still ends in a failure
    // answer.
    fillFromData(buffer, args, size);
    devices_handler *device = link();
    const bool written = device && device->dcWriteProp && size >= 0 &&
                         device->writeProperty(PageValues::text(args, keyHardwareId), buffer.data(),
                                               size, PageValues::integer(args, keyId));
    if (written)
        sendQuerySuccess(callback, QStringLiteral("writeDevicesProp success!"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("writeDevicesProp failed!"));
}

void readByAddr(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyAddress}))
        return;
    const int size = requestSize(args);
    DeviceBuffer buffer{};
    readMemoryInto(buffer, PageValues::text(args, keyHardwareId), size,
                   PageValues::hexNumber(args, keyAddress));
    sendQuerySuccess(callback, firstBytes(buffer, size));
}

void writeByAddr(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyAddress, keyData}))
        return;
    const int size = requestSize(args);
    DeviceBuffer buffer{};
    fillFromData(buffer, args, size);
    if (writeMemoryFrom(buffer, PageValues::text(args, keyHardwareId), size,
                        PageValues::hexNumber(args, keyAddress)))
        sendQuerySuccess(callback, QStringLiteral("writeByAddr success!"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("writeByAddr failed!"));
}

void notifyDevice(qcef &, const QVariantMap &args, QueryCallback callback)
{
    const QString keyType = QStringLiteral("NotifyType");
    const QString keyNotifyData = QStringLiteral("NotifyData");
    // NotifyType and NotifyData travel as integers, and no device path is required.
    if (!PageValues::hasKeys(args, {keyHardwareId, keyType, keyNotifyData}))
        return;
    devices_handler *device = link();
    const bool sent = device && device->dcNotify &&
                      device->sendNotification(PageValues::text(args, keyHardwareId),
                                               PageValues::integer(args, keyType),
                                               PageValues::integer(args, keyNotifyData));
    if (sent)
        sendQuerySuccess(callback, QStringLiteral("notifyDevice success!"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("notifyDevice failed!"));
}

void isPropEmpty(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyAddress}))
        return;
    DeviceBuffer buffer{};
    // The read is capped by requestSize, but the answer tests the whole buffer; a negative size
    // reads nothing and answers "true".
    readMemoryInto(buffer, PageValues::text(args, keyHardwareId), requestSize(args),
                   PageValues::hexNumber(args, keyAddress));
    sendQuerySuccess(callback, allZero(buffer) ? QStringLiteral("true") : QStringLiteral("false"));
}

void cleanMacroByAddr(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyAddress}))
        return;
    const DeviceBuffer zeros{};
    // Writes size zero bytes: PARAMSIZE 64 with address "100" writes 64 zeros at 0x100. A negative
    // size is answered as a failure.
    if (writeMemoryFrom(zeros, PageValues::text(args, keyHardwareId), requestSize(args),
                        PageValues::hexNumber(args, keyAddress)))
        sendQuerySuccess(callback, QStringLiteral("cleanMacroByAddr success!"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("cleanMacroByAddr failed!"));
}

void writeMacroByAddr(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {keyHardwareId, keyDevicePath, keySize, keyAddress, keyData}))
        return;
    const QString hardwareId = PageValues::text(args, keyHardwareId);
    const int size = requestSize(args);
    const int address = PageValues::hexNumber(args, keyAddress);
    // A negative size fails at once, before any read.
    if (size < 0) {
        sendQueryFailure(callback, 0, QStringLiteral("writeMacroByAddr failed!"));
        return;
    }
    DeviceBuffer area{};
    readMemoryInto(area, hardwareId, size, address);
    // The area counts as free only if every byte is zero. A failed read also leaves zeros, so the
    // area is then treated as free and the write is tried.
    if (!allZero(area)) {
        // In use: the page learns which area it asked for, and nothing is written.
        sendQuerySuccess(callback, PageValues::text(args, keyAddress));
        return;
    }
    DeviceBuffer data{};
    fillFromData(data, args, size);
    if (writeMemoryFrom(data, hardwareId, size, address))
        sendQuerySuccess(callback, QStringLiteral("true"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("writeMacroByAddr failed!"));
}

void modifyMouseSpeed(qcef &, const QVariantMap &args, QueryCallback callback)
{
    const QString key = QStringLiteral("speednum");
    if (!args.contains(key))
        return;
    // The speed travels as the pointer argument's value, as Windows takes it.
    const intptr_t speed = PageValues::integer(args, key);
    if (SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<PVOID>(speed),
                              SPIF_UPDATEINIFILE))
        sendQuerySuccess(callback, QStringLiteral("modifyMouseSpeed success"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("modifyMouseSpeed failed"));
}

void modifyMouseScrollLines(qcef &, const QVariantMap &args, QueryCallback callback)
{
    const QString key = QStringLiteral("linenum");
    if (!args.contains(key))
        return;
    const int lines = PageValues::integer(args, key);
    // SPI_SETWHEELSCROLLLINES takes the count in uiParam; the same value also goes in the pointer
    // argument. SPIF_UPDATEINIFILE stores the setting in the user profile.
    if (SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, UINT(lines),
                              reinterpret_cast<PVOID>(intptr_t(lines)), SPIF_UPDATEINIFILE))
        sendQuerySuccess(callback, QStringLiteral("modifyMouseScrollLines success"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("modifyMouseScrollLines failed"));
}

void modifyMouseDoubleClick(qcef &, const QVariantMap &args, QueryCallback callback)
{
    const QString key = QStringLiteral("position");
    if (!args.contains(key))
        return;
    // The position value is passed on unchanged, and the answer follows the returned result.
    if (setDoubleClickSpeed(PageValues::integer(args, key)))
        sendQuerySuccess(callback, QStringLiteral("modifyMouseDoubleClick success"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("modifyMouseDoubleClick failed"));
}

void setIME(qcef &, const QVariantMap &, QueryCallback callback)
{
    // Activates the layout for the whole process. Its result is not checked, and success is always
    // answered.
    LoadKeyboardLayoutW(u"0x0409", KLF_ACTIVATE | KLF_SETFORPROCESS);
    sendQuerySuccess(callback, QStringLiteral("setIME success!"));
}

} // namespace

// Function pointers keyed by the command name the page sends.
void PageCommands::addDeviceCommands(PageCommandTable &table)
{
    table.insert(QStringLiteral("initJY"), &initJY);
    table.insert(QStringLiteral("getDevicesList"), &getDevicesList);
    table.insert(QStringLiteral("readDevicesProp"), &readDevicesProp);
    table.insert(QStringLiteral("writeDevicesProp"), &writeDevicesProp);
    table.insert(QStringLiteral("readByAddr"), &readByAddr);
    table.insert(QStringLiteral("writeByAddr"), &writeByAddr);
    table.insert(QStringLiteral("notifyDevice"), &notifyDevice);
    table.insert(QStringLiteral("isPropEmpty"), &isPropEmpty);
    table.insert(QStringLiteral("cleanMacroByAddr"), &cleanMacroByAddr);
    table.insert(QStringLiteral("writeMacroByAddr"), &writeMacroByAddr);
    table.insert(QStringLiteral("modifyMouseSpeed"), &modifyMouseSpeed);
    table.insert(QStringLiteral("modifyMouseScrollLines"), &modifyMouseScrollLines);
    table.insert(QStringLiteral("modifyMouseDoubleClick"), &modifyMouseDoubleClick);
    table.insert(QStringLiteral("setIME"), &setIME);
}
