// The device commands without libdc.dll in the application directory: reads give zeros,
// writes and notifications fail, initJY still writes its calibration and answers "ok".

#include "app/cefapplication.h"
#include "hostfixture.h"
#include "device/devices_handler.h"
#include "desktop/systemsettings.h"
#include "winapi.h"

#include <QtTest>

// Test object for the device commands when the handler has resolved no library entry; window and
// frame are set in initTestCase and used by every row.
class tst_devicecommands_nolib : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandsAnswerAsWithoutLibrary_data();
    void commandsAnswerAsWithoutLibrary();

private:
    qcef *window = nullptr;
    CefRefPtr<CefFrame> frame;
};

void tst_devicecommands_nolib::initTestCase()
{
    // Both checks are preconditions for every row: the handler must exist, and its dcRead entry
    // must be null, showing that no library was loaded; otherwise the replies below would come
    // from a working device link.
    QVERIFY(cefApplication::devicesHandler());
    QVERIFY(!cefApplication::devicesHandler()->dcRead);
    // The registry store is pointed at a file beside the test binary and emptied, so the
    // calibration values checked after initJY can only have come from that command.
    WinRegistry::setStorePath(QCoreApplication::applicationDirPath() + "/registry.json");
    WinRegistry::reset();
    QVERIFY(HostFixture::writePages());
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    window = new qcef(QMap<QString, QString>{});
    frame = HostFixture::mainPage();
    QVERIFY(frame);
}

void tst_devicecommands_nolib::cleanupTestCase()
{
    // The window is deleted before CefShutdown, and the global client handler is cleared only
    // after the runtime has stopped.
    delete window;
    CefShutdown();
    g_clientHandler = nullptr;
}

// Each row pairs a command with its exact reply: reads answer zeros, true or an empty list, while
// writes, notifications and macro commands answer a failure with code 0 and the command's name.
void tst_devicecommands_nolib::commandsAnswerAsWithoutLibrary_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("readDevicesProp") << "readDevicesProp"
                                     << "success:0x00,0x00,0x00";
    QTest::newRow("readByAddr") << "readByAddr"
                                << "success:0x00,0x00,0x00";
    QTest::newRow("isPropEmpty") << "isPropEmpty"
                                 << "success:true";
    QTest::newRow("writeDevicesProp") << "writeDevicesProp"
                                      << "failure:0:writeDevicesProp failed!";
    QTest::newRow("writeByAddr") << "writeByAddr"
                                 << "failure:0:writeByAddr failed!";
    QTest::newRow("notifyDevice") << "notifyDevice"
                                  << "failure:0:notifyDevice failed!";
    QTest::newRow("cleanMacroByAddr") << "cleanMacroByAddr"
                                      << "failure:0:cleanMacroByAddr failed!";
    QTest::newRow("writeMacroByAddr") << "writeMacroByAddr"
                                      << "failure:0:writeMacroByAddr failed!";
    QTest::newRow("getDevicesList") << "getDevicesList"
                                    << "success:[]";
    QTest::newRow("initJY") << "initJY"
                            << "success:ok";
}

void tst_devicecommands_nolib::commandsAnswerAsWithoutLibrary()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    // One argument map serves every row, holding the keys of all the commands at once.
    const QVariantMap args{{"HardwareID", "HID\\Vid_258a&Pid_0035"},
                           {"DevicePath", "path"},
                           {"PARAMSIZE", 3},
                           {"PARAMID", 1},
                           {"PARAMADDRESS", "10"},
                           {"PARAMDATA", "1,2,3"},
                           {"NotifyType", 1},
                           {"NotifyData", 2}};
    QCOMPARE(HostFixture::answer(frame, HostFixture::request(command, args)), reply);
    // For initJY the answer alone is not checked: the same calibration bytes must also be stored
    // under the key of each of axes 0, 1, 2 and 5, although no library is present.
    if (command == "initJY") {
        for (int axis : {0, 1, 2, 5})
            QCOMPARE(
                WinRegistry::value(HKEY_CURRENT_USER, axisCalibrationKey(axis), "Calibration").data,
                QByteArray::fromHex("0000000000000000ff000000"));
    }
}

// The environment is prepared before the application object exists, and execPublished runs the
// test object against that application.
int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    cefApplication app(argc, argv);
    return HostFixture::execPublished<tst_devicecommands_nolib>(app, argc, argv);
}

#include "tst_devicecommands_nolib.moc"
