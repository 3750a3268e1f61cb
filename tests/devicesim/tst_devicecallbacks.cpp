// Device events and data reports come from the library's own thread, may call back into the
// library, and do not stop the process from ending cleanly.

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "dcsimclient.h"
#include "libdcentries.h"

namespace {
// Hardware id used for the attaches, detaches and data registrations below; the child test's
// scenario file names the same id under its device section.
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");
// One shared entry table, loaded once in initTestCase and used both by the test thread and by the
// callbacks that run on the library's thread.
LibdcEntries dc;

// One event-callback call, recorded so a test can check the code, the calling thread and what a
// reentrant listing saw.
struct Received
{
    int32_t code = 0;
    // Compared with the test thread's id to show that the callback ran on another thread.
    std::thread::id thread;
    int tableCount = -1; // what dcDevices listed from inside the callback
};

std::mutex receivedLock; // guards the three lists below
std::vector<Received> events;
std::vector<QByteArray> reports;
std::vector<std::thread::id> reportThreads;
// Atomic because the test thread sets it while the library's thread reads it inside eventCallback.
std::atomic<bool> listTableInCallback{false};

// Records each event; when listTableInCallback is set it first calls dcDevices and DcSim::waitIdle
// from inside the callback, and tableCount stays -1 if dcDevices fails. Returns true for every
// event.
bool eventCallback(int32_t code)
{
    Received item;
    item.code = code;
    item.thread = std::this_thread::get_id();
    if (listTableInCallback) {
        DeviceTable table;
        if (dc.dcDevices(gamepadFilter(), &table, deviceTableSize) == 0)
            item.tableCount = table.count;
        DcSim::waitIdle(); // must not wait for its own thread
    }
    // The lock is taken only after the calls back into the library, so it is never held across
    // them.
    std::lock_guard<std::mutex> lock(receivedLock);
    events.push_back(item);
    return true;
}

// Copies exactly 8 bytes from the report pointer and ignores the size argument; every report the
// tests inject is 8 bytes long.
bool dataCallback(const uint8_t **report, int32_t)
{
    std::lock_guard<std::mutex> lock(receivedLock);
    reports.emplace_back(reinterpret_cast<const char *>(*report), 8);
    reportThreads.push_back(std::this_thread::get_id());
    return true;
}

// Stores the marker "other" instead of the bytes, so a test can tell which of the two registered
// callbacks received a report.
bool otherDataCallback(const uint8_t **, int32_t)
{
    std::lock_guard<std::mutex> lock(receivedLock);
    reports.emplace_back("other");
    return true;
}

// Returns a copy of the codes taken under the lock, so tests can compare it while the library's
// thread may still be appending.
std::vector<int32_t> eventCodes()
{
    std::lock_guard<std::mutex> lock(receivedLock);
    std::vector<int32_t> codes;
    for (const Received &item : events)
        codes.push_back(item.code);
    return codes;
}

// Child mode: a program that ends (or unloads the library) while the library's thread is
// busy sending reports to it.
std::atomic<int> childReports{0};
// The 1 ms sleep keeps the library's thread inside this callback for most of its time, so the
// process ends while a report is being delivered.
bool childDataCallback(const uint8_t **, int32_t)
{
    ++childReports;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Loads libdc.dll from the test's own directory through QLibrary instead of the shared table; exit
// code 10 means the load failed and 11 means resolving or registering failed.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool unload = app.arguments().contains("--unload");
    QLibrary library(QCoreApplication::applicationDirPath() + "/libdc.dll");
    if (!library.load())
        return 10;
    auto registerData = reinterpret_cast<dconDeviceData_t>(library.resolve("dconDeviceData"));
    auto registerEvents = reinterpret_cast<dcOnDeviceEvent_t>(library.resolve("dcOnDeviceEvent"));
    DeviceDataCallback data = childDataCallback;
    DeviceEventCallback event = eventCallback;
    // The event callback is registered first; because of short-circuiting, the data callback is
    // registered only if that succeeds.
    if (!registerData || !registerEvents || registerEvents(&event) != 0 ||
        registerData(wide(gamepadId), u"", productCode, &data) != 0)
        return 11;
    // Waits until 20 reports have arrived, which shows the library's thread is busy calling back
    // before the process starts to end.
    while (childReports < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (unload) {
        library.unload(); // the library stays mapped and keeps calling back
        // Waiting for 20 more reports after unload shows that reporting goes on after the unload.
        const int before = childReports;
        while (childReports < before + 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The parent checks only that the output starts with "reports ", so the count itself may vary.
    std::printf("reports %d\n", int(childReports));
    std::fflush(stdout);
    return 0; // static destructors run while the library's thread is still reporting
}
} // namespace

class tst_devicecallbacks : public QObject
{
    Q_OBJECT

private slots:
    // Registers eventCallback once for all tests; unregisteredCallbacksAreSkipped must restore it,
    // or later tests would see no events.
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        QVERIFY2(dc.load(), qPrintable(dc.errorString));
        DeviceEventCallback callback = eventCallback;
        QCOMPARE(dc.dcOnDeviceEvent(&callback), 0);
    }
    // Resets the simulator and waits for it to go idle before clearing, so callbacks still queued
    // from the previous test cannot land in the fresh lists.
    void init()
    {
        DcSim::reset();
        DcSim::waitIdle();
        listTableInCallback = false;
        std::lock_guard<std::mutex> lock(receivedLock);
        events.clear();
        reports.clear();
        reportThreads.clear();
    }

    // Two attaches and one detach must give one 0x8000 per attach and then 0x8004, even though the
    // second attach, with a different id, returns 1.
    void attachAndDetachRaiseEventsFromLibraryThread()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId), 0);
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathB", "HID\\Vid_258a&Pid_0036"), 1);
        QCOMPARE(DcSim::detach(gamepadId), 0);
        // Events arrive on the library's thread, so the test waits for it to go idle before
        // reading them.
        DcSim::waitIdle();
        QCOMPARE(eventCodes(), (std::vector<int32_t>{0x8000, 0x8000, 0x8004}));
        std::lock_guard<std::mutex> lock(receivedLock);
        for (const Received &item : events)
            QVERIFY(item.thread != std::this_thread::get_id());
    }

    // Passing false as the last argument to attach and detach changes the device list without
    // raising any event.
    void silentAttachRaisesNothing()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId, false), 0);
        QCOMPARE(DcSim::detach(gamepadId, false), 0);
        DcSim::waitIdle();
        QVERIFY(eventCodes().empty());
    }

    // Codes are passed through untouched, including a negative one.
    void raisedCodeArrivesUnchanged()
    {
        DcSim::raiseEvent(0x12345);
        DcSim::raiseEvent(-1);
        DcSim::waitIdle();
        QCOMPARE(eventCodes(), (std::vector<int32_t>{0x12345, -1}));
    }

    // The callback lists devices while handling the attach event, so the library must accept calls
    // from its own thread during delivery.
    void callbackMayCallBackIntoTheLibrary()
    {
        listTableInCallback = true;
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId), 0);
        DcSim::waitIdle();
        std::lock_guard<std::mutex> lock(receivedLock);
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].tableCount, 1); // the arrival is listed when its event comes
    }

    // The device is attached silently so only reports, not events, reach the lists.
    void reportReachesDataCallbackFromLibraryThread()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId, false), 0);
        DeviceDataCallback callback = dataCallback;
        QCOMPARE(dc.dconDeviceData(wide(gamepadId), u"pathA", productCode, &callback), 0);
        callback = nullptr; // the library took the address during the call
        DcSim::injectReport(QByteArray::fromHex("ab0102030405feff"));
        DcSim::injectReport(QByteArray::fromHex("0000000000000001"));
        DcSim::waitIdle();
        std::lock_guard<std::mutex> lock(receivedLock);
        QCOMPARE(int(reports.size()), 2);
        QCOMPARE(reports[0], QByteArray::fromHex("ab0102030405feff"));
        QCOMPARE(reports[1], QByteArray::fromHex("0000000000000001"));
        // Only the first report's thread is checked; it must not be the test thread.
        QVERIFY(reportThreads[0] != std::this_thread::get_id());
    }

    // Two successful registrations for the same device count as two, and only the second callback
    // receives reports.
    void lastRegistrationWinsAndIsCounted()
    {
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId, false), 0);
        QCOMPARE(DcSim::dataCallbackRegistrations(), 0);
        DeviceDataCallback first = dataCallback, second = otherDataCallback;
        QCOMPARE(dc.dconDeviceData(wide(gamepadId), u"pathA", productCode, &first), 0);
        QCOMPARE(dc.dconDeviceData(wide(gamepadId), u"pathA", productCode, &second), 0);
        QCOMPARE(DcSim::dataCallbackRegistrations(), 2);
        // Refused registrations neither count nor replace the callback.
        QVERIFY(dc.dconDeviceData(wide("HID\\Vid_0000&Pid_0000"), u"", productCode, &first) != 0);
        // A null pointer to the callback is refused in the same way as an unknown device id.
        QVERIFY(dc.dconDeviceData(wide(gamepadId), u"pathA", productCode, nullptr) != 0);
        QCOMPARE(DcSim::dataCallbackRegistrations(), 2);
        DcSim::injectReport(QByteArray(8, '\x01'));
        DcSim::waitIdle();
        std::lock_guard<std::mutex> lock(receivedLock);
        // Only the marker from otherDataCallback appears, so the replaced dataCallback got
        // nothing.
        QCOMPARE(reports, (std::vector<QByteArray>{"other"}));
    }

    // Registering a pointer to a null callback succeeds and silences events, while passing no
    // pointer at all is refused.
    void unregisteredCallbacksAreSkipped()
    {
        DeviceEventCallback none = nullptr;
        QCOMPARE(dc.dcOnDeviceEvent(&none), 0);
        QVERIFY(dc.dcOnDeviceEvent(nullptr) != 0);
        QCOMPARE(DcSim::attach("G", "1", "S", "M", "pathA", gamepadId), 0);
        DcSim::waitIdle();
        QVERIFY(eventCodes().empty());
        DeviceEventCallback callback = eventCallback;
        // Restores the callback that initTestCase registered, which the tests after this one rely
        // on.
        QCOMPARE(dc.dcOnDeviceEvent(&callback), 0);
    }

    // One row ends the child right after reporting starts; the other unloads the library first and
    // then ends.
    void processEndsCleanlyWhileReporting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("exit") << QStringList{"--child"};
        QTest::newRow("unload, then exit") << QStringList{"--child", "--unload"};
    }
    // Runs this same executable as a child with a scenario that sends an 8-byte report every
    // millisecond, and requires a normal exit with code 0 and the printed line.
    void processEndsCleanlyWhileReporting()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile scenario(dir.filePath("busy.ini"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write("[report]\ninterval_ms = 1\nbytes = 0102030405060708\n"
                       "[device]\nHardwareID = HID\\Vid_258a&Pid_0035\nDevicePath = p\n");
        scenario.close();

        ChildProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The simulator reads its scenario from the file named in DCSIM_SCENARIO.
        environment.insert("DCSIM_SCENARIO", scenario.fileName());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        // A 20 s limit turns a hang at exit into a failure instead of a stuck test run.
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(child.readAllStandardOutput().startsWith("reports "));
    }
};

// The child check comes before any QCoreApplication is made, because runChild creates its own;
// "--child" must be the first argument and "--unload" follows it.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_devicecallbacks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicecallbacks.moc"
