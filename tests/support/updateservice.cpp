/*
 * Runs a small HTTP/1.1 server on the loopback address that answers one request per connection.
 * onNewConnection gives each socket a buffer in pending. onReadyRead collects bytes until the
 * headers and the declared body are in, records the parsed Request in received and, unless silent,
 * passes it to answer. answer routes the upgrade path to upgradeAnswerFor and served paths to
 * answerFile, or parks them in held while holdFiles is set. send writes the status line, headers
 * and body, and applies the one-shot cut and stall counts and the pacing rate.
 */
#include "updateservice.h"

#include "updatepackage.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVersionNumber>

#include <memory>

namespace {

// Reason phrase for the status line; any status without an entry, such as 503, goes out as
// "HTTP/1.1 503 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// An empty or unreadable version of the client is older than anything offered.
bool newer(const QString &offered, const QString &installed)
{
    // Offered "1.2.1" against installed "1.2" is newer, while equal versions are not; an
    // unreadable offered version against a readable installed one compares lower, so it is not
    // newer.
    const QVersionNumber client = QVersionNumber::fromString(installed);
    return client.isNull() ||
           QVersionNumber::compare(QVersionNumber::fromString(offered), client) > 0;
}

} // namespace

// The server is a member, so this connection is made once; nothing is accepted until listen
// succeeds.
UpdateService::UpdateService(QObject *parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &UpdateService::onNewConnection);
}

UpdateService::~UpdateService()
{
    // A connection still open (an answer held back) closes after the members it uses are gone.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        socket->disconnect(this);
    // Accepted sockets are children of the server member, which has no parent, so the first search
    // misses them; disconnecting keeps their lambdas, which capture this, from running during
    // destruction.
    for (QTcpSocket *socket : server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

bool UpdateService::listen(quint16 port)
{
    // Port 0 lets the system pick a free port; port() then reports the chosen one.
    return server.listen(QHostAddress::LocalHost, port);
}

quint16 UpdateService::port() const
{
    // 0 until listen has succeeded, which makes hostAndPort and baseUrl end in ":0".
    return server.serverPort();
}

QString UpdateService::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString UpdateService::baseUrl() const
{
    return QStringLiteral("http://") + hostAndPort();
}

void UpdateService::setUpgradeAnswer(const QByteArray &body, int status)
{
    // Read again for each upgrade request, so it applies to the next request parsed.
    upgradeAnswer = body;
    upgradeStatus = status;
}

void UpdateService::addFile(const QByteArray &path, const QByteArray &data)
{
    // A second call for the same path replaces the data; lookups use the request path with its
    // query already removed.
    files.insert(path, data);
}

void UpdateService::cutNextAfter(qint64 bytes)
{
    // -1 means no cut; send takes this value and resets it on the next answer with status 200 or
    // 206.
    cutAfter = bytes;
}

void UpdateService::stallNextAfter(qint64 bytes)
{
    stallAfter = bytes;
}

void UpdateService::setSilent(bool silent)
{
    this->silent = silent;
}

void UpdateService::setIgnoreRange(bool ignore)
{
    ignoreRange = ignore;
}

void UpdateService::setSendLength(bool send)
{
    sendLength = send;
}

void UpdateService::setFileStatus(int status)
{
    fileStatus = status;
}

void UpdateService::setRate(qint64 bytesPerSecond)
{
    rate = bytesPerSecond;
}

void UpdateService::setHoldFiles(bool hold)
{
    holdFiles = hold;
    if (hold)
        return;
    // held is emptied before answering, so the entries answered here are not left in the list.
    const QList<Held> released = held;
    held.clear();
    for (const Held &entry : released) {
        // A socket that closed and was deleted meanwhile leaves a null QPointer, and its request
        // is dropped unanswered.
        if (entry.socket)
            answerFile(entry.socket, entry.request);
    }
}

QList<QByteArray> UpdateService::heldPaths() const
{
    QList<QByteArray> paths;
    for (const Held &entry : held)
        paths << entry.request.path;
    return paths;
}

void UpdateService::releaseHeld(const QByteArray &path)
{
    QList<Held> kept;
    QList<Held> released;
    // Entries for other paths keep their arrival order; matching ones are answered even while
    // holdFiles stays set.
    for (const Held &entry : qAsConst(held))
        (entry.request.path == path ? released : kept) << entry;
    held = kept;
    for (const Held &entry : qAsConst(released)) {
        if (entry.socket)
            answerFile(entry.socket, entry.request);
    }
}

QList<UpdateService::Request> UpdateService::requests() const
{
    return received;
}

QList<UpdateService::Request> UpdateService::requestsFor(const QByteArray &path) const
{
    QList<Request> found;
    for (const Request &request : received) {
        // Compares the path without its query, so "/files/a.bin?x=1" and "/files/a.bin" both match
        // "/files/a.bin".
        if (request.path == path)
            found.append(request);
    }
    return found;
}

void UpdateService::clearRequests()
{
    received.clear();
}

void UpdateService::onNewConnection()
{
    // Loops because one newConnection signal can stand for several queued connections.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Dropping the buffer makes a late readyRead a no-op; deleteLater waits until control
        // returns to the event loop, after which a held entry's QPointer reads null.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void UpdateService::onReadyRead(QTcpSocket *socket)
{
    // A completed request removes its buffer, so any further bytes on that connection are ignored.
    if (!pending.contains(socket))
        return;
    QByteArray &buffer = pending[socket];
    buffer += socket->readAll();
    // One request per connection: every answer closes it.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    // Splitting on '\n' leaves a '\r' at each line end, which trimmed removes from the request
    // line and from header values.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // "GET /files/p.bin?v=2 HTTP/1.1" gives method "GET" and target "/files/p.bin?v=2"; a missing
    // word becomes empty through value().
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    const int question = request.target.indexOf('?');
    // Target "/api/system/upgrade?version=1.2" gives path "/api/system/upgrade" and query
    // "version=1.2".
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // colon > 0 skips lines without a name; a repeated header keeps its last value because
        // insert replaces.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length reads as 0, so the body is taken as empty.
    const int length = request.headers.value("content-length").toInt();
    // If the headers end at index 100 with Content-Length 20, 124 bytes must be buffered (4 for
    // the blank line); with fewer, wait.
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    // Removed before answering, so the disconnected handler later finds nothing left to remove.
    pending.remove(socket);
    received.append(request);
    // Silent requests are recorded, but the socket gets no bytes and stays open.
    if (silent)
        return;
    answer(socket, request);
}

void UpdateService::answer(QTcpSocket *socket, const Request &request)
{
    // The upgrade path is answered even while holdFiles is set or fileStatus is non-zero, and its
    // body always carries a length.
    if (request.path == "/api/system/upgrade") {
        send(socket, upgradeStatus, {"Content-Type: application/json"}, upgradeAnswerFor(request),
             true);
        return;
    }
    // Unknown paths get 404 before the hold check, so only served paths can be held.
    if (!files.contains(request.path)) {
        send(socket, 404, {}, "not found", true);
        return;
    }
    if (holdFiles) {
        held.append({socket, request});
        return;
    }
    answerFile(socket, request);
}

QByteArray UpdateService::upgradeAnswerFor(const Request &request) const
{
    // An answer that is not JSON with "code" 0 and an object "ret" goes out byte for byte;
    // toInt(-1) makes a missing code count as not 0.
    const QJsonObject offer = QJsonDocument::fromJson(upgradeAnswer).object();
    if (offer.value(QStringLiteral("code")).toInt(-1) != 0 ||
        !offer.value(QStringLiteral("ret")).isObject())
        return upgradeAnswer;
    QJsonObject ret = offer.value(QStringLiteral("ret")).toObject();
    // A missing "version" item gives an empty string, which newer treats as older than any offer.
    const QString client = QUrlQuery(QString::fromLatin1(request.query))
                               .queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded);
    // Takes the path of the URL stored under key in ret and, when this service serves that path,
    // reads the version from the package bytes; otherwise the result is empty.
    const auto packageVersion = [this, &ret](const char *key) {
        const QByteArray path = QUrl(ret.value(QLatin1String(key)).toString()).path().toUtf8();
        return files.contains(path) ? UpdatePackage::versionOf(files.value(path)) : QString();
    };
    // "client,html" gives two kinds; an absent "deployment" gives a single empty kind, which falls
    // back to the offer's "version".
    const QStringList kinds = ret.value(QStringLiteral("deployment")).toString().split(',');
    QStringList newerKinds;
    bool versioned = false;
    for (const QString &kind : kinds) {
        QString offered = kind == QLatin1String("client") ? packageVersion("clientPackage")
                          : kind == QLatin1String("html") ? packageVersion("devicePackage")
                                                          : QString();
        if (offered.isEmpty())
            offered = ret.value(QStringLiteral("version")).toString();
        versioned = versioned || !offered.isEmpty();
        // A kind that has no version at all is kept as newer.
        if (offered.isEmpty() || newer(offered, client))
            newerKinds << kind;
    }
    // With "client,html", a client package at 2.1, html falling back to "version" 1.0 and query
    // version 1.5, only client is newer, so deployment becomes "client". If every kind is newer,
    // the stored bytes go out with their own formatting.
    if (!versioned || newerKinds == kinds)
        return upgradeAnswer;
    if (newerKinds.isEmpty())
        return QByteArrayLiteral("{\"code\":1}");
    ret.insert(QStringLiteral("deployment"), newerKinds.join(QLatin1Char(',')));
    QJsonObject answer = offer;
    answer.insert(QStringLiteral("ret"), ret);
    // Compact JSON rebuilt from the object, so the key order follows QJsonObject rather than the
    // stored text.
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

void UpdateService::answerFile(QTcpSocket *socket, const Request &request)
{
    // Also reached for released held requests, so it uses the files and settings in force at
    // release time.
    const QByteArray data = files.value(request.path);
    if (fileStatus != 0) {
        // A non-zero fileStatus overrides Range and data; when it is 200 or 206, send still takes
        // the pending cut or stall.
        send(socket, fileStatus, {}, "refused", true);
        return;
    }
    // Only open-ended "bytes=N-" is recognised; "bytes=0-99" or no header gets the whole file with
    // 200.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const auto match = range.match(QString::fromLatin1(request.headers.value("range")));
    if (ignoreRange || !match.hasMatch()) {
        send(socket, 200, {}, data, sendLength);
        return;
    }
    const qint64 from = match.captured(1).toLongLong();
    if (from >= data.size()) {
        send(socket, 416, {"Content-Range: bytes */" + QByteArray::number(data.size())}, {}, true);
        return;
    }
    send(socket, 206,
         {"Content-Range: bytes " + QByteArray::number(from) + '-' +
          QByteArray::number(data.size() - 1) + '/' + QByteArray::number(data.size())},
         data.mid(int(from)), sendLength);
}

void UpdateService::send(QTcpSocket *socket, int status, const QList<QByteArray> &headers,
                         const QByteArray &body, bool withLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const QByteArray &header : headers)
        head += header + "\r\n";
    qint64 cut = -1;
    qint64 stall = -1;
    // Cut and stall are taken only by 200 and 206 answers and reset here, so each affects a single
    // answer.
    if (status == 200 || status == 206) {
        cut = cutAfter;
        cutAfter = -1;
        stall = stallAfter;
        stallAfter = -1;
    }
    // Without a length, and with "Connection: close", only the close marks where the body ends.
    if (withLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // A stall wins over cut and rate: part of the body is written and the connection is left open.
    if (stall >= 0) {
        socket->write(body.left(int(stall)));
        return;
    }
    // A cut answer ends the connection early; with a length the client sees it as cut short.
    const QByteArray sent = cut >= 0 ? body.left(int(cut)) : body;
    // Errors and empty bodies ignore the rate; disconnectFromHost waits until the written data has
    // gone out before closing.
    if (rate <= 0 || sent.isEmpty() || (status != 200 && status != 206)) {
        socket->write(sent);
        socket->disconnectFromHost();
        return;
    }
    // A tenth of the rate every 100 ms; the timer goes with the socket.
    auto *timer = new QTimer(socket);
    // Shared so that the copied lambda advances the same offset on every tick.
    const auto offset = std::make_shared<int>(0);
    // A rate of 50,000 gives 5,000 bytes per tick; the step is held between 1 byte and 1 MiB.
    const int step = int(qBound<qint64>(1, rate / 10, 1 << 20));
    // The socket is the connection's context, so deleting the socket also ends these writes.
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, offset, step] {
        socket->write(sent.mid(*offset, step));
        *offset += step;
        if (*offset >= sent.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(100);
}
