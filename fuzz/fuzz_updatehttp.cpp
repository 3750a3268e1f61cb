// The update service's reply as it arrives over HTTP: status line, headers, lengths, Range
// answers and body, served by a loopback server to the real HTTP class (the update check's
// query) or to the package downloader (on its own thread, resuming or not).
//
// Input: one byte of choices, then the reply's bytes, which the server sends to each
// connection once the request has arrived, then closes. Choice bit 0: the downloader (set) or
// the update query; bit 1: the downloader resumes a leftover of one resume step.

#include "appfolders.h"
#include "fuzz_files.h"
#include "httprequestworker.h"
#include "psupdatedownloader.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace cef_logging {
// The browser runtime's own switch of the log; the lines are formatted all the same.
void setLogFile(const std::string &absolutePath, int minimum);
} // namespace cef_logging

namespace {

constexpr int resumeStep = 102400;
constexpr int deadlineMs = 20000;

// Answers every connection with the same bytes once its request header is in, then closes.
class ReplyServer : public QTcpServer
{
public:
    ReplyServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray &request = requests[socket];
                    if (request.endsWith('!'))
                        return; // answered
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    request += '!';
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
                connect(socket, &QObject::destroyed, this,
                        [this, socket] { requests.remove(socket); });
            }
        });
        if (!listen(QHostAddress::LocalHost))
            __builtin_trap();
    }

    QByteArray reply;
    QHash<QTcpSocket *, QByteArray> requests;
};

struct Harness
{
    Harness()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
        for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
        {
            // A reply that stops without closing ends here, not after the default half minute.
            QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("update/transferTimeout"), 3000);
        }
        cef_logging::setLogFile(configDir.filePath(QStringLiteral("web.log")).toStdString(), 3);
        static int argc = 1;
        static char name[] = "fuzz_updatehttp";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        // No network plugins: their threads would outlive the application object.
        QCoreApplication::setLibraryPaths(QStringList());
        server = new ReplyServer;
        base = QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
        stagingRoot = appDir.path() + QLatin1Char('/');
        appFolder = stagingRoot;
    }

    QTemporaryDir configDir;
    QTemporaryDir appDir;
    QCoreApplication *app = nullptr;
    ReplyServer *server = nullptr;
    QString base;
};

Harness *harness = nullptr;

template <class Done> void waitFor(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Every reply ends: with the bytes, the close or the transfer timeout.
        if (clock.hasExpired(deadlineMs))
            __builtin_trap();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void query()
{
    auto *worker = new HttpRequestWorker;
    int finished = 0;
    QObject::connect(worker, &HttpRequestWorker::on_execution_finished,
                     [&finished] { ++finished; });
    HttpRequestSpec spec(harness->base + QStringLiteral("/api/system/upgrade"));
    spec.variables.insert(QStringLiteral("deviceId"), QStringLiteral("pad"));
    worker->runRequest(spec);
    waitFor([&finished] { return finished > 0; });
    // Once for each request.
    QCoreApplication::processEvents();
    if (finished != 1)
        __builtin_trap();
    if (worker->errorType != QNetworkReply::NoError && !worker->response.isEmpty())
        __builtin_trap();
    delete worker;
}

void download(bool resume)
{
    const QString kindFolder = stagingRoot + QStringLiteral("tupdates/client");
    const QString target = kindFolder + QStringLiteral("/package.bin");
    QDir(stagingRoot + QStringLiteral("tupdates")).removeRecursively();
    if (resume && (!QDir().mkpath(kindFolder) || !writeFile(target, QByteArray(resumeStep, 'p'))))
        return;

    auto *thread = new QThread;
    auto *downloader =
        new PsUpdateDownloader(thread, harness->base + QStringLiteral("/package.bin"),
                               QStringLiteral("client"));
    if (downloader->storedBytesNow() != (resume ? resumeStep : 0))
        __builtin_trap();
    std::atomic<int> ends{0};
    std::atomic<int> failures{0};
    QObject::connect(downloader, &PsUpdateDownloader::downLoadFinished, downloader,
                     [&ends] { ++ends; }, Qt::DirectConnection);
    QObject::connect(downloader, &PsUpdateDownloader::downLoadFailed, downloader,
                     [&ends, &failures] {
                         ++ends;
                         ++failures;
                     },
                     Qt::DirectConnection);
    QObject::connect(downloader, &PsUpdateDownloader::unpressFinished, downloader,
                     [&ends] { ++ends; }, Qt::DirectConnection);
    thread->start();
    // A refused status ends without a signal, with the kind's folder gone.
    waitFor([&] { return ends.load() > 0 || !QFileInfo(kindFolder).isDir(); });
    const qint32 stored = downloader->storedBytesNow();
    downloader->deleteLater();
    thread->quit();
    if (!thread->wait(deadlineMs))
        __builtin_trap();
    delete thread;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Nothing lands outside the kind's folder; after a failure the file holds what was
    // counted, so that the next resume asks for the right range.
    for (const QString &path : everythingIn(harness->appDir.path())) {
        if (path != QLatin1String("tupdates") && path != QLatin1String("tupdates/client") &&
            path != QLatin1String("tupdates/client/package.bin"))
            __builtin_trap();
    }
    if (failures.load() > 0 && QFileInfo::exists(target) &&
        QFileInfo(target).size() != stored)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!harness) {
        harness = new Harness;
        std::atexit([] {
            delete harness->server;
            delete harness->app;
        });
    }
    if (size == 0)
        return 0;
    harness->server->reply = QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] & 1)
        download(data[0] & 2);
    else
        query();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
