// The single-instance messages, both sides: the first instance reads a later start's bytes
// from a real local socket and answers; a later start reads the first instance's reply.

#include "app/cefapplication.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// The first instance's own limit on a message it keeps waiting for.
constexpr int firstInstanceLimit = 4096;
constexpr int deadlineMs = 5000;

// Bytes the client wrote that the first instance has not taken from the socket yet.
int unreadByPeer(const QLocalSocket &socket)
{
    int pending = -1;
    if (::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

struct FirstInstance
{
    FirstInstance()
    {
        // The instance socket lives in the runtime directory: a private one.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_instance";
        static char *argv[] = {name, nullptr};
        app = new cefApplication(argc, argv);
        path = cefApplication::instanceSocketPath(QStringLiteral("fuzz"));
        QObject::connect(&app->instanceServer(), &QLocalServer::newConnection, app,
                         &cefApplication::newInstanceConnected);
        if (!app->instanceServer().listen(path))
            __builtin_trap();
    }

    QTemporaryDir runtimeDir;
    cefApplication *app = nullptr;
    QString path;
};

// Answers the first instance owes: one per whole message that begins with "CMD:".
int commandsIn(const QByteArray &sent)
{
    const int end = sent.lastIndexOf(';');
    if (end < 0)
        return 0;
    int commands = 0;
    for (const QByteArray &message : sent.left(end).split(';')) {
        if (message.startsWith("CMD:"))
            ++commands;
    }
    return commands;
}

void firstInstanceSide(FirstInstance &first, const QByteArray &sent)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket client;
    client.connectToServer(first.path);
    if (!client.waitForConnected(deadlineMs))
        __builtin_trap();
    client.write(sent);
    client.flush();

    const QByteArray answer = "RES:" + QByteArray::number(QCoreApplication::applicationPid()) + ";";
    // Within the limit however the bytes are split into reads.
    const bool kept = sent.size() <= firstInstanceLimit;
    const int owed = kept ? commandsIn(sent) : -1;
    QByteArray received;
    // Until the first instance has taken every byte and sent what it owes, or dropped us.
    while (client.state() == QLocalSocket::ConnectedState &&
           (unreadByPeer(client) != 0 || (owed >= 0 && received.size() < owed * answer.size()))) {
        if (clock.hasExpired(deadlineMs))
            __builtin_trap();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        received += client.readAll();
    }
    QCoreApplication::processEvents();
    received += client.readAll();
    // Only whole answers, and exactly one per command of a peer that was kept.
    if (received.size() % answer.size() != 0 || received != answer.repeated(received.size() / answer.size()))
        __builtin_trap();
    if (owed >= 0 && received.size() != owed * answer.size())
        __builtin_trap();

    client.abort();
    while (first.app->instancePeers() != 0) {
        if (clock.hasExpired(deadlineMs))
            __builtin_trap();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // No event loop runs here to delete the dropped sockets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The reply in pieces, as the socket may hand it over; the first byte sets the piece size.
void laterStartSide(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const int piece = 1 + (uchar(bytes.at(0)) % 16);
    const QByteArray reply = bytes.mid(1);
    QString received;
    qulonglong processId = 0;
    cefApplication::InstanceReply outcome = cefApplication::InstanceReply::Waiting;
    for (int at = 0; at < reply.size() && outcome == cefApplication::InstanceReply::Waiting;
         at += piece)
        outcome = cefApplication::readInstanceReply(received, reply.mid(at, piece), processId);
    if (outcome != cefApplication::InstanceReply::Complete) {
        if (processId != 0)
            __builtin_trap();
        return;
    }
    // A process is brought forward only on one reply alone naming it.
    static const QRegularExpression alone(QStringLiteral("\\ARES:0*(\\d+);\\z"));
    const QRegularExpressionMatch match = alone.match(received);
    if (processId != 0 &&
        (!match.hasMatch() || match.captured(1) != QString::number(processId)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FirstInstance *first = new FirstInstance;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    firstInstanceSide(*first, bytes);
    laterStartSide(bytes);
    return 0;
}
