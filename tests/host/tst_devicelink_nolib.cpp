// Without a usable libdc.dll in the application directory the device link stays empty:
// nothing resolved, no device, no page event, no message.

#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "device/devices_handler.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstring>

// Each row puts one kind of unusable file at the library's path, builds a fresh handler and
// expects it to stay empty; the last test checks the application object built at start.
class tst_devicelink_nolib : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unusableLibraryLeavesTheLinkEmpty_data();
    void unusableLibraryLeavesTheLinkEmpty();
    void applicationStartsWithoutDevices();

private:
    // The path where the handler looks for the library, beside the test binary.
    QString libraryPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/libdc.dll");
    }
    QStringList events;
};

void tst_devicelink_nolib::init()
{
    events.clear();
    // Only event names are recorded; any event at all fails the checks.
    ClientHandler::setPageEventSink(
        [this](const QString &name, const QVariantList &) { events << name; });
}

void tst_devicelink_nolib::cleanup()
{
    // The path may hold a file or a directory; each removal does nothing for the other kind, so
    // either is cleared before the next row.
    ClientHandler::setPageEventSink(nullptr);
    QFile::remove(libraryPath());
    QDir().rmdir(libraryPath());
}

void tst_devicelink_nolib::unusableLibraryLeavesTheLinkEmpty_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("absent") << "absent";
    QTest::newRow("not a library") << "text";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a library cut short") << "cut";
}

void tst_devicelink_nolib::unusableLibraryLeavesTheLinkEmpty()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("text")) {
        QFile file(libraryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a shared object\n");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(libraryPath()));
    } else if (kind == QLatin1String("cut")) {
        // The program's own library, cut inside its code: the dynamic loader would fault.
        QFile whole(qEnvironmentVariable("VARNOK_APP_BIN") + QStringLiteral("/libdc.dll"));
        QVERIFY2(whole.open(QIODevice::ReadOnly), qPrintable(whole.fileName()));
        QFile file(libraryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first 100000 bytes of the program's own library are copied; the comparison checks
        // that all were written, so the source must be at least that long.
        QCOMPARE(file.write(whole.read(100000)), qint64(100000));
    }

    // Built after the file is in place, so its load attempt meets that file.
    devices_handler link;
    const void *entries[] = {reinterpret_cast<void *>(link.dcDeviceExist),
                             reinterpret_cast<void *>(link.dcDevices),
                             reinterpret_cast<void *>(link.dcOnDeviceEvent),
                             reinterpret_cast<void *>(link.dconDeviceData),
                             reinterpret_cast<void *>(link.dcAsk),
                             reinterpret_cast<void *>(link.dcReset),
                             reinterpret_cast<void *>(link.dcNotify),
                             reinterpret_cast<void *>(link.dcRead),
                             reinterpret_cast<void *>(link.dcWrite),
                             reinterpret_cast<void *>(link.dcReadProp),
                             reinterpret_cast<void *>(link.dcWriteProp),
                             reinterpret_cast<void *>(link.dcScriptOut),
                             reinterpret_cast<void *>(link.dcIDWrite),
                             reinterpret_cast<void *>(link.dcRebootRom),
                             reinterpret_cast<void *>(link.dcFinishUpdateRom),
                             reinterpret_cast<void *>(link.dcCheckRom),
                             reinterpret_cast<void *>(link.dcBornRom),
                             reinterpret_cast<void *>(link.dcEraseRom)};
    // Every one of the 18 entries must stay null: none may be resolved from a partial load.
    for (const void *entry : entries)
        QVERIFY(!entry);

    // Listing without a library yields a table equal, byte for byte, to one set to zero.
    const DeviceTable table = link.getDevices();
    DeviceTable zeros;
    std::memset(&zeros, 0, sizeof zeros);
    QVERIFY(std::memcmp(&table, &zeros, sizeof table) == 0);
    QVERIFY(events.isEmpty());
}

void tst_devicelink_nolib::applicationStartsWithoutDevices()
{
    // The suite's application object was built over the same directory without a library.
    auto *app = qobject_cast<cefApplication *>(QCoreApplication::instance());
    // The suite's own application object: refreshing must leave its device map empty, show no
    // top-level window and raise no page event.
    QVERIFY(app);
    QVERIFY(app->deviceMap().isEmpty());
    app->refreshDevices();
    QVERIFY(app->deviceMap().isEmpty());
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    QVERIFY(events.isEmpty());
}

int main(int argc, char **argv)
{
    // Runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cefApplication app(argc, argv);
    tst_devicelink_nolib test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicelink_nolib.moc"
