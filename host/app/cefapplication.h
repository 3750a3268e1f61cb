#pragma once

// The Qt application object of Varnok: client settings from conf.xml, the map of attached
// gamepads, the device link, the main window and the single-instance protocol.

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QTimer>

#include <memory>

#include "appfolders.h"
#include "updatehost.h"
#include "win_types.h"

class UpdateCheck;
struct ClientHandOff;
class devices_handler;
class qcef;

// One attached gamepad, filled from a record of the device table.
struct DeviceEntry
{
    QString DeviceID;
    QString SN;
    QString Version;
    QString HardwareID;
    QString DevicePath;
    QString MASK;
};

// An accepted connection of a later start and the bytes not yet processed.
struct InstanceClient
{
    QLocalSocket *socket = nullptr;
    QByteArray buffer;
    QElapsedTimer waiting; // since the connection or its last whole message
};

// One network interface as the "MacAddress" setting looks at it.
struct NetworkInterfaceEntry
{
    bool loopback = false;
    QString hardwareAddress;
};

// The computed settings, from the interfaces and addresses in the order the network layer
// lists them: the hardware address of the first interface that is not a loopback one (whatever it holds), and the first IPv4
// address other than 127.0.0.1. Empty when there is none.
QString firstHardwareAddress(const QList<NetworkInterfaceEntry> &interfaces);
QString firstIpv4Address(const QList<QHostAddress> &addresses);

// The client settings in conf.xml's bytes: the attributes of the first root/client element,
// the last of a repeated name winning. False, and the map untouched, for no well-formed document.
bool readConfSettings(const QByteArray &bytes, QMap<QString, QString> &settings);

class cefApplication : public QApplication, public UpdateHost
{
    Q_OBJECT
public:
    cefApplication(int &argc, char **argv);
    ~cefApplication() override;

    // Publishes the object, applies the style sheet, installs the crash handler and starts
    // the single-instance step. Called once by main.
    void initApplication();

    QString confXmlText() const override;
    void setConfXmlText(const QString &text) override;
    // Replaces conf.xml atomically with the text: UTF-8 without BOM, CR LF line ends. False
    // when it could not be written (read-only, full disk, ...): the file then stays whole.
    bool writeConfXml() override;

    QMap<QString, QString> confMap() const;
    QString confValue(const QString &key) const override;
    bool setConf(const QString &key, const QString &value);

    void refreshDevices();
    // Refreshes and puts into entry the last device added (map grew) or removed (otherwise).
    void diffDevices(DeviceEntry &entry);
    QMap<QString, DeviceEntry> deviceMap() const;

    void checkUpdate(bool showLatest);
    // What the update checks left for the exit. main takes it before this object, whose
    // destruction deletes the current check, goes.
    std::shared_ptr<const ClientHandOff> clientHandOff() const;
    void createMainWindow();

    static devices_handler *devicesHandler();
    qcef *mainWindowWidget() const;
    QWidget *dialogCentreWindow() const override;
    bool autostartRequested() const;

    // The local socket path that both sides of the single-instance protocol use for name.
    static QString instanceSocketPath(const QString &name);
    // Whether a window title is the main window's, optionally followed by "(<number>)".
    static bool isInstanceWindowTitle(const QString &title);
    enum class InstanceReply { Waiting, Complete, TooLong };
    // A later start's reading of the first instance's reply: appends more (UTF-8) to the text
    // received so far. Complete once a "RES:<digits>;" is in it; processId is then the number,
    // or 0 when the text is not that one reply alone. TooLong: the peer sent too much.
    static InstanceReply readInstanceReply(QString &received, const QByteArray &more,
                                           qulonglong &processId);
    // For tests: the first instance's server and its accepted peers.
    QLocalServer &instanceServer() { return server; }
    int instancePeers() const { return clients.size(); }

public slots:
    void on_closeApp();

    void socketConnected();
    void socketError(QLocalSocket::LocalSocketError error);
    void socketDisconnected();
    void socketReading();
    void newInstanceConnected();
    void readClients();
    void removeClients();

private:
    enum class ListenOutcome { Listening, ConnectingAgain, Failed };

    void loadConf();
    ListenOutcome listenAsFirstInstance();
    void dropPeer(int index);
    void checkInstanceServer();
    static BOOL activateInstanceWindow(HWND window, LPARAM processId);

    // All members are used on the Qt main thread only; the device callbacks post their
    // work here (the device map is refreshed on this thread).
    QMap<QString, DeviceEntry> devices;
    QMap<QString, QString> settings;
    QString confText;
    UpdateCheck *updateCheck = nullptr;
    qcef *mainWindow = nullptr;
    devices_handler *deviceLink = nullptr;
    QString serverName;
    QLocalSocket socket;
    QString readBuffer;
    QLocalServer server;
    QList<InstanceClient> clients;
    bool connectedAsClient = false;
    bool autostart = false;
    int connectAttempts = 0;
    QTimer instanceCheck; // drops idle peers, listens again should listening stop
};

// The one application object, null until initApplication publishes it and again once its
// destructor starts. Other threads read it only under appInstanceLock().
extern cefApplication *appInstance;
QMutex &appInstanceLock();
