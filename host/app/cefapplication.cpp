#include "app/cefapplication.h"

#include "browser/clienthandler.h"
#include "crashhandler.h"
#include "device/devices_handler.h"
#include "browser/messageevent.h"
#include "pspecific_wnd.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "regularfile.h"
#include "updatesystem.h"
#include "profiles/wholefile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextStream>

#include <pugixml.hpp>


cefApplication *appInstance = nullptr;

QMutex &appInstanceLock()
{
    // Never destroyed: the device library may call back while static objects go away.
    static QMutex *lock = new QMutex;
    return *lock;
}

namespace {

const char instanceServerName[] = "Global\\{08EFFF06-0EBE-4F0A-BA97-E9C3E7126F36}";

QString confPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/profiles/conf.xml");
}

DeviceEntry entryFromRecord(const DeviceRecord &record)
{
    const DeviceRecordTexts texts = readDeviceRecord(record);
    DeviceEntry entry;
    entry.DeviceID = texts.DeviceID;
    entry.SN = texts.SN;
    entry.Version = texts.Version;
    entry.HardwareID = texts.HardwareID;
    entry.DevicePath = texts.DevicePath;
    entry.MASK = texts.MASK;
    return entry;
}

QString macAddress()
{
    QList<NetworkInterfaceEntry> interfaces;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces())
        interfaces.append({bool(interface.flags() & QNetworkInterface::IsLoopBack),
                           interface.hardwareAddress()});
    return firstHardwareAddress(interfaces);
}

} // namespace

cefApplication::cefApplication(int &argc, char **argv)
    : QApplication(argc, argv), serverName(QString::fromLatin1(instanceServerName))
{
    // The compiled-in resources live in a static library: register them explicitly.
    Q_INIT_RESOURCE(varnok);
    loadConf();
    deviceLink = new devices_handler(this);
    refreshDevices();
    const QStringList args = arguments();
    autostart = args.contains(QStringLiteral("-autostart"), Qt::CaseSensitive);
}

cefApplication::~cefApplication()
{
    {
        // First of all: the device callbacks may still come from the library's thread.
        QMutexLocker locker(&appInstanceLock());
        if (appInstance == this)
            appInstance = nullptr;
    }
    socket.close();
    // The event loop has ended: no dialog of the check is running.
    delete updateCheck;
    updateCheck = nullptr;
    // Every browser goes before the windows that show them and before the browser library
    // shuts down; closing needs this thread's events, so it cannot wait for CefShutdown.
    if (g_clientHandler) {
        g_clientHandler->setListener(nullptr);
        // The wait below delivers events: page requests still queued would run commands
        // against a program that is going away.
        QCoreApplication::removePostedEvents(nullptr, messageEventType);
        if (!g_clientHandler->closeAllBrowsers(5000))
            LOG(WARNING) << "browsers still open at exit";
    }
    delete mainWindow;
    mainWindow = nullptr;
    delete deviceLink;
    deviceLink = nullptr;
    // The accepted sockets go with the server, after this object's other members; their
    // closing signals must not reach removeClients then.
    for (const InstanceClient &client : qAsConst(clients))
        client.socket->disconnect(this);
    clients.clear();
}

void cefApplication::loadConf()
{
    // Read once, and only when it is a regular file: a FIFO would hold up the start for good.
    QByteArray bytes;
    if (!readRegularFile(confPath(), bytes))
        return;
    QMap<QString, QString> read;
    if (!readConfSettings(bytes, read))
        return;

    settings = read;
    settings.insert(QStringLiteral("MacAddress"), macAddress());
    settings.insert(QStringLiteral("IpAddress"),
                    firstIpv4Address(QNetworkInterface::allAddresses()));

    // As a text-mode read of the file gives it: CR LF as LF.
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    confText = stream.readAll();
}

QString firstHardwareAddress(const QList<NetworkInterfaceEntry> &interfaces)
{
    for (const NetworkInterfaceEntry &interface : interfaces) {
        if (!interface.loopback)
            return interface.hardwareAddress;
    }
    return QString();
}

QString firstIpv4Address(const QList<QHostAddress> &addresses)
{
    const QHostAddress localHost(QHostAddress::LocalHost);
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != localHost)
            return address.toString();
    }
    return QString();
}

bool readConfSettings(const QByteArray &bytes, QMap<QString, QString> &settings)
{
    pugi::xml_document document;
    if (!document.load_buffer(bytes.constData(), size_t(bytes.size())))
        return false;
    settings.clear();
    const pugi::xml_node client = document.child("root").child("client");
    for (const pugi::xml_attribute &attribute : client.attributes())
        settings.insert(QString::fromUtf8(attribute.name()), QString::fromUtf8(attribute.value()));
    return true;
}

QString cefApplication::confXmlText() const
{
    return confText;
}

void cefApplication::setConfXmlText(const QString &text)
{
    confText = text;
}

bool cefApplication::writeConfXml()
{
    // A file marked read-only stays as it is, whoever runs the program.
    const QFileInfo target(confPath());
    if (target.exists() && !(target.permissions() & QFileDevice::WriteOwner))
        return false;
    // The file travels between machines: Windows line ends everywhere, no BOM.
    QString text = confText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return writeWholeFile(confPath(), text.toUtf8());
}

QMap<QString, QString> cefApplication::confMap() const
{
    return settings;
}

QString cefApplication::confValue(const QString &key) const
{
    return settings.value(key);
}

bool cefApplication::setConf(const QString &key, const QString &value)
{
    auto it = settings.find(key);
    if (it == settings.end())
        return false;
    it.value() = value;
    return true;
}

void cefApplication::refreshDevices()
{
    devices.clear();
    const DeviceTable table = deviceLink->getDevices();
    const int count = qMin<int>(table.count, deviceTableMaxRecords);
    for (int i = 0; i < count; ++i) {
        const DeviceEntry entry = entryFromRecord(table.records[i]);
        devices.insert(entry.DeviceID, entry);
    }
}

void cefApplication::diffDevices(DeviceEntry &entry)
{
    const QMap<QString, DeviceEntry> before = devices;
    refreshDevices();
    const bool grew = devices.size() > before.size();
    const QMap<QString, DeviceEntry> &larger = grew ? devices : before;
    const QMap<QString, DeviceEntry> &smaller = grew ? before : devices;
    for (auto it = larger.cbegin(); it != larger.cend(); ++it) {
        if (!smaller.contains(it.key()))
            entry = it.value();
    }
}

QMap<QString, DeviceEntry> cefApplication::deviceMap() const
{
    return devices;
}

void cefApplication::checkUpdate(bool showLatest)
{
    QString deviceId;
    QString firmwareVersion;
    if (!devices.isEmpty()) {
        deviceId = devices.first().DeviceID;
        firmwareVersion = devices.first().Version;
    }
    // A client staged by an earlier check still goes to the updater at exit.
    std::shared_ptr<ClientHandOff> handOff;
    if (updateCheck) {
        handOff = updateCheck->clientHandOff();
        // The earlier check may be inside its dialog's modal loop: it goes by deferred deletion.
        updateCheck->release();
        updateCheck = nullptr;
    }
    updateCheck = new UpdateCheck(this, this, handOff);
    connect(updateCheck, &UpdateCheck::closeApp, this, &cefApplication::on_closeApp);
    updateCheck->queryUpgrade(deviceId, firmwareVersion, settings.value(QStringLiteral("version")),
                              showLatest);
}

std::shared_ptr<const ClientHandOff> cefApplication::clientHandOff() const
{
    if (updateCheck)
        return updateCheck->clientHandOff();
    return std::make_shared<const ClientHandOff>();
}

devices_handler *cefApplication::devicesHandler()
{
    return appInstance ? appInstance->deviceLink : nullptr;
}

qcef *cefApplication::mainWindowWidget() const
{
    return mainWindow;
}

QWidget *cefApplication::dialogCentreWindow() const
{
    return mainWindow;
}

bool cefApplication::autostartRequested() const
{
    return autostart;
}

void cefApplication::initApplication()
{
    const QString dir = QCoreApplication::applicationDirPath();
    appFolder = dir + QLatin1Char('/');
    stagingRoot = dir + QLatin1Char('/');

    // A missing sheet is an empty one.
    QFile sheet(QStringLiteral(":/qss/qcef"));
    setStyleSheet(sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString());

#ifdef Q_OS_WIN
    const QString reporter = dir + QStringLiteral("/CrashReporter.exe");
#else
    const QString reporter = dir + QStringLiteral("/CrashReporter");
#endif
    CrashHandler::install(dir, reporter);

    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = this;
    }

    connect(&socket, &QLocalSocket::connected, this, &cefApplication::socketConnected);
    connect(&socket, &QLocalSocket::disconnected, this, &cefApplication::socketDisconnected);
    connect(&socket, &QLocalSocket::errorOccurred, this, &cefApplication::socketError);
    connect(&socket, &QLocalSocket::readyRead, this, &cefApplication::socketReading);
    connect(&server, &QLocalServer::newConnection, this, &cefApplication::newInstanceConnected);

    ++connectAttempts;
    socket.connectToServer(instanceSocketPath(serverName), QIODevice::ReadWrite);
}

void cefApplication::on_closeApp()
{
    if (mainWindow)
        mainWindow->flushDirtyXmlFiles();
    requestQuit();
}
