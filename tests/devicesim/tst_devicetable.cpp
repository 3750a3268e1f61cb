// The device table of the simulated library: layout, limits, text fields and device lookup.

#include <QtTest>

#include <cstddef>
#include <cstring>
#include <vector>

#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// The device most tests attach, and the full device path given to it.
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString gamepadPath = QStringLiteral(
    "\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");

// A table filled with a marker byte, so that untouched bytes can be told from zeros.
std::vector<uint8_t> markedBuffer(size_t size)
{
    return std::vector<uint8_t>(size, 0xAB);
}

// True when every byte from index from to the end still holds the 0xAB marker, so a caller can
// check only the tail of a larger buffer.
bool allMarked(const std::vector<uint8_t> &buffer, size_t from = 0)
{
    for (size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != 0xAB)
            return false;
    return true;
}
} // namespace

class tst_devicetable : public QObject
{
    Q_OBJECT

private:
    LibdcEntries dc;
    // Fills the table with 0xAB before asking the library, so anything it fails to write still
    // shows as the marker. On failure it only warns, and the caller then sees a marked count.
    DeviceTable table() const
    {
        DeviceTable result;
        std::memset(&result, 0xAB, sizeof result);
        if (dc.dcDevices(gamepadFilter(), &result, deviceTableSize) != 0)
            qWarning("dcDevices failed");
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
    }
    void init() { DcSim::reset(); }

    // Each slot holds one resolved pointer, in the order of libdcEntryNames, so a null at index i
    // is reported under the name at i. The loop bound 18 is the number of entries listed.
    void everyEntryPointResolves()
    {
        const void *entries[] = {reinterpret_cast<void *>(dc.dcDeviceExist),
                                 reinterpret_cast<void *>(dc.dcDevices),
                                 reinterpret_cast<void *>(dc.dcOnDeviceEvent),
                                 reinterpret_cast<void *>(dc.dconDeviceData),
                                 reinterpret_cast<void *>(dc.dcAsk),
                                 reinterpret_cast<void *>(dc.dcReset),
                                 reinterpret_cast<void *>(dc.dcNotify),
                                 reinterpret_cast<void *>(dc.dcRead),
                                 reinterpret_cast<void *>(dc.dcWrite),
                                 reinterpret_cast<void *>(dc.dcReadProp),
                                 reinterpret_cast<void *>(dc.dcWriteProp),
                                 reinterpret_cast<void *>(dc.dcScriptOut),
                                 reinterpret_cast<void *>(dc.dcIDWrite),
                                 reinterpret_cast<void *>(dc.dcRebootRom),
                                 reinterpret_cast<void *>(dc.dcFinishUpdateRom),
                                 reinterpret_cast<void *>(dc.dcCheckRom),
                                 reinterpret_cast<void *>(dc.dcBornRom),
                                 reinterpret_cast<void *>(dc.dcEraseRom)};
        for (int i = 0; i < 18; ++i)
            QVERIFY2(entries[i], libdcEntryNames[i]);
    }

    // attach returns 0 and then 1, and the table lists the records in that order.
    void tableListsDevicesInAttachOrder()
    {
        QCOMPARE(DcSim::attach("OSTREL-G1", "1.0.3", "SN0001", "01", gamepadPath, gamepadId), 0);
        QCOMPARE(DcSim::attach("OSTREL-G2", "2.1.0", "SN0002", "02", "\\\\?\\second",
                               "HID\\Vid_258a&Pid_0036"),
                 1);

        const DeviceTable t = table();
        QCOMPARE(int(t.count), 2);
        // The record layout checked below: DeviceID is 40 bytes at 0, Version 17 at 40, SN 14 at
        // 57 and MASK 2 at 71, with no NUL after "01". Then come 1012 zero bytes up to 1085 = 73 +
        // 1012.
        const DeviceRecord &first = t.records[0];
        QCOMPARE(recordBytes(first, 0, 40), QByteArray("OSTREL-G1").leftJustified(40, '\0'));
        QCOMPARE(recordBytes(first, 40, 17), QByteArray("1.0.3").leftJustified(17, '\0'));
        QCOMPARE(recordBytes(first, 57, 14), QByteArray("SN0001").leftJustified(14, '\0'));
        QCOMPARE(recordBytes(first, 71, 2), QByteArray("01"));
        QCOMPARE(recordBytes(first, 73, 1012), QByteArray(1012, '\0'));
        QCOMPARE(recordPath(first), gamepadPath);
        QCOMPARE(recordHardwareId(first), gamepadId);
        QCOMPARE(recordHardwareId(t.records[1]), QStringLiteral("HID\\Vid_258a&Pid_0036"));
        QCOMPARE(recordBytes(t.records[1], 0, 40), QByteArray("OSTREL-G2").leftJustified(40, '\0'));

        // Records past the count are zeros, not left as the caller's bytes.
        for (int i = 2; i < deviceTableMaxRecords; ++i)
            QCOMPARE(recordBytes(t.records[i], 0, sizeof(DeviceRecord)),
                     QByteArray(sizeof(DeviceRecord), '\0'));

        // Detaching the first device moves the second into records[0], so the records stay packed
        // from the start.
        QCOMPARE(DcSim::detach(gamepadId), 0);
        const DeviceTable after = table();
        QCOMPARE(int(after.count), 1);
        QCOMPARE(recordHardwareId(after.records[0]), QStringLiteral("HID\\Vid_258a&Pid_0036"));
    }

    // A caller may hand the table's wide fields straight back; they sit at odd addresses.
    void recordFieldsAtOddAddressesFindTheDevice()
    {
        QCOMPARE(DcSim::attach("OSTREL-G1", "1.0.3", "SN0001", "01", gamepadPath, gamepadId), 0);
        QVERIFY(DcSim::setMemory(gamepadId, 0x10, QByteArray("\x5a\xa5", 2)));
        const DeviceTable t = table();
        const char *record = reinterpret_cast<const char *>(&t.records[0]);
        // offsetof finds the wide fields inside a copied record. The check below confirms
        // HardwareID lies at an odd address, so the calls must accept an unaligned char16_t
        // pointer.
        const auto *hardwareId =
            reinterpret_cast<const char16_t *>(record + offsetof(DeviceRecord, HardwareID));
        const auto *devicePath =
            reinterpret_cast<const char16_t *>(record + offsetof(DeviceRecord, DevicePath));
        QVERIFY(reinterpret_cast<quintptr>(hardwareId) % alignof(char16_t) != 0);

        QCOMPARE(dc.dcDeviceExist(hardwareId), 0);
        uint8_t bytes[2] = {};
        // The path taken from the same record selects the device, and the two bytes seeded at 0x10
        // come back.
        QCOMPARE(dc.dcRead(hardwareId, devicePath, productCode, bytes, 2, 0x10), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 2), QByteArray("\x5a\xa5", 2));
    }

    // Twenty devices fill the table. Each id pads its index to four digits, so index 19 gives
    // Pid_0019, and a twenty-first attach returns a negative value.
    void tableHoldsTwentyDevices()
    {
        for (int i = 0; i < deviceTableMaxRecords; ++i)
            QCOMPARE(DcSim::attach("G", "1", "S", "M", QString("path%1").arg(i),
                                   QString("HID\\Vid_258a&Pid_%1").arg(i, 4, 10, QChar('0')),
                                   false),
                     i);
        QVERIFY(DcSim::attach("G", "1", "S", "M", "path20", "HID\\Vid_258a&Pid_0020", false) < 0);

        const DeviceTable t = table();
        QCOMPARE(int(t.count), 20);
        QCOMPARE(recordHardwareId(t.records[19]), QStringLiteral("HID\\Vid_258a&Pid_0019"));
        QCOMPARE(recordPath(t.records[19]), QStringLiteral("path19"));
    }

    void textFieldsArePaddedOrCut_data()
    {
        QTest::addColumn<int>("field"); // 1 DeviceID, 2 Version, 3 SN, 4 MASK
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("short id padded")
            << 1 << QByteArray("G1") << QByteArray("G1").leftJustified(40, '\0');
        QTest::newRow("id fills field, no NUL") << 1 << QByteArray(40, 'x') << QByteArray(40, 'x');
        QTest::newRow("long id cut") << 1 << QByteArray(45, 'y') << QByteArray(40, 'y');
        QTest::newRow("empty version") << 2 << QByteArray() << QByteArray(17, '\0');
        QTest::newRow("long version cut") << 2 << QByteArray(20, '9') << QByteArray(17, '9');
        QTest::newRow("sn fills field") << 3 << QByteArray(14, 's') << QByteArray(14, 's');
        QTest::newRow("long mask cut") << 4 << QByteArray("abc") << QByteArray("ab");
    }
    // texts[1] to texts[4] feed DeviceID, Version, SN and MASK, with texts[0] unused, and only the
    // row's own field is non-empty. Text that is too long is cut to the field: 45 'y' become 40,
    // and "abc" as MASK becomes "ab".
    void textFieldsArePaddedOrCut()
    {
        QFETCH(int, field);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, stored);
        QByteArray texts[5];
        texts[field] = text;
        QCOMPARE(DcSim::attach(texts[1], texts[2], texts[3], texts[4], gamepadPath, gamepadId), 0);
        // Byte offset of each field by its number, index 0 unused; 71 is MASK.
        static const int offsets[] = {0, 0, 40, 57, 71};
        const DeviceTable t = table();
        QCOMPARE(recordBytes(t.records[0], offsets[field], stored.size()), stored);
        // The next field starts untouched by a long text.
        if (field < 4)
            QCOMPARE(recordBytes(t.records[0], offsets[field + 1], 1), QByteArray(1, '\0'));
    }

    void wideFieldsAreCutAndTerminated_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored");
        const QString nonAscii = QString::fromUtf8("\\\\?\\hid#gerät#\xF0\x9F\x8E\xAE");
        QTest::newRow("short") << QString("p") << QString("p");
        QTest::newRow("non-ASCII kept") << nonAscii << nonAscii;
        QTest::newRow("254 characters fit") << QString(254, 'a') << QString(254, 'a');
        QTest::newRow("300 characters cut") << QString(300, 'b') << QString(254, 'b');
    }
    // The same text goes in as both device path and hardware id. Up to 254 characters are kept
    // whole and 300 are cut to 254; the cut id is then the name the device answers to.
    void wideFieldsAreCutAndTerminated()
    {
        QFETCH(QString, path);
        QFETCH(QString, stored);
        QCOMPARE(DcSim::attach("G", "1", "S", "M", path, path), 0);
        const DeviceTable t = table();
        QCOMPARE(recordPath(t.records[0]), stored);
        QCOMPARE(recordHardwareId(t.records[0]), stored);
        // The field's last character is always the NUL.
        const QByteArray lastPathChar = recordBytes(t.records[0], 1085 + 508, 2);
        // Taking the field to start at 1085 and hold 255 char16_t values, 254 characters plus the
        // terminator fill it, which puts the terminator at character 254, bytes 508 and 509.
        QCOMPARE(lastPathChar, QByteArray(2, '\0'));
        // The cut id is the device's name.
        QCOMPARE(dc.dcDeviceExist(wide(stored)), 0);
    }

    void shortTableSizeWritesNothing_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("zero") << 0;
        QTest::newRow("count only") << 2;
        QTest::newRow("one byte short") << deviceTableSize - 1;
        QTest::newRow("negative") << -1;
    }
    // Any size below the table's, including 0 and negative, fails and leaves the whole buffer
    // marked. The buffer is one full table, so even a wrong full write would stay inside it.
    void shortTableSizeWritesNothing()
    {
        QFETCH(int, size);
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        std::vector<uint8_t> buffer = markedBuffer(deviceTableSize);
        QVERIFY(dc.dcDevices(gamepadFilter(), reinterpret_cast<DeviceTable *>(buffer.data()),
                             size) != 0);
        QVERIFY(allMarked(buffer));
    }

    // Given 100 spare bytes, the library fills the table and nothing after it; buffer[0] reads 1
    // for the one attached device.
    void largerSizeFillsOnlyTheTable()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        std::vector<uint8_t> buffer = markedBuffer(deviceTableSize + 100);
        QCOMPARE(dc.dcDevices(gamepadFilter(), reinterpret_cast<DeviceTable *>(buffer.data()),
                              int(buffer.size())),
                 0);
        QCOMPARE(int(buffer[0]), 1);
        QVERIFY(allMarked(buffer, deviceTableSize));
    }

    void nullTableFails() { QVERIFY(dc.dcDevices(gamepadFilter(), nullptr, deviceTableSize) != 0); }

    void filterSelectsTheGamepad_data()
    {
        QTest::addColumn<QVector<int>>("entries"); // usage, page pairs at positions 0, 1, ...
        QTest::addColumn<int>("count");
        QTest::newRow("both pairs") << QVector<int>{1, 0xFFA0, 1, 0xFFAA} << 1;
        QTest::newRow("pairs swapped") << QVector<int>{1, 0xFFAA, 1, 0xFFA0} << 1;
        QTest::newRow("no pairs") << QVector<int>{} << 0;
        QTest::newRow("one pair") << QVector<int>{1, 0xFFA0} << 0;
        QTest::newRow("other usage") << QVector<int>{2, 0xFFA0, 2, 0xFFAA} << 0;
    }
    // The filter holds (usage, page) pairs. The gamepad is listed only when both pairs of the
    // "both pairs" row are there, in either order, with usage 1. The i + 1 bound drops an odd
    // trailing entry, and record 0 is zeroed when nothing is listed, so its first byte is 'G' or
    // 0.
    void filterSelectsTheGamepad()
    {
        QFETCH(QVector<int>, entries);
        QFETCH(int, count);
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        UsageFilter filter{};
        for (int i = 0; i + 1 < entries.size(); i += 2)
            filter.entries[i / 2] = {uint16_t(entries[i]), uint16_t(entries[i + 1])};
        DeviceTable t;
        std::memset(&t, 0xAB, sizeof t);
        QCOMPARE(dc.dcDevices(filter, &t, deviceTableSize), 0);
        QCOMPARE(int(t.count), count);
        QCOMPARE(recordBytes(t.records[0], 0, 1), QByteArray(1, count ? 'G' : '\0'));
    }

    // Hardware ids match only exactly, case included, and an empty or null id fails. A detached
    // device no longer exists, and detaching it a second time fails.
    void deviceExistNamesAttachedDevicesOnly()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        QCOMPARE(dc.dcDeviceExist(wide(gamepadId)), 0);
        QVERIFY(dc.dcDeviceExist(wide("HID\\Vid_258a&Pid_9999")) != 0);
        QVERIFY(dc.dcDeviceExist(wide("hid\\vid_258a&pid_0035")) != 0); // ids compare exactly
        QVERIFY(dc.dcDeviceExist(wide("")) != 0);
        QVERIFY(dc.dcDeviceExist(nullptr) != 0);
        QCOMPARE(DcSim::detach(gamepadId), 0);
        QVERIFY(dc.dcDeviceExist(wide(gamepadId)) != 0);
        QVERIFY(DcSim::detach(gamepadId) != 0);
    }

    // Reads, property reads and writes on an unattached id fail without touching the buffer, as
    // does a null id, and the attached device's memory stays zero.
    void callsOnUnknownDeviceFailUntouched()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        const QString unknown = QStringLiteral("HID\\Vid_258a&Pid_9999");
        std::vector<uint8_t> buffer = markedBuffer(16);
        QVERIFY(dc.dcRead(wide(unknown), u"", productCode, buffer.data(), 16, 0) != 0);
        QVERIFY(dc.dcReadProp(wide(unknown), u"", productCode, buffer.data(), 16, 1) != 0);
        QVERIFY(allMarked(buffer));
        const uint8_t data[4] = {1, 2, 3, 4};
        QVERIFY(dc.dcWrite(wide(unknown), u"", productCode, data, 4, 0) != 0);
        QVERIFY(dc.dcRead(nullptr, u"", productCode, buffer.data(), 16, 0) != 0);
        QCOMPARE(DcSim::memory(gamepadId, 0, 4), QByteArray(4, '\0'));
    }

    // A product code other than productCode is refused, and nothing is written.
    void wrongProductCodeIsRefused()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId), 0);
        const uint8_t data[2] = {7, 7};
        QVERIFY(dc.dcWrite(wide(gamepadId), u"", productCode + 1, data, 2, 0) != 0);
        QCOMPARE(DcSim::memory(gamepadId, 0, 2), QByteArray(2, '\0'));
    }

    void sharedHardwareIdIsToldApartByPath()
    {
        // Two gamepads of one model share the hardware id; the device path picks one.
        QCOMPARE(DcSim::attach("G1", "1", "S1", "M", "pathA", gamepadId), 0);
        QCOMPARE(DcSim::attach("G2", "1", "S2", "M", "pathB", gamepadId), 1);
        const uint8_t one = 1, two = 2;
        QCOMPARE(dc.dcWrite(wide(gamepadId), u"pathB", productCode, &two, 1, 0), 0);
        // An empty path reaches pathA, the device attached first, so A reads 00 01 and B reads 02
        // 00.
        QCOMPARE(dc.dcWrite(wide(gamepadId), u"", productCode, &one, 1, 1), 0);
        uint8_t readA[2] = {}, readB[2] = {};
        QCOMPARE(dc.dcRead(wide(gamepadId), u"pathA", productCode, readA, 2, 0), 0);
        QCOMPARE(dc.dcRead(wide(gamepadId), u"pathB", productCode, readB, 2, 0), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(readA), 2), QByteArray("\x00\x01", 2));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(readB), 2), QByteArray("\x02\x00", 2));
    }
};

QTEST_GUILESS_MAIN(tst_devicetable)
#include "tst_devicetable.moc"
