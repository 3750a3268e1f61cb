// What the device library hands back, through the real device link: the device table as the
// application's device map and the page's "getDevicesList" read it, a report as the data
// callback gets it, memory and property reads as the page's read commands answer them. The
// library is a stand-in that serves the input; the program runs on the headless engine.
//
// Input: 8 report bytes, 2 bytes of the page's read size (little-endian, shifted so that
// negative and oversized requests occur), 64 bytes that every memory or property read
// repeats, then the device table's bytes from its count on (the rest of the table is zero).

#include "fuzz_host.h"
#include "browser/clienthandler.h"
#include "commands/commands.h"
#include "device/devices_handler.h"
#include "window/qcef.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int reportSize = 8;
constexpr int readFill = 64;
constexpr int tableAt = reportSize + 2 + readFill;
// The page commands' device buffer: no read may ask for more.
constexpr int deviceBufferSize = 2048;
// A text field of a record, in UTF-16 units.
constexpr int wideField = 255;

struct Served
{
    QByteArray report;
    QByteArray fill;
    QByteArray table;
    int dataRegistrations = 0;
    QStringList reportsSent; // the hex texts of "onDeviceData" and "macroItem"
};
Served served;

// The library reads the texts it is given up to their terminator: each must end within
// a record field. A text may lie at an odd address (inside the packed record).
void requireTerminated(const char16_t *text)
{
    if (!text)
        __builtin_trap();
    for (int i = 0; i <= wideField; ++i) {
        char16_t unit;
        std::memcpy(&unit, reinterpret_cast<const char *>(text) + i * sizeof unit, sizeof unit);
        if (unit == 0)
            return;
    }
    __builtin_trap();
}

int DC_CALL standInDevices(UsageFilter, DeviceTable *table, int32_t size)
{
    if (size != deviceTableSize)
        __builtin_trap();
    std::memcpy(table, served.table.constData(), size_t(qMin(int(served.table.size()), size)));
    return 0;
}

int DC_CALL standInData(const char16_t *hardwareId, const char16_t *device, uint32_t,
                        DeviceDataCallback *callback)
{
    requireTerminated(hardwareId);
    requireTerminated(device);
    ++served.dataRegistrations;
    // The library takes the function out of the variable during the call and reports later,
    // on its own thread; here it reports once, at once.
    DeviceDataCallback function = callback ? *callback : nullptr;
    if (!function)
        __builtin_trap();
    const uint8_t *report = reinterpret_cast<const uint8_t *>(served.report.constData());
    function(&report, 0);
    return 0;
}

void fill(uint8_t *buffer, int32_t size)
{
    if (size < 0 || size > deviceBufferSize)
        __builtin_trap();
    for (int32_t i = 0; i < size; ++i)
        buffer[i] = uint8_t(served.fill.at(i % readFill));
}

int DC_CALL standInRead(const char16_t *hardwareId, const char16_t *device, uint32_t,
                        uint8_t *buffer, int32_t size, int32_t)
{
    requireTerminated(hardwareId);
    requireTerminated(device);
    fill(buffer, size);
    return 0;
}

int DC_CALL standInWrite(const char16_t *hardwareId, const char16_t *device, uint32_t,
                         const uint8_t *, int32_t size, int32_t)
{
    requireTerminated(hardwareId);
    requireTerminated(device);
    if (size < 0 || size > deviceBufferSize)
        __builtin_trap();
    return 0;
}

class RecordingCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &text) override
    {
        ++answers;
        answer = QString::fromStdString(text.ToString());
    }
    void Failure(int, const CefString &) override { ++answers; }
    int answers = 0;
    QString answer;

    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

struct Harness
{
    Harness()
    {
        qputenv("VARNOK_CEF_ENGINE", "headless");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The main window's update check goes to a closed loopback port, never outside.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
        QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
        {
            QSettings update(UpdateSettings::settingsFile(), QSettings::IniFormat);
            update.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1:1"));
        }
        static char name[] = "fuzz_devicedata";
        app = startHost(name, QStringLiteral("web.log"));
        {
            QMutexLocker locker(&appInstanceLock());
            appInstance = app;
        }
        app->createMainWindow();
        window = app->mainWindowWidget();

        // No libdc.dll beside the fuzzer: the link's entry points are the stand-ins.
        devices_handler *link = cefApplication::devicesHandler();
        if (!link)
            __builtin_trap();
        link->dcDevices = &standInDevices;
        link->dconDeviceData = &standInData;
        link->dcRead = &standInRead;
        link->dcReadProp = &standInRead;
        link->dcWrite = &standInWrite;
    }

    static void tearDown();

    cefApplication *app = nullptr;
    qcef *window = nullptr;
    // The browser client of the main window's page, while the inputs' reports go to one
    // without a page: the page's scripts would run on the renderer's thread meanwhile.
    CefRefPtr<ClientHandler> pageClient;
    QTemporaryDir configDir;
};

Harness *harness = nullptr;

void Harness::tearDown()
{
    ClientHandler::setPageEventSink(nullptr);
    g_clientHandler = harness->pageClient;
    harness->pageClient = nullptr;
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = nullptr;
    }
    delete harness->app;
    harness->app = nullptr;
    CefShutdown();
    g_clientHandler = nullptr;
    delete harness;
    harness = nullptr;
}

// The command's answer; traps unless it answers exactly once with success.
QString run(const char *command, const QVariantMap &args)
{
    const PageCommand function = PageCommands::table().value(QLatin1String(command));
    if (!function)
        __builtin_trap();
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    function(*harness->window, args, callback.get());
    if (callback->answers != 1)
        __builtin_trap();
    return callback->answer;
}

// A record field's text: never a NUL, never more characters than the field holds.
void checkField(const QJsonObject &entry, const char *key, int capacity)
{
    const QJsonValue value = entry.value(QLatin1String(key));
    if (!value.isString())
        __builtin_trap();
    const QString text = value.toString();
    if (text.size() > capacity || text.contains(QChar(0)))
        __builtin_trap();
}

void checkEntry(const DeviceEntry &entry)
{
    if (entry.DeviceID.size() > 40 || entry.Version.size() > 17 || entry.SN.size() > 14 ||
        entry.MASK.size() > 2 || entry.DevicePath.size() > wideField ||
        entry.HardwareID.size() > wideField)
        __builtin_trap();
    for (const QString *text : {&entry.DeviceID, &entry.Version, &entry.SN, &entry.MASK,
                                &entry.DevicePath, &entry.HardwareID}) {
        if (text->contains(QChar(0)))
            __builtin_trap();
    }
}

// The threads of the process as the system lists them.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    harness = new Harness;
    std::atexit(Harness::tearDown);
    if (!harness->window)
        __builtin_trap();
    // Meanwhile the main window's page loads on the renderer thread, and the start-up's other
    // threads begin (the process watcher's, the update check's): the inputs begin once no
    // thread has come for a while, so that none is taken for an input's leak.
    QElapsedTimer started;
    started.start();
    QElapsedTimer steady;
    steady.start();
    int threads = threadCount();
    while (started.elapsed() < 1000 || (steady.elapsed() < 2000 && started.elapsed() < 15000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
        if (threadCount() != threads) {
            threads = threadCount();
            steady.restart();
        }
    }
    harness->pageClient = g_clientHandler;
    g_clientHandler = new ClientHandler;
    ClientHandler::setPageEventSink([](const QString &name, const QVariantList &args) {
        if (name == QLatin1String("onDeviceData"))
            served.reportsSent << args.value(0).toString();
        else if (name == QLatin1String("macroItem"))
            served.reportsSent << args.value(3).toString();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    served.report = input.left(reportSize).leftJustified(reportSize, '\0');
    const QByteArray sizeBytes = input.mid(reportSize, 2).leftJustified(2, '\0');
    const int readSize = (uint8_t(sizeBytes[0]) | (uint8_t(sizeBytes[1]) << 8)) % 2200 - 100;
    served.fill = input.mid(reportSize + 2, readFill).leftJustified(readFill, '\0');
    served.table = input.mid(tableAt, deviceTableSize);
    served.table = served.table.leftJustified(deviceTableSize, '\0');
    served.dataRegistrations = 0;
    served.reportsSent.clear();
    uint16_t count = 0;
    std::memcpy(&count, served.table.constData(), sizeof count);
    const int listed = qMin<int>(count, deviceTableMaxRecords);

    // The application's device map, as a device event refreshes it.
    DeviceEntry changed;
    harness->app->diffDevices(changed);
    checkEntry(changed);
    const QMap<QString, DeviceEntry> devices = harness->app->deviceMap();
    if (devices.size() > listed)
        __builtin_trap();
    for (const DeviceEntry &entry : devices)
        checkEntry(entry);

    // The page's listing: one entry per record the table counts, texts within their fields.
    const QJsonDocument list = QJsonDocument::fromJson(run("getDevicesList", {}).toUtf8());
    if (!list.isArray() || list.array().size() != listed)
        __builtin_trap();
    for (const QJsonValue &value : list.array()) {
        const QJsonObject entry = value.toObject();
        checkField(entry, "DeviceID", 40);
        checkField(entry, "Version", 17);
        checkField(entry, "SN", 14);
        checkField(entry, "MASK", 2);
        checkField(entry, "DevicePath", wideField);
        checkField(entry, "HardwareID", wideField);
    }
    // Each listing registers the data callback for the first device only.
    const int expectedRegistrations = count > 0 ? 2 : 0;
    if (served.dataRegistrations != expectedRegistrations)
        __builtin_trap();
    // Each report reaches the page as its 8 bytes in hex, as data and as a recorded item.
    const QString hex = QString::fromLatin1(served.report.toHex());
    QStringList expectedReports;
    for (int i = 0; i < 2 * expectedRegistrations; ++i)
        expectedReports << hex;
    if (served.reportsSent != expectedReports)
        __builtin_trap();

    // The reads answer one item per byte asked for, at most the device buffer.
    const QString hardwareId = devices.isEmpty() ? QString() : devices.first().HardwareID;
    QVariantMap args{{QStringLiteral("HardwareID"), hardwareId},
                     {QStringLiteral("DevicePath"), QString()},
                     {QStringLiteral("PARAMSIZE"), readSize},
                     {QStringLiteral("PARAMID"), 3},
                     {QStringLiteral("PARAMADDRESS"), QStringLiteral("0x40")},
                     {QStringLiteral("PARAMDATA"), QStringLiteral("1,2,3")}};
    const int items = qBound(0, readSize, deviceBufferSize);
    for (const char *command : {"readByAddr", "readDevicesProp"}) {
        const QString answer = run(command, args);
        const int answered = answer.isEmpty() ? 0 : answer.count(QLatin1Char(',')) + 1;
        if (answered != items)
            __builtin_trap();
    }
    const QString empty = run("isPropEmpty", args);
    if (empty != QLatin1String("true") && empty != QLatin1String("false"))
        __builtin_trap();
    if (readSize >= 0)
        run("writeMacroByAddr", args);

    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
