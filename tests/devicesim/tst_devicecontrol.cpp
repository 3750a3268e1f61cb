// Control of the simulated library: forced results, the call log and reset.

#include <QtTest>

#include <cstring>
#include <functional>

#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// Hardware id of the device that init attaches before each test.
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
// Device path attached together with gamepadId in init; it appears quoted as-is in logged lines.
const QString gamepadPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0035#x");
// Entry table loaded once in initTestCase and shared by the table's lambdas and the tests.
LibdcEntries dc;

const char16_t *id()
{
    return wide(gamepadId);
}

// Fills byte i with the low 8 bits of i; counting(64), for example, is 00 01 … 3f, the hex the
// truncated dcWrite line expects.
QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}
// When given a string literal, the temporary QByteArray lives until the end of the full
// expression, so the pointer stays valid through the dc call it is passed to.
const uint8_t *data(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

// Do-nothing callback used only to give dcOnDeviceEvent something to register.
bool noEvent(int32_t)
{
    return true;
}
bool noData(const uint8_t **, int32_t)
{
    return true;
}

// name becomes the data row tag, call makes exactly one library call, and line is the single log
// entry that call must leave.
struct LoggedCall
{
    const char *name;
    std::function<void()> call;
    QString line;
};

// Each call and the one line it must log.
const QVector<LoggedCall> &loggedCalls()
{
    // scratch and buffer are static so that the lambdas, which capture nothing, can pass their
    // addresses.
    static uint8_t scratch = 0;
    static uint8_t buffer[64];
    // Built once on first use; the _data function and every test row call loggedCalls again and
    // get this same table.
    static const QVector<LoggedCall> calls = {
        {"dcDeviceExist", [] { dc.dcDeviceExist(id()); },
         R"(dcDeviceExist "HID\Vid_258a&Pid_0035")"},
        {"dcDeviceExist null", [] { dc.dcDeviceExist(nullptr); }, "dcDeviceExist null"},
        {"dcDevices",
         [] {
             DeviceTable table;
             // The filter and size must show up in the log as "filter=1/65440,1/65450 size=42102".
             dc.dcDevices(gamepadFilter(), &table, deviceTableSize);
         },
         "dcDevices filter=1/65440,1/65450 size=42102"},
        {"dcDevices empty filter, null table", [] { dc.dcDevices(UsageFilter{}, nullptr, 10); },
         "dcDevices filter= null size=10"},
        {"dcOnDeviceEvent",
         [] {
             // The callback lives only during this call, so the log is all the test checks here.
             DeviceEventCallback callback = noEvent;
             dc.dcOnDeviceEvent(&callback);
         },
         "dcOnDeviceEvent"},
        {"dconDeviceData",
         [] {
             DeviceDataCallback callback = noData;
             dc.dconDeviceData(id(), wide(gamepadPath), productCode, &callback);
         },
         R"(dconDeviceData "HID\Vid_258a&Pid_0035" "\\?\hid#vid_258a&pid_0035#x" 4118)"},
        {"dcAsk", [] { dc.dcAsk(id(), u"", productCode, buffer, 12); },
         R"(dcAsk "HID\Vid_258a&Pid_0035" "" 4118 len=12)"},
        {"dcReset", [] { dc.dcReset(id(), wide(gamepadPath), productCode, 1, &scratch, 0); },
         R"(dcReset "HID\Vid_258a&Pid_0035" "\\?\hid#vid_258a&pid_0035#x" 4118 1 0)"},
        {"dcNotify", [] { dc.dcNotify(id(), u"", productCode, 0x0201, &scratch, 0); },
         R"(dcNotify "HID\Vid_258a&Pid_0035" "" 4118 513 0)"},
        {"dcRead", [] { dc.dcRead(id(), u"", productCode, buffer, 16, 256); },
         R"(dcRead "HID\Vid_258a&Pid_0035" "" 4118 len=16 address=256)"},
        {"dcRead null buffer", [] { dc.dcRead(id(), u"", productCode, nullptr, 16, 0); },
         R"(dcRead "HID\Vid_258a&Pid_0035" "" 4118 null address=0)"},
        {"dcWrite", [] { dc.dcWrite(id(), u"", productCode, data("\x0a\x0b\x0c"), 3, 256); },
         R"(dcWrite "HID\Vid_258a&Pid_0035" "" 4118 len=3 address=256 hex=0a0b0c)"},
        {"dcWrite hex cut at 64 bytes",
         [] {
             // 100 bytes are written, but the expected line holds the hex of only the first 64.
             static const QByteArray bytes = counting(100);
             dc.dcWrite(id(), u"", productCode, data(bytes), 100, 0);
         },
         R"(dcWrite "HID\Vid_258a&Pid_0035" "" 4118 len=100 address=0 hex=)" +
             QString(counting(64).toHex())},
        {"dcWrite negative size", [] { dc.dcWrite(id(), u"", productCode, data("\x01"), -5, 7); },
         R"(dcWrite "HID\Vid_258a&Pid_0035" "" 4118 len=-5 address=7 hex=)"},
        {"dcReadProp", [] { dc.dcReadProp(id(), u"", productCode, buffer, 8, 5); },
         R"(dcReadProp "HID\Vid_258a&Pid_0035" "" 4118 len=8 id=5)"},
        {"dcWriteProp", [] { dc.dcWriteProp(id(), u"", productCode, data("\x01\x02"), 2, 33); },
         R"(dcWriteProp "HID\Vid_258a&Pid_0035" "" 4118 len=2 id=33)"},
        {"dcScriptOut", [] { dc.dcScriptOut(id(), u"", productCode, "led 1"); },
         R"(dcScriptOut "HID\Vid_258a&Pid_0035" "" 4118 "led 1")"},
        {"dcScriptOut null", [] { dc.dcScriptOut(id(), u"", productCode, nullptr); },
         R"(dcScriptOut "HID\Vid_258a&Pid_0035" "" 4118 null)"},
        {"dcIDWrite",
         [] {
             // 17 zero bytes log as 34 '0' hex digits.
             static const QByteArray zeros(17, '\0');
             dc.dcIDWrite(id(), wide(gamepadPath), productCode, 2, data(zeros), 17);
         },
         R"(dcIDWrite "HID\Vid_258a&Pid_0035" "\\?\hid#vid_258a&pid_0035#x" 4118 2 len=17 hex=)" +
             QString(34, '0')},
        {"dcRebootRom", [] { dc.dcRebootRom(id(), u"", productCode); },
         R"(dcRebootRom "HID\Vid_258a&Pid_0035" "" 4118)"},
        {"dcFinishUpdateRom", [] { dc.dcFinishUpdateRom(id(), u"", productCode); },
         R"(dcFinishUpdateRom "HID\Vid_258a&Pid_0035" "" 4118)"},
        {"dcCheckRom", [] { dc.dcCheckRom(id(), u"", productCode, 65819, 0xDEADBEEF); },
         R"(dcCheckRom "HID\Vid_258a&Pid_0035" "" 4118 65819 3735928559)"},
        {"dcBornRom",
         [] {
             static const QByteArray block = counting(2000);
             // size is 3, and the expected hex holds only the first three bytes, 000102.
             dc.dcBornRom(wide("HID\\Vid_258a&Pid_ff12"), u"", productCode, data(block), 3, 64000);
         },
         R"(dcBornRom "HID\Vid_258a&Pid_ff12" "" 4118 len=2000 size=3 offset=64000 hex=000102)"},
        {"dcEraseRom", [] { dc.dcEraseRom(id(), u"", productCode); },
         R"(dcEraseRom "HID\Vid_258a&Pid_0035" "" 4118)"},
        {"other product value", [] { dc.dcEraseRom(id(), u"", 7); },
         R"(dcEraseRom "HID\Vid_258a&Pid_0035" "" 7)"},
        {"UTF-8 text", [] { dc.dcDeviceExist(wide(QString::fromUtf8("gerät-\xF0\x9F\x8E\xAE"))); },
         QString::fromUtf8("dcDeviceExist \"gerät-\xF0\x9F\x8E\xAE\"")},
    };
    // Returns a reference to the static table, so the stored lambdas stay valid across rows.
    return calls;
}
} // namespace

class tst_devicecontrol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
    }
    // Every test starts with one silently attached device; attach is a control call, so the log is
    // empty when a test begins.
    void init()
    {
        DcSim::reset();
        QCOMPARE(DcSim::attach("G", "1.0.3", "S", "M", gamepadPath, gamepadId, false), 0);
    }

    // One data row per table entry, indexed so each test row can look its call up again.
    void everyCallLogsOneLine_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < loggedCalls().size(); ++i)
            QTest::newRow(loggedCalls()[i].name) << i;
    }
    // The log must hold exactly the one expected line, which shows each call logs once and init
    // left nothing behind.
    void everyCallLogsOneLine()
    {
        QFETCH(int, index);
        const LoggedCall &call = loggedCalls()[index];
        call.call();
        QCOMPARE(DcSim::callLog(), QStringList{call.line});
    }

    void logKeepsCallOrderAndClears()
    {
        DcSim::forceResult("dcRead", -9);
        uint8_t buffer[4];
        dc.dcDeviceExist(id());
        dc.dcRead(id(), u"", productCode, buffer, 4, 0); // forced calls are logged too
        dc.dcRead(wide("HID\\Vid_0000&Pid_0000"), u"", productCode, buffer, 4, 0); // failing too
        DcSim::setMemory(gamepadId, 0, "\x01"); // control calls are not
        const QStringList log = DcSim::callLog();
        // Three entries: the two forced and failing reads are logged, but the setMemory control
        // call is not.
        QCOMPARE(log.size(), 3);
        QVERIFY(log[0].startsWith("dcDeviceExist "));
        QVERIFY(log[1].startsWith("dcRead \"HID\\Vid_258a&Pid_0035\""));
        QVERIFY(log[2].startsWith("dcRead \"HID\\Vid_0000&Pid_0000\""));
        DcSim::clearLog();
        QVERIFY(DcSim::callLog().isEmpty());
        dc.dcDeviceExist(id());
        QCOMPARE(DcSim::callLog().size(), 1);
    }

    // 2000 calls must all come back; the last logs its notification value, 1999.
    void longLogIsReturnedWhole()
    {
        for (int i = 0; i < 2000; ++i)
            dc.dcNotify(id(), u"", productCode, uint16_t(i), nullptr, 0);
        const QStringList log = DcSim::callLog();
        QCOMPARE(log.size(), 2000);
        QCOMPARE(log.last(), QStringLiteral(R"(dcNotify "HID\Vid_258a&Pid_0035" "" 4118 1999 0)"));
    }

    // A forced result repeats on every call to that entry until clearForced is called, and the
    // forced writes do not reach device memory.
    void forcedResultAppliesToEveryCall()
    {
        DcSim::forceResult("dcWrite", -7);
        const QByteArray bytes("\x05\x06");
        QCOMPARE(dc.dcWrite(id(), u"", productCode, data(bytes), 2, 0), -7);
        QCOMPARE(dc.dcWrite(id(), u"", productCode, data(bytes), 2, 0), -7);
        QCOMPARE(DcSim::memory(gamepadId, 0, 2), QByteArray(2, '\0')); // device not touched
        // Other entries are not affected.
        uint8_t read[2];
        // Forcing dcWrite leaves dcRead alone, so dcRead still succeeds.
        QCOMPARE(dc.dcRead(id(), u"", productCode, read, 2, 0), 0);
        DcSim::clearForced();
        // After clearForced the real write runs and its bytes appear in memory.
        QCOMPARE(dc.dcWrite(id(), u"", productCode, data(bytes), 2, 0), 0);
        QCOMPARE(DcSim::memory(gamepadId, 0, 2), bytes);
    }

    // The table is filled with 0xAB bytes first; count reading 0xABAB afterwards shows that
    // dcDevices wrote nothing.
    void forcedSuccessTouchesNothing()
    {
        // Forcing 0 on a call that would fail still leaves the device alone.
        DcSim::forceResult("dcDevices", 0);
        DeviceTable table;
        std::memset(&table, 0xAB, sizeof table);
        QCOMPARE(dc.dcDevices(gamepadFilter(), &table, deviceTableSize), 0);
        QCOMPARE(int(table.count), 0xABAB);
        DcSim::forceResult("dcDeviceExist", 0);
        // With a forced 0, even an unknown id is reported as present.
        QCOMPARE(dc.dcDeviceExist(wide("HID\\Vid_0000&Pid_0000")), 0);
    }

    // index counts dcNotify calls made after forceResultAt; the callsBefore calls made earlier do
    // not move it.
    void forcedResultAtOneCall_data()
    {
        QTest::addColumn<int>("callsBefore"); // made before forcing: not counted
        QTest::addColumn<int>("index");
        QTest::newRow("next call") << 0 << 0;
        QTest::newRow("third call") << 0 << 2;
        QTest::newRow("counted from the forcing") << 3 << 1;
    }
    // Sends notifications 1..5; only the call at index returns 42 and leaves the last notification
    // as it was. For "third call", i = 2 returns 42 while lastNotification stays 2 from the call
    // before.
    void forcedResultAtOneCall()
    {
        QFETCH(int, callsBefore);
        QFETCH(int, index);
        uint8_t scratch = 0;
        for (int i = 0; i < callsBefore; ++i)
            QCOMPARE(dc.dcNotify(id(), u"", productCode, 0, &scratch, 0), 0);
        // What lastNotification reads when the forced call is the first one: 0 from the earlier
        // calls that sent 0, or -1 when no notification has been sent since reset.
        const int earlier = callsBefore ? 0 : -1;
        DcSim::forceResultAt("dcNotify", index, 42);
        for (int i = 0; i < 5; ++i) {
            const int result = dc.dcNotify(id(), u"", productCode, uint16_t(i + 1), &scratch, 0);
            QCOMPARE(result, i == index ? 42 : 0);
            // The forced call did not reach the device.
            QCOMPARE(DcSim::lastNotification(gamepadId),
                     i == index ? (i == 0 ? earlier : i) : i + 1);
        }
    }

    // Sets forced results, a data registration and bootloader settings, then checks that reset
    // clears each of them.
    void resetDropsEverything()
    {
        DcSim::forceResult("dcRead", -9);
        DcSim::forceResultAt("dcWrite", 0, -9);
        DeviceDataCallback callback = noData;
        QCOMPARE(dc.dconDeviceData(id(), u"", productCode, &callback), 0);
        DcSim::setBootloaderId("HID\\Vid_1111&Pid_2222");
        DcSim::setBootloaderAbsentChecks(5);

        DcSim::reset();
        QVERIFY(DcSim::callLog().isEmpty());
        QCOMPARE(DcSim::dataCallbackRegistrations(), 0);
        QVERIFY(!DcSim::present(gamepadId));
        // After reset the ROM is empty and romChecked reads -1.
        QCOMPARE(DcSim::rom(), QByteArray());
        QCOMPARE(DcSim::romChecked(), -1);

        QCOMPARE(DcSim::attach("G", "1", "S", "M", gamepadPath, gamepadId, false), 0);
        uint8_t buffer[2];
        // Both calls return 0, so the forced dcRead and dcWrite results are gone.
        QCOMPARE(dc.dcRead(id(), u"", productCode, buffer, 2, 0), 0);
        QCOMPARE(dc.dcWrite(id(), u"", productCode, buffer, 2, 0), 0);
        // The bootloader comes back under the default id, with no absent checks left.
        DcSim::setBootloaderDelayMs(0);
        uint8_t scratch = 0;
        // With no delay, this dcReset brings up the bootloader, which must then exist under the
        // Pid_ff12 id once the simulator goes idle.
        QCOMPARE(dc.dcReset(id(), u"", productCode, 1, &scratch, 0), 0);
        DcSim::waitIdle();
        QCOMPARE(dc.dcDeviceExist(u"HID\\Vid_258a&Pid_ff12"), 0);
    }
};

// Qt Test entry point without a GUI application.
QTEST_GUILESS_MAIN(tst_devicecontrol)
#include "tst_devicecontrol.moc"
