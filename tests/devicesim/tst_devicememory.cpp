// Memory, properties, ID fields and notifications of a simulated gamepad, with the bounds that
// keep a bad call from reading or writing outside its buffers.

#include <QtTest>

#include <climits>

#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// Hardware id under which init attaches the one simulated device; every library call and control
// query in these tests addresses it.
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
// Device memory size as the rows use it: addresses 0 to 65535 are valid, so the row at 65535 with
// size 1 is the last byte and 65536 is already past the end.
constexpr int memorySize = 65536;

// Byte i is (i * 7 + seed) & 0xFF, so seed 3 gives 3, 10, 17, and so on. Because 7 is odd, any 256
// consecutive bytes all differ, so a copy shifted by one or more places does not compare equal.
QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// Views a byte array's storage as the uint8_t pointer the entry points take; the const overload
// below serves write sources.
uint8_t *bytes(QByteArray &array)
{
    return reinterpret_cast<uint8_t *>(array.data());
}
const uint8_t *bytes(const QByteArray &array)
{
    return reinterpret_cast<const uint8_t *>(array.constData());
}
} // namespace

class tst_devicememory : public QObject
{
    Q_OBJECT

private:
    LibdcEntries dc;
    const char16_t *id() const { return wide(gamepadId); }

private slots:
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
    }
    // Each test starts from an empty simulator with one device attached; attach returns the index
    // the device was given, 0 for the first.
    void init()
    {
        DcSim::reset();
        QCOMPARE(
            DcSim::attach("OSTREL-G1", "1.0.3", "SN0001", "01", "\\\\?\\path", gamepadId, false),
            0);
    }

    void memoryRoundTrip_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("size");
        QTest::newRow("start") << 0 << 16;
        QTest::newRow("middle") << 0x1234 << 300;
        QTest::newRow("last byte") << memorySize - 1 << 1;
        QTest::newRow("whole memory") << 0 << memorySize;
        QTest::newRow("empty") << 100 << 0;
    }
    // Writes the pattern through the library, reads it back into a buffer pre-filled with 0x55 so
    // unread bytes show, and checks the simulator's own copy too. The "empty" row passes size 0
    // and must still succeed.
    void memoryRoundTrip()
    {
        QFETCH(int, address);
        QFETCH(int, size);
        const QByteArray data = pattern(size, 3);
        QCOMPARE(dc.dcWrite(id(), u"", productCode, bytes(data), size, address), 0);
        QByteArray read(size, '\x55');
        QCOMPARE(dc.dcRead(id(), u"", productCode, bytes(read), size, address), 0);
        QCOMPARE(read, data);
        QCOMPARE(DcSim::memory(gamepadId, address, size), data);
        // Neighbours stay as they were.
        if (address > 0)
            QCOMPARE(DcSim::memory(gamepadId, address - 1, 1), QByteArray(1, '\0'));
    }

    // setMemory and memory act on the simulator directly, not through the library. A two-byte
    // write at 65535 reaches one byte past the end and is refused, and the matching read returns a
    // null array rather than zeros.
    void controlSetsMemoryTheDeviceReads()
    {
        QVERIFY(DcSim::setMemory(gamepadId, 0x200, "\x01\x02\x03"));
        QByteArray read(3, '\0');
        QCOMPARE(dc.dcRead(id(), u"", productCode, bytes(read), 3, 0x200), 0);
        QCOMPARE(read, QByteArray("\x01\x02\x03"));
        QVERIFY(!DcSim::setMemory(gamepadId, memorySize - 1, "\x01\x02"));
        QVERIFY(DcSim::memory(gamepadId, memorySize - 1, 2).isNull());
    }

    void memoryBoundsRefuseWholeCall_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("size");
        QTest::newRow("negative address") << -1 << 4;
        QTest::newRow("negative size") << 0 << -1;
        QTest::newRow("address at end") << memorySize << 1;
        QTest::newRow("partly beyond end") << memorySize - 2 << 4;
        QTest::newRow("larger than memory") << 0 << memorySize + 1;
        QTest::newRow("sum overflows") << INT_MAX << 2;
        QTest::newRow("huge size") << 1 << INT_MAX;
    }
    // Each row breaks the bounds in its own way, and the whole call must fail with nothing copied.
    // The last 16 bytes are seeded first so that a partial write near the end would show. "sum
    // overflows" uses INT_MAX + 2, which does not fit in int, so the check has to hold without
    // that sum wrapping negative.
    void memoryBoundsRefuseWholeCall()
    {
        QFETCH(int, address);
        QFETCH(int, size);
        QVERIFY(DcSim::setMemory(gamepadId, memorySize - 16, pattern(16, 9)));
        const QByteArray before = DcSim::memory(gamepadId, 0, memorySize);

        // The buffer is large enough for what a faulty bounds check would touch.
        QByteArray buffer(memorySize + 8, '\xAB');
        // A refused read leaves every byte of the buffer as the 0xAB marker.
        QVERIFY(dc.dcRead(id(), u"", productCode, bytes(buffer), size, address) != 0);
        QCOMPARE(buffer, QByteArray(memorySize + 8, '\xAB'));

        const QByteArray data = pattern(memorySize + 8, 1);
        QVERIFY(dc.dcWrite(id(), u"", productCode, bytes(data), size, address) != 0);
        // A refused write leaves all 65536 bytes equal to the snapshot taken before it.
        QCOMPARE(DcSim::memory(gamepadId, 0, memorySize), before);
    }

    // Each entry point that takes a data pointer fails on null even with a nonzero length. The
    // Version field must still hold the attach value "1.0.3" padded with zeros to its 17 bytes.
    void nullBuffersAreRefused()
    {
        QVERIFY(dc.dcRead(id(), u"", productCode, nullptr, 4, 0) != 0);
        QVERIFY(dc.dcWrite(id(), u"", productCode, nullptr, 4, 0) != 0);
        QVERIFY(dc.dcReadProp(id(), u"", productCode, nullptr, 4, 1) != 0);
        QVERIFY(dc.dcWriteProp(id(), u"", productCode, nullptr, 4, 1) != 0);
        QVERIFY(dc.dcIDWrite(id(), u"", productCode, 2, nullptr, 17) != 0);
        QCOMPARE(DcSim::idField(gamepadId, 2), QByteArray("1.0.3").leftJustified(17, '\0'));
    }

    void propertyRoundTrip_data()
    {
        QTest::addColumn<int>("propertyId");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("read");
        QTest::newRow("same size") << 5 << 8 << 8;
        QTest::newRow("largest") << 7 << 2048 << 2048;
        QTest::newRow("read beyond written gives zeros") << 1 << 4 << 64;
        QTest::newRow("read shorter") << 300 << 64 << 10;
        QTest::newRow("negative id") << -3 << 2 << 2;
        QTest::newRow("empty value reads as zeros") << 9 << 0 << 16;
    }
    // A property keeps exactly the bytes last written, and a read returns as many bytes as asked,
    // padding with zeros past the stored length. For "read beyond written", 4 pattern bytes are
    // followed by 60 zeros; for "read shorter", only the first 10 of 64 come back. Negative ids
    // and id 300 work like any other.
    void propertyRoundTrip()
    {
        QFETCH(int, propertyId);
        QFETCH(int, written);
        QFETCH(int, read);
        const QByteArray data = pattern(written, 11);
        QCOMPARE(dc.dcWriteProp(id(), u"", productCode, bytes(data), written, propertyId), 0);
        // Pre-filled with 0xAB so the zero padding must really be written, not just left alone.
        QByteArray buffer(read, '\xAB');
        QCOMPARE(dc.dcReadProp(id(), u"", productCode, bytes(buffer), read, propertyId), 0);
        const QByteArray expected = data.left(read).leftJustified(read, '\0');
        QCOMPARE(buffer, expected);
        QCOMPARE(DcSim::property(gamepadId, propertyId, read), expected);
    }

    // After an 8-byte value, writing 2 bytes leaves bytes 2 to 7 zero instead of the old pattern,
    // so a write replaces the value rather than overlaying its start.
    void propertyWriteReplacesTheWholeValue()
    {
        // The pattern is a temporary; the pointer from the const bytes overload stays valid until
        // the end of the full expression, which includes the call.
        QCOMPARE(dc.dcWriteProp(id(), u"", productCode, bytes(pattern(8, 1)), 8, 2), 0);
        QCOMPARE(dc.dcWriteProp(id(), u"", productCode, bytes(QByteArray("\x09\x09")), 2, 2), 0);
        QCOMPARE(DcSim::property(gamepadId, 2, 8), QByteArray("\x09\x09").leftJustified(8, '\0'));
        // Another property is not touched.
        QCOMPARE(DcSim::property(gamepadId, 3, 4), QByteArray(4, '\0'));
    }

    // A property that was never written reads as zeros for any size. Once set to one byte, a
    // two-byte read gives that byte and then a zero.
    void unknownPropertyReadsAsZeros()
    {
        QByteArray buffer(32, '\xAB');
        QCOMPARE(dc.dcReadProp(id(), u"", productCode, bytes(buffer), 32, 12345), 0);
        QCOMPARE(buffer, QByteArray(32, '\0'));
        QVERIFY(DcSim::setProperty(gamepadId, 12345, "\x01"));
        QCOMPARE(dc.dcReadProp(id(), u"", productCode, bytes(buffer), 2, 12345), 0);
        QCOMPARE(buffer.left(2), QByteArray("\x01\x00", 2));
    }

    void propertyBoundsRefuseWholeCall_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one above limit") << 2049;
        QTest::newRow("negative") << -1;
        QTest::newRow("huge") << INT_MAX;
    }
    // Sizes above 2048, the largest that propertyRoundTrip accepts, and negative sizes fail both
    // ways. They leave the 4096-byte buffer marked and the 16 bytes under id 4 unchanged.
    void propertyBoundsRefuseWholeCall()
    {
        QFETCH(int, size);
        QVERIFY(DcSim::setProperty(gamepadId, 4, pattern(16, 2)));
        QByteArray buffer(4096, '\xAB');
        QVERIFY(dc.dcReadProp(id(), u"", productCode, bytes(buffer), size, 4) != 0);
        QCOMPARE(buffer, QByteArray(4096, '\xAB'));
        const QByteArray data = pattern(4096, 5);
        QVERIFY(dc.dcWriteProp(id(), u"", productCode, bytes(data), size, 4) != 0);
        QCOMPARE(DcSim::property(gamepadId, 4, 16), pattern(16, 2));
    }

    // Fields 1, 2 and 3 are 40, 17 and 14 bytes long. Shorter data is stored padded with zeros,
    // full-length data has no NUL, and empty data clears the field.
    void idWriteChangesTheRecord_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("DeviceID") << 1 << QByteArray("OSTREL-G9")
                                  << QByteArray("OSTREL-G9").leftJustified(40, '\0');
        QTest::newRow("DeviceID full") << 1 << QByteArray(40, 'd') << QByteArray(40, 'd');
        QTest::newRow("Version cleared") << 2 << QByteArray(17, '\0') << QByteArray(17, '\0');
        QTest::newRow("Version") << 2 << QByteArray("2.0.0")
                                 << QByteArray("2.0.0").leftJustified(17, '\0');
        QTest::newRow("SN") << 3 << QByteArray(14, '7') << QByteArray(14, '7');
        QTest::newRow("empty data clears") << 3 << QByteArray() << QByteArray(14, '\0');
    }
    void idWriteChangesTheRecord()
    {
        QFETCH(int, field);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, stored);
        // The device path matches the one init attached with.
        QCOMPARE(dc.dcIDWrite(id(), u"\\\\?\\path", productCode, field, bytes(data), data.size()),
                 0);
        QCOMPARE(DcSim::idField(gamepadId, field), stored);
        // Maps field number to byte offset in the record, with index 0 unused: DeviceID at 0,
        // Version at 40 = 0 + 40, SN at 57 = 40 + 17. The MASK bytes then follow at 71 = 57 + 14.
        static const int offsets[] = {0, 0, 40, 57};
        DeviceTable table;
        // The change must also show in the table the library reports, not only in the simulator's
        // record.
        QCOMPARE(dc.dcDevices(gamepadFilter(), &table, deviceTableSize), 0);
        QCOMPARE(recordBytes(table.records[0], offsets[field], stored.size()), stored);
        QCOMPARE(recordBytes(table.records[0], 71, 2), QByteArray("01")); // MASK untouched
    }

    void badIdWritesChangeNothing_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("length");
        QTest::newRow("field 0") << 0 << 4;
        QTest::newRow("field 4") << 4 << 2;
        QTest::newRow("DeviceID too long") << 1 << 41;
        QTest::newRow("Version too long") << 2 << 18;
        QTest::newRow("SN too long") << 3 << 15;
        QTest::newRow("negative length") << 2 << -1;
    }
    // Fields 0 and 4, lengths one byte over a field's size (41, 18, 15) and a negative length are
    // all refused. All three fields keep their attach values whichever field the row aimed at, and
    // the 64-byte source is larger than any length tried.
    void badIdWritesChangeNothing()
    {
        QFETCH(int, field);
        QFETCH(int, length);
        const QByteArray data(64, 'z');
        QVERIFY(dc.dcIDWrite(id(), u"", productCode, field, bytes(data), length) != 0);
        QCOMPARE(DcSim::idField(gamepadId, 1), QByteArray("OSTREL-G1").leftJustified(40, '\0'));
        QCOMPARE(DcSim::idField(gamepadId, 2), QByteArray("1.0.3").leftJustified(17, '\0'));
        QCOMPARE(DcSim::idField(gamepadId, 3), QByteArray("SN0001").leftJustified(14, '\0'));
    }

    // lastNotification gives -1 before any notification and -2 for an id that is not attached, so
    // neither can be mistaken for a code sent here. A notify with a null pointer fails and keeps
    // the last code, even though the length is 0.
    void notificationIsKept()
    {
        QCOMPARE(DcSim::lastNotification(gamepadId), -1);
        uint8_t scratch = 0;
        QCOMPARE(dc.dcNotify(id(), u"", productCode, 0x0201, &scratch, 0), 0);
        QCOMPARE(DcSim::lastNotification(gamepadId), 0x0201);
        QCOMPARE(dc.dcNotify(id(), u"", productCode, 0xFF07, &scratch, 0), 0);
        QCOMPARE(DcSim::lastNotification(gamepadId), 0xFF07);
        QVERIFY(dc.dcNotify(id(), u"", productCode, 0x0102, nullptr, 0) != 0);
        QCOMPARE(DcSim::lastNotification(gamepadId), 0xFF07);
        QCOMPARE(DcSim::lastNotification("HID\\Vid_0000&Pid_0000"), -2);
    }

    // dcAsk and dcScriptOut succeed for the attached device without writing the caller's buffer or
    // device memory, while dcAsk on an unknown id fails.
    void askAndScriptOutTouchNothing()
    {
        QByteArray buffer(8, '\xAB');
        QCOMPARE(dc.dcAsk(id(), u"", productCode, bytes(buffer), 8), 0);
        QCOMPARE(buffer, QByteArray(8, '\xAB'));
        QCOMPARE(dc.dcScriptOut(id(), u"", productCode, "led on"), 0);
        QVERIFY(dc.dcAsk(wide("HID\\Vid_0000&Pid_0000"), u"", productCode, bytes(buffer), 8) != 0);
        QCOMPARE(DcSim::memory(gamepadId, 0, 8), QByteArray(8, '\0'));
    }
};

QTEST_GUILESS_MAIN(tst_devicememory)
#include "tst_devicememory.moc"
