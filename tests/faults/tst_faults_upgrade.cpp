// The gamepad unplugged at each step of an upgrade: from the step's call on, the library
// answers "no such device" to every call. The user sees where it stopped, may try again,
// and update.bin stays as it was.

#include "dcsimclient.h"
#include "firmwareimage.h"
#include "tools.h"
#include "upgraderrun.h"
#include "win_uilanguage.h"

#include <QDir>
#include <QtTest>

#include <memory>

namespace {

const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString gamepadPath =
    QStringLiteral("\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000#{4d1e55b2}");

// The calls of an upgrade in their order, each with how often it is made.
struct Call
{
    const char *entry;
    int count;
};
const Call upgradeCalls[] = {
    {"dcReset", 2},     {"dcDeviceExist", 4}, {"dcEraseRom", 1},    {"dcBornRom", 3},
    {"dcCheckRom", 1},  {"dcFinishUpdateRom", 1}, {"dcIDWrite", 1},
};

// Every call from the n-th of `entry` on, and every later entry's calls, answer -1.
void unplugAt(const QByteArray &entry, int call)
{
    bool gone = false;
    for (const Call &each : upgradeCalls) {
        const bool here = entry == each.entry;
        if (!gone && !here)
            continue;
        for (int i = here && !gone ? call : 0; i < each.count + 8; ++i)
            DcSim::forceResultAt(each.entry, i, -1);
        gone = true;
    }
}

QStringList appDirEntries()
{
    return QDir(QCoreApplication::applicationDirPath())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class tst_faults_upgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void gamepadUnpluggedDuringUpgrade_data();
    void gamepadUnpluggedDuringUpgrade();

private:
    InstantWaitClock clock;
};

void tst_faults_upgrade::initTestCase()
{
    QVERIFY(DcSim::available());
    setWaitClock(&clock);
}

void tst_faults_upgrade::init()
{
    loadLanguageFiles();
    setUserDefaultUILanguage(0x0409);
    DcSim::reset();
    DcSim::setBootloaderDelayMs(0);
    QVERIFY(DcSim::attach("OSTREL-G1", "1.0.3", "2411000123", "01", gamepadPath, gamepadId,
                          false) >= 0);
}

void tst_faults_upgrade::cleanup()
{
    DcSim::clearForced();
    FirmwareFileWriter::remove();
}

void tst_faults_upgrade::gamepadUnpluggedDuringUpgrade_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("reportsSuccess");

    QTest::newRow("before the switch") << QByteArray("dcReset") << 0 << "10016" << false;
    QTest::newRow("bootloader never seen") << QByteArray("dcDeviceExist") << 0 << "10016"
                                           << false;
    QTest::newRow("bootloader gone while it settles")
        << QByteArray("dcDeviceExist") << 1 << "10018" << false;
    QTest::newRow("at the erase") << QByteArray("dcEraseRom") << 0 << "10020" << false;
    QTest::newRow("at the first block") << QByteArray("dcBornRom") << 0 << "10022" << false;
    QTest::newRow("at a middle block") << QByteArray("dcBornRom") << 1 << "10022" << false;
    QTest::newRow("at the last block") << QByteArray("dcBornRom") << 2 << "10022" << false;
    QTest::newRow("at the check") << QByteArray("dcCheckRom") << 0 << "10024" << false;
    // The device has verified the image by then: the upgrade is reported done.
    QTest::newRow("after the check") << QByteArray("dcFinishUpdateRom") << 0 << "10027" << true;
    QTest::newRow("at the restart") << QByteArray("dcIDWrite") << 0 << "10027" << true;
}

void tst_faults_upgrade::gamepadUnpluggedDuringUpgrade()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, call);
    QFETCH(QString, message);
    QFETCH(bool, reportsSuccess);

    const QByteArray image = FirmwareFile::image(FirmwareFile::payloadOfSize(5000));
    QVERIFY(FirmwareFileWriter::write(image));
    const QStringList entriesBefore = appDirEntries();
    auto window = std::make_unique<tools>();
    unplugAt(entry, call);

    window->on_pb_update_clicked();

    QCOMPARE(widget<QLabel>(*window, "lb_progress")->text(), lookupMessage(message));
    QCOMPARE(widget<QLabel>(*window, "lb_result")->text(),
             reportsSuccess ? QStringLiteral("SUCCESS!\r\n") : QStringLiteral("Failed!\r\n"));
    QCOMPARE(resultColour(*window), reportsSuccess ? QColor(Qt::green) : QColor(Qt::red));
    // The user can try again or leave.
    QVERIFY(widget<QPushButton>(*window, "pb_update")->isEnabled());
    QVERIFY(widget<QPushButton>(*window, "pb_close")->isEnabled());

    QFile file(FirmwareFileWriter::path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
    QCOMPARE(appDirEntries(), entriesBefore);
}

QTEST_MAIN(tst_faults_upgrade)
#include "tst_faults_upgrade.moc"
