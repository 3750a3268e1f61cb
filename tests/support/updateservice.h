#pragma once

// Stand-in of the update web service on 127.0.0.1: answers "/api/system/upgrade" with a
// configurable answer and serves package files with Range (206, 200 and 416). Fault modes: cut
// the connection after N body bytes, stall after N body bytes, answer nothing at all, ignore
// Range, or send no length. File answers can be held
// back until the test releases them, or paced so that a person sees the progress. Every
// request is recorded.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class UpdateService : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray path;
        QByteArray query;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    explicit UpdateService(QObject *parent = nullptr);
    ~UpdateService() override;

    // Listens on 127.0.0.1 (port 0: any free one).
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "127.0.0.1:<port>", the form of the update-host setting.
    QString hostAndPort() const;
    QString baseUrl() const;

    // The answer of "/api/system/upgrade". An offer ("code" 0 with a "ret" object) holds only
    // the package kinds newer than the query's "version", as a real service answers: a kind's
    // version is that of the package it names when this service serves it, else the offer's
    // "version". With nothing newer the answer is {"code":1}; an offer without any version is
    // sent as it is.
    void setUpgradeAnswer(const QByteArray &body, int status = 200);
    // Serves data at the path ("/files/pkg.bin"); a query is ignored.
    void addFile(const QByteArray &path, const QByteArray &data);

    // The next full or partial answer of a file is cut after this many body bytes (once).
    void cutNextAfter(qint64 bytes);
    // The next full or partial answer of a file stops after this many body bytes and leaves
    // the connection open, sending nothing more (once).
    void stallNextAfter(qint64 bytes);
    // While set, every request is received and recorded but never answered; its connection
    // stays open until the client gives up.
    void setSilent(bool silent);
    void setIgnoreRange(bool ignore);
    void setSendLength(bool send);
    // An extra status for file answers (0: the normal rules).
    void setFileStatus(int status);
    // File bodies go out at about this many bytes a second (0: at once).
    void setRate(qint64 bytesPerSecond);
    // While set, requests for files are received and recorded but not answered; clearing it
    // answers every request held.
    void setHoldFiles(bool hold);
    // Paths of the file requests held so far and not yet released, in arrival order.
    QList<QByteArray> heldPaths() const;
    // Answers the held requests for the path now.
    void releaseHeld(const QByteArray &path);

    QList<Request> requests() const;
    QList<Request> requestsFor(const QByteArray &path) const;
    void clearRequests();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    QByteArray upgradeAnswerFor(const Request &request) const;
    void answerFile(QTcpSocket *socket, const Request &request);
    void send(QTcpSocket *socket, int status, const QList<QByteArray> &headers,
              const QByteArray &body, bool withLength);

    // All members are used on the thread that owns the service only.
    QTcpServer server;
    QMap<QTcpSocket *, QByteArray> pending;
    QByteArray upgradeAnswer;
    int upgradeStatus = 200;
    QMap<QByteArray, QByteArray> files;
    qint64 cutAfter = -1;
    qint64 stallAfter = -1;
    bool silent = false;
    bool ignoreRange = false;
    bool sendLength = true;
    int fileStatus = 0;
    qint64 rate = 0;
    bool holdFiles = false;
    struct Held
    {
        QPointer<QTcpSocket> socket;
        Request request;
    };
    QList<Held> held;
    QList<Request> received;
};
