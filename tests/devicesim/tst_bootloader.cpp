// The bootloader persona of the simulated gamepad and its ROM calls, as the upgrader uses them.

#include <QtTest>

#include <mutex>
#include <vector>

#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// The gamepad's hardware id and device path, as attached in init.
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString gamepadPath = QStringLiteral(
    "\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
// The id under which the bootloader appears after a reset with command 1.
const QString bootloaderId = QStringLiteral("HID\\Vid_258a&Pid_ff12");
// Loaded once in initTestCase and used by every helper below.
LibdcEntries dc;

// Guarded because the library's callback and the test both touch events.
std::mutex eventsLock; // guards events
std::vector<int32_t> events;
bool recordEvent(int32_t code)
{
    std::lock_guard<std::mutex> lock(eventsLock);
    events.push_back(code);
    return true;
}

// Table-driven CRC-32 (zlib), written apart from the library's own.
uint32_t crc32Of(const QByteArray &bytes)
{
    // Built once on first use: 256 entries, each from eight shift steps with the reflected
    // polynomial 0xEDB88320.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The start value and the final XOR of 0xFFFFFFFF match zlib; checkRomUsesStandardCrc checks
    // the library against the standard value for "123456789".
    uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes)
        crc = table[(crc ^ uint8_t(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// A fixed pattern that differs across block boundaries. Byte 1 is 31, and byte 256 is (7936 + 1) &
// 0xFF = 1 rather than 0.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 256) & 0xFF);
    return bytes;
}

const uint8_t *data(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

// Writes a payload the way the upgrader does: whole 2000-byte blocks, zero-padded.
bool writeBlocks(const QString &id, const QByteArray &image)
{
    bool last = false;
    // The <= sends one more block when the size is a whole multiple of 2000. A 4500-byte image
    // goes as offsets 0, 2000 and 4000 with lengths 2000, 2000 and 500; a 4000-byte image ends
    // with a length-0 block at 4000, and an empty image sends only that block.
    for (int offset = 0; offset <= image.size(); offset += 2000) {
        QByteArray block = image.mid(offset, 2000);
        const int length = block.size();
        // Padded to 2000 bytes, while length still passes only the real byte count.
        block = block.leftJustified(2000, '\0');
        // Only the last block's result is kept and returned.
        last = dc.dcBornRom(wide(id), u"", productCode, data(block), length, offset) == 0;
    }
    return last;
}

int reset(const QString &id, const QString &path, uint16_t command)
{
    uint8_t scratch = 0;
    // A scratch buffer of size 0 is passed where the library takes an output buffer.
    return dc.dcReset(wide(id), wide(path), productCode, command, &scratch, 0);
}

DeviceTable listDevices()
{
    DeviceTable table;
    // The return value is ignored; callers read the table's count.
    dc.dcDevices(gamepadFilter(), &table, deviceTableSize);
    return table;
}
} // namespace

class tst_bootloader : public QObject
{
    Q_OBJECT

private:
    // Command 1 switches to the bootloader. waitIdle lets the delay pass before the bootloader is
    // looked for.
    void enterBootloader()
    {
        QCOMPARE(reset(gamepadId, gamepadPath, 1), 0);
        DcSim::waitIdle();
        QVERIFY(DcSim::present(bootloaderId));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
        DeviceEventCallback callback = recordEvent;
        // Every device event from here on is recorded through recordEvent.
        QCOMPARE(dc.dcOnDeviceEvent(&callback), 0);
    }
    void init()
    {
        // Each test starts with one gamepad at version 1.0.3, three known bytes at 0x40 and a 20
        // ms switch delay. Events are cleared last so the attach's own events are not counted.
        DcSim::reset();
        DcSim::setBootloaderDelayMs(20);
        QCOMPARE(DcSim::attach("OSTREL-G1", "1.0.3", "SN0001", "01", gamepadPath, gamepadId, false),
                 0);
        QVERIFY(DcSim::setMemory(gamepadId, 0x40, "\x11\x22\x33"));
        DcSim::waitIdle();
        std::lock_guard<std::mutex> lock(eventsLock);
        events.clear();
    }

    void wholeUpgradeSequence()
    {
        QCOMPARE(reset(gamepadId, gamepadPath, 1), 0);
        // The gamepad is gone at once; the bootloader comes after the delay.
        QVERIFY(dc.dcDeviceExist(wide(gamepadId)) != 0);
        DcSim::waitIdle();
        QCOMPARE(dc.dcDeviceExist(wide(bootloaderId)), 0);
        DeviceTable table = listDevices();
        QCOMPARE(int(table.count), 1);
        QCOMPARE(recordHardwareId(table.records[0]), bootloaderId);
        QVERIFY(!recordPath(table.records[0]).isEmpty());
        QVERIFY(recordPath(table.records[0]) != gamepadPath);

        // 4500 bytes are written as three blocks.
        const QByteArray image = payload(4500);
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), 0);
        QVERIFY(writeBlocks(bootloaderId, image));
        QCOMPARE(DcSim::rom(), image);
        QCOMPARE(dc.dcCheckRom(wide(bootloaderId), u"", productCode, uint32_t(image.size()),
                               crc32Of(image)),
                 0);
        // A passing check sets romChecked to 1, but the ROM is not finished until
        // dcFinishUpdateRom.
        QCOMPARE(DcSim::romChecked(), 1);
        QVERIFY(!DcSim::romFinished());
        QCOMPARE(dc.dcFinishUpdateRom(wide(bootloaderId), u"", productCode), 0);
        QVERIFY(DcSim::romFinished());

        // Writes 17 zero bytes into field 2 before switching back.
        const QByteArray zeros(17, '\0');
        QCOMPARE(
            dc.dcIDWrite(wide(bootloaderId), wide(gamepadPath), productCode, 2, data(zeros), 17),
            0);
        // Command 2 sends the bootloader back to being the gamepad at its original path.
        QCOMPARE(reset(bootloaderId, gamepadPath, 2), 0);
        DcSim::waitIdle();

        QVERIFY(!DcSim::present(bootloaderId));
        table = listDevices();
        QCOMPARE(int(table.count), 1);
        QCOMPARE(recordHardwareId(table.records[0]), gamepadId);
        QCOMPARE(recordPath(table.records[0]), gamepadPath);
        QCOMPARE(recordBytes(table.records[0], 40, 17), zeros); // the cleared version
        QCOMPARE(recordBytes(table.records[0], 0, 9), QByteArray("OSTREL-G1"));
        // The memory seeded in init survives the trip through the bootloader.
        QCOMPARE(DcSim::memory(gamepadId, 0x40, 3), QByteArray("\x11\x22\x33"));

        std::lock_guard<std::mutex> lock(eventsLock);
        // One pair of events for each switch: into the bootloader and back.
        QCOMPARE(events, (std::vector<int32_t>{0x8004, 0x8000, 0x8004, 0x8000}));
    }

    void gamepadReturnsWithTheBootloadersVersion_data()
    {
        QTest::addColumn<QByteArray>("written"); // empty: field 2 not written
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("kept") << QByteArray() << QByteArray("1.0.3");
        QTest::newRow("new version") << QByteArray("2.0.0") << QByteArray("2.0.0");
    }
    void gamepadReturnsWithTheBootloadersVersion()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, version);
        enterBootloader();
        // The bootloader starts with the gamepad's version in field 2, padded with NULs to 17
        // bytes.
        QCOMPARE(DcSim::idField(bootloaderId, 2), QByteArray("1.0.3").leftJustified(17, '\0'));
        if (!written.isEmpty())
            QCOMPARE(dc.dcIDWrite(wide(bootloaderId), u"", productCode, 2, data(written),
                                  written.size()),
                     0);
        QCOMPARE(reset(bootloaderId, gamepadPath, 2), 0);
        DcSim::waitIdle();
        // The returning gamepad takes field 2 from the bootloader: the written version if there
        // was one, otherwise the one it kept.
        QCOMPARE(DcSim::idField(gamepadId, 2), version.leftJustified(17, '\0'));
    }

    void checkRomComparesTheCrcOfWrittenBytes_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("checkedSize");
        QTest::addColumn<bool>("goodValue");
        QTest::addColumn<bool>("accepted");
        // 65819 is not a multiple of 2000, so the last block is partial.
        QTest::newRow("good value") << 65819 << 65819 << true << true;
        QTest::newRow("bad value") << 65819 << 65819 << false << false;
        QTest::newRow("block multiple") << 4000 << 4000 << true << true;
        // Checking the first 2500 of 4000 written bytes passes.
        QTest::newRow("prefix") << 4000 << 2500 << true << true;
        // One byte more than was written is refused even though its CRC is computed over the 0xFF
        // an erased byte would read as.
        QTest::newRow("more than written") << 2000 << 2001 << true << false;
        QTest::newRow("empty image") << 0 << 0 << true << true;
    }
    void checkRomComparesTheCrcOfWrittenBytes()
    {
        QFETCH(int, written);
        QFETCH(int, checkedSize);
        QFETCH(bool, goodValue);
        QFETCH(bool, accepted);
        enterBootloader();
        const QByteArray image = payload(written);
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), 0);
        QVERIFY(writeBlocks(bootloaderId, image));
        // The expected CRC covers the written bytes cut or padded with 0xFF to checkedSize. For
        // "prefix" this is the first 2500 bytes; for "more than written" it is 2000 bytes plus one
        // 0xFF.
        uint32_t check =
            crc32Of(payload(written).leftJustified(checkedSize, '\xFF').left(checkedSize));
        // Flipping the lowest bit makes a value that must not match.
        if (!goodValue)
            check ^= 1;
        const int result =
            dc.dcCheckRom(wide(bootloaderId), u"", productCode, uint32_t(checkedSize), check);
        QCOMPARE(result == 0, accepted);
        // A failed check leaves romChecked at 0, not -1.
        QCOMPARE(DcSim::romChecked(), accepted ? 1 : 0);
    }

    void checkRomUsesStandardCrc()
    {
        enterBootloader();
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), 0);
        QCOMPARE(dc.dcBornRom(wide(bootloaderId), u"", productCode, data("123456789"), 9, 0), 0);
        // 0xCBF43926 is the standard CRC-32 check value of "123456789".
        QCOMPARE(dc.dcCheckRom(wide(bootloaderId), u"", productCode, 9, 0xCBF43926u), 0);
    }

    void eraseStartsAnEmptyRom()
    {
        enterBootloader();
        QVERIFY(writeBlocks(bootloaderId, payload(300)));
        QCOMPARE(dc.dcCheckRom(wide(bootloaderId), u"", productCode, 300, crc32Of(payload(300))),
                 0);
        QCOMPARE(dc.dcFinishUpdateRom(wide(bootloaderId), u"", productCode), 0);
        // Erase after a finished update clears the ROM, sets romChecked back to -1 and clears the
        // finished flag. The same check then fails against the empty ROM.
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), 0);
        QCOMPARE(DcSim::rom(), QByteArray());
        QCOMPARE(DcSim::romChecked(), -1);
        QVERIFY(!DcSim::romFinished());
        QVERIFY(dc.dcCheckRom(wide(bootloaderId), u"", productCode, 300, crc32Of(payload(300))) !=
                0);
    }

    void gapsReadAsErasedBytes()
    {
        enterBootloader();
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), 0);
        // Two bytes at offset 4 leave bytes 0 to 3 at the erased value 0xFF.
        QCOMPARE(dc.dcBornRom(wide(bootloaderId), u"", productCode, data("\x01\x02"), 2, 4), 0);
        QCOMPARE(DcSim::rom(), QByteArray("\xFF\xFF\xFF\xFF\x01\x02"));
    }

    void badRomWritesChangeNothing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("nullData");
        QTest::newRow("block too large") << 2001 << 0 << false;
        QTest::newRow("negative size") << -1 << 0 << false;
        QTest::newRow("negative offset") << 10 << -1 << false;
        // 67584 - 1999 + 2000 = 67585, which ends one byte past the capacity of 67584.
        QTest::newRow("beyond capacity") << 2000 << 67584 - 1999 << false;
        // INT_MAX + 2000 would overflow int, and the write is refused.
        QTest::newRow("offset overflows") << 2000 << INT_MAX << false;
        QTest::newRow("null data") << 10 << 0 << true;
    }
    void badRomWritesChangeNothing()
    {
        QFETCH(int, size);
        QFETCH(int, offset);
        QFETCH(bool, nullData);
        enterBootloader();
        // 100 bytes written first, so any change to them from the bad write would show.
        QVERIFY(writeBlocks(bootloaderId, payload(100)));
        const QByteArray block = payload(4096);
        QVERIFY(dc.dcBornRom(wide(bootloaderId), u"", productCode, nullData ? nullptr : data(block),
                             size, offset) != 0);
        QCOMPARE(DcSim::rom(), payload(100));
    }

    void romCallsNeedTheBootloader()
    {
        const QByteArray block(2000, '\x01');
        // Against the gamepad id, every ROM call returns -3. The bootloader id before any switch
        // returns -1, and no ROM state changes.
        QCOMPARE(dc.dcEraseRom(wide(gamepadId), u"", productCode), -3);
        QCOMPARE(dc.dcBornRom(wide(gamepadId), u"", productCode, data(block), 10, 0), -3);
        QCOMPARE(dc.dcCheckRom(wide(gamepadId), u"", productCode, 0, 0), -3);
        QCOMPARE(dc.dcFinishUpdateRom(wide(gamepadId), u"", productCode), -3);
        QCOMPARE(dc.dcEraseRom(wide(bootloaderId), u"", productCode), -1); // not attached yet
        QCOMPARE(DcSim::rom(), QByteArray());
        QCOMPARE(DcSim::romChecked(), -1);
        QVERIFY(!DcSim::romFinished());
    }

    void resetRefusesWhatItCannotDo()
    {
        uint8_t scratch = 0;
        // Refused: a null buffer, then the commands 3 and 0. The gamepad stays.
        QVERIFY(dc.dcReset(wide(gamepadId), u"", productCode, 1, nullptr, 0) != 0);
        QVERIFY(reset(gamepadId, gamepadPath, 3) != 0);
        QVERIFY(reset(gamepadId, gamepadPath, 0) != 0);
        DcSim::waitIdle();
        QVERIFY(DcSim::present(gamepadId)); // still there after refused commands
        enterBootloader();
        // In the bootloader, command 1 is refused, and so is a reset of the gamepad while it is
        // away.
        QVERIFY(dc.dcReset(wide(bootloaderId), u"", productCode, 1, &scratch, 0) != 0);
        QVERIFY(reset(gamepadId, gamepadPath, 2) != 0); // the gamepad is away
    }

    void restartOfGamepadComesBack()
    {
        // Command 2 on the gamepad restarts it with an empty path: it is gone at once and back
        // after the delay, with its memory kept and one pair of events.
        QCOMPARE(reset(gamepadId, QString(), 2), 0);
        QVERIFY(!DcSim::present(gamepadId));
        DcSim::waitIdle();
        QVERIFY(DcSim::present(gamepadId));
        QVERIFY(!DcSim::present(bootloaderId));
        QCOMPARE(DcSim::memory(gamepadId, 0x40, 3), QByteArray("\x11\x22\x33"));
        std::lock_guard<std::mutex> lock(eventsLock);
        QCOMPARE(events, (std::vector<int32_t>{0x8004, 0x8000}));
    }

    void bootloaderIdIsSettable()
    {
        // An id such as the upgrader builds from the device path, in the path's case.
        const QString fromPath = QStringLiteral("HID\\Vid_258A&Pid_00FF");
        // After setBootloaderId, the bootloader appears under that exact id. The usual id and a
        // lowercase form of the new one are not found.
        DcSim::setBootloaderId(fromPath);
        QCOMPARE(reset(gamepadId, gamepadPath, 1), 0);
        DcSim::waitIdle();
        QCOMPARE(dc.dcDeviceExist(wide(fromPath)), 0);
        QVERIFY(dc.dcDeviceExist(wide(bootloaderId)) != 0);
        QVERIFY(dc.dcDeviceExist(u"HID\\Vid_258a&Pid_00ff") != 0);
        QCOMPARE(dc.dcEraseRom(wide(fromPath), u"", productCode), 0);
    }

    void absentChecksHideTheBootloader()
    {
        // Set before the switch: the checks count whether the bootloader is there or not.
        DcSim::setBootloaderAbsentChecks(3);
        QVERIFY(dc.dcDeviceExist(wide(bootloaderId)) != 0);
        enterBootloader();
        // A check of another id uses up none of the three.
        QVERIFY(dc.dcDeviceExist(u"HID\\Vid_258a&Pid_ff13") != 0); // other ids use none up
        QVERIFY(dc.dcDeviceExist(wide(bootloaderId)) != 0);
        QVERIFY(dc.dcDeviceExist(wide(bootloaderId)) != 0);
        QCOMPARE(dc.dcDeviceExist(wide(bootloaderId)), 0);
        QCOMPARE(dc.dcDeviceExist(wide(bootloaderId)), 0);
    }

    void resetDuringTheDelayDropsTheSwitch()
    {
        DcSim::setBootloaderDelayMs(100);
        QCOMPARE(reset(gamepadId, gamepadPath, 1), 0);
        // A simulator reset within the 100 ms delay drops the pending switch. It also removes the
        // gamepad, so no device is listed at all.
        DcSim::reset();
        DcSim::waitIdle();
        QVERIFY(!DcSim::present(bootloaderId));
        QCOMPARE(int(listDevices().count), 0);
    }
};

QTEST_GUILESS_MAIN(tst_bootloader)
#include "tst_bootloader.moc"
