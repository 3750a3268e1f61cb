// The library variant without dcRebootRom: that one entry is missing, the rest work.

#include <QtTest>

#include "dcsimclient.h"
#include "libdcentries.h"

class tst_norebootrom : public QObject
{
    Q_OBJECT

private slots:
    // Every name except dcRebootRom resolves from the library beside the program.
    void onlyRebootRomIsMissing()
    {
        QLibrary library(QCoreApplication::applicationDirPath() + "/libdc.dll");
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        for (const char *name : libdcEntryNames) {
            const bool expected = qstrcmp(name, "dcRebootRom") != 0;
            QVERIFY2(bool(library.resolve(name)) == expected, name);
        }
    }

    // LibdcEntries still loads, with only dcRebootRom null. With the delay at 0, dcReset on the
    // attached device followed by waitIdle leaves a device with id HID\\Vid_258a&Pid_ff12 present.
    void remainingEntriesWork()
    {
        QVERIFY(DcSim::available());
        LibdcEntries dc;
        QVERIFY(dc.load());
        QVERIFY(!dc.dcRebootRom);
        DcSim::reset();
        DcSim::setBootloaderDelayMs(0);
        const QString id = QStringLiteral("HID\\Vid_258a&Pid_0035");
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "path", id, false), 0);
        DeviceTable table;
        QCOMPARE(dc.dcDevices(gamepadFilter(), &table, deviceTableSize), 0);
        QCOMPARE(int(table.count), 1);
        uint8_t scratch = 0;
        QCOMPARE(dc.dcReset(wide(id), u"path", productCode, 1, &scratch, 0), 0);
        DcSim::waitIdle();
        QCOMPARE(dc.dcDeviceExist(u"HID\\Vid_258a&Pid_ff12"), 0);
    }
};

QTEST_GUILESS_MAIN(tst_norebootrom)
#include "tst_norebootrom.moc"
