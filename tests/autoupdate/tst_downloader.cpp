// The package downloader against the stand-in service on loopback: file names, resuming a
// leftover, 416, cut and stalled transfers, servers that ignore Range, send no length or say
// nothing, and the clean-up of the staging tree at construction.

#include "app/cefapplication.h"
#include "psupdatedownloader.h"
#include "updateservice.h"
#include "updatesettings.h"

#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Builds a test package of the given size. i*7 alone would repeat every 256 bytes; adding i/251
// shifts the pattern every 251 bytes, so a chunk stored at the wrong offset does not compare
// equal. For example, byte 1 is 7 and byte 251 is (1757 + 1) & 0xFF = 222.
QByteArray packageBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

// Creates any missing parent folders first, so leftovers can be planted in kind folders that do
// not exist yet. Returns true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// One download as the update dialog runs it: its own thread, released by deferred deletion.
struct Download
{
    // The downloader is built here and not at start(), so its construction-time work (choosing the
    // target, trimming a leftover) is done before the test checks it. The spies are connected
    // before the thread starts, so no signal is missed.
    Download(const QString &url, const QString &kind)
        : thread(new QThread), downloader(new PsUpdateDownloader(thread, url, kind)),
          finished(downloader, &PsUpdateDownloader::downLoadFinished),
          failed(downloader, &PsUpdateDownloader::downLoadFailed)
    {
        // The thread deletes itself once it has finished, after the destructor's quit and wait.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // The file as it stands when the download completes, before the unpacker takes it.
        QObject::connect(downloader, &PsUpdateDownloader::downLoadFinished, downloader,
                         [this] {
                             // The direct connection runs this on the emitting thread at the
                             // moment of emission, so the file is read before any later slot takes
                             // it. The lock is needed because the test thread reads completed.
                             QFile file(downloader->targetPath());
                             QMutexLocker locker(&lock);
                             if (file.open(QIODevice::ReadOnly))
                                 completed = file.readAll();
                         },
                         Qt::DirectConnection);
    }
    // The downloader's deletion is posted before the thread is told to quit. The wait is capped at
    // 10 seconds so that a stuck download cannot hang the suite.
    ~Download()
    {
        downloader->deleteLater();
        thread->quit();
        thread->wait(10000);
    }
    void start() { thread->start(); }
    // Returns a copy taken under the lock. It stays empty until the download has finished and its
    // file could be opened.
    QByteArray completedFile()
    {
        QMutexLocker locker(&lock);
        return completed;
    }

    QThread *thread;
    PsUpdateDownloader *downloader;
    QSignalSpy finished;
    QSignalSpy failed;
    QMutex lock;
    QByteArray completed; // guarded by lock
};

// A transfer that ends in an error while bytes it received are still unread, as Qt can report
// a cut or timed-out connection before announcing what came last: `announced` is offered with
// readyRead and progress, then `unread` arrives unannounced and the error follows.
class UnreadAtErrorReply : public QNetworkReply
{
public:
    // Opened unbuffered, so every read goes straight to readData over buffer. The status is 206
    // with a Content-Range covering the whole package; for example, a total of 250000 gives bytes
    // 0-249999/250000.
    UnreadAtErrorReply(const QNetworkRequest &request, const QByteArray &announced,
                       const QByteArray &unread, qint64 total, NetworkError error)
        : announced(announced), unread(unread), total(total), error(error)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 206);
        setRawHeader("Content-Range",
                     "bytes 0-" + QByteArray::number(total - 1) + '/' + QByteArray::number(total));
        // The transfer starts from the event loop, after the constructor has returned and the
        // downloader has connected to the reply.
        QTimer::singleShot(0, this, &UnreadAtErrorReply::transfer);
    }
    // There is nothing to stop, because the whole transfer happens in one call.
    void abort() override {}
    qint64 bytesAvailable() const override
    {
        // Counts the bytes in buffer not yet read, including the unread part that no readyRead
        // announced.
        return buffer.size() - readPos + QNetworkReply::bytesAvailable();
    }

protected:
    // Hands out buffer from readPos onwards and returns 0 once everything has been read.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(buffer.size()) - readPos);
        std::memcpy(data, buffer.constData() + readPos, size_t(count));
        readPos += count;
        return count;
    }

private:
    void transfer()
    {
        // Metadata goes first, so the status and Content-Range are seen before any data.
        emit metaDataChanged();
        buffer = announced;
        emit readyRead();
        emit downloadProgress(announced.size(), total);
        // These bytes are appended with no readyRead or progress signal, so they can only be found
        // by reading after the error.
        buffer += unread;
        setError(error, QStringLiteral("the transfer ended"));
        emit errorOccurred(error);
        setFinished(true);
        emit finished();
    }

    const QByteArray announced;
    const QByteArray unread;
    const qint64 total;
    const NetworkError error;
    // Holds everything offered so far; readPos is how much of it has been read.
    QByteArray buffer;
    qint64 readPos = 0;
};

// A downloader whose requests are answered by stand-in replies, on the suite's own thread.
class StandInDownloader : public PsUpdateDownloader
{
public:
    // Runs on the calling thread, so start() and every reply's signals are handled by the test's
    // own event loop.
    StandInDownloader(const QString &url, const QString &kind,
                      std::function<QNetworkReply *(const QNetworkRequest &)> replies)
        : PsUpdateDownloader(QThread::currentThread(), url, kind), replies(std::move(replies))
    {
    }
    QList<QByteArray> ranges; // of the requests made

protected:
    // Records each request's Range header and lets the supplied function create the reply instead
    // of making a network request.
    QNetworkReply *openReply(const QNetworkRequest &request) override
    {
        ranges << request.rawHeader("Range");
        return replies(request);
    }

private:
    std::function<QNetworkReply *(const QNetworkRequest &)> replies;
};

} // namespace

class tst_downloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fileNames_data();
    void fileNames();
    void resumeOffset_data();
    void resumeOffset();
    void completeLeftoverGets416();
    void interruptedTransferResumesToExactFile_data();
    void interruptedTransferResumesToExactFile();
    void bytesUnreadAtTheErrorReachThePartialFile_data();
    void bytesUnreadAtTheErrorReachThePartialFile();
    void silentServiceFailsTheDownload();
    void ignoredRangeRestartsFile();
    void noLengthCompletesAtEnd_data();
    void noLengthCompletesAtEnd();
    void refusedStatusClearsKindFolder();
    void otherFilesClearedFoldersKept();

private:
    // The folder a kind's files are staged in; for example, "html" gives <root>/tupdates/html.
    QString kindFolder(const QString &kind) const
    {
        return stagingRoot + QStringLiteral("tupdates/") + kind;
    }

    // A transfer that receives nothing for a short while fails, for the cases that wait for it.
    void shortenTransferTimeout(bool shorten);

    UpdateService service;
    // Replaced in init and reset in cleanup, so each test starts from an empty staging tree.
    std::unique_ptr<QTemporaryDir> root;
    // Lives for the whole suite, because it holds the settings folder set in initTestCase.
    QTemporaryDir config;
};

// XDG_CONFIG_HOME is pointed at a temporary folder before any test writes settings. The service
// must be listening before any URL is built from baseUrl.
void tst_downloader::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QVERIFY(service.listen());
}

// Writes a 1500 timeout into the file named by UpdateSettings::settingsFile, or removes the key
// again. cleanup always removes it, so a shortened timeout never carries over to the next test.
void tst_downloader::shortenTransferTimeout(bool shorten)
{
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    if (shorten)
        settings.setValue(QStringLiteral("update/transferTimeout"), 1500);
    else
        settings.remove(QStringLiteral("update/transferTimeout"));
}

// Each test gets a fresh staging root and a service with no recorded requests, with every switch a
// test may change set back.
void tst_downloader::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    stagingRoot = root->path() + QLatin1Char('/');
    service.clearRequests();
    service.setIgnoreRange(false);
    service.setSendLength(true);
    service.setFileStatus(0);
    service.cutNextAfter(-1);
    service.stallNextAfter(-1);
    service.setSilent(false);
}

// The settings are reset before the staging root is deleted along with its QTemporaryDir.
void tst_downloader::cleanup()
{
    shortenTransferTimeout(false);
    root.reset();
}

void tst_downloader::fileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // empty: the fallback name
    // The name comes from the last path segment with the query dropped, even when the query holds
    // a slash. The other rows expect the fallback; 100 characters is the longest name accepted,
    // and 101 already falls back.
    QTest::newRow("query") << "/files/pkg.bin?v=2&x=/y" << "pkg.bin";
    QTest::newRow("plain") << "/files/web_1.2-3.pkg" << "web_1.2-3.pkg";
    QTest::newRow("trailing slash") << "/files/" << "";
    QTest::newRow("parent folder") << "/files/.." << "";
    QTest::newRow("hidden file") << "/files/.profile" << "";
    QTest::newRow("backslash") << "/files/..\\..\\conf.xml" << "";
    QTest::newRow("space") << "/files/a%20b c" << "";
    QTest::newRow("too long") << "/files/" + QString(101, QLatin1Char('a')) << "";
    QTest::newRow("longest") << "/files/" + QString(100, QLatin1Char('a'))
                             << QString(100, QLatin1Char('a'));
}

// The target is fixed at construction, so the download is never started. The target must lie
// directly in the kind folder whatever the URL.
void tst_downloader::fileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    Download download(service.baseUrl() + path, QStringLiteral("html"));
    const QFileInfo target(download.downloader->targetPath());
    QCOMPARE(target.absolutePath(), QFileInfo(kindFolder(QStringLiteral("html"))).absoluteFilePath());
    if (name.isEmpty())
        QVERIFY2(QRegularExpression(QStringLiteral("^tupdate-\\d+$")).match(target.fileName()).hasMatch(),
                 qPrintable(target.fileName()));
    else
        QCOMPARE(target.fileName(), name);
}

// The rows expect a leftover cut down to a whole multiple of 102400 bytes. 250000 keeps 204800;
// 99999 is below one step and is deleted; 204800 is kept whole.
void tst_downloader::resumeOffset_data()
{
    QTest::addColumn<int>("leftover");
    QTest::addColumn<int>("offset");
    QTest::newRow("250,000 keeps 204,800") << 250000 << 204800;
    QTest::newRow("99,999 is deleted") << 99999 << 0;
    QTest::newRow("exact multiple kept") << 204800 << 204800;
    QTest::newRow("empty") << 0 << 0;
}

void tst_downloader::resumeOffset()
{
    QFETCH(int, leftover);
    QFETCH(int, offset);
    const QByteArray data = packageBytes(350000);
    service.addFile("/files/pkg.bin", data);
    const QString target = kindFolder(QStringLiteral("client")) + QStringLiteral("/pkg.bin");
    // The leftover is written before the downloader exists, because its constructor is what trims
    // or deletes it.
    QVERIFY(writeFile(target, data.left(leftover)));

    Download download(service.baseUrl() + QStringLiteral("/files/pkg.bin?t=1"),
                      QStringLiteral("client"));
    QCOMPARE(download.downloader->storedBytesNow(), offset);
    QCOMPARE(QFileInfo::exists(target), offset != 0);
    if (offset != 0)
        QCOMPARE(QFileInfo(target).size(), qint64(offset));

    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.finished.size(), 1, 10000);
    const QList<UpdateService::Request> seen = service.requestsFor("/files/pkg.bin");
    QCOMPARE(seen.size(), 1);
    // Exactly one request is made, starting where the kept part ends. For example, it is
    // bytes=204800- for the 250000 leftover and bytes=0- when nothing was kept.
    QCOMPARE(seen.at(0).headers.value("range"), "bytes=" + QByteArray::number(offset) + '-');
    QCOMPARE(download.completedFile().size(), data.size());
    QVERIFY(download.completedFile() == data);
    QCOMPARE(download.failed.size(), 0);
    // After resuming, the total still reports the whole package, not only the part fetched.
    if (offset != 0)
        QCOMPARE(download.downloader->totalBytesNow(), data.size());
}

void tst_downloader::completeLeftoverGets416()
{
    // The leftover already holds the whole 204800-byte package, so the range asked for starts at
    // its end.
    const QByteArray data = packageBytes(204800);
    service.addFile("/files/whole.bin", data);
    QVERIFY(writeFile(kindFolder(QStringLiteral("html")) + QStringLiteral("/whole.bin"), data));
    Download download(service.baseUrl() + QStringLiteral("/files/whole.bin"),
                      QStringLiteral("html"));
    QSignalSpy parts(download.downloader, &PsUpdateDownloader::finishPart);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(!service.requestsFor("/files/whole.bin").isEmpty(), 10000);
    QCOMPARE(service.requestsFor("/files/whole.bin").at(0).headers.value("range"),
             QByteArray("bytes=204800-"));
    // A complete file is handed over as it is: the unpacker takes these bytes for no package
    // and clears the kind's folder. The download does not count as failed.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFileInfo::exists(kindFolder(QStringLiteral("html")) + QStringLiteral("/whole.bin")),
        10000);
    // Whatever the reply's end set off on the download thread has run.
    QVERIFY(QMetaObject::invokeMethod(download.downloader, [] {}, Qt::BlockingQueuedConnection));
    // This is checked only after the blocking no-op on the downloader's thread has returned, so
    // any failure emitted by work queued before it has already been counted.
    QCOMPARE(download.failed.size(), 0);
}

void tst_downloader::interruptedTransferResumesToExactFile_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("connection cut") << false;
    QTest::newRow("transfer stalls") << true;
}

void tst_downloader::interruptedTransferResumesToExactFile()
{
    QFETCH(bool, stall);
    const QByteArray data = packageBytes(350000);
    service.addFile("/files/cut.bin", data);
    const QString url = service.baseUrl() + QStringLiteral("/files/cut.bin");
    // A stall needs the shortened timeout to fail within the wait, while a cut fails on its own.
    // Either way, the first transfer ends after at most 250000 of the 350000 bytes.
    if (stall) {
        shortenTransferTimeout(true);
        service.stallNextAfter(250000);
    } else {
        service.cutNextAfter(250000);
    }
    {
        // Scoped so that the first download's thread has stopped and its downloader is gone before
        // the second opens the same file.
        Download first(url, QStringLiteral("client"));
        first.start();
        QTRY_COMPARE_WITH_TIMEOUT(first.failed.size(), 1, 20000);
        QCOMPARE(first.finished.size(), 0);
    }
    const QString target = kindFolder(QStringLiteral("client")) + QStringLiteral("/cut.bin");
    QVERIFY(QFileInfo(target).size() <= 250000);

    // What arrived before the transfer ended stays, up to its last full step.
    Download second(url, QStringLiteral("client"));
    // Up to 250000 bytes arrived, and they are trimmed to 204800, the last multiple of 102400 not
    // above them. The second request starts there.
    QCOMPARE(second.downloader->storedBytesNow(), 204800);
    second.start();
    QTRY_COMPARE_WITH_TIMEOUT(second.finished.size(), 1, 10000);
    QCOMPARE(service.requestsFor("/files/cut.bin").last().headers.value("range"),
             QByteArray("bytes=204800-"));
    QVERIFY(second.completedFile() == data);
}

void tst_downloader::bytesUnreadAtTheErrorReachThePartialFile_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("connection cut") << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("transfer timed out") << int(QNetworkReply::OperationCanceledError);
}

void tst_downloader::bytesUnreadAtTheErrorReachThePartialFile()
{
    QFETCH(int, error);
    const QByteArray data = packageBytes(250000);
    // Past the first full step only with the unread part.
    const QByteArray announced = data.left(60000);
    // 60000 + 44800 = 104800 bytes crosses 102400 only with the unread part. If those bytes were
    // lost, the file would hold 60000 and the next run would start from 0.
    const QByteArray unread = data.mid(60000, 44800);
    // No connection is made to this address, because every request is answered by the reply the
    // lambda creates.
    const QString url = QStringLiteral("http://127.0.0.1:9/files/part.bin");
    const QString target = kindFolder(QStringLiteral("client")) + QStringLiteral("/part.bin");
    {
        StandInDownloader first(url, QStringLiteral("client"), [&](const QNetworkRequest &r) {
            return new UnreadAtErrorReply(r, announced, unread, data.size(),
                                          QNetworkReply::NetworkError(error));
        });
        QSignalSpy failed(&first, &PsUpdateDownloader::downLoadFailed);
        first.start();
        QVERIFY2(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000),
                 "the download did not report its failure");
        // Checked while the downloader still exists, counting both the announced and the unread
        // parts.
        QCOMPARE(first.storedBytesNow(), announced.size() + unread.size());
    }
    QFile partial(target);
    QVERIFY(partial.open(QIODevice::ReadOnly));
    QVERIFY2(partial.readAll() == announced + unread,
             qPrintable(QString::number(QFileInfo(target).size()) + " bytes in the file"));
    partial.close();

    // The next run goes on after the last full step those bytes completed.
    StandInDownloader next(url, QStringLiteral("client"), [&](const QNetworkRequest &r) {
        // Empty replies make the second run fail too, and the end of the test waits for that
        // failure before the downloader is destroyed.
        return new UnreadAtErrorReply(r, {}, {}, data.size(), QNetworkReply::NetworkError(error));
    });
    // The 104800 stored bytes are trimmed to 102400.
    QCOMPARE(next.storedBytesNow(), 102400);
    QSignalSpy failed(&next, &PsUpdateDownloader::downLoadFailed);
    next.start();
    // Read straight after start(), which expects the request to be opened on this thread during
    // start.
    QCOMPARE(next.ranges, QList<QByteArray>{"bytes=102400-"});
    QVERIFY2(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000),
             "the download did not report its failure");
}

void tst_downloader::silentServiceFailsTheDownload()
{
    service.addFile("/files/silent.bin", packageBytes(1000));
    // The service takes the request and then sends nothing. Only the shortened transfer timeout
    // makes the download fail within the 20-second wait.
    service.setSilent(true);
    shortenTransferTimeout(true);
    Download download(service.baseUrl() + QStringLiteral("/files/silent.bin"),
                      QStringLiteral("html"));
    QSignalSpy parts(download.downloader, &PsUpdateDownloader::finishPart);
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor("/files/silent.bin").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(download.failed.size(), 1, 20000);
    QCOMPARE(download.finished.size(), 0);
    // No part was reported finished.
    QCOMPARE(parts.size(), 0);
    // The kind folder stays for the next try.
    QVERIFY(QFileInfo(kindFolder(QStringLiteral("html"))).isDir());
}

void tst_downloader::ignoredRangeRestartsFile()
{
    const QByteArray data = packageBytes(300000);
    service.addFile("/files/full.bin", data);
    service.setIgnoreRange(true);
    // A leftover that does not match the package: a 200 must not be appended to it.
    QVERIFY(writeFile(kindFolder(QStringLiteral("html")) + QStringLiteral("/full.bin"),
                      QByteArray(204800, 'x')));
    // The leftover of 204800 'x' bytes is a whole multiple, so it is kept and a range is asked
    // for, but the service answers with the whole file instead.
    Download download(service.baseUrl() + QStringLiteral("/files/full.bin"),
                      QStringLiteral("html"));
    QCOMPARE(download.downloader->storedBytesNow(), 204800);
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.finished.size(), 1, 10000);
    QCOMPARE(download.completedFile().size(), data.size());
    // The file equals the package only if it was restarted, rather than having the 300000 bytes
    // appended to the leftover.
    QVERIFY(download.completedFile() == data);
}

void tst_downloader::noLengthCompletesAtEnd_data()
{
    QTest::addColumn<int>("leftover");
    QTest::newRow("from the start") << 0;
    QTest::newRow("resumed") << 102400;
}

void tst_downloader::noLengthCompletesAtEnd()
{
    QFETCH(int, leftover);
    const QByteArray data = packageBytes(400000);
    service.addFile("/files/nolength.bin", data);
    // Without a length, the end of the stream marks completion, both from the start and when
    // resuming from 102400.
    service.setSendLength(false);
    QVERIFY(writeFile(kindFolder(QStringLiteral("html")) + QStringLiteral("/nolength.bin"),
                      data.left(leftover)));
    Download download(service.baseUrl() + QStringLiteral("/files/nolength.bin"),
                      QStringLiteral("html"));
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.finished.size(), 1, 10000);
    QCOMPARE(download.completedFile().size(), data.size());
    QVERIFY(download.completedFile() == data);
    QCOMPARE(download.failed.size(), 0);
}

void tst_downloader::refusedStatusClearsKindFolder()
{
    service.addFile("/files/gone.bin", packageBytes(1000));
    // The file gets status 500. A file under the html folder's temp subfolder and one in the
    // client folder are planted to see what the failure removes.
    service.setFileStatus(500);
    QVERIFY(writeFile(kindFolder(QStringLiteral("html")) + QStringLiteral("/temp/a.txt"), "a"));
    QVERIFY(writeFile(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin"), "c"));
    Download download(service.baseUrl() + QStringLiteral("/files/gone.bin"),
                      QStringLiteral("html"));
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.failed.size(), 1, 10000);
    // QTRY is used because the folder may be removed after the failure is reported. The whole html
    // folder goes, including temp, while the client folder is left alone.
    QTRY_VERIFY(!QFileInfo::exists(kindFolder(QStringLiteral("html"))));
    QVERIFY(QFileInfo::exists(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin")));
}

void tst_downloader::otherFilesClearedFoldersKept()
{
    const QString html = kindFolder(QStringLiteral("html"));
    QVERIFY(writeFile(stagingRoot + QStringLiteral("tupdates/stray.tmp"), "s"));
    QVERIFY(writeFile(stagingRoot + QStringLiteral("tupdates/.hidden"), "h"));
    QVERIFY(writeFile(html + QStringLiteral("/old.bin"), "o"));
    QVERIFY(writeFile(html + QStringLiteral("/temp/part.txt"), "t"));
    QVERIFY(writeFile(html + QStringLiteral("/ready/index.html"), "r"));
    QVERIFY(writeFile(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin"), "c"));

    // Construction alone does the removal, since the file is never requested. Plain files directly
    // in tupdates and in this kind's folder go, while the hidden file, the subfolders with their
    // contents and other kinds' folders stay.
    Download download(service.baseUrl() + QStringLiteral("/files/new.bin"), QStringLiteral("html"));
    QVERIFY(!QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/stray.tmp")));
    QVERIFY(!QFileInfo::exists(html + QStringLiteral("/old.bin")));
    QVERIFY(QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/.hidden")));
    QVERIFY(QFileInfo::exists(html + QStringLiteral("/temp/part.txt")));
    QVERIFY(QFileInfo::exists(html + QStringLiteral("/ready/index.html")));
    QVERIFY(QFileInfo::exists(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin")));
}

// Runs without a GUI, on a core application whose event loop drives the timers, sockets and queued
// calls.
QTEST_GUILESS_MAIN(tst_downloader)
#include "tst_downloader.moc"
