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
#include <QtTest>

#include <memory>

namespace {

QByteArray packageBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// One download as the update dialog runs it: its own thread, released by deferred deletion.
struct Download
{
    Download(const QString &url, const QString &kind)
        : thread(new QThread), downloader(new PsUpdateDownloader(thread, url, kind)),
          finished(downloader, &PsUpdateDownloader::downLoadFinished),
          failed(downloader, &PsUpdateDownloader::downLoadFailed)
    {
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // The file as it stands when the download completes, before the unpacker takes it.
        QObject::connect(downloader, &PsUpdateDownloader::downLoadFinished, downloader,
                         [this] {
                             QFile file(downloader->targetPath());
                             QMutexLocker locker(&lock);
                             if (file.open(QIODevice::ReadOnly))
                                 completed = file.readAll();
                         },
                         Qt::DirectConnection);
    }
    ~Download()
    {
        downloader->deleteLater();
        thread->quit();
        thread->wait(10000);
    }
    void start() { thread->start(); }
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
    void silentServiceFailsTheDownload();
    void ignoredRangeRestartsFile();
    void noLengthCompletesAtEnd_data();
    void noLengthCompletesAtEnd();
    void refusedStatusClearsKindFolder();
    void otherFilesClearedFoldersKept();

private:
    QString kindFolder(const QString &kind) const
    {
        return stagingRoot + QStringLiteral("tupdates/") + kind;
    }

    // A transfer that receives nothing for a short while fails, for the cases that wait for it.
    void shortenTransferTimeout(bool shorten);

    UpdateService service;
    std::unique_ptr<QTemporaryDir> root;
    QTemporaryDir config;
};

void tst_downloader::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QVERIFY(service.listen());
}

void tst_downloader::shortenTransferTimeout(bool shorten)
{
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    if (shorten)
        settings.setValue(QStringLiteral("update/transferTimeout"), 1500);
    else
        settings.remove(QStringLiteral("update/transferTimeout"));
}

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

void tst_downloader::cleanup()
{
    shortenTransferTimeout(false);
    root.reset();
}

void tst_downloader::fileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // empty: the fallback name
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
    QCOMPARE(seen.at(0).headers.value("range"), "bytes=" + QByteArray::number(offset) + '-');
    QCOMPARE(download.completedFile().size(), data.size());
    QVERIFY(download.completedFile() == data);
    QCOMPARE(download.failed.size(), 0);
    if (offset != 0)
        QCOMPARE(download.downloader->totalBytesNow(), data.size());
}

void tst_downloader::completeLeftoverGets416()
{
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
    // A complete file is handed over as it is; the download does not count as failed.
    QTest::qWait(300);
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
    if (stall) {
        shortenTransferTimeout(true);
        service.stallNextAfter(250000);
    } else {
        service.cutNextAfter(250000);
    }
    {
        Download first(url, QStringLiteral("client"));
        first.start();
        QTRY_COMPARE_WITH_TIMEOUT(first.failed.size(), 1, 20000);
        QCOMPARE(first.finished.size(), 0);
    }
    const QString target = kindFolder(QStringLiteral("client")) + QStringLiteral("/cut.bin");
    QVERIFY(QFileInfo(target).size() <= 250000);

    // What arrived before the transfer ended stays, up to its last full step.
    Download second(url, QStringLiteral("client"));
    QCOMPARE(second.downloader->storedBytesNow(), 204800);
    second.start();
    QTRY_COMPARE_WITH_TIMEOUT(second.finished.size(), 1, 10000);
    QCOMPARE(service.requestsFor("/files/cut.bin").last().headers.value("range"),
             QByteArray("bytes=204800-"));
    QVERIFY(second.completedFile() == data);
}

void tst_downloader::silentServiceFailsTheDownload()
{
    service.addFile("/files/silent.bin", packageBytes(1000));
    service.setSilent(true);
    shortenTransferTimeout(true);
    Download download(service.baseUrl() + QStringLiteral("/files/silent.bin"),
                      QStringLiteral("html"));
    QSignalSpy parts(download.downloader, &PsUpdateDownloader::finishPart);
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor("/files/silent.bin").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(download.failed.size(), 1, 20000);
    QCOMPARE(download.finished.size(), 0);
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
    Download download(service.baseUrl() + QStringLiteral("/files/full.bin"),
                      QStringLiteral("html"));
    QCOMPARE(download.downloader->storedBytesNow(), 204800);
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.finished.size(), 1, 10000);
    QCOMPARE(download.completedFile().size(), data.size());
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
    service.setFileStatus(500);
    QVERIFY(writeFile(kindFolder(QStringLiteral("html")) + QStringLiteral("/temp/a.txt"), "a"));
    QVERIFY(writeFile(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin"), "c"));
    Download download(service.baseUrl() + QStringLiteral("/files/gone.bin"),
                      QStringLiteral("html"));
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(download.failed.size(), 1, 10000);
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

    Download download(service.baseUrl() + QStringLiteral("/files/new.bin"), QStringLiteral("html"));
    QVERIFY(!QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/stray.tmp")));
    QVERIFY(!QFileInfo::exists(html + QStringLiteral("/old.bin")));
    QVERIFY(QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/.hidden")));
    QVERIFY(QFileInfo::exists(html + QStringLiteral("/temp/part.txt")));
    QVERIFY(QFileInfo::exists(html + QStringLiteral("/ready/index.html")));
    QVERIFY(QFileInfo::exists(kindFolder(QStringLiteral("client")) + QStringLiteral("/c.bin")));
}

QTEST_GUILESS_MAIN(tst_downloader)
#include "tst_downloader.moc"
