// The device and input-settings commands through real page requests: the main window's page
// asks, the dispatcher runs the command over the device link and the simulated library, and
// the page receives the answer. The library's call log shows what reached the device.

#include "app/cefapplication.h"
#include "hostfixture.h"
#include "dcsimclient.h"
#include "device/devices_handler.h"
#include "privatexserver.h"
#include "desktop/systemsettings.h"
#include "winapi.h"

#include <QStyleHints>
#include <QtTest>

#include "../support/xlib_quiet.h"

namespace {

const QString padId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString padPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0035&mi_02#7&1f2c3d4e&0&0000");
const QString mouseKey = QStringLiteral("Control Panel\\Mouse");

// Returns the request arguments that name the attached pad, then merges `more` over them.
// QVariantMap::insert replaces an existing key, so a caller can also override HardwareID or
// DevicePath.
QVariantMap device(const QVariantMap &more = {})
{
    QVariantMap args{{"HardwareID", padId}, {"DevicePath", padPath}};
    for (auto it = more.begin(); it != more.end(); ++it)
        args.insert(it.key(), it.value());
    return args;
}

// The call log lines of one entry point.
QStringList calls(const QString &entry)
{
    // The pattern is anchored and needs a space after the name, so calls("dcRead") matches "dcRead
    // ..." lines but not "dcReadProp ..." lines, whose next character after "dcRead" is 'P'.
    return DcSim::callLog().filter(QRegularExpression("^" + entry + " "));
}

// Expected answer of a command that succeeded, e.g. success("true") is "success:true".
QString success(const QString &text)
{
    return "success:" + text;
}

// Expected answer of a refused or failed command; unlike success() it carries "0:" between the
// prefix and the text.
QString failure(const QString &text)
{
    return "failure:0:" + text;
}

// zeroItems(3) gives "0x00,0x00,0x00". It builds the expected zero tail of a read that asks for
// more bytes than were stored.
QString zeroItems(int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << "0x00";
    return items.join(',');
}

} // namespace

// Each request goes from the main page through the dispatcher to the device link or the input
// settings, and the tests then check the answer text, the simulated library's call log, the
// registry or the X server. QtTest calls init() before every test function, so each one starts
// with one freshly attached pad and an empty log.
class tst_devicecommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readsAnswerTheBytesAsHexItems_data();
    void readsAnswerTheBytesAsHexItems();
    void writesTakeTheBytesFromTheItems_data();
    void writesTakeTheBytesFromTheItems();
    void addressIsReadAsHex_data();
    void addressIsReadAsHex();
    void notificationSendsTheLowBytes_data();
    void notificationSendsTheLowBytes();
    void macroAreaIsWrittenOnlyWhenFree_data();
    void macroAreaIsWrittenOnlyWhenFree();
    void cleanAndEmptyCheckOfAnArea();
    void failedLibraryCallsAnswerTheFailureText_data();
    void failedLibraryCallsAnswerTheFailureText();
    void missingEntryPointsAnswerAsWithoutLibrary_data();
    void missingEntryPointsAnswerAsWithoutLibrary();
    void devicesAreListedInTableOrder();
    void noDeviceListsAsEmptyArray();
    void missingKeyGetsNoAnswer_data();
    void missingKeyGetsNoAnswer();
    void initJYWritesTheCalibrationOfFourAxes();

    void doubleClickIndexTable_data();
    void doubleClickIndexTable();
    void mouseSpeedReachesTheXServer_data();
    void mouseSpeedReachesTheXServer();
    void mouseSpeedWithoutSpeedNumberGetsNoAnswer();
    void scrollLinesAreStored();
    void imeActivatesTheUsLayoutForTheProcess();
    void calibrationWriterKeepsTheLowByte_data();
    void calibrationWriterKeepsTheLowByte();

private:
    // Sends one named request from the main page and returns what the page got back. Tests compare
    // it with success(), failure() or "none", the last meaning the page received no answer.
    QString ask(const QString &name, const QVariantMap &args = {})
    {
        return HostFixture::answer(frame, HostFixture::request(name, args));
    }

    // Created once in initTestCase and deleted in cleanupTestCase before CEF shuts down.
    qcef *window = nullptr;
    CefRefPtr<CefFrame> frame;
    PrivateXServer server;
    // Stays null when no X server runs; the pointer-speed tests then skip instead of using it.
    Display *desktopClient = nullptr;
};

void tst_devicecommands::initTestCase()
{
    // Both the simulated library and the device link must exist, or no device command can be
    // checked.
    QVERIFY(DcSim::available());
    QVERIFY(cefApplication::devicesHandler());
    // The registry of this suite alone; the X server of this suite alone (the pointer
    // settings are the server's), with one client of its own so it keeps them.
    WinRegistry::setStorePath(QCoreApplication::applicationDirPath() + "/registry.json");
    if (server.isRunning()) {
        server.useAsDisplay();
        desktopClient = XOpenDisplay(server.name().constData());
    }
    // The pages are written before the runtime starts, and the window exists before its main page
    // is fetched, so this order is needed for `frame` to be non-null.
    QVERIFY(HostFixture::writePages());
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    window = new qcef(QMap<QString, QString>{});
    frame = HostFixture::mainPage();
    QVERIFY(frame);
}

void tst_devicecommands::init()
{
    // Library state, registry and input session are reset, then the pad is attached again. The log
    // is cleared last so the calls made while attaching never appear in a test's log checks.
    DcSim::reset();
    WinRegistry::reset();
    WinInput::resetSession();
    QVERIFY(DcSim::attach("OSTREL-G1", "1.0.3", "2411000123", "01", padPath, padId, false) >= 0);
    DcSim::clearLog();
}

void tst_devicecommands::cleanupTestCase()
{
    // The window goes before CefShutdown, and the global client handler is dropped only after the
    // runtime is down.
    delete window;
    CefShutdown();
    g_clientHandler = nullptr;
    if (desktopClient)
        XCloseDisplay(desktopClient);
}

void tst_devicecommands::readsAnswerTheBytesAsHexItems_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QString>("expected");
    // The rows run for both read commands with the same sizes and expectations.
    QTest::addColumn<QString>("logged"); // the size the library saw; empty: not called
    for (const char *command : {"readDevicesProp", "readByAddr"}) {
        QTest::addRow("%s 3", command) << command << QVariant(3) << "0x0a,0xff,0x00"
                                       << "len=3";
        // A size given as text is read like a number.
        QTest::addRow("%s size as text", command) << command << QVariant("2") << "0x0a,0xff"
                                                  << "len=2";
        QTest::addRow("%s 0", command) << command << QVariant(0) << ""
                                       << "len=0";
        // A negative size answers an empty success and never calls the library.
        QTest::addRow("%s -1", command) << command << QVariant(-1) << ""
                                        << "";
        // 2048 items: the two stored bytes 0a and ff, then 2046 zeros, the first being the stored
        // 00.
        QTest::addRow("%s 2048", command)
            << command << QVariant(2048) << "0x0a,0xff," + zeroItems(2046) << "len=2048";
        // A size above 2048 is clamped: 2049 answers the same 2048 items and the library sees
        // len=2048.
        QTest::addRow("%s 2049", command)
            << command << QVariant(2049) << "0x0a,0xff," + zeroItems(2046) << "len=2048";
    }
}

void tst_devicecommands::readsAnswerTheBytesAsHexItems()
{
    QFETCH(QString, command);
    QFETCH(QVariant, size);
    QFETCH(QString, expected);
    QFETCH(QString, logged);
    // Bytes beyond the area read as zeros; the third byte is already 00.
    QVERIFY(DcSim::setProperty(padId, 7, QByteArray::fromHex("0aff00")));
    QVERIFY(DcSim::setMemory(padId, 0x40, QByteArray::fromHex("0aff00")));
    const QString entry = command == "readByAddr" ? "dcRead" : "dcReadProp";
    QCOMPARE(ask(command, device({{"PARAMSIZE", size}, {"PARAMID", 7}, {"PARAMADDRESS", "40"}})),
             success(expected));
    const QStringList lines = calls(entry);
    if (logged.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(" " + logged + " "), qPrintable(lines.first()));
        // The logged call starts with the entry, the quoted hardware id and an empty quoted field,
        // not the device path.
        QVERIFY(lines.first().startsWith(entry + " \"" + padId + "\" \"\" 4118 "));
    }
}

void tst_devicecommands::writesTakeTheBytesFromTheItems_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("size");
    // Null also means the reply is checked as failure() rather than success().
    QTest::addColumn<QByteArray>("written"); // null: the library is not called
    QTest::addColumn<QString>("reply");
    // The five bytes parsed from the mixed items plus 2043 zeros make 2048, the clamped write
    // size.
    const QByteArray wide = QByteArray::fromHex("01ff000000") + QByteArray(2043, '\0');
    for (const char *command : {"writeByAddr", "writeDevicesProp"}) {
        const QString ok = QString(command) + " success!";
        const QString failed = QString(command) + " failed!";
        // Items are read as hex and only their low byte is kept: "0x1" gives 01, "ff" gives ff,
        // the empty item and "zz" give 00, and "100" gives 00.
        QTest::addRow("%s mixed items", command)
            << command << "0x1,ff,,zz,100" << 5 << QByteArray::fromHex("01ff000000") << ok;
        // Missing items are padded with zero bytes up to the size.
        QTest::addRow("%s fewer items than size", command)
            << command << "1,2" << 4 << QByteArray::fromHex("01020000") << ok;
        QTest::addRow("%s more items than size", command)
            << command << "1,2,3,4" << 2 << QByteArray::fromHex("0102") << ok;
        // Size 0 still calls the library, with len=0, and answers success.
        QTest::addRow("%s size 0", command) << command << "1,2" << 0 << QByteArray("") << ok;
        // A negative size is refused before the library is called.
        QTest::addRow("%s size -1", command) << command << "1,2" << -1 << QByteArray() << failed;
        QTest::addRow("%s size 2049", command) << command << "0x1,ff,,zz,100" << 2049 << wide << ok;
    }
}

void tst_devicecommands::writesTakeTheBytesFromTheItems()
{
    QFETCH(QString, command);
    QFETCH(QString, data);
    QFETCH(int, size);
    QFETCH(QByteArray, written);
    QFETCH(QString, reply);
    const bool memory = command == "writeByAddr";
    // What was there before shows what the write left alone.
    QVERIFY(DcSim::setMemory(padId, 0x100, QByteArray(2100, '\x77')));
    QVERIFY(DcSim::setProperty(padId, 3, QByteArray::fromHex("77")));

    const QString answer = ask(
        command,
        device(
            {{"PARAMSIZE", size}, {"PARAMID", 3}, {"PARAMADDRESS", "0x100"}, {"PARAMDATA", data}}));
    QCOMPARE(answer, written.isNull() ? failure(reply) : success(reply));
    const QStringList lines = calls(memory ? "dcWrite" : "dcWriteProp");
    // With no call made, the first byte at both places must still be 0x77.
    if (written.isNull()) {
        QCOMPARE(lines, QStringList());
        QCOMPARE(DcSim::memory(padId, 0x100, 1), QByteArray("\x77"));
        QCOMPARE(DcSim::property(padId, 3, 1), QByteArray("\x77"));
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QString(" len=%1 ").arg(written.size())),
             qPrintable(lines.first()));
    if (memory) {
        QCOMPARE(DcSim::memory(padId, 0x100, written.size()), written);
        // Nothing beyond the size, and never beyond the device buffer.
        QCOMPARE(DcSim::memory(padId, 0x100 + written.size(), 1), QByteArray("\x77"));
    } else {
        QCOMPARE(DcSim::property(padId, 3, written.size()), written);
    }
}

void tst_devicecommands::addressIsReadAsHex_data()
{
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<int>("expected");
    // The address is always read as hex, with or without a 0x prefix.
    QTest::newRow("5f") << QVariant("5f") << 0x5F;
    QTest::newRow("0x5F") << QVariant("0x5F") << 0x5F;
    // A JSON number is read through its decimal digits as hex text, so 95 addresses 0x95.
    QTest::newRow("JSON number 95") << QVariant(95) << 0x95;
    // A leading blank is skipped and reading stops at the first non-hex character: " 1ag" gives
    // 0x1A.
    QTest::newRow("leading blank and tail") << QVariant(" 1ag") << 0x1A;
    QTest::newRow("no digits") << QVariant("zz") << 0;
}

void tst_devicecommands::addressIsReadAsHex()
{
    QFETCH(QVariant, address);
    QFETCH(int, expected);
    // The marker byte is placed only at the expected address, so answering 0x42 proves the address
    // was parsed that way.
    QVERIFY(DcSim::setMemory(padId, expected, QByteArray("\x42")));
    QCOMPARE(ask("readByAddr", device({{"PARAMSIZE", 1}, {"PARAMADDRESS", address}})),
             success("0x42"));
    // The log shows the address in decimal, e.g. 0x5F as 95.
    QCOMPARE(
        calls("dcRead"),
        QStringList{QString("dcRead \"%1\" \"\" 4118 len=1 address=%2").arg(padId).arg(expected)});
}

void tst_devicecommands::notificationSendsTheLowBytes_data()
{
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QVariant>("data");
    // The word is the data's low byte shifted up by eight, joined with the type's low byte. Type
    // 258 (0x102) keeps 02 and data 3 gives 0x0302; data 513 (0x201) keeps 01; type -1 keeps 0xFF.
    QTest::addColumn<int>("word");
    QTest::newRow("type 258") << QVariant(258) << QVariant(3) << 0x0302;
    QTest::newRow("data 513") << QVariant(1) << QVariant(513) << 0x0101;
    QTest::newRow("texts") << QVariant("5") << QVariant("6") << 0x0605;
    QTest::newRow("negative") << QVariant(-1) << QVariant(0) << 0x00FF;
}

void tst_devicecommands::notificationSendsTheLowBytes()
{
    QFETCH(QVariant, type);
    QFETCH(QVariant, data);
    QFETCH(int, word);
    // No DevicePath needed.
    QCOMPARE(
        ask("notifyDevice", {{"HardwareID", padId}, {"NotifyType", type}, {"NotifyData", data}}),
        success("notifyDevice success!"));
    // The pad received the packed word, and the log line carries it in decimal followed by 0.
    QCOMPARE(DcSim::lastNotification(padId), word);
    QCOMPARE(calls("dcNotify"),
             QStringList{QString("dcNotify \"%1\" \"\" 4118 %2 0").arg(padId).arg(word)});
}

void tst_devicecommands::macroAreaIsWrittenOnlyWhenFree_data()
{
    // The area counts as free only when all 16 bytes are zero. Otherwise the answer is success
    // with "2A0", the same text as the requested address, and nothing is written.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("reply");
    QTest::newRow("free") << QByteArray(16, '\0') << success("true");
    // In-use bytes are tried at both ends of the area.
    QTest::newRow("last byte in use") << QByteArray(15, '\0') + '\x01' << success("2A0");
    QTest::newRow("first byte in use")
        << QByteArray("\xff") + QByteArray(15, '\0') << success("2A0");
}

void tst_devicecommands::macroAreaIsWrittenOnlyWhenFree()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, reply);
    QVERIFY(DcSim::setMemory(padId, 0x2A0, before));
    // A byte just beyond the area does not make it in use.
    QVERIFY(DcSim::setMemory(padId, 0x2A0 + 16, QByteArray("\x09")));
    QCOMPARE(ask("writeMacroByAddr",
                 device({{"PARAMSIZE", "16"}, {"PARAMADDRESS", "2A0"}, {"PARAMDATA", "1,2,3"}})),
             reply);
    // Exactly one read, the free check, happens whatever the outcome.
    QCOMPARE(calls("dcRead").size(), 1);
    if (reply == success("true")) {
        QCOMPARE(calls("dcWrite").size(), 1);
        // The three items are written and padded with zeros to the full 16-byte size.
        QCOMPARE(DcSim::memory(padId, 0x2A0, 16),
                 QByteArray::fromHex("010203") + QByteArray(13, '\0'));
    } else {
        QCOMPARE(calls("dcWrite"), QStringList());
        QCOMPARE(DcSim::memory(padId, 0x2A0, 16), before);
    }

    // A negative size neither reads nor writes.
    DcSim::clearLog();
    QCOMPARE(ask("writeMacroByAddr",
                 device({{"PARAMSIZE", -1}, {"PARAMADDRESS", "2A0"}, {"PARAMDATA", "1"}})),
             failure("writeMacroByAddr failed!"));
    QCOMPARE(DcSim::callLog(), QStringList());
}

void tst_devicecommands::cleanAndEmptyCheckOfAnArea()
{
    QVERIFY(DcSim::setMemory(padId, 0x300, QByteArray::fromHex("0102030405")));
    const QVariantMap area = device({{"PARAMSIZE", 4}, {"PARAMADDRESS", "300"}});
    QCOMPARE(ask("isPropEmpty", area), success("false"));
    QCOMPARE(ask("cleanMacroByAddr", area), success("cleanMacroByAddr success!"));
    // Only the four requested bytes are cleared; the fifth, 05, is left as it was.
    QCOMPARE(DcSim::memory(padId, 0x300, 5), QByteArray::fromHex("0000000005"));
    QCOMPARE(ask("isPropEmpty", area), success("true"));
    // Widening the check to five bytes takes in the 05, so the area is no longer empty.
    QCOMPARE(ask("isPropEmpty", device({{"PARAMSIZE", 5}, {"PARAMADDRESS", "300"}})),
             success("false"));

    DcSim::clearLog();
    // A negative size is refused without calling the library.
    QCOMPARE(ask("cleanMacroByAddr", device({{"PARAMSIZE", -1}, {"PARAMADDRESS", "300"}})),
             failure("cleanMacroByAddr failed!"));
    // Nothing is read; the untouched buffer is all zeros.
    QCOMPARE(ask("isPropEmpty", device({{"PARAMSIZE", -1}, {"PARAMADDRESS", "304"}})),
             success("true"));
    QCOMPARE(DcSim::callLog(), QStringList());
    // An oversized clean is clamped to 2048 bytes, like reads and writes.
    QCOMPARE(ask("cleanMacroByAddr", device({{"PARAMSIZE", 9000}, {"PARAMADDRESS", "300"}})),
             success("cleanMacroByAddr success!"));
    QCOMPARE(calls("dcWrite").size(), 1);
    QVERIFY(calls("dcWrite").first().contains(" len=2048 "));
}

void tst_devicecommands::failedLibraryCallsAnswerTheFailureText_data()
{
    QTest::addColumn<QString>("command");
    // The library entry whose result is forced to -1 for that command.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("reply");
    QTest::newRow("writeDevicesProp")
        << "writeDevicesProp" << QByteArray("dcWriteProp") << failure("writeDevicesProp failed!");
    QTest::newRow("writeByAddr") << "writeByAddr" << QByteArray("dcWrite")
                                 << failure("writeByAddr failed!");
    QTest::newRow("notifyDevice") << "notifyDevice" << QByteArray("dcNotify")
                                  << failure("notifyDevice failed!");
    QTest::newRow("cleanMacroByAddr")
        << "cleanMacroByAddr" << QByteArray("dcWrite") << failure("cleanMacroByAddr failed!");
    QTest::newRow("writeMacroByAddr")
        << "writeMacroByAddr" << QByteArray("dcWrite") << failure("writeMacroByAddr failed!");
    // A failed read cannot be told from a zero area.
    QTest::newRow("readByAddr") << "readByAddr" << QByteArray("dcRead") << success("0x00,0x00");
    QTest::newRow("readDevicesProp")
        << "readDevicesProp" << QByteArray("dcReadProp") << success("0x00,0x00");
}

void tst_devicecommands::failedLibraryCallsAnswerTheFailureText()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, entry);
    QFETCH(QString, reply);
    QVERIFY(DcSim::setMemory(padId, 0, QByteArray::fromHex("0505")));
    // Property 1 holds 05 05, so the zeros answered for readDevicesProp come from the failed call
    // and not from the stored bytes.
    QVERIFY(DcSim::setProperty(padId, 1, QByteArray::fromHex("0505")));
    DcSim::forceResult(entry.constData(), -1);
    const QString answer = ask(command, device({{"PARAMSIZE", 2},
                                                {"PARAMID", 1},
                                                {"PARAMADDRESS", "10"},
                                                {"PARAMDATA", "1,2"},
                                                {"NotifyType", 1},
                                                {"NotifyData", 2}}));
    // The forced result is cleared before the comparison, because a failing QCOMPARE returns from
    // the function and would otherwise skip it.
    DcSim::clearForced();
    QCOMPARE(answer, reply);
}

void tst_devicecommands::missingEntryPointsAnswerAsWithoutLibrary_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("readDevicesProp") << "readDevicesProp" << success("0x00,0x00,0x00");
    QTest::newRow("readByAddr") << "readByAddr" << success("0x00,0x00,0x00");
    QTest::newRow("isPropEmpty") << "isPropEmpty" << success("true");
    QTest::newRow("writeDevicesProp") << "writeDevicesProp" << failure("writeDevicesProp failed!");
    QTest::newRow("writeByAddr") << "writeByAddr" << failure("writeByAddr failed!");
    QTest::newRow("notifyDevice") << "notifyDevice" << failure("notifyDevice failed!");
    QTest::newRow("cleanMacroByAddr") << "cleanMacroByAddr" << failure("cleanMacroByAddr failed!");
    QTest::newRow("writeMacroByAddr") << "writeMacroByAddr" << failure("writeMacroByAddr failed!");
    QTest::newRow("initJY") << "initJY" << success("ok");
    QTest::newRow("getDevicesList") << "getDevicesList" << success("[]");
}

void tst_devicecommands::missingEntryPointsAnswerAsWithoutLibrary()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    // Non-zero bytes at the requested places, and at 0x5F where initJY reads, mean any zero answer
    // shows that the library was not read.
    QVERIFY(DcSim::setMemory(padId, 0x10, QByteArray::fromHex("0505ff")));
    QVERIFY(DcSim::setMemory(padId, 0x5F, QByteArray::fromHex("80808080")));
    QVERIFY(DcSim::setProperty(padId, 1, QByteArray::fromHex("0505ff")));
    devices_handler *link = cefApplication::devicesHandler();
    // Every library entry the link uses here is saved and then nulled, so each command runs as if
    // the library lacked it.
    const auto read = link->dcRead;
    const auto write = link->dcWrite;
    const auto readProp = link->dcReadProp;
    const auto writeProp = link->dcWriteProp;
    const auto notify = link->dcNotify;
    const auto devices = link->dcDevices;
    link->dcRead = nullptr;
    link->dcWrite = nullptr;
    link->dcReadProp = nullptr;
    link->dcWriteProp = nullptr;
    link->dcNotify = nullptr;
    link->dcDevices = nullptr;
    const QString answer = ask(command, device({{"PARAMSIZE", 3},
                                                {"PARAMID", 1},
                                                {"PARAMADDRESS", "10"},
                                                {"PARAMDATA", "1,2"},
                                                {"NotifyType", 1},
                                                {"NotifyData", 2}}));
    // The entries are restored before any comparison, since a failing QCOMPARE returns early and
    // would leave the link broken for the tests that follow.
    link->dcRead = read;
    link->dcWrite = write;
    link->dcReadProp = readProp;
    link->dcWriteProp = writeProp;
    link->dcNotify = notify;
    link->dcDevices = devices;
    QCOMPARE(answer, reply);
    // An empty log proves that no entry was reached by another path.
    QCOMPARE(DcSim::callLog(), QStringList());
    // initJY still answers "ok" and writes the calibration, with centre 0 instead of the 80 stored
    // at 0x5F.
    if (command == "initJY") {
        // Four texts 00: every centre is 0.
        for (int axis : {0, 1, 2, 5})
            QCOMPARE(
                WinRegistry::value(HKEY_CURRENT_USER, axisCalibrationKey(axis), "Calibration").data,
                QByteArray::fromHex("00000000"
                                    "00000000"
                                    "ff000000"));
    }
}

void tst_devicecommands::devicesAreListedInTableOrder()
{
    // A second pad is attached after the first; the list follows attach order, not hardware id.
    QVERIFY(DcSim::attach("SECOND-PAD", "2.0.0", "SN2", "02", "path2", "HID\\Vid_1&Pid_2", false) >=
            0);
    // Each device is one object with its keys in alphabetical order; backslashes in the path and
    // id are doubled as JSON escapes them.
    const QString expected =
        QString(R"([{"DeviceID":"OSTREL-G1","DevicePath":"%1","HardwareID":"%2","MASK":"01",)"
                R"("SN":"2411000123","Version":"1.0.3"},)"
                R"({"DeviceID":"SECOND-PAD","DevicePath":"path2","HardwareID":"HID\\Vid_1&Pid_2",)"
                R"("MASK":"02","SN":"SN2","Version":"2.0.0"}])")
            .arg(QString(padPath).replace("\\", "\\\\"), QString(padId).replace("\\", "\\\\"));
    QCOMPARE(ask("getDevicesList"), success(expected));
    // The listing registers the report callback for the first device again.
    QCOMPARE(calls("dconDeviceData"),
             QStringList{QString("dconDeviceData \"%1\" \"%2\" 4118").arg(padId, padPath)});
}

void tst_devicecommands::noDeviceListsAsEmptyArray()
{
    // With the only pad detached, the list is an empty array rather than an error.
    QVERIFY(DcSim::detach(padId, false) >= 0);
    QCOMPARE(ask("getDevicesList"), success("[]"));
}

void tst_devicecommands::missingKeyGetsNoAnswer_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("keys");
    const QStringList read{"HardwareID", "DevicePath", "PARAMSIZE", "PARAMADDRESS"};
    // The keys each command needs. notifyDevice does not need DevicePath, and the mouse commands
    // need only their one number.
    const QMap<QString, QStringList> commands{
        {"initJY", {"HardwareID", "DevicePath"}},
        {"readDevicesProp", {"HardwareID", "DevicePath", "PARAMSIZE", "PARAMID"}},
        {"writeDevicesProp", {"HardwareID", "DevicePath", "PARAMSIZE", "PARAMID", "PARAMDATA"}},
        {"readByAddr", read},
        {"writeByAddr", read + QStringList{"PARAMDATA"}},
        {"notifyDevice", {"HardwareID", "NotifyType", "NotifyData"}},
        {"isPropEmpty", read},
        {"cleanMacroByAddr", read},
        {"writeMacroByAddr", read + QStringList{"PARAMDATA"}},
        {"modifyMouseSpeed", {"speednum"}},
        {"modifyMouseScrollLines", {"linenum"}},
        {"modifyMouseDoubleClick", {"position"}},
    };
    // One row for each command and each of its keys, with that key left out, e.g. "initJY without
    // DevicePath".
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        for (const QString &missing : it.value()) {
            QStringList keys = it.value();
            keys.removeOne(missing);
            QTest::addRow("%s without %s", qPrintable(it.key()), qPrintable(missing))
                << it.key() << keys;
        }
    }
}

void tst_devicecommands::missingKeyGetsNoAnswer()
{
    QFETCH(QString, command);
    QFETCH(QStringList, keys);
    // A valid value for every key any command uses; the request takes only the keys of the row.
    const QVariantMap values{{"HardwareID", padId}, {"DevicePath", padPath}, {"PARAMSIZE", 2},
                             {"PARAMID", 1},        {"PARAMADDRESS", "0"},   {"PARAMDATA", "1,2"},
                             {"NotifyType", 1},     {"NotifyData", 1},       {"speednum", 5},
                             {"linenum", 5},        {"position", 3}};
    QVariantMap args;
    for (const QString &key : keys)
        args.insert(key, values.value(key));
    // The double-click time is read before the request so any change made by the refused command
    // would show.
    const UINT doubleClick = GetDoubleClickTime();
    // A request missing any needed key gets no answer at all, not a failure text.
    QCOMPARE(ask(command, args), QString("none"));
    // Nothing reached the device or the settings.
    QCOMPARE(DcSim::callLog(), QStringList());
    QCOMPARE(GetDoubleClickTime(), doubleClick);
    QVERIFY(!WinRegistry::value(HKEY_CURRENT_USER, mouseKey, "MouseSensitivity").exists);
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, axisCalibrationKey(0)));
}

void tst_devicecommands::initJYWritesTheCalibrationOfFourAxes()
{
    // initJY reads eight bytes at 0x5F and uses the first four, 80 7f ff 00, as the centres of
    // axes 0, 1, 2 and 5.
    QVERIFY(DcSim::setMemory(padId, 0x5F, QByteArray::fromHex("807fff00aabbccdd")));
    for (int axis : {0, 1, 2, 5})
        QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, axisCalibrationKey(axis)));
    QCOMPARE(ask("initJY", device()), success("ok"));
    QCOMPARE(calls("dcRead"),
             QStringList{QString("dcRead \"%1\" \"\" 4118 len=8 address=95").arg(padId)});
    // Each Calibration value is 12 bytes: four zero bytes, the centre as a little-endian 32-bit
    // value, then ff000000.
    const QMap<int, QByteArray> centres{
        {0, "80000000"}, {1, "7f000000"}, {2, "ff000000"}, {5, "00000000"}};
    for (auto it = centres.begin(); it != centres.end(); ++it) {
        const WinRegistry::Value value =
            WinRegistry::value(HKEY_CURRENT_USER, axisCalibrationKey(it.key()), "Calibration");
        QVERIFY(value.exists);
        QCOMPARE(value.type, DWORD(REG_BINARY));
        QCOMPARE(value.data, QByteArray::fromHex("00000000" + it.value() + "ff000000"));
    }
    // Axis 3 is not among the four axes and gets no key.
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, axisCalibrationKey(3)));
    // Every registry key opened on the way was closed again.
    QCOMPARE(WinRegistry::openHandles(), 0);
}

void tst_devicecommands::doubleClickIndexTable_data()
{
    // The position indexes a table of twelve times, 0 to 11: 0 gives 970, 5 gives 620, 7 gives 480
    // and 11 gives 200.
    QTest::addColumn<QVariant>("position");
    QTest::addColumn<int>("milliseconds"); // 0: refused, the time stays
    QTest::newRow("0") << QVariant(0) << 970;
    QTest::newRow("5") << QVariant(5) << 620;
    QTest::newRow("11") << QVariant(11) << 200;
    // Positions outside 0 to 11 are refused.
    QTest::newRow("12") << QVariant(12) << 0;
    QTest::newRow("-1") << QVariant(-1) << 0;
    // Text that is not a number is read as 0 and gets the first entry, 970.
    QTest::newRow("not a number") << QVariant("fast") << 970;
    QTest::newRow("text 7") << QVariant("7") << 480;
}

void tst_devicecommands::doubleClickIndexTable()
{
    QFETCH(QVariant, position);
    QFETCH(int, milliseconds);
    // 333 is in no table entry, so a refused request is seen to leave the time alone.
    QVERIFY(SetDoubleClickTime(333));
    const QString answer = ask("modifyMouseDoubleClick", {{"position", position}});
    if (milliseconds == 0) {
        QCOMPARE(answer, failure("modifyMouseDoubleClick failed"));
        QCOMPARE(GetDoubleClickTime(), UINT(333));
        // Qt's style hints must follow the system double-click time in both cases.
        QCOMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 333);
    } else {
        QCOMPARE(answer, success("modifyMouseDoubleClick success"));
        QCOMPARE(GetDoubleClickTime(), UINT(milliseconds));
        QCOMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval(), milliseconds);
    }
}

void tst_devicecommands::mouseSpeedReachesTheXServer_data()
{
    QTest::addColumn<QVariant>("speed");
    QTest::addColumn<int>("applied"); // 0: refused
    // Speeds 1 to 20 are accepted, including as text; 0, 21 and -3 are refused.
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("15") << QVariant(15) << 15;
    QTest::newRow("text 20") << QVariant("20") << 20;
    QTest::newRow("0") << QVariant(0) << 0;
    QTest::newRow("21") << QVariant(21) << 0;
    QTest::newRow("-3") << QVariant(-3) << 0;
}

void tst_devicecommands::mouseSpeedReachesTheXServer()
{
    QFETCH(QVariant, speed);
    QFETCH(int, applied);
    if (!server.isRunning())
        QSKIP("needs Xvfb");
    // Speed 6 is set first, so a refusal is seen to leave the pointer as it was.
    QVERIFY(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<PVOID>(intptr_t(6)), 0));
    const QString answer = ask("modifyMouseSpeed", {{"speednum", speed}});
    int numerator = 0;
    int denominator = 0;
    int threshold = 0;
    // The acceleration is read through the suite's own client. Ten times numerator over
    // denominator, rounded, gives the speed back, so speed 15 shows as an acceleration of about
    // 1.5.
    XGetPointerControl(desktopClient, &numerator, &denominator, &threshold);
    QVERIFY(denominator > 0);
    if (applied == 0) {
        QCOMPARE(answer, failure("modifyMouseSpeed failed"));
        QCOMPARE(qRound(numerator * 10.0 / denominator), 6);
        QVERIFY(!WinRegistry::value(HKEY_CURRENT_USER, mouseKey, "MouseSensitivity").exists);
    } else {
        QCOMPARE(answer, success("modifyMouseSpeed success"));
        QCOMPARE(qRound(numerator * 10.0 / denominator), applied);
        QCOMPARE(WinRegistry::stringValue(HKEY_CURRENT_USER, mouseKey, "MouseSensitivity"),
                 QString::number(applied));
    }
}

void tst_devicecommands::mouseSpeedWithoutSpeedNumberGetsNoAnswer()
{
    if (!server.isRunning())
        QSKIP("needs Xvfb");
    QVERIFY(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<PVOID>(intptr_t(6)), 0));
    // "speed" is not the key the command reads, so it gets no answer and the speed stays 6.
    QCOMPARE(ask("modifyMouseSpeed", {{"speed", 12}}), QString("none"));
    QCOMPARE(WinInput::xPointerSpeed(), 6);
}

void tst_devicecommands::scrollLinesAreStored()
{
    // The line count is stored in the registry as text and reaches Qt's style hints.
    QCOMPARE(ask("modifyMouseScrollLines", {{"linenum", 9}}),
             success("modifyMouseScrollLines success"));
    QCOMPARE(
        WinRegistry::stringValue(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WheelScrollLines"),
        QString("9"));
    QCOMPARE(QGuiApplication::styleHints()->wheelScrollLines(), 9);
}

void tst_devicecommands::imeActivatesTheUsLayoutForTheProcess()
{
    // Another layout is activated first, so the final layout can only come from setIME.
    LoadKeyboardLayoutW(u"00000411", KLF_ACTIVATE);
    // The command ignores its arguments.
    QCOMPARE(ask("setIME", {{"anything", 1}}), success("setIME success!"));
    const WinInput::KeyboardLayoutCall call = WinInput::lastKeyboardLayoutCall();
    QCOMPARE(call.klid, QString("0x0409"));
    // The layout is activated for the whole process, not only the calling thread.
    QCOMPARE(call.flags, UINT(KLF_ACTIVATE | KLF_SETFORPROCESS));
    QCOMPARE(reinterpret_cast<quintptr>(GetKeyboardLayout(0)), quintptr(0x04090409));
}

void tst_devicecommands::calibrationWriterKeepsTheLowByte_data()
{
    // The four texts go to axes 0, 1, 2 and 5 in that order.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("centres");
    QTest::newRow("80 7f ff 00") << QStringList{"80", "7f", "ff", "00"}
                                 << QList<int>{128, 127, 255, 0};
    // Each text is read as hex and only its low byte kept: "1ff" gives 255, "100" gives 0, and
    // "zz" or the empty text give 0.
    QTest::newRow("1ff and no number")
        << QStringList{"1ff", "zz", "", "100"} << QList<int>{255, 0, 0, 0};
}

void tst_devicecommands::calibrationWriterKeepsTheLowByte()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, centres);
    writeAxisCalibration(texts[0], texts[1], texts[2], texts[3]);
    const int axes[4] = {0, 1, 2, 5};
    for (int i = 0; i < 4; ++i) {
        const QByteArray data =
            WinRegistry::value(HKEY_CURRENT_USER, axisCalibrationKey(axes[i]), "Calibration").data;
        // Checked byte by byte: four zero bytes, the centre in byte 4 with zero in bytes 5 to 7,
        // then ff000000.
        QCOMPARE(data.size(), 12);
        QCOMPARE(QByteArray(data.mid(0, 4)), QByteArray(4, '\0'));
        QCOMPARE(quint8(data[4]), quint8(centres[i]));
        QCOMPARE(data.mid(5, 3), QByteArray(3, '\0'));
        QCOMPARE(data.mid(8, 4), QByteArray::fromHex("ff000000"));
    }
}

int main(int argc, char **argv)
{
    // The environment is prepared before the CEF application is constructed from the command line.
    HostFixture::prepareEnvironment();
    cefApplication app(argc, argv);
    return HostFixture::execPublished<tst_devicecommands>(app, argc, argv);
}

#include "tst_devicecommands.moc"
