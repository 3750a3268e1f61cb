/*
 * Runs one upgrade against the simulated device library, loaded without dcRebootRom, and checks
 * from its call log that the upgrader then never calls dcReset. The test puts the gamepad into its
 * bootloader beforehand through the window's own dcReset pointer. The run then goes from
 * enumeration straight to probing, erasing and writing, and must still succeed.
 */
#include "dcsimclient.h"
#include "devices_handler.h"
#include "firmwareimage.h"
#include "tools.h"
#include "upgraderrun.h"
#include "waitclock.h"
#include "win_uilanguage.h"

#include <QtTest>

// Against a device library that lacks dcRebootRom: the upgrader never resets the device.
class tst_upgrader_norebootrom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void upgradeSendsNoReset();

private:
    ScaledWaitClock fastClock{0.01};
};

void tst_upgrader_norebootrom::initTestCase()
{
    QVERIFY(DcSim::available());
    setWaitClock(&fastClock);
    loadLanguageFiles();
    setUserDefaultUILanguage(0x0409);
}

void tst_upgrader_norebootrom::upgradeSendsNoReset()
{
    const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
    const QString bootloaderId = QStringLiteral("HID\\Vid_258a&Pid_ff12");
    DcSim::reset();
    QVERIFY(DcSim::attach("OSTREL-G1", "1.0.3", "1", "01",
                          QStringLiteral("\\\\?\\hid#vid_258a&pid_0035#1"), gamepadId, false) >= 0);
    const QByteArray payload = FirmwareFile::payloadOfSize(3000);
    QVERIFY(FirmwareFileWriter::write(FirmwareFile::image(payload)));
    tools window;
    QVERIFY(window.deviceHandler()->dcReset);
    QVERIFY(!window.deviceHandler()->dcRebootRom);
    // The device is put into its bootloader by other means before the upgrade starts.
    uint8_t scratch = 0;
    // scratch is the one-byte buffer passed with this call. The switch to the bootloader happens
    // here, outside the upgrader.
    QCOMPARE(window.deviceHandler()->dcReset(u"HID\\Vid_258a&Pid_0035", u"", productCode, 1,
                                             &scratch, 0),
             0);
    // QTRY_VERIFY polls, since the bootloader may appear only after the simulator's delay.
    QTRY_VERIFY(DcSim::present(bootloaderId));
    // Clearing here leaves only the run's own calls in the log checked below.
    DcSim::clearLog();

    window.on_pb_update_clicked();

    const QStringList log = DcSim::callLog();
    for (const QString &line : log)
        QVERIFY2(!line.startsWith(QLatin1String("dcReset")), qPrintable(line));
    // Enumeration (record 0 is now the bootloader), then straight to the bootloader probe.
    QVERIFY(log.size() > 3);
    QCOMPARE(log.at(0), QStringLiteral("dcDevices filter=1/65440,1/65450 size=42102"));
    QVERIFY(log.at(1).startsWith(QStringLiteral("dconDeviceData \"HID\\Vid_258a&Pid_ff12\"")));
    QCOMPARE(log.at(2), QStringLiteral("dcDeviceExist \"HID\\Vid_258a&Pid_ff12\""));
    QCOMPARE(widget<QLabel>(window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    QCOMPARE(DcSim::rom().left(payload.size()), payload);
    // Removes the image so that later runs do not read it.
    FirmwareFileWriter::remove();
}

QTEST_MAIN(tst_upgrader_norebootrom)
#include "tst_upgrader_norebootrom.moc"
