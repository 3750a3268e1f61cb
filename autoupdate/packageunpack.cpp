#include "packageunpack.h"

#include "appfolders.h"
#include "cef_logging.h"
#include "packagechecks.h"
#include "pspecific_wnd.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <string>

// The update's log lines carry one source name, whichever of its files writes them.
#define UPDATE_LOG(severity)                                                                       \
    ::cef_logging::LogMessage("pspecific_wnd.cpp", __LINE__, ::cef_logging::LOG_##severity)       \
        .stream()

namespace {

using namespace UpdatePackageLayout;

// The entry path's part below the temp folder: the first component goes, "\" separates too.
// refused: the part must not be written, as it climbs, stays, names a drive or is empty.
QString entryRelativePath(const QString &path, bool *refused)
{
    QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    parts.removeFirst();
    *refused = parts.isEmpty();
    for (const QString &part : qAsConst(parts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QLatin1Char(':')))
            *refused = true;
    }
    const QString relative = parts.join(QLatin1Char('/'));
    *refused = *refused || relative.isEmpty();
    return relative;
}

bool insideFolder(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// The whole package file. False when it cannot be opened (logged) or is too short to be one.
bool readPackage(const QString &path, QByteArray *package)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        UPDATE_LOG(INFO) << "Update Erro: cant read updates file!";
        return false;
    }
    *package = input.readAll();
    input.close();
    return package->size() >= minimumSize;
}

// The digest, the signature and the declared size, then the payload decompressed. False
// (logged) at the first that fails.
bool decompressPayload(const QByteArray &package, QByteArray *payload)
{
    if (!packageDigestMatches(package)) {
        UPDATE_LOG(INFO) << "Update Error: bad SHA1 hash of update file!";
        return false;
    }
    if (!verifyPackageSignature(package, UpdateSettings::packagePublicKeyPem())) {
        UPDATE_LOG(INFO) << "Update Error: bad signature of update file!";
        return false;
    }

    const auto *bytes = reinterpret_cast<const unsigned char *>(package.constData());
    const qint32 declaredSize = qFromLittleEndian<qint32>(bytes + payloadSizeOffset);
    if (declaredSize <= 0 || declaredSize > maximumPayloadSize) {
        UPDATE_LOG(INFO) << "Update Error: could not uncompress lzma, code: "
                         << (declaredSize <= 0 ? SZ_ERROR_PARAM : SZ_ERROR_MEM);
        return false;
    }
    *payload = QByteArray(declaredSize, Qt::Uninitialized);
    size_t payloadSize = size_t(declaredSize);
    size_t streamSize = size_t(package.size() - streamOffset);
    const int result =
        LzmaUncompress(reinterpret_cast<unsigned char *>(payload->data()), &payloadSize,
                       bytes + streamOffset, &streamSize, bytes + propertiesOffset, propertiesSize);
    if (result != SZ_OK) {
        UPDATE_LOG(INFO) << "Update Error: could not uncompress lzma, code: " << result;
        return false;
    }
    return true;
}

// One entry of the payload, written below the temp folder. False (logged) when its path is
// refused or the file cannot be written whole.
bool writeEntry(const QString &tempFolder, const QString &path, const QByteArray &data)
{
    bool refused = false;
    const QString relative = entryRelativePath(path, &refused);
    const QString target = tempFolder + QLatin1Char('/') + relative;
    const bool allowed = !refused && insideFolder(target, tempFolder);
    if (allowed) {
        const QStringList parts = relative.split(QLatin1Char('/'));
        QString folder = tempFolder;
        for (int part = 0; part + 1 < parts.size(); ++part) {
            if (parts[part].isEmpty())
                continue;
            folder += QLatin1Char('/') + parts[part];
            if (!QFileInfo::exists(folder))
                QDir().mkdir(folder);
        }
    }
    QFile out(target);
    if (!allowed || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        UPDATE_LOG(INFO) << "Update Error: cant open file '" << target << "' for writing";
        return false;
    }
    // The flush: a buffered write takes a small file whole, and only writing it out can
    // meet a full disk.
    if (out.write(data) < qint64(data.size()) || !out.flush()) {
        out.close();
        UPDATE_LOG(INFO) << "Update Error: cant write file '" << target << "'";
        return false;
    }
    out.close();
    return true;
}

// The payload's version and its entries, each written into the temp folder. False (logged) at
// the first that cannot be read or written.
bool writePayload(const QByteArray &payload, const QString &tempFolder, QString *version)
{
    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_1);
    stream >> *version;
    if (stream.status() != QDataStream::Ok) {
        UPDATE_LOG(INFO) << "Update Error: cant read version from downloaded stream, status: "
                         << int(stream.status());
        return false;
    }
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok) {
        UPDATE_LOG(INFO) << "Update Error: cant read files count from downloaded stream, status: "
                         << int(stream.status());
        return false;
    }
    if (count == 0) {
        UPDATE_LOG(INFO) << "Update Error: update is empty!";
        return false;
    }

    for (quint32 i = 0; i < count; ++i) {
        QString path;
        quint32 size = 0;
        QByteArray data;
        stream >> path >> size >> data;
        if (stream.status() != QDataStream::Ok) {
            UPDATE_LOG(INFO) << "Update Error: cant read file from downloaded stream, status: "
                             << int(stream.status());
            return false;
        }
        if (qint64(size) != qint64(data.size())) {
            UPDATE_LOG(INFO) << "Update Error: bad file size " << size
                             << " not matching data size " << data.size();
            return false;
        }
        if (!writeEntry(tempFolder, path, data))
            return false;
    }
    return true;
}

} // namespace

bool unpackPackageFile(const QString &packagePath, const QString &kind, QString *packageVersion)
{
    const QString kindFolder = stagingRoot + QStringLiteral("tupdates/") + kind;
    const QString tempFolder = kindFolder + QStringLiteral("/temp");
    const QString readyFolder = kindFolder + QStringLiteral("/ready");
    const auto fail = [&kindFolder] {
        removeTree(kindFolder);
        return false;
    };

    QByteArray package;
    if (!readPackage(packagePath, &package))
        return fail();

    removeTree(tempFolder);
    removeTree(readyFolder);
    if (QFileInfo::exists(tempFolder) || QFileInfo::exists(readyFolder))
        return fail();

    QByteArray payload;
    if (!decompressPayload(package, &payload))
        return fail();

    QDir().mkdir(tempFolder);
    QString version;
    if (!writePayload(payload, tempFolder, &version))
        return fail();

    const QString tempPath = QFileInfo(tempFolder).absoluteFilePath();
    const QString readyPath = QFileInfo(readyFolder).absoluteFilePath();
    if (!QDir().rename(tempPath, readyPath)) {
        UPDATE_LOG(INFO) << "Update Error: cant rename temp dir '" << tempPath
                         << "' to ready dir '" << readyPath << "'";
        return fail();
    }

    if (!DeleteFileW(packagePath.toStdU16String().c_str()))
        return false;
    *packageVersion = version;
    return true;
}
