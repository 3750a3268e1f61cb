/*
 * Downloads one update package over HTTP into "tupdates/<kind>/" under stagingRoot, resuming from
 * what an earlier run left on disk. The constructor runs on the caller's thread: it picks the
 * target name, removes other staged files and cuts a partial file back to a whole number of resume
 * steps. start runs once the download thread starts and sends a GET with a Range header. Reply
 * signals then append bytes as they arrive, take the total from Content-Range, restart the file
 * when the server ignores Range, and on completion or a 416 status hand the file to
 * unpackUpdatePackage; storedBytes and totalBytes are shared with other threads under lock.
 */
#include "psupdatedownloader.h"

#include "appfolders.h"
#include "pspecific_wnd.h"
#include "updatesettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <cstdlib>

namespace {

// A partial file is cut back to a multiple of this many bytes before resuming: 250000 stored bytes
// keep 204800, and the request then asks from byte 204800.
constexpr qint64 resumeStep = 102400;

// A name the server chose must not reach outside the kind folder or be a hidden file.
bool usableFileName(const QString &name)
{
    // One leading letter, digit or underscore, then up to 99 letters, digits, dots, underscores or
    // hyphens. That allows no slash and no leading dot, at most 100 characters, and an empty name
    // fails.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,99}$"));
    return pattern.match(name).hasMatch();
}

// Removes each plain file directly in folder except the one at keep, leaving subfolders alone. A
// missing folder is created instead; mkdir makes only the last level, so the caller must handle
// the parent folder first.
void deleteOtherFiles(const QString &folder, const QString &keep)
{
    QDir dir(folder);
    if (!dir.exists()) {
        QDir().mkdir(folder);
        return;
    }
    const QStringList names = dir.entryList(QDir::Files, QDir::Unsorted);
    for (const QString &name : names) {
        // keep is absolute, so each entry is made absolute before the comparison.
        const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        if (path != keep)
            QFile::remove(path);
    }
}

} // namespace

PsUpdateDownloader::PsUpdateDownloader(QThread *thread, const QString &url, const QString &kind)
    : url(url), kind(kind)
{
    // The object and its manager move to the download thread, so slots and replies run there.
    // start is tied to the thread's started signal, so no request goes out before thread->start.
    moveToThread(thread);
    manager.moveToThread(thread);
    connect(thread, &QThread::started, this, &PsUpdateDownloader::start);
    // Runs on the constructing thread before the download thread exists, so storedBytes is settled
    // before sendRequest reads it.
    prepareTarget();
}

PsUpdateDownloader::~PsUpdateDownloader()
{
    delete reply;
    reply = nullptr;
}

qint32 PsUpdateDownloader::storedBytesNow() const
{
    QMutexLocker locker(&lock);
    return storedBytes;
}

qint32 PsUpdateDownloader::totalBytesNow() const
{
    QMutexLocker locker(&lock);
    return totalBytes;
}

QString PsUpdateDownloader::targetPath() const
{
    return file.fileName();
}

void PsUpdateDownloader::prepareTarget()
{
    // Takes the last path segment before any query: a URL ending "/pkg/client.zip?x=1" gives
    // "client.zip". A missing or unusable name gets "tupdate-" plus a random number, so that
    // download never finds its earlier file to resume.
    static const QRegularExpression lastSegment(QStringLiteral("/([^/\\?]+)(\\?|$)"));
    const QRegularExpressionMatch match = lastSegment.match(url);
    QString name = match.hasMatch() ? match.captured(1) : QString();
    if (!usableFileName(name))
        name = QStringLiteral("tupdate-%1").arg(std::rand());

    const QString stagingFolder = stagingRoot + QStringLiteral("tupdates/");
    const QString kindFolder = stagingFolder + kind + QLatin1Char('/');
    const QString target = kindFolder + name;
    const QString targetAbsolute = QFileInfo(target).absoluteFilePath();
    // The staging folder goes first so that its mkdir exists before the kind folder inside it is
    // created.
    deleteOtherFiles(stagingFolder, targetAbsolute);
    deleteOtherFiles(kindFolder, targetAbsolute);

    file.setFileName(target);

    const QFileInfo info(target);
    // Only existing files below the qint32 limit of storedBytes are resumed. An exact multiple of
    // resumeStep is kept whole; any other size is read and rewritten truncated to keep. A file
    // shorter than one step (keep 0), or one that cannot be reopened, leaves storedBytes at 0.
    if (info.exists() && info.size() < 2147483647) {
        const qint64 size = info.size();
        const qint64 keep = size - size % resumeStep;
        if (size == keep) {
            QMutexLocker locker(&lock);
            storedBytes = qint32(size);
        } else if (keep != 0 && file.open(QIODevice::ReadOnly)) {
            const QByteArray content = file.readAll();
            file.close();
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(content.constData(), keep);
                file.close();
                QMutexLocker locker(&lock);
                storedBytes = qint32(keep);
            }
        }
    }
    // Nothing kept means a fresh download from byte 0, so any leftover file is removed.
    if (storedBytesNow() == 0)
        QFile::remove(target);
}

void PsUpdateDownloader::start()
{
    sendRequest();
}

void PsUpdateDownloader::sendRequest()
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // With nothing stored this is "bytes=0-", the whole package.
    request.setRawHeader("Range", "bytes=" + QByteArray::number(storedBytesNow()) + '-');
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    // A stalled transfer ends as a network error: what arrived stays for the next resume.
    request.setTransferTimeout(UpdateSettings::transferTimeoutMs());
    // deleteLater keeps an earlier reply alive for any of its signals still being delivered.
    if (reply)
        reply->deleteLater();
    reply = openReply(request);
    // Progress and readyRead both append whatever is readable: whichever runs first writes the
    // bytes, and the other finds nothing new.
    connect(reply, &QNetworkReply::downloadProgress, this, &PsUpdateDownloader::partFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &PsUpdateDownloader::partFailed);
    connect(reply, &QNetworkReply::metaDataChanged, this, &PsUpdateDownloader::partMetaGot);
    connect(reply, &QNetworkReply::finished, this, &PsUpdateDownloader::replyFinished);
    connect(reply, &QNetworkReply::readyRead, this, &PsUpdateDownloader::partReceived);
}

QNetworkReply *PsUpdateDownloader::openReply(const QNetworkRequest &request)
{
    return manager.get(request);
}

void PsUpdateDownloader::partMetaGot()
{
    if (!reply)
        return;
    // "bytes 204800-511999/512000" yields 512000, the size of the whole package. Header names are
    // compared case-insensitively.
    static const QRegularExpression totalPattern(QStringLiteral("/(\\d+)([^\\d]|$)"));
    const QList<QNetworkReply::RawHeaderPair> headers = reply->rawHeaderPairs();
    for (const auto &header : headers) {
        if (QString::fromUtf8(header.first).toLower() != QLatin1String("content-range"))
            continue;
        const auto match = totalPattern.match(QString::fromUtf8(header.second));
        if (match.hasMatch()) {
            QMutexLocker locker(&lock);
            totalBytes = match.captured(1).toInt();
        }
    }
    // A server that ignores Range sends the whole package again: start the file over.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The file may be open in Append mode, so it is closed before being truncated to empty; the
    // next append then starts at byte 0.
    if (status.isValid() && status.toInt() == 200 && storedBytesNow() != 0) {
        file.close();
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
        QMutexLocker locker(&lock);
        storedBytes = 0;
        totalBytes = 0;
    }
}

void PsUpdateDownloader::clearKindFolder()
{
    file.close();
    // The whole kind folder goes, target included, so the next run starts from nothing.
    removeTree(stagingRoot + QStringLiteral("tupdates/") + kind);
}

bool PsUpdateDownloader::statusRefused() const
{
    // Before headers arrive there is no status, and nothing counts as refused. Only 200, 206 and
    // 416 are accepted (416 is handled as already complete); 404 or 500, for example, is refused.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    return code != 200 && code != 206 && code != 416;
}

void PsUpdateDownloader::partFinished(qlonglong got, qlonglong total)
{
    if (!reply)
        return;
    if (statusRefused()) {
        clearKindFolder();
        return;
    }
    {
        QMutexLocker locker(&lock);
        // Only a fresh download without a Content-Range total takes the reply's total. On a
        // resume, total counts only the requested rest, not the package.
        if (storedBytes == 0 && totalBytes == 0)
            totalBytes = qint32(total);
    }
    emit finishPart(got, total);
    if (!appendReceived())
        return;
    // An unknown total (-1) completes when the reply finishes, not here.
    if (total >= 0 && got >= total)
        complete();
}

bool PsUpdateDownloader::appendReceived()
{
    // Opened in Append mode on first use so that resumed bytes follow those already stored. If the
    // open fails, the kind folder is wiped and this reply's handling stops.
    if (!file.isOpen() && !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        clearKindFolder();
        return false;
    }
    const QByteArray data = reply->readAll();
    if (!data.isEmpty()) {
        file.write(data);
        QMutexLocker locker(&lock);
        storedBytes += data.size();
    }
    return true;
}

void PsUpdateDownloader::partReceived()
{
    // Qt spaces its progress reports out, and a timed-out reply drops what it holds unread:
    // bytes are written as they come so that a stall keeps them for the next resume.
    if (!reply || reply != sender() || statusRefused())
        return;
    // A 416 reply carries no package bytes, so its body is never appended.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() == 416)
        return;
    appendReceived();
}

void PsUpdateDownloader::complete()
{
    // The file is closed before unpacking reads it by name.
    reply->deleteLater();
    reply = nullptr;
    file.close();
    emit downLoadFinished();
    unpackUpdatePackage();
}

void PsUpdateDownloader::replyFinished()
{
    // Errors are left to partFailed, and a reply already replaced or cleared is ignored. This path
    // completes downloads whose total was unknown (-1), which partFinished never completes.
    if (!reply || reply != sender() || reply->error() != QNetworkReply::NoError)
        return;
    if (statusRefused()) {
        clearKindFolder();
        return;
    }
    if (!appendReceived())
        return;
    complete();
}

void PsUpdateDownloader::partFailed(QNetworkReply::NetworkError e)
{
    Q_UNUSED(e)
    if (!reply)
        return;
    // Without a status this is 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt may report an error status before any progress: clear the kind folder here too.
    const bool refused = statusRefused();
    // Qt reports a cut connection before the progress of the last bytes: they are written
    // here, or the next resume would fetch them again.
    if (!refused && status != 416 && reply->bytesAvailable() > 0)
        appendReceived();
    reply->deleteLater();
    reply = nullptr;
    // 416 means the server has nothing past the stored bytes. The file is unpacked as complete,
    // without downLoadFinished or downLoadFailed.
    if (status == 416) {
        file.close();
        unpackUpdatePackage();
        return;
    }
    if (refused)
        clearKindFolder();
    file.close();
    emit downLoadFailed();
}
