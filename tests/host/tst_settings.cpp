// Settings from conf.xml, the written file's bytes, the command line and the device map of
// the application object. Every case builds its own application object over the files it
// put into the suite's application directory.

#include "app/cefapplication.h"
#include "dcsimclient.h"
#include "device/devices_handler.h"
#include "diskfull.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

QString programPath;

QString appDir()
{
    return QFileInfo(programPath).absolutePath();
}

QString confPath()
{
    return appDir() + QStringLiteral("/Resources/profiles/conf.xml");
}

void putConf(const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(confPath()).absolutePath());
    QFile file(confPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray confBytes()
{
    QFile file(confPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An application object with its own argument vector, which must outlive it.
class TestApp
{
public:
    explicit TestApp(const QStringList &arguments = {})
    {
        storage << QFile::encodeName(programPath);
        for (const QString &argument : arguments)
            storage << argument.toLocal8Bit();
        for (QByteArray &item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
        argc = int(storage.size());
        app.reset(new cefApplication(argc, pointers.data()));
    }
    cefApplication *operator->() const { return app.get(); }
    devices_handler *link() const { return app->findChild<devices_handler *>(); }

private:
    QList<QByteArray> storage;
    std::vector<char *> pointers;
    int argc = 0;
    std::unique_ptr<cefApplication> app;
};

// The system's interfaces as the settings look at them.
QList<NetworkInterfaceEntry> systemInterfaces()
{
    QList<NetworkInterfaceEntry> interfaces;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces())
        interfaces.append({bool(interface.flags() & QNetworkInterface::IsLoopBack),
                           interface.hardwareAddress()});
    return interfaces;
}

// A library that reports more records than the table holds, with fields filled to the end.
int DC_CALL overfullDevices(UsageFilter, DeviceTable *table, int32_t)
{
    std::memset(table, 0, sizeof *table);
    table->count = 25;
    for (int i = 0; i < deviceTableMaxRecords; ++i) {
        DeviceRecord &record = table->records[i];
        std::memset(record.DeviceID, 'A' + i, sizeof record.DeviceID); // no NUL in the field
        record.Version[0] = '1';
        for (int c = 0; c < 255; ++c)
            record.HardwareID[c] = u'h'; // no NUL in the field either
        record.DevicePath[0] = u'p';
    }
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(QList<NetworkInterfaceEntry>)

class tst_settings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void readsClientAttributes_data();
    void readsClientAttributes();
    void macAddressIsTheFirstInterfaceNotLoopback_data();
    void macAddressIsTheFirstInterfaceNotLoopback();
    void ipAddressIsTheFirstIpv4NotLocalHost_data();
    void ipAddressIsTheFirstIpv4NotLocalHost();
    void setConfChangesOnlyExistingKeys();
    void writtenFileHasWindowsLineEndsWithoutBom_data();
    void writtenFileHasWindowsLineEndsWithoutBom();
    void failedWriteLeavesTheOldFileWhole_data();
    void failedWriteLeavesTheOldFileWhole();
    void readOnlyFileIsNotReplaced();
    void autostartNeedsTheExactArgument_data();
    void autostartNeedsTheExactArgument();
    void sameDeviceIdTwiceKeepsTheLaterRecord();
    void tableCountAboveTwentyYieldsTwentyEntries();
    void diffDevicesFindsAddedAndRemovedDevice();
};

void tst_settings::init()
{
    QFile::remove(confPath());
    DcSim::reset();
}

void tst_settings::readsClientAttributes_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<QVariantMap>("attributes");
    QTest::addColumn<bool>("computed");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing file") << QByteArray() << QVariantMap() << false << QString();
    QTest::newRow("not well-formed")
        << QByteArray("<root><client version=\"1\"></root>") << QVariantMap() << false << QString();
    QTest::newRow("no root element")
        << QByteArray("<other><client version=\"1\"/></other>") << QVariantMap() << true
        << QStringLiteral("<other><client version=\"1\"/></other>");
    QTest::newRow("root without client")
        << QByteArray("<root><server version=\"1\"/></root>") << QVariantMap() << true
        << QStringLiteral("<root><server version=\"1\"/></root>");
    QTest::newRow("attributes, CR LF read as LF")
        << QByteArray("<root>\r\n<client version=\"2.1\" clientSize=\"1024,768\"/>\r\n</root>\r\n")
        << QVariantMap{{"version", "2.1"}, {"clientSize", "1024,768"}} << true
        << QStringLiteral("<root>\n<client version=\"2.1\" clientSize=\"1024,768\"/>\n</root>\n");
    QTest::newRow("UTF-8 values")
        << QByteArray("<root><client language=\"\xe6\x97\xa5\xe6\x9c\xac\"/></root>")
        << QVariantMap{{"language", QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac")}} << true
        << QString::fromUtf8("<root><client language=\"\xe6\x97\xa5\xe6\x9c\xac\"/></root>");
    QTest::newRow("a name twice keeps the last value")
        << QByteArray("<root><client v=\"1\" w=\"2\" v=\"3\"/></root>")
        << QVariantMap{{"v", "3"}, {"w", "2"}} << true
        << QStringLiteral("<root><client v=\"1\" w=\"2\" v=\"3\"/></root>");
    QTest::newRow("BOM not kept in the text")
        << QByteArray("\xef\xbb\xbf<root><client v=\"1\"/></root>") << QVariantMap{{"v", "1"}}
        << true << QStringLiteral("<root><client v=\"1\"/></root>");
    QTest::newRow("only the first client")
        << QByteArray("<root><client a=\"1\"/><client b=\"2\"/></root>") << QVariantMap{{"a", "1"}}
        << true << QStringLiteral("<root><client a=\"1\"/><client b=\"2\"/></root>");
    // The computed entries win over attributes of the same names; the text keeps them.
    QTest::newRow("computed names as attributes")
        << QByteArray("<root><client IpAddress=\"10.9.8.7\" MacAddress=\"x\" v=\"1\"/></root>")
        << QVariantMap{{"v", "1"}} << true
        << QStringLiteral("<root><client IpAddress=\"10.9.8.7\" MacAddress=\"x\" v=\"1\"/></root>");
}

void tst_settings::readsClientAttributes()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, attributes);
    QFETCH(bool, computed);
    QFETCH(QString, text);

    if (!file.isNull())
        putConf(file);
    TestApp app;

    QMap<QString, QString> expected;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        expected.insert(it.key(), it.value().toString());
    if (computed) {
        expected.insert(QStringLiteral("MacAddress"), firstHardwareAddress(systemInterfaces()));
        expected.insert(QStringLiteral("IpAddress"),
                        firstIpv4Address(QNetworkInterface::allAddresses()));
    }
    QCOMPARE(app->confMap(), expected);
    QCOMPARE(app->confXmlText(), text);
    QVERIFY(app->confValue(QStringLiteral("IpAddress")) != QLatin1String("127.0.0.1"));
}

using InterfaceList = QList<NetworkInterfaceEntry>;

void tst_settings::macAddressIsTheFirstInterfaceNotLoopback_data()
{
    QTest::addColumn<InterfaceList>("interfaces");
    QTest::addColumn<QString>("mac");

    const NetworkInterfaceEntry lo{true, QStringLiteral("00:00:00:00:00:00")};
    const NetworkInterfaceEntry eth{false, QStringLiteral("52:54:00:12:34:56")};
    const NetworkInterfaceEntry wlan{false, QStringLiteral("A4:C3:F0:85:1E:02")};
    const NetworkInterfaceEntry tunnel{false, QString()};
    QTest::newRow("loopback skipped") << InterfaceList{lo, eth} << "52:54:00:12:34:56";
    QTest::newRow("first of two") << InterfaceList{wlan, lo, eth} << "A4:C3:F0:85:1E:02";
    QTest::newRow("first has no hardware address") << InterfaceList{lo, tunnel, eth} << "";
    QTest::newRow("only loopback") << InterfaceList{lo} << "";
    QTest::newRow("no interface") << InterfaceList{} << "";
}

void tst_settings::macAddressIsTheFirstInterfaceNotLoopback()
{
    QFETCH(InterfaceList, interfaces);
    QFETCH(QString, mac);
    QCOMPARE(firstHardwareAddress(interfaces), mac);
}

void tst_settings::ipAddressIsTheFirstIpv4NotLocalHost_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("ip");

    QTest::newRow("local host skipped") << QStringList{"127.0.0.1", "192.168.1.20"}
                                        << "192.168.1.20";
    QTest::newRow("IPv6 skipped") << QStringList{"::1", "fe80::5054:ff:fe12:3456", "10.0.0.5"}
                                  << "10.0.0.5";
    QTest::newRow("first of two") << QStringList{"10.0.0.5", "192.168.1.20"} << "10.0.0.5";
    QTest::newRow("other loopback address counts") << QStringList{"127.0.0.1", "127.0.1.1"}
                                                   << "127.0.1.1";
    QTest::newRow("IPv4-mapped IPv6 is IPv6") << QStringList{"::ffff:10.1.2.3"} << "";
    QTest::newRow("only local host") << QStringList{"127.0.0.1", "::1"} << "";
    QTest::newRow("no address") << QStringList{} << "";
}

void tst_settings::ipAddressIsTheFirstIpv4NotLocalHost()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, ip);
    QList<QHostAddress> list;
    for (const QString &text : qAsConst(addresses))
        list.append(QHostAddress(text));
    QCOMPARE(firstIpv4Address(list), ip);
}

void tst_settings::setConfChangesOnlyExistingKeys()
{
    const QByteArray file("<root><client version=\"1.0\" closeFunc=\"0\"/></root>");
    putConf(file);
    {
        TestApp app;
        QVERIFY(app->setConf(QStringLiteral("closeFunc"), QStringLiteral("1")));
        QCOMPARE(app->confValue(QStringLiteral("closeFunc")), QStringLiteral("1"));
        QVERIFY(!app->setConf(QStringLiteral("absent"), QStringLiteral("x")));
        QVERIFY(!app->confMap().contains(QStringLiteral("absent")));
        QCOMPARE(app->confValue(QStringLiteral("absent")), QString());
        QVERIFY(!app->confMap().contains(QStringLiteral("absent")));
        // The text and the file are not touched by setConf.
        QCOMPARE(app->confXmlText(), QString::fromUtf8(file));
        QCOMPARE(confBytes(), file);
    }

    QFile::remove(confPath());
    TestApp withoutFile;
    QVERIFY(!withoutFile->setConf(QStringLiteral("version"), QStringLiteral("2")));
    QVERIFY(withoutFile->confMap().isEmpty());
}

void tst_settings::writtenFileHasWindowsLineEndsWithoutBom_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("LF") << QStringLiteral("<root>\n<client v=\"1\"/>\n</root>\n")
                        << QByteArray("<root>\r\n<client v=\"1\"/>\r\n</root>\r\n");
    QTest::newRow("CR LF stays single")
        << QStringLiteral("<root>\r\n</root>\n") << QByteArray("<root>\r\n</root>\r\n");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("<root a=\"\xc3\xa9\"/>\n")
                                        << QByteArray("<root a=\"\xc3\xa9\"/>\r\n");
}

void tst_settings::writtenFileHasWindowsLineEndsWithoutBom()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    putConf("<root><client version=\"1\"/></root>");
    {
        TestApp app;
        app->setConfXmlText(text);
        QCOMPARE(app->confXmlText(), text);
        QVERIFY(app->writeConfXml());
    }
    QCOMPARE(confBytes(), bytes);
}

void tst_settings::failedWriteLeavesTheOldFileWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("larger than a write buffer") << 64 * 1024;
    // Taken whole by a buffered write: only its flush meets the limit.
    QTest::newRow("smaller than a write buffer") << 5000;
}

void tst_settings::failedWriteLeavesTheOldFileWhole()
{
    QFETCH(int, size);
    const QByteArray old("<root>\r\n<client version=\"1\"/>\r\n</root>\r\n");
    putConf(old);
    TestApp app;
    app->setConfXmlText(QString(size, QLatin1Char('x')));

    // Files cannot grow beyond 4 KiB while the limit holds (also for root): the write fails
    // part-way.
    DiskFull full;
    QVERIFY(full.held);
    const bool written = app->writeConfXml();
    full.release();

    QVERIFY(!written);
    QCOMPARE(confBytes(), old);
    QCOMPARE(QFileInfo(confPath()).dir().entryList(QDir::Files | QDir::Hidden),
             QStringList{"conf.xml"});
}

void tst_settings::readOnlyFileIsNotReplaced()
{
    const QByteArray old("<root>\r\n<client version=\"1\"/>\r\n</root>\r\n");
    putConf(old);
    TestApp app;
    app->setConfXmlText("<root><client version=\"2\"/></root>");
    // Also for root, whom the system would let write it.
    QVERIFY(QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::ReadGroup));
    const bool written = app->writeConfXml();
    QVERIFY(QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!written);
    QCOMPARE(confBytes(), old);
}

void tst_settings::autostartNeedsTheExactArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("autostart");
    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("exact") << QStringList{"-autostart"} << true;
    QTest::newRow("among others") << QStringList{"-x", "-autostart", "y"} << true;
    QTest::newRow("other case") << QStringList{"-Autostart"} << false;
    QTest::newRow("with more") << QStringList{"-autostart=1"} << false;
    QTest::newRow("two dashes") << QStringList{"--autostart"} << false;
    QTest::newRow("with space") << QStringList{"-autostart "} << false;
}

void tst_settings::autostartNeedsTheExactArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, autostart);
    TestApp app(arguments);
    QCOMPARE(app->autostartRequested(), autostart);
}

void tst_settings::sameDeviceIdTwiceKeepsTheLaterRecord()
{
    QVERIFY(DcSim::available());
    QVERIFY(DcSim::attach("pad", "1.0", "sn1", "m", "path1", "HID\\first", false) >= 0);
    QVERIFY(DcSim::attach("pad", "2.0", "sn2", "m", "path2", "HID\\second", false) >= 0);
    QVERIFY(DcSim::attach("other", "3.0", "sn3", "", "path3", "HID\\third", false) >= 0);
    TestApp app;

    const QMap<QString, DeviceEntry> devices = app->deviceMap();
    QCOMPARE(devices.keys(), (QStringList{"other", "pad"}));
    const DeviceEntry pad = devices.value(QStringLiteral("pad"));
    QCOMPARE(pad.HardwareID, QStringLiteral("HID\\second"));
    QCOMPARE(pad.DevicePath, QStringLiteral("path2"));
    QCOMPARE(pad.Version, QStringLiteral("2.0"));
    QCOMPARE(pad.SN, QStringLiteral("sn2"));
    QCOMPARE(pad.MASK, QStringLiteral("m"));
}

void tst_settings::tableCountAboveTwentyYieldsTwentyEntries()
{
    TestApp app;
    QVERIFY(app.link());
    app.link()->dcDevices = overfullDevices;
    app.link()->dconDeviceData = nullptr;
    app->refreshDevices();

    const QMap<QString, DeviceEntry> devices = app->deviceMap();
    QCOMPARE(devices.size(), 20);
    const DeviceEntry first = devices.first();
    QCOMPARE(first.DeviceID, QString(40, QLatin1Char('A')));
    QCOMPARE(first.HardwareID, QString(255, QLatin1Char('h')));
    QCOMPARE(first.Version, QStringLiteral("1"));
    QCOMPARE(first.DevicePath, QStringLiteral("p"));
}

void tst_settings::diffDevicesFindsAddedAndRemovedDevice()
{
    QVERIFY(DcSim::attach("a", "1", "", "", "pa", "HID\\a", false) >= 0);
    TestApp app;

    DeviceEntry entry;
    entry.DeviceID = QStringLiteral("untouched");
    app->diffDevices(entry);
    QCOMPARE(entry.DeviceID, QStringLiteral("untouched"));

    QVERIFY(DcSim::attach("c", "1", "", "", "pc", "HID\\c", false) >= 0);
    QVERIFY(DcSim::attach("b", "1", "", "", "pb", "HID\\b", false) >= 0);
    app->diffDevices(entry);
    QCOMPARE(entry.DeviceID, QStringLiteral("c")); // the last added one in key order
    QCOMPARE(app->deviceMap().size(), 3);

    QVERIFY(DcSim::detach(QStringLiteral("HID\\a"), false) >= 0);
    app->diffDevices(entry);
    QCOMPARE(entry.DeviceID, QStringLiteral("a"));
    QCOMPARE(entry.HardwareID, QStringLiteral("HID\\a"));
}

int main(int argc, char **argv)
{
    programPath = QString::fromLocal8Bit(argv[0]);
    programPath = QFileInfo(programPath).absoluteFilePath();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tst_settings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
