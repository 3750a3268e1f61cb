// The device link against the simulated library: device events forwarded to the page (first,
// then every fifth), report bytes as hex, the data-callback registrations and the wrappers.
// Page events are seen through the browser client's test sink.

#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "dcsimclient.h"
#include "device/devices_handler.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// One event the page sink received, kept as its name and the argument list it was raised with.
struct PageEvent
{
    QString name;
    QVariantList args;
};

// Guards pageEvents between the sink, which may run on the library's thread, and the test thread
// that takes events out.
QMutex eventsLock;
QList<PageEvent> pageEvents; // guarded by eventsLock; the sink runs on any thread

// Removes and returns every event of the given name, in arrival order, and leaves the others for
// later calls. The walk goes backwards so that takeAt does not shift indices still to be visited,
// and prepend restores the original order.
QList<PageEvent> takeEvents(const QString &name)
{
    QMutexLocker locker(&eventsLock);
    QList<PageEvent> taken;
    for (int i = pageEvents.size() - 1; i >= 0; --i) {
        if (pageEvents.at(i).name == name)
            taken.prepend(pageEvents.takeAt(i));
    }
    return taken;
}

// Lets the library's thread deliver what it has queued and the Qt thread run what the
// callbacks posted to it.
void settle()
{
    // The library's thread is drained first, so that its callbacks have posted their work before
    // the Qt event loop runs it.
    DcSim::waitIdle();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Consumes all devicesChanged events and returns the first argument of each as a number, so each
// check sees only the events raised since the last call.
QList<int> forwardedCodes()
{
    QList<int> codes;
    for (const PageEvent &event : takeEvents(QStringLiteral("devicesChanged")))
        codes << event.args.value(0).toInt();
    return codes;
}

// The library's own listing entry, saved so that watchedDevices can pass each call on to it.
dcDevices_t simulatedDevices = nullptr;
QThread *mainThread = nullptr;
// Atomic, since the listing entry may be called from a thread other than the test's.
std::atomic<int> devicesCalls{0};
std::atomic<int> devicesCallsOffMainThread{0};

// Counts each listing and each one made off the Qt thread, then returns whatever the saved entry
// returns.
int DC_CALL watchedDevices(UsageFilter filter, DeviceTable *table, int32_t size)
{
    ++devicesCalls;
    if (QThread::currentThread() != mainThread)
        ++devicesCallsOffMainThread;
    return simulatedDevices(filter, table, size);
}

// A table whose first record's texts fill their fields, so hold no terminator, followed by a
// record whose first bytes are not zero either.
int DC_CALL fullFieldDevices(UsageFilter, DeviceTable *table, int32_t)
{
    // The texts are written with memcpy at their field offsets rather than through typed pointers,
    // since in the packed record the fields may lie at odd addresses; 255 units fill each field,
    // leaving no terminator inside.
    table->count = 2;
    std::vector<char16_t> units(255, u'h');
    std::memcpy(reinterpret_cast<char *>(&table->records[0]) + offsetof(DeviceRecord, HardwareID),
                units.data(), 255 * sizeof(char16_t));
    std::fill(units.begin(), units.end(), u'p');
    std::memcpy(reinterpret_cast<char *>(&table->records[0]) + offsetof(DeviceRecord, DevicePath),
                units.data(), 255 * sizeof(char16_t));
    // The second record's DeviceID is filled with 'n', so a reader that ran past the end of the
    // first record would still find no zero there.
    std::memset(table->records[1].DeviceID, 'n', sizeof table->records[1].DeviceID);
    return 0;
}

// The lengths of the texts the library was handed, read as the library reads them, up to
// their terminator; at most one unit past a field is looked at (256: none within it). A text
// inside the packed record would lie at an odd address: its units are copied out.
int handedIdLength = -1;
int handedPathLength = -1;
// Reads one unit at a time with memcpy, as the text may be unaligned. Example: 255 'h' units
// followed by a zero give 255; with no zero among the first 256 units the loop stops at 256.
int textLength(const char16_t *text)
{
    int length = 0;
    for (char16_t unit = 1; length < 256; ++length) {
        std::memcpy(&unit, reinterpret_cast<const char *>(text) + length * sizeof unit,
                    sizeof unit);
        if (unit == 0)
            break;
    }
    return length;
}
// Stands in for the data registration: it only records how long the two texts it was handed are
// and reports success, registering nothing.
int DC_CALL measuringDataRegistration(const char16_t *hardwareId, const char16_t *device, uint32_t,
                                      DeviceDataCallback *)
{
    handedIdLength = textLength(hardwareId);
    handedPathLength = textLength(device);
    return 0;
}

QStringList debugLines;
// Keeps only debug-level messages; warnings and other types are dropped.
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg)
        debugLines << text;
}

const QString padId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString padPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0035#1");

} // namespace

class tst_devicelink : public QObject
{
    Q_OBJECT
public:
    // The application object is kept so that publish can make it the current instance or withdraw
    // it.
    explicit tst_devicelink(cefApplication *app) : app(app) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void firstEventThenEveryFifthIsForwarded();
    void eventCodeReachesThePageCutTo16Bits_data();
    void eventCodeReachesThePageCutTo16Bits();
    void reportBytesReachThePageAsHex_data();
    void reportBytesReachThePageAsHex();
    void dataCallbackIsRegisteredForTheFirstDeviceOnEveryListing();
    void listingWritesCountAndPathsToDebugOutput();
    void dataRegistrationGetsFullFieldsEnded();
    void wrappersPassTheDeviceArguments();
    void wrappersReportTheLibraryResult_data();
    void wrappersReportTheLibraryResult();

private:
    void publish(bool on);
    // Raises the events, then enough dropped ones to bring the counter back to 0.
    QList<int> raiseCycle(const QList<int> &codes);
    // The device handler the application owns; any entry a test swaps on it is put back before
    // that test's assertions.
    devices_handler *link() const { return cefApplication::devicesHandler(); }

    cefApplication *app;
    int eventsSeen = 0; // events raised while the application object was published
};

// appInstance is changed under its lock. While it is null, raised events reach nothing and do not
// advance the forwarding counter, as the first test checks.
void tst_devicelink::publish(bool on)
{
    QMutexLocker locker(&appInstanceLock());
    appInstance = on ? app : nullptr;
}

// Example: with eventsSeen at 15, raising one code makes 16, then four 0x7777 events bring it to
// 20. Only the first of each five is forwarded, so only the given code reaches the page and the
// next cycle again starts at a forwarded position.
QList<int> tst_devicelink::raiseCycle(const QList<int> &codes)
{
    for (int code : codes)
        DcSim::raiseEvent(code);
    eventsSeen += codes.size();
    while (eventsSeen % 5 != 0) {
        DcSim::raiseEvent(0x7777);
        ++eventsSeen;
    }
    // settle lets both the library's thread and the Qt thread finish before the forwarded codes
    // are collected.
    settle();
    return forwardedCodes();
}

void tst_devicelink::initTestCase()
{
    // Every test here needs the simulated library.
    QVERIFY(DcSim::available());
    // Recorded so that watchedDevices can tell listings made on the Qt thread from those made
    // elsewhere.
    mainThread = QThread::currentThread();
    // The sink may be called on any thread, so each append takes the lock.
    ClientHandler::setPageEventSink([](const QString &name, const QVariantList &args) {
        QMutexLocker locker(&eventsLock);
        pageEvents.append({name, args});
    });
}

void tst_devicelink::cleanupTestCase()
{
    ClientHandler::setPageEventSink(nullptr);
    publish(false);
}

void tst_devicelink::init()
{
    // The simulated library is reset and settled before the event list is cleared, so events
    // caused by the reset cannot leak into the test.
    DcSim::reset();
    settle();
    QMutexLocker locker(&eventsLock);
    pageEvents.clear();
}

// Runs first: the counter of the process starts here.
void tst_devicelink::firstEventThenEveryFifthIsForwarded()
{
    // While unpublished, the three events must reach nothing.
    publish(false);
    for (int code : {1, 2, 3})
        DcSim::raiseEvent(code);
    settle();
    QCOMPARE(forwardedCodes(), QList<int>());

    // Ignored events did not advance the counter: the first published event is forwarded.
    publish(true);
    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    QVERIFY(link());
    // The real listing entry is saved and replaced by the counting one, so the listings that
    // forwarded events trigger can be counted.
    simulatedDevices = link()->dcDevices;
    link()->dcDevices = watchedDevices;
    devicesCalls = 0;
    for (int code = 11; code <= 21; ++code)
        DcSim::raiseEvent(code);
    // These events were raised directly rather than through raiseCycle, so eventsSeen is advanced
    // by hand.
    eventsSeen += 11;
    settle();
    // The 11 codes fall at counter positions 0 to 10; positions 0, 5 and 10 are forwarded, which
    // are codes 11, 16 and 21.
    QCOMPARE(forwardedCodes(), (QList<int>{11, 16, 21}));

    // The forwarded work refreshed the map, and listed the devices on the Qt thread only.
    QVERIFY(app->deviceMap().contains(QStringLiteral("pad")));
    // One listing per forwarded event, and none made from the library's thread.
    QCOMPARE(devicesCalls.load(), 3);
    QCOMPARE(devicesCallsOffMainThread.load(), 0);
    // Put back before the last check so that later tests list through the real entry.
    link()->dcDevices = simulatedDevices;

    // With no codes, raiseCycle only pads eventsSeen from 11 to 15 with four dropped events,
    // aligning the counter for the tests that follow.
    QCOMPARE(raiseCycle({}), QList<int>());
}

void tst_devicelink::eventCodeReachesThePageCutTo16Bits_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");
    // Only the low 16 bits reach the page: 0x12345 gives 0x2345, -1 gives 0xFFFF and 0x30000 gives
    // 0, while 0x8004 is not turned into a negative number.
    QTest::newRow("0x12345") << 0x12345 << 0x2345;
    QTest::newRow("high bit of 16 stays positive") << 0x8004 << 0x8004;
    QTest::newRow("negative") << -1 << 0xFFFF;
    QTest::newRow("only above 16 bits") << 0x30000 << 0;
}

void tst_devicelink::eventCodeReachesThePageCutTo16Bits()
{
    QFETCH(int, code);
    QFETCH(int, expected);
    // raiseCycle places the code at a forwarded position, so exactly that one code is expected.
    QCOMPARE(raiseCycle({code}), QList<int>{expected});
}

void tst_devicelink::reportBytesReachThePageAsHex_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("hex");
    QTest::newRow("ordered bytes")
        << QByteArray::fromHex("ab0102030405f0ff") << QStringLiteral("ab0102030405f0ff");
    QTest::newRow("all zero") << QByteArray(8, '\0') << QStringLiteral("0000000000000000");
    QTest::newRow("all 0xff") << QByteArray(8, '\xff') << QStringLiteral("ffffffffffffffff");
}

void tst_devicelink::reportBytesReachThePageAsHex()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, hex);

    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    // The refresh lists the attached device, which registers the data callback the injected report
    // travels through.
    app->refreshDevices();
    DcSim::injectReport(report);
    settle();

    // The report reaches the main page once, as lowercase hex with no separators.
    const QList<PageEvent> data = takeEvents(QStringLiteral("onDeviceData"));
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.first().args, QVariantList{hex});
    // Exactly one macro item comes with it: kind "3", a non-negative whole number, "0", then the
    // same hex.
    const QList<PageEvent> items = takeEvents(QStringLiteral("macroItem"));
    QCOMPARE(items.size(), 1);
    const QVariantList args = items.first().args;
    QCOMPARE(args.value(0).toString(), QStringLiteral("3"));
    bool isNumber = false;
    QVERIFY(args.value(1).toString().toInt(&isNumber) >= 0);
    QVERIFY(isNumber);
    QCOMPARE(args.value(2).toString(), QStringLiteral("0"));
    QCOMPARE(args.value(3).toString(), hex);
}

void tst_devicelink::dataCallbackIsRegisteredForTheFirstDeviceOnEveryListing()
{
    // With no device attached, a listing registers no data callback and logs no registration call.
    link()->getDevices();
    QCOMPARE(DcSim::dataCallbackRegistrations(), 0);
    QVERIFY(!DcSim::callLog().join('\n').contains(QLatin1String("dconDeviceData")));

    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    QVERIFY(DcSim::attach("two", "1.0", "sn", "01", "second", "HID\\two", false) >= 0);
    // The log is cleared so that only the two listings below are compared.
    DcSim::clearLog();
    const DeviceTable table = link()->getDevices();
    link()->getDevices();
    QCOMPARE(int(table.count), 2);
    // Two listings give two registrations, one each, and both name the first device; the second
    // device never appears in a registration.
    QCOMPARE(DcSim::dataCallbackRegistrations(), 2);
    const QString registration =
        QStringLiteral("dconDeviceData \"%1\" \"%2\" 4118").arg(padId, padPath);
    QCOMPARE(DcSim::callLog(),
             (QStringList{"dcDevices filter=1/65440,1/65450 size=42102", registration,
                          "dcDevices filter=1/65440,1/65450 size=42102", registration}));
}

void tst_devicelink::listingWritesCountAndPathsToDebugOutput()
{
    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    QVERIFY(DcSim::attach("two", "1.0", "sn", "01", "second path", "HID\\two", false) >= 0);
    debugLines.clear();
    // The capturing handler is in place only around the listing, and the previous one is back
    // before any assertion.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    link()->getDevices();
    qInstallMessageHandler(previous);

    const QString all = debugLines.join('\n');
    // The count is matched with a space on each side, so digits inside the paths cannot satisfy
    // it.
    QVERIFY2(all.contains(QLatin1String(" 2 ")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("second path")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("hid#vid_258a&pid_0035#1")), qPrintable(all));
}

void tst_devicelink::dataRegistrationGetsFullFieldsEnded()
{
    // Both entries are replaced by the fakes and put back before the checks, so a failing
    // comparison, which returns at once, cannot leave them swapped.
    const dcDevices_t devices = link()->dcDevices;
    const dconDeviceData_t registration = link()->dconDeviceData;
    link()->dcDevices = fullFieldDevices;
    link()->dconDeviceData = measuringDataRegistration;
    handedIdLength = handedPathLength = -1;
    const DeviceTable table = link()->getDevices();
    link()->dcDevices = devices;
    link()->dconDeviceData = registration;
    QCOMPARE(int(table.count), 2);
    // 255 means a zero came right after the 255 units: the texts handed to the registration were
    // terminated, where the full fields alone would read as 256.
    QCOMPARE(handedIdLength, 255);
    QCOMPARE(handedPathLength, 255);
}

void tst_devicelink::wrappersPassTheDeviceArguments()
{
    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    QVERIFY(DcSim::setMemory(padId, 0x100, QByteArray::fromHex("0a0b0c")));
    QVERIFY(DcSim::setProperty(padId, 7, QByteArray::fromHex("1122")));
    DcSim::clearLog();

    // The buffer is filled with 0xee first: after a 3-byte read the fourth byte must still hold
    // it, showing that no more than the given length was written.
    unsigned char buffer[4] = {0xee, 0xee, 0xee, 0xee};
    // readMemory returns the buffer it was given.
    QCOMPARE(link()->readMemory(buffer, padId, 3, 0x100), buffer);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 4), QByteArray::fromHex("0a0b0cee"));
    const unsigned char written[2] = {0x5a, 0xa5};
    QVERIFY(link()->writeMemory(padId, written, 2, 0x200));
    QCOMPARE(DcSim::memory(padId, 0x200, 2), QByteArray::fromHex("5aa5"));

    unsigned char property[2] = {0, 0};
    QCOMPARE(link()->readProperty(property, padId, 2, 7), property);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(property), 2), QByteArray::fromHex("1122"));
    QVERIFY(link()->writeProperty(padId, written, 2, 9));
    QCOMPARE(DcSim::property(padId, 9, 2), QByteArray::fromHex("5aa5"));

    // Only the low byte of type and of data reach the device: type low, data high.
    QVERIFY(link()->sendNotification(padId, 0x1234, 0xAB56));
    // From 0x1234 the low byte 0x34 is kept and from 0xAB56 the low byte 0x56, giving 0x5634.
    QCOMPARE(DcSim::lastNotification(padId), 0x5634);

    const QString dev = QStringLiteral("\"%1\" \"\" 4118").arg(padId);
    // Each log line names the hardware id and an empty second text; the notification line shows
    // 22068, which is 0x5634, followed by 0.
    QCOMPARE(DcSim::callLog(),
             (QStringList{"dcRead " + dev + " len=3 address=256",
                          "dcWrite " + dev + " len=2 address=512 hex=5aa5",
                          "dcReadProp " + dev + " len=2 id=7", "dcWriteProp " + dev + " len=2 id=9",
                          "dcNotify " + dev + " 22068 0"}));
}

void tst_devicelink::wrappersReportTheLibraryResult_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("expected");
    // Each writing entry is tried with three results: only 0 counts as success, and both -1 and 1
    // count as failure.
    for (const char *entry : {"dcWrite", "dcWriteProp", "dcNotify"}) {
        QTest::addRow("%s 0", entry) << QByteArray(entry) << 0 << true;
        QTest::addRow("%s -1", entry) << QByteArray(entry) << -1 << false;
        QTest::addRow("%s 1", entry) << QByteArray(entry) << 1 << false;
    }
}

void tst_devicelink::wrappersReportTheLibraryResult()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, result);
    QFETCH(bool, expected);

    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    // The named entry is forced to return the given result, and the force is cleared before the
    // comparison so a failure cannot carry it into the next row.
    DcSim::forceResult(entry.constData(), result);
    const unsigned char data[1] = {1};
    bool ok = false;
    if (entry == "dcWrite")
        ok = link()->writeMemory(padId, data, 1, 0);
    else if (entry == "dcWriteProp")
        ok = link()->writeProperty(padId, data, 1, 1);
    else
        ok = link()->sendNotification(padId, 1, 2);
    DcSim::clearForced();
    QCOMPARE(ok, expected);
}

int main(int argc, char **argv)
{
    // Runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cefApplication app(argc, argv);
    g_clientHandler = new ClientHandler;
    int result = 0;
    {
        // The test object lives in its own scope and is destroyed before the published instance
        // and the client handler are cleared.
        tst_devicelink test(&app);
        result = QTest::qExec(&test, argc, argv);
    }
    {
        // appInstance is cleared under the same lock that publish uses.
        QMutexLocker locker(&appInstanceLock());
        appInstance = nullptr;
        g_clientHandler = nullptr;
    }
    return result;
}

#include "tst_devicelink.moc"
