// The single-instance protocol: a later start asks the first instance to show its window and
// quits; a start that reaches no first instance listens and creates the main window.

#include "app/cefapplication.h"

#include "cef.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "winapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <sys/un.h>

namespace {

// A peer that sends more than this without a complete message is dropped.
constexpr int maxPendingBytes = 4096;
// A later start gives up waiting for the first instance's reply after this long.
constexpr int replyTimeoutMs = 5000;
// Peers served at a time: a flood of connections must not use up the descriptors.
constexpr int maxPeers = 8;
// A peer is dropped after this long without a whole message.
constexpr int peerIdleMs = 3000;
constexpr int instanceCheckMs = 500;

const char mainWindowTitle[] = "Ostrel Varnok Config";

// Why listening on path failed, in words that tell the user what to change.
QString listenFailure(const QString &path, const QLocalServer &server)
{
    // The local socket is a Unix socket here; its address holds the path and a NUL.
    constexpr int maxPathBytes = int(sizeof(sockaddr_un::sun_path)) - 1;
    const int pathBytes = QFile::encodeName(path).size();
    if (pathBytes > maxPathBytes) {
        return QStringLiteral("the runtime folder \"%1\" is too long for a local socket name "
                              "(the socket's path takes %2 bytes, at most %3 fit); set "
                              "XDG_RUNTIME_DIR to a shorter folder")
            .arg(QDir::toNativeSeparators(QFileInfo(path).path()))
            .arg(pathBytes)
            .arg(maxPathBytes);
    }
    return server.errorString();
}

// Said before the process ends, so that a start without a window is not a silent one.
void reportListenFailure(const QString &why)
{
    const QString text =
        QStringLiteral("single instance: cannot listen for later starts, quitting: ") + why;
    std::fprintf(stderr, "Varnok: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    // Before the log file is known the log line would go to standard error a second time.
    if (!cef_logging::logFilePath().empty())
        cef_logging::writeLine("cefapplication.cpp", __LINE__, cef_logging::LOG_ERROR,
                               text.toStdString());
}

} // namespace

QString cefApplication::instanceSocketPath(const QString &name)
{
    // The per-user runtime directory (mode 0700) keeps other users from connecting, from
    // squatting the name and from sharing one instance across users, as /tmp would.
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDir.isEmpty())
        return name;
    return runtimeDir + QLatin1Char('/') + name;
}

bool cefApplication::isInstanceWindowTitle(const QString &title)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A%1(\\s*\\(\\d+\\))?\\z")
            .arg(QRegularExpression::escape(QString::fromLatin1(mainWindowTitle))));
    return pattern.match(title).hasMatch();
}

BOOL cefApplication::activateInstanceWindow(HWND window, LPARAM processId)
{
    DWORD windowProcess = 0;
    GetWindowThreadProcessId(window, &windowProcess);
    if (windowProcess == 0 || quint64(windowProcess) != quint64(processId))
        return TRUE;
    WCHAR title[1024];
    const int length = GetWindowTextW(window, title, int(sizeof title / sizeof title[0]));
    if (length <= 0)
        return TRUE;
    if (!isInstanceWindowTitle(QString::fromUtf16(title, length)))
        return TRUE;
    SetForegroundWindow(window);
    SetFocus(window);
    return FALSE;
}

void cefApplication::socketConnected()
{
    connectedAsClient = true;
    socket.write(QStringLiteral("CMD:show;").toLocal8Bit());
    // A first instance that never answers must not keep this start alive without a window.
    QTimer::singleShot(replyTimeoutMs, this, [] { requestQuit(); });
}

cefApplication::InstanceReply cefApplication::readInstanceReply(QString &received,
                                                                const QByteArray &more,
                                                                qulonglong &processId)
{
    processId = 0;
    if (received.size() + more.size() > maxPendingBytes)
        return InstanceReply::TooLong;
    received += QString::fromUtf8(more);
    static const QRegularExpression reply(QStringLiteral("RES:(\\d+);"));
    if (!reply.match(received).hasMatch())
        return InstanceReply::Waiting;
    bool ok = false;
    const qulonglong number = received.mid(4).chopped(1).toULongLong(&ok);
    if (ok)
        processId = number;
    return InstanceReply::Complete;
}

void cefApplication::socketReading()
{
    if (socket.state() != QLocalSocket::ConnectedState)
        return;
    qulonglong processId = 0;
    switch (readInstanceReply(readBuffer, socket.readAll(), processId)) {
    case InstanceReply::Waiting:
        return;
    case InstanceReply::TooLong:
        socket.abort();
        break;
    case InstanceReply::Complete:
        if (processId != 0)
            EnumWindows(activateInstanceWindow, LPARAM(processId));
        break;
    }
    requestQuit();
}

void cefApplication::socketDisconnected()
{
    if (connectedAsClient)
        requestQuit();
}

void cefApplication::socketError(QLocalSocket::LocalSocketError error)
{
    Q_UNUSED(error)
    if (connectedAsClient) {
        requestQuit();
        return;
    }
    socket.close();
    switch (listenAsFirstInstance()) {
    case ListenOutcome::Listening:
        instanceCheck.setInterval(instanceCheckMs);
        connect(&instanceCheck, &QTimer::timeout, this, &cefApplication::checkInstanceServer,
                Qt::UniqueConnection);
        instanceCheck.start();
        createMainWindow();
        break;
    case ListenOutcome::Failed:
        reportListenFailure(listenFailure(instanceSocketPath(serverName), server));
        requestQuit();
        break;
    case ListenOutcome::ConnectingAgain:
        break;
    }
}

cefApplication::ListenOutcome cefApplication::listenAsFirstInstance()
{
    const QString path = instanceSocketPath(serverName);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(path))
        return ListenOutcome::Listening;
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return ListenOutcome::Failed;

    // The name is taken. A live first instance accepts a connection: then this start is a
    // later one after all and connects once more. Otherwise a crashed instance left it.
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool live = probe.waitForConnected(1000);
    probe.abort();
    if (live) {
        if (connectAttempts >= 2)
            return ListenOutcome::Failed;
        ++connectAttempts;
        // Queued: this runs inside the socket's own error signal.
        QMetaObject::invokeMethod(
            this, [this, path] { socket.connectToServer(path, QIODevice::ReadWrite); },
            Qt::QueuedConnection);
        return ListenOutcome::ConnectingAgain;
    }
    QLocalServer::removeServer(path);
    return server.listen(path) ? ListenOutcome::Listening : ListenOutcome::Failed;
}

void cefApplication::newInstanceConnected()
{
    while (QLocalSocket *client = server.nextPendingConnection()) {
        // Full: the peer that has waited longest for a whole message makes room.
        if (clients.size() >= maxPeers) {
            int oldest = 0;
            for (int i = 1; i < clients.size(); ++i) {
                if (clients.at(i).waiting.elapsed() > clients.at(oldest).waiting.elapsed())
                    oldest = i;
            }
            dropPeer(oldest);
        }
        InstanceClient entry{client, QByteArray(), QElapsedTimer()};
        entry.waiting.start();
        clients.append(entry);
        connect(client, &QLocalSocket::readyRead, this, &cefApplication::readClients);
        connect(client, &QLocalSocket::disconnected, this, &cefApplication::removeClients);
    }
}

void cefApplication::dropPeer(int index)
{
    QLocalSocket *peer = clients.at(index).socket;
    clients.removeAt(index);
    peer->disconnect(this);
    peer->abort();
    peer->deleteLater();
}

void cefApplication::checkInstanceServer()
{
    for (int i = clients.size() - 1; i >= 0; --i) {
        if (clients.at(i).waiting.hasExpired(peerIdleMs))
            dropPeer(i);
    }
    if (server.isListening())
        return;
    // A failed accept (no descriptor left, for one) closes the server for good: without
    // listening again the next start would open a second main window.
    const QString path = instanceSocketPath(serverName);
    LOG(WARNING) << "single instance: the server stopped listening (" << server.errorString()
                 << "), listening again";
    if (server.listen(path))
        return;
    if (server.serverError() == QAbstractSocket::AddressInUseError) {
        // Left behind by the closed server, unless another instance took the name meanwhile.
        QLocalSocket probe;
        probe.connectToServer(path);
        const bool live = probe.waitForConnected(1000);
        probe.abort();
        if (!live) {
            QLocalServer::removeServer(path);
            if (server.listen(path))
                return;
        }
    }
    LOG(WARNING) << "single instance: listening again failed: " << server.errorString();
}

void cefApplication::readClients()
{
    const QByteArray answer =
        QStringLiteral("RES:%1;").arg(QCoreApplication::applicationPid()).toUtf8();
    // Dropping a peer signals its disconnection at once, which edits the list: later.
    QList<QLocalSocket *> dropped;
    for (int i = 0; i < clients.size(); ++i) {
        InstanceClient &client = clients[i];
        client.buffer += client.socket->readAll();
        if (client.buffer.isEmpty())
            continue;
        const int end = client.buffer.lastIndexOf(';');
        if (end < 0) {
            if (client.buffer.size() > maxPendingBytes) {
                client.buffer.clear();
                dropped.append(client.socket);
            }
            continue;
        }
        const QString text = QString::fromLocal8Bit(client.buffer.constData(), end + 1);
        client.buffer.remove(0, end + 1);
        client.waiting.restart();
        const QStringList messages = text.split(QLatin1Char(';'));
        // The last piece is the empty text after the final ';'.
        for (int m = 0; m + 1 < messages.size(); ++m) {
            const QString &message = messages.at(m);
            if (!message.startsWith(QLatin1String("CMD:")))
                continue;
            if (message.mid(4) == QLatin1String("show") && mainWindow) {
                mainWindow->setWindowState(mainWindow->windowState() & ~Qt::WindowMinimized);
                mainWindow->activateWindow();
                mainWindow->show();
            }
            client.socket->write(answer);
        }
        if (client.buffer.size() > maxPendingBytes) {
            client.buffer.clear();
            dropped.append(client.socket);
        }
    }
    for (QLocalSocket *peer : qAsConst(dropped))
        peer->abort();
}

void cefApplication::removeClients()
{
    for (int i = clients.size() - 1; i >= 0; --i) {
        if (clients.at(i).socket->state() != QLocalSocket::ConnectedState) {
            // Deleted now rather than with the server: every later start would leave one.
            clients.at(i).socket->disconnect(this);
            clients.at(i).socket->deleteLater();
            clients.removeAt(i);
        }
    }
}
