/*
 * Drives whole upgrade runs of the tools window against the simulated device library and checks
 * the exact calls it logs, the labels and progress bar at the end, and the time spent waiting.
 * init attaches one gamepad and loads English. startWindow writes the firmware image, builds the
 * window and clears the log, so the log holds only the run. Timing tests then install instantClock
 * and zero its now counter, which the run's waits advance, so each row can state its milliseconds.
 * Faults come from changing the image or the device table before the window exists, or from
 * forcing the result of the nth use of a library call afterward; cleanup clears forced results and
 * removes the image.
 */
#include "dcsimclient.h"
#include "firmwareimage.h"
#include "tools.h"
#include "upgraderrun.h"
#include "waitclock.h"
#include "win_uilanguage.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString gamepadPath =
    QStringLiteral("\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000#{4d1e55b2}");
const QString bootloaderId = QStringLiteral("HID\\Vid_258a&Pid_ff12");

// Log lines quote ids and paths, so expected lines are built the same way.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QStringList linesStartingWith(const QStringList &log, const QString &prefix)
{
    QStringList found;
    for (const QString &line : log) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

// What a refused step is made of.
enum class Fault {
    NoDevice,
    InvalidImage,
    NoBootloader,
    BootloaderNeverPresent,
    EraseRefused,
    FirstBlockRefused,
    LastBlockRefused,
    WrongCheckValue,
    CheckRefused,
};

} // namespace

// Needed for Fault to serve as a QTest data column.
Q_DECLARE_METATYPE(Fault)

class tst_upgrader_sequence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void successfulRun_data();
    void successfulRun();
    void failureStopsAtItsStep_data();
    void failureStopsAtItsStep();
    void cutOrEmptyImageIsRefusedBeforeTheDeviceIsTouched_data();
    void cutOrEmptyImageIsRefusedBeforeTheDeviceIsTouched();
    void thirdCandidateIsBuiltFromTheDevicePath_data();
    void thirdCandidateIsBuiltFromTheDevicePath();
    void bootloaderPresentOnlyAtTheSecondCheck();
    void onlyTheFirstDeviceIsUsed();
    void buttonsLockedAndLanguageSwitchesWhileRunning();

private:
    std::unique_ptr<tools> startWindow(const QByteArray &image);

    // fastClock serves construction and setup; instantClock is installed just before a run whose
    // waits are summed.
    ScaledWaitClock fastClock{0.02};
    InstantWaitClock instantClock;
};

void tst_upgrader_sequence::initTestCase()
{
    QVERIFY(DcSim::available());
    setWaitClock(&fastClock);
}

void tst_upgrader_sequence::init()
{
    // Timing tests leave instantClock installed, so each test starts again from fastClock.
    setWaitClock(&fastClock);
    loadLanguageFiles();
    setUserDefaultUILanguage(0x0409);
    DcSim::reset();
    DcSim::setBootloaderDelayMs(0);
    QVERIFY(DcSim::attach("OSTREL-G1", "1.0.3", "2411000123", "01", gamepadPath, gamepadId,
                          false) >= 0);
}

void tst_upgrader_sequence::cleanup()
{
    DcSim::clearForced();
    FirmwareFileWriter::remove();
}

std::unique_ptr<tools> tst_upgrader_sequence::startWindow(const QByteArray &image)
{
    // A null array writes no file.
    if (!image.isNull())
        FirmwareFileWriter::write(image);
    auto window = std::make_unique<tools>();
    // Cleared after construction so the log begins with the run's own calls.
    DcSim::clearLog();
    return window;
}

void tst_upgrader_sequence::successfulRun_data()
{
    QTest::addColumn<int>("payloadSize");
    // 29.1 s of fixed waits, 20 ms after each block.
    QTest::addColumn<int>("waited");
    // Blocks are 2000 bytes and end with the first one shorter than that: 1234 bytes make one
    // block, 4000 make three (2000, 2000 and an empty one), and 65819 make 33 (32 full blocks plus
    // 1819 bytes).
    QTest::newRow("one short block") << 1234 << 29100 + 20;
    QTest::newRow("multiple of 2000") << 4000 << 29100 + 3 * 20;
    QTest::newRow("largest payload") << 65819 << 29100 + 33 * 20;
}

void tst_upgrader_sequence::successfulRun()
{
    QFETCH(int, payloadSize);
    QFETCH(int, waited);
    const QByteArray payload = FirmwareFile::payloadOfSize(payloadSize);
    auto window = startWindow(FirmwareFile::image(payload));
    // Installed after construction so only the click's waits count toward now.
    setWaitClock(&instantClock);
    instantClock.now = 0;

    // A real mouse click, where the other tests call the slot directly.
    QTest::mouseClick(widget<QPushButton>(*window, "pb_update"), Qt::LeftButton);

    QCOMPARE(instantClock.now, qint64(waited));

    // Calls after the switch address the bootloader id with an empty path and 4118.
    const QString boot = quoted(bootloaderId) + QStringLiteral(" \"\" 4118");
    QStringList expected{
        QStringLiteral("dcDevices filter=1/65440,1/65450 size=42102"),
        QStringLiteral("dconDeviceData %1 %2 4118").arg(quoted(gamepadId), quoted(gamepadPath)),
        QStringLiteral("dcReset %1 %2 4118 1 0").arg(quoted(gamepadId), quoted(gamepadPath)),
        QStringLiteral("dcDeviceExist ") + quoted(bootloaderId),
        QStringLiteral("dcDeviceExist ") + quoted(bootloaderId),
        QStringLiteral("dcDeviceExist ") + quoted(bootloaderId),
        QStringLiteral("dcEraseRom ") + boot,
    };
    // Each dcBornRom line carries len=2000 and the real length, with only the first 64 bytes in
    // hex. The list stops after the first block shorter than 2000, so 4000 bytes end with a 0-byte
    // block at offset 4000.
    for (int offset = 0;; offset += 2000) {
        const int length = qMin(payloadSize - offset, 2000);
        expected.append(
            QStringLiteral("dcBornRom %1 len=2000 size=%2 offset=%3 hex=%4")
                .arg(boot)
                .arg(length)
                .arg(offset)
                .arg(QString::fromLatin1(payload.mid(offset, qMin(length, 64)).toHex())));
        if (length < 2000)
            break;
    }
    // Then come the check with the size and CRC32, the finish, an ID write of 17 bytes logged as
    // 34 zero hex digits, and a reset of the bootloader id at the gamepad path.
    expected += QStringList{
        QStringLiteral("dcCheckRom %1 %2 %3")
            .arg(boot)
            .arg(payloadSize)
            .arg(FirmwareFile::crc32(payload)),
        QStringLiteral("dcFinishUpdateRom ") + boot,
        QStringLiteral("dcIDWrite %1 %2 4118 2 len=17 hex=%3")
            .arg(quoted(bootloaderId), quoted(gamepadPath), QString(34, QLatin1Char('0'))),
        QStringLiteral("dcReset %1 %2 4118 2 0").arg(quoted(bootloaderId), quoted(gamepadPath)),
    };
    QCOMPARE(DcSim::callLog(), expected);
    QCOMPARE(DcSim::rom().left(payloadSize), payload);
    QCOMPARE(DcSim::romChecked(), 1);

    QCOMPARE(widget<QLabel>(*window, "lb_value")->text(), QStringLiteral("100%"));
    QCOMPARE(widget<QProgressBar>(*window, "progressbar")->value(), 100);
    QCOMPARE(widget<QLabel>(*window, "lb_progress")->text(), lookupMessage("10027"));
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    QCOMPARE(resultColour(*window), QColor(Qt::green));
    // After success the button reads "Upgrade", not the "Upgrade..." it shows after a failure.
    QCOMPARE(widget<QPushButton>(*window, "pb_update")->text(), QStringLiteral("Upgrade\r\n"));
    QVERIFY(widget<QPushButton>(*window, "pb_update")->isEnabled());
    QVERIFY(widget<QPushButton>(*window, "pb_close")->isEnabled());
}

void tst_upgrader_sequence::failureStopsAtItsStep_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("percent");
    // Milliseconds waited until the failure: 10 s after the switch, 4 x 1 s while the
    // bootloader comes up, 2 + 2 + 5 s of presence checks when it stays away, 1 s before
    // writing, 20 ms after each accepted block of the 5000-byte payload, 5 s after writing.
    QTest::addColumn<int>("waited");
    // Worked from the rule above: erase refused waits 10000 + 4 × 1000 = 14000. A refused first
    // block adds the 1 s before writing and the 5 s after it, for 20000. A refused last block
    // follows two accepted blocks, 20000 + 2 × 20 = 20040. Both check faults follow all three
    // blocks of 2000, 2000 and 1000 bytes, for 20060. A bootloader that stays away costs 10000 +
    // 4000 + 9000 = 23000.
    QTest::newRow("no device") << Fault::NoDevice << "10010" << 0 << 0;
    QTest::newRow("invalid image") << Fault::InvalidImage << "10014" << 2 << 0;
    QTest::newRow("no bootloader") << Fault::NoBootloader << "10016" << 8 << 10000;
    QTest::newRow("bootloader gone at every check")
        << Fault::BootloaderNeverPresent << "10018" << 65 << 23000;
    QTest::newRow("erase refused") << Fault::EraseRefused << "10020" << 75 << 14000;
    QTest::newRow("first block refused") << Fault::FirstBlockRefused << "10022" << 80 << 20000;
    QTest::newRow("last block refused") << Fault::LastBlockRefused << "10022" << 80 << 20040;
    QTest::newRow("wrong check value") << Fault::WrongCheckValue << "10024" << 85 << 20060;
    QTest::newRow("check refused") << Fault::CheckRefused << "10024" << 85 << 20060;
}

void tst_upgrader_sequence::failureStopsAtItsStep()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    QFETCH(int, percent);
    QFETCH(int, waited);

    FirmwareFile::Builder image;
    image.payload = FirmwareFile::payloadOfSize(5000);
    // Faults in the device table or the image are set before startWindow writes the image and
    // builds the window; forced call results are set after it.
    switch (fault) {
    case Fault::NoDevice:
        DcSim::detach(gamepadId, false);
        break;
    case Fault::InvalidImage:
        // A product word the upgrader does not accept, so the run stops at 2% as an invalid image,
        // before the device is switched.
        image.productWord = 0x1017;
        break;
    case Fault::NoBootloader:
        // The bootloader comes up under an id that none of the probes asks for.
        DcSim::setBootloaderId(QStringLiteral("HID\\Vid_1234&Pid_9999"));
        break;
    case Fault::WrongCheckValue:
        // Flipping the lowest bit leaves the check value one bit off the payload's CRC32.
        image.checkValue = FirmwareFile::crc32(image.payload) ^ 1;
        break;
    default:
        break;
    }
    auto window = startWindow(image.bytes());
    switch (fault) {
    case Fault::BootloaderNeverPresent:
        // Call 0 finds the bootloader; the three presence checks do not.
        for (int call = 1; call <= 3; ++call)
            DcSim::forceResultAt("dcDeviceExist", call, -1);
        break;
    case Fault::EraseRefused:
        DcSim::forceResult("dcEraseRom", -3);
        break;
    case Fault::FirstBlockRefused:
        // Call indices count from 0, so 0 is the first block, and 2 is the third and last block of
        // the 5000-byte payload (2000, 2000, 1000).
        DcSim::forceResultAt("dcBornRom", 0, -2);
        break;
    case Fault::LastBlockRefused:
        DcSim::forceResultAt("dcBornRom", 2, -2);
        break;
    case Fault::CheckRefused:
        DcSim::forceResult("dcCheckRom", -1);
        break;
    default:
        break;
    }

    // RunRecorder keeps the percentages the window shows during the run.
    RunRecorder recorder(*window);
    setWaitClock(&instantClock);
    instantClock.now = 0;
    window->on_pb_update_clicked();

    QCOMPARE(instantClock.now, qint64(waited));
    QCOMPARE(widget<QLabel>(*window, "lb_progress")->text(), lookupMessage(message));
    QCOMPARE(widget<QLabel>(*window, "lb_value")->text(), QString::number(percent) + '%');
    QCOMPARE(widget<QProgressBar>(*window, "progressbar")->value(), percent);
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("Failed!\r\n"));
    QCOMPARE(resultColour(*window), QColor(Qt::red));
    QCOMPARE(widget<QPushButton>(*window, "pb_update")->text(), QStringLiteral("Upgrade...\r\n"));
    QVERIFY(widget<QPushButton>(*window, "pb_update")->isEnabled());
    QVERIFY(widget<QPushButton>(*window, "pb_close")->isEnabled());

    const QStringList log = DcSim::callLog();
    // A failed upgrade leaves the device where it is: no restart, no version clear.
    QVERIFY(linesStartingWith(log, QStringLiteral("dcIDWrite")).isEmpty());
    // The reset that ends a successful run must be absent.
    QVERIFY(!log.contains(
        QStringLiteral("dcReset %1 %2 4118 2 0").arg(quoted(bootloaderId), quoted(gamepadPath))));
    const QStringList blocks = linesStartingWith(log, QStringLiteral("dcBornRom"));
    if (fault == Fault::NoDevice) // an empty table registers no data callback
        QCOMPARE(log, QStringList{QStringLiteral("dcDevices filter=1/65440,1/65450 size=42102")});
    if (fault == Fault::FirstBlockRefused)
        QCOMPARE(blocks.size(), 1); // writing stops at the refused block
    if (fault == Fault::LastBlockRefused)
        QCOMPARE(blocks.size(), 3);
    // Four probes: the first finds the bootloader and the three forced ones do not; 55% must
    // appear among the shown percentages.
    if (fault == Fault::BootloaderNeverPresent) {
        QVERIFY(recorder.percentages.contains(QStringLiteral("55%")));
        QCOMPARE(linesStartingWith(log, QStringLiteral("dcDeviceExist")).size(), 4);
    }
}

void tst_upgrader_sequence::cutOrEmptyImageIsRefusedBeforeTheDeviceIsTouched_data()
{
    QTest::addColumn<QByteArray>("file");
    FirmwareFile::Builder image;
    image.payload = FirmwareFile::payloadOfSize(5000);
    // Cuts at several points of a 5000-byte image, plus a whole image with an empty payload.
    QTest::newRow("8 bytes") << image.bytes().left(8);
    QTest::newRow("30,000 bytes") << image.bytes().left(30000);
    QTest::newRow("66,154 bytes") << image.bytes().left(66154);
    FirmwareFile::Builder empty;
    QTest::newRow("payload size 0") << empty.bytes();
}

void tst_upgrader_sequence::cutOrEmptyImageIsRefusedBeforeTheDeviceIsTouched()
{
    QFETCH(QByteArray, file);
    auto window = startWindow(file);
    setWaitClock(&instantClock);
    instantClock.now = 0;
    window->on_pb_update_clicked();

    QCOMPARE(widget<QLabel>(*window, "lb_progress")->text(),
             QStringLiteral("Upgrade File Read Failed!\r\n"));
    QCOMPARE(widget<QLabel>(*window, "lb_value")->text(), QStringLiteral("2%"));
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("Failed!\r\n"));
    // Refused before any wait, at 2%, right after the enumeration.
    QCOMPARE(instantClock.now, qint64(0));
    // Only the enumeration reached the library: no switch, erase, write or check.
    const QStringList expected{
        QStringLiteral("dcDevices filter=1/65440,1/65450 size=42102"),
        QStringLiteral("dconDeviceData %1 %2 4118").arg(quoted(gamepadId), quoted(gamepadPath))};
    QCOMPARE(DcSim::callLog(), expected);
    QVERIFY(!DcSim::romFinished());
}

void tst_upgrader_sequence::thirdCandidateIsBuiltFromTheDevicePath_data()
{
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<QString>("candidate");
    // Vendor and product keep their case. Only the lower-case vid_ and pid_ prefixes are searched
    // for, and where one is missing the four characters from index 3 are taken: "abcWXYZ-device"
    // gives WXYZ for both, and the upper-case VID_ gives "\HID".
    QTest::newRow("vendor and product as written") << "\\\\?\\hid#vid_25AB&pid_Cd01&mi_00#7&1"
                                                   << "HID\\Vid_25AB&Pid_Cd01";
    QTest::newRow("prefixes are case-sensitive") << "\\\\?\\HID#VID_1111&pid_2222#1"
                                                 << "HID\\Vid_\\HID&Pid_2222";
    QTest::newRow("no prefix at all") << "abcWXYZ-device"
                                      << "HID\\Vid_WXYZ&Pid_WXYZ";
}

void tst_upgrader_sequence::thirdCandidateIsBuiltFromTheDevicePath()
{
    QFETCH(QString, devicePath);
    QFETCH(QString, candidate);
    DcSim::reset();
    DcSim::setBootloaderDelayMs(0);
    // Only this candidate ever answers, so success shows it was built correctly.
    DcSim::setBootloaderId(candidate);
    QVERIFY(DcSim::attach("OSTREL-G1", "1.0.3", "1", "01", devicePath, gamepadId, false) >= 0);
    const QByteArray payload = FirmwareFile::payloadOfSize(2500);
    auto window = startWindow(FirmwareFile::image(payload));

    window->on_pb_update_clicked();

    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    QCOMPARE(window->currentBootloader(), candidate);
    const QStringList probes = linesStartingWith(DcSim::callLog(), QStringLiteral("dcDeviceExist"));
    // Probe order: two fixed bootloader ids, then the candidate.
    QCOMPARE(probes.mid(0, 3),
             (QStringList{QStringLiteral("dcDeviceExist \"HID\\Vid_258a&Pid_ff12\""),
                          QStringLiteral("dcDeviceExist \"HID\\Vid_258a&Pid_ff13\""),
                          QStringLiteral("dcDeviceExist ") + quoted(candidate)}));
    QCOMPARE(linesStartingWith(DcSim::callLog(), QStringLiteral("dcEraseRom")),
             QStringList{QStringLiteral("dcEraseRom %1 \"\" 4118").arg(quoted(candidate))});
    QCOMPARE(DcSim::rom().left(payload.size()), payload);
}

void tst_upgrader_sequence::bootloaderPresentOnlyAtTheSecondCheck()
{
    auto window = startWindow(FirmwareFile::image(FirmwareFile::payloadOfSize(3000)));
    // Only the second probe misses, so three probes are made in all and the run still succeeds.
    DcSim::forceResultAt("dcDeviceExist", 1, -1);
    RunRecorder recorder(*window);
    setWaitClock(&instantClock);
    instantClock.now = 0;

    window->on_pb_update_clicked();

    QCOMPARE(instantClock.now, qint64(29100 + 2 * 20 + 4000)); // 2 s before and after 55%
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    // The percentages from 45% on, in order, with none repeated after the extra probe.
    QCOMPARE(recorder.percentages.mid(recorder.percentages.indexOf(QStringLiteral("45%"))),
             (QStringList{QStringLiteral("45%"), QStringLiteral("55%"), QStringLiteral("75%"),
                          QStringLiteral("80%"), QStringLiteral("85%"), QStringLiteral("90%")}));
    QCOMPARE(linesStartingWith(DcSim::callLog(), QStringLiteral("dcDeviceExist")).size(), 3);
}

void tst_upgrader_sequence::onlyTheFirstDeviceIsUsed()
{
    const QString secondId = QStringLiteral("HID\\Vid_258a&Pid_0036");
    const QString secondPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0036#2");
    // Attached after init's gamepad, so it stands second in the device table.
    QVERIFY(DcSim::attach("OTHER", "9.9.9", "2", "02", secondPath, secondId, false) >= 0);
    auto window = startWindow(FirmwareFile::image(FirmwareFile::payloadOfSize(100)));

    window->on_pb_update_clicked();

    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    const QStringList log = DcSim::callLog();
    QCOMPARE(linesStartingWith(log, QStringLiteral("dcReset")).first(),
             QStringLiteral("dcReset %1 %2 4118 1 0").arg(quoted(gamepadId), quoted(gamepadPath)));
    for (const QString &line : log)
        QVERIFY2(!line.contains(secondId) && !line.contains(secondPath), qPrintable(line));
    // The second device is left where it was.
    QVERIFY(DcSim::present(secondId));
}

void tst_upgrader_sequence::buttonsLockedAndLanguageSwitchesWhileRunning()
{
    auto window = startWindow(FirmwareFile::image(FirmwareFile::payloadOfSize(100)));
    RunRecorder recorder(*window);
    bool switched = false;
    QString rerendered;
    bool updateEnabled = true;
    bool closeEnabled = true;
    QString buttonText;
    // Called at each shown step, it acts only once, at 25%, while the run is looking for the
    // device.
    recorder.hook = [&](tools &shown) {
        if (switched || widget<QLabel>(shown, "lb_value")->text() != QLatin1String("25%"))
            return;
        updateEnabled = widget<QPushButton>(shown, "pb_update")->isEnabled();
        closeEnabled = widget<QPushButton>(shown, "pb_close")->isEnabled();
        buttonText = widget<QPushButton>(shown, "pb_update")->text();
        QVERIFY(widget<QLabel>(shown, "lb_progress")->text() ==
                QLatin1String("Looking For Equipment.Please Wait....\r\n"));
        // Switching language mid-run re-renders lb_progress at once, and the rest of the run uses
        // Japanese.
        shown.slotLngJP();
        rerendered = widget<QLabel>(shown, "lb_progress")->text();
        switched = true;
    };

    window->on_pb_update_clicked();

    QVERIFY(switched);
    QVERIFY(!updateEnabled);
    QVERIFY(!closeEnabled);
    QCOMPARE(buttonText, QStringLiteral("Upgrade...\r\n"));
    QCOMPARE(rerendered, QStringLiteral("デバイス検索中...\r\n"));
    // The rest of the run speaks Japanese.
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(),
             QStringLiteral("アップデートが完了しました\r\n"));
    QCOMPARE(widget<QLabel>(*window, "lb_progress")->text(),
             QStringLiteral("デバイスのアップデートが完了しました\r\n"));
}

QTEST_MAIN(tst_upgrader_sequence)
#include "tst_upgrader_sequence.moc"
