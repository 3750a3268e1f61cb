// The scenario file: read when the library loads (DCSIM_SCENARIO), bad lines skipped.

#include <QtTest>

#include <atomic>
#include <mutex>

#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// Kept at namespace scope so that deviceCount can use it outside the test object.
LibdcEntries dc;

std::mutex reportLock; // guards lastReport
QByteArray lastReport;
// Atomic because the test polls it with QTRY while the library calls countReport.
std::atomic<int> reportCount{0};
// Copies the first 8 bytes of the report and counts it, always returning true; the length argument
// is ignored.
bool countReport(const uint8_t **report, int32_t)
{
    std::lock_guard<std::mutex> lock(reportLock);
    lastReport = QByteArray(reinterpret_cast<const char *>(*report), 8);
    ++reportCount;
    return true;
}

// Returns -1 on failure, a value no expected count equals.
int deviceCount()
{
    DeviceTable table;
    return dc.dcDevices(gamepadFilter(), &table, deviceTableSize) == 0 ? table.count : -1;
}
} // namespace

class tst_scenario : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int fileNumber = 0;
    QString sampleScenario;

    // Each call writes a new numbered file, so no test reads another's. On failure it only warns
    // and still returns the path.
    QString write(const QByteArray &text)
    {
        const QString path = dir.filePath(QString("scenario%1.ini").arg(++fileNumber));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Before anything loads the library, so it reads the file as a program's run would.
        const QString sourceDir = qEnvironmentVariable("VARNOK_SOURCE_DIR");
        // The sample comes from the source tree named by the environment variable, or else
        // QFINDTESTDATA finds it relative to the test sources.
        sampleScenario = sourceDir.isEmpty()
                             ? QFINDTESTDATA("../../devicesim/scenarios/one-gamepad.ini")
                             : sourceDir + "/devicesim/scenarios/one-gamepad.ini";
        QVERIFY(QFile::exists(sampleScenario));
        // Set before dc.load(), since the scenario is read when the library loads.
        qputenv("DCSIM_SCENARIO", QFile::encodeName(sampleScenario));
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
    }
    void init()
    {
        // Qt runs slots in declaration order, so fileIsReadWhenLibraryLoads runs first and must
        // see what the load-time scenario created; a reset would remove it. Every other test
        // starts empty.
        if (QTest::currentTestFunction() != QLatin1String("fileIsReadWhenLibraryLoads"))
            DcSim::reset();
    }

    void fileIsReadWhenLibraryLoads()
    {
        DeviceTable table;
        QCOMPARE(dc.dcDevices(gamepadFilter(), &table, deviceTableSize), 0);
        QCOMPARE(int(table.count), 1);
        const DeviceRecord &record = table.records[0];
        QCOMPARE(recordBytes(record, 0, 40), QByteArray("OSTREL-G1").leftJustified(40, '\0'));
        QCOMPARE(recordBytes(record, 40, 17), QByteArray("1.0.3").leftJustified(17, '\0'));
        const QString id = recordHardwareId(record);
        QCOMPARE(id, QStringLiteral("HID\\Vid_258a&Pid_0035"));
        QCOMPARE(recordPath(record),
                 QStringLiteral("\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000#"
                                "{4d1e55b2-f16f-11cf-88cb-001111000030}"));
        QCOMPARE(DcSim::memory(id, 0, 4), QByteArray::fromHex("01000302"));
        QCOMPARE(DcSim::memory(id, 0x100, 5), QByteArray("Mode1"));
        QCOMPARE(DcSim::property(id, 2, 4), QByteArray::fromHex("0080ff7f"));
    }

    void sampleScenarioHasNoBadLine()
    {
        // loadScenario returns the number of lines it ignored, so 0 means every line was used.
        QCOMPARE(DcSim::loadScenario(sampleScenario), 0);
        QCOMPARE(deviceCount(), 1);
    }

    void badLineInDeviceIsSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("unknown key") << QByteArray("Colour = red");
        QTest::newRow("no equals sign") << QByteArray("memory 0x10 01");
        QTest::newRow("memory past the end") << QByteArray("memory = 0xFFFF 01 02");
        QTest::newRow("negative address") << QByteArray("memory = -1 01");
        QTest::newRow("address not a number") << QByteArray("memory = ten 01");
        QTest::newRow("odd hex digits") << QByteArray("memory = 0 012");
        QTest::newRow("no bytes") << QByteArray("property = 7");
        QTest::newRow("not hex") << QByteArray("property = 1 zz");
        QTest::newRow("property too long") << "property = 1 " + QByteArray(2049, '\x11').toHex();
        QTest::newRow("empty hardware id") << QByteArray("HardwareID =");
        QTest::newRow("binary garbage") << QByteArray("\x01\x02\xff=\xfe\x00\x80", 7);
    }
    // The bad line sits between valid ones, and loadScenario counts it as one ignored line while
    // the keys after it still apply. "memory past the end" puts 2 bytes at 0xFFFF, where only one
    // fits, and the whole line is dropped; address 0 and properties 1 and 7 stay zero.
    void badLineInDeviceIsSkipped()
    {
        QFETCH(QByteArray, line);
        const QString path =
            write("[device]\nHardwareID = HID\\Vid_258a&Pid_0042\nDevicePath = p\n" + line +
                  "\nDeviceID = OK-AFTER\nmemory = 0x10 0a0b\n");
        QCOMPARE(DcSim::loadScenario(path), 1);
        const QString id = QStringLiteral("HID\\Vid_258a&Pid_0042");
        QVERIFY(DcSim::present(id));
        QCOMPARE(DcSim::idField(id, 1), QByteArray("OK-AFTER").leftJustified(40, '\0'));
        QCOMPARE(DcSim::memory(id, 0x10, 2), QByteArray::fromHex("0a0b"));
        QCOMPARE(DcSim::memory(id, 0, 1), QByteArray(1, '\0'));
        QCOMPARE(DcSim::property(id, 1, 2), QByteArray(2, '\0'));
        QCOMPARE(DcSim::property(id, 7, 2), QByteArray(2, '\0'));
    }

    void wholeFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("devices");
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("comments and blanks")
            << QByteArray("# a\n ; b\n\n[device]\nHardwareID = A\n") << 0 << 1;
        QTest::newRow("setting before any section")
            << QByteArray("HardwareID = X\n[device]\nHardwareID = A\n") << 1 << 1;
        QTest::newRow("unknown section and its keys")
            << QByteArray("[extra]\nkey = 1\n[device]\nHardwareID = A\n") << 2 << 1;
        QTest::newRow("device without hardware id")
            << QByteArray("[device]\nDeviceID = G\n[device]\nHardwareID = A\n") << 1 << 1;
        QTest::newRow("bad delay") << QByteArray("[bootloader]\ndelay_ms = soon\n") << 1 << 0;
        QTest::newRow("seven report bytes")
            << QByteArray("[report]\nbytes = 01020304050607\n") << 1 << 0;
        QTest::newRow("CRLF lines, no last line end")
            << QByteArray("[device]\r\nHardwareID = A\r\nDeviceID = G") << 0 << 1;
        QByteArray many;
        for (int i = 0; i < 21; ++i)
            many += "[device]\nHardwareID = HID\\Vid_258a&Pid_" + QByteArray::number(i) + "\n";
        QTest::newRow("more devices than the table holds") << many << 1 << 20;
        QTest::newRow("binary file") << QByteArray("\x7f"
                                                   "ELF\x02\x01\x00\x00\xff\xfe\n\x00\x00=",
                                                   14)
                                     << 2 << 0;
    }
    // The ignored count covers each unused line. An unknown section counts its header and its key,
    // giving 2, and a device without a hardware id counts 1. With 21 devices, 20 are kept and 1 is
    // ignored.
    void wholeFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, ignored);
        QFETCH(int, devices);
        QCOMPARE(DcSim::loadScenario(write(text)), ignored);
        QCOMPARE(deviceCount(), devices);
        if (devices == 1)
            QVERIFY(DcSim::present("A")); // the id carries no CR
    }

    void missingFileIsRefused()
    {
        // A missing file returns a negative value and adds no device.
        QVERIFY(DcSim::loadScenario(dir.filePath("absent.ini")) < 0);
        QCOMPARE(deviceCount(), 0);
    }

    // The bootloader section sets the id and a delay of 0; after dcReset and waitIdle, that id is
    // present.
    void bootloaderSettingsApply()
    {
        const QString path = write("[bootloader]\nid = HID\\Vid_1234&Pid_5678\ndelay_ms = 0\n"
                                   "[device]\nHardwareID = HID\\Vid_258a&Pid_0035\n");
        QCOMPARE(DcSim::loadScenario(path), 0);
        uint8_t scratch = 0;
        QCOMPARE(dc.dcReset(u"HID\\Vid_258a&Pid_0035", u"", productCode, 1, &scratch, 0), 0);
        DcSim::waitIdle();
        QCOMPARE(dc.dcDeviceExist(u"HID\\Vid_1234&Pid_5678"), 0);
    }

    void sampleScenarioSendsReports()
    {
        QCOMPARE(DcSim::loadScenario(sampleScenario), 0);
        DeviceDataCallback callback = countReport;
        QCOMPARE(dc.dconDeviceData(u"HID\\Vid_258a&Pid_0035", u"", productCode, &callback), 0);
        const int before = reportCount;
        // Waits up to 10 s for two more reports than at the start. The following load sets the
        // interval to 0, so reports stop before later tests.
        QTRY_VERIFY_WITH_TIMEOUT(reportCount >= before + 2, 10000);
        QCOMPARE(DcSim::loadScenario(write("[report]\ninterval_ms = 0\n")), 0);
    }

    void periodicReportRunsUntilReplaced()
    {
        QCOMPARE(DcSim::loadScenario(write("[device]\nHardwareID = G\n")), 0);
        DeviceDataCallback callback = countReport;
        QCOMPARE(dc.dconDeviceData(u"G", u"", productCode, &callback), 0);
        QCOMPARE(DcSim::loadScenario(
                     write("[report]\ninterval_ms = 5\nbytes = 01 02 03 04 05 06 07 08\n")),
                 0);
        QTRY_VERIFY(reportCount >= 3);
        {
            // lastReport is read under reportLock because countReport writes it.
            std::lock_guard<std::mutex> lock(reportLock);
            QCOMPARE(lastReport, QByteArray::fromHex("0102030405060708"));
        }
        QCOMPARE(DcSim::loadScenario(write("[report]\ninterval_ms = 0\n")), 0);
        const int atStop = reportCount;
        // After the interval is set to 0, a 100 ms wait may add at most one report.
        QTest::qWait(100);
        QVERIFY(reportCount <= atStop + 1); // at most one already under way
    }
};

QTEST_GUILESS_MAIN(tst_scenario)
#include "tst_scenario.moc"
