#include "pspecific_wnd.h"

#include "cef_logging.h"
#include "appfolders.h"
#include "codesign.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#define OPENSSL_SUPPRESS_DEPRECATED // SHA1_Transform is the one public compression function
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <lzma.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

bool updaterNeedsElevation = false;
bool clientUpdatePending = false;

namespace {

using namespace UpdatePackageLayout;

constexpr int copyTries = 30;
constexpr int copyPauseMs = 100;
constexpr int shellPathBytes = 8192;

std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

QString clientReadyFolder()
{
    return stagingRoot + QStringLiteral("tupdates/client/ready");
}

QString stagedUpdater()
{
    return clientReadyFolder() + QStringLiteral("/Updater.exe");
}

QString installedUpdater()
{
    return appFolder + QStringLiteral("Updater.exe");
}

QString htmlReadyFolder()
{
    return QDir::toNativeSeparators(stagingRoot + QStringLiteral("tupdates\\html\\ready"));
}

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

bool copyWithRetries(const QString &source, const QString &target)
{
    const std::u16string from = wide(source);
    const std::u16string to = wide(target);
    for (;;) {
        for (int attempt = 0; attempt < copyTries; ++attempt) {
            if (CopyFileW(from.c_str(), to.c_str(), FALSE))
                return true;
            QThread::msleep(copyPauseMs);
        }
        const QString text =
            QStringLiteral("Failed to update qcef :(\n%1 is not accessible.").arg(target);
        const int answer = MessageBoxW(nullptr, wide(text).c_str(), u"Update error!",
                                       MB_ICONERROR | MB_RETRYCANCEL);
        if (answer != IDRETRY)
            return false;
    }
}

} // namespace

unsigned char *sha1Digest(const void *data, size_t length, unsigned char *output)
{
    SHA1(static_cast<const unsigned char *>(data), length, output);
    return output;
}

void sha1Block(uint32_t state[5], const unsigned char *block)
{
    SHA_CTX context;
    std::memset(&context, 0, sizeof context);
    context.h0 = state[0];
    context.h1 = state[1];
    context.h2 = state[2];
    context.h3 = state[3];
    context.h4 = state[4];
    SHA1_Transform(&context, block);
    state[0] = context.h0;
    state[1] = context.h1;
    state[2] = context.h2;
    state[3] = context.h3;
    state[4] = context.h4;
}

int LzmaUncompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t *srcLen,
                   const unsigned char *props, size_t propsSize)
{
    const size_t outSize = *destLen;
    const size_t inSize = *srcLen;
    *destLen = 0;
    *srcLen = 0;
    if (propsSize != size_t(propertiesSize))
        return SZ_ERROR_UNSUPPORTED;

    lzma_filter decoded{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&decoded, nullptr, props, propsSize) != LZMA_OK)
        return SZ_ERROR_UNSUPPORTED;
    auto *options = static_cast<lzma_options_lzma *>(decoded.options);
    // A window beyond the output is never used; do not let the header make us allocate it.
    const uint64_t window = std::max<uint64_t>(LZMA_DICT_SIZE_MIN, outSize);
    if (options->dict_size > window)
        options->dict_size = uint32_t(window);
    // The size is known: the end marker may follow it or be missing.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, uint64_t(outSize));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    if (ret == LZMA_OK) {
        stream.next_in = src;
        stream.avail_in = inSize;
        stream.next_out = dest;
        stream.avail_out = outSize;
        ret = lzma_code(&stream, LZMA_FINISH);
        *destLen = size_t(stream.total_out);
        *srcLen = size_t(stream.total_in);
    }
    lzma_end(&stream);
    std::free(options);

    switch (ret) {
    case LZMA_STREAM_END:
        return *destLen == outSize ? SZ_OK : SZ_ERROR_DATA;
    case LZMA_OK:
    case LZMA_BUF_ERROR:
        return SZ_ERROR_INPUT_EOF;
    case LZMA_MEM_ERROR:
        return SZ_ERROR_MEM;
    case LZMA_OPTIONS_ERROR:
        return SZ_ERROR_UNSUPPORTED;
    default:
        return SZ_ERROR_DATA;
    }
}

bool verifyPackageSignature(const QByteArray &package, const QByteArray &publicKeyPem)
{
    if (package.size() <= signedOffset || publicKeyPem.isEmpty())
        return false;
    BIO *bio = BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    bool valid = false;
    if (key && EVP_PKEY_id(key) == EVP_PKEY_ED25519) {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        const auto *bytes = reinterpret_cast<const unsigned char *>(package.constData());
        valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                EVP_DigestVerify(context, bytes + signatureOffset, signatureSize,
                                 bytes + signedOffset, size_t(package.size() - signedOffset)) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(key);
    return valid;
}

bool unpackPackageFile(const QString &packagePath, const QString &kind, QString *packageVersion)
{
    const QString kindFolder = stagingRoot + QStringLiteral("tupdates/") + kind;
    const QString tempFolder = kindFolder + QStringLiteral("/temp");
    const QString readyFolder = kindFolder + QStringLiteral("/ready");
    const auto fail = [&kindFolder] {
        removeTree(kindFolder);
        return false;
    };

    QFile input(packagePath);
    if (!input.open(QIODevice::ReadOnly)) {
        LOG(INFO) << "Update Erro: cant read updates file!";
        return fail();
    }
    const QByteArray package = input.readAll();
    input.close();
    if (package.size() < minimumSize)
        return fail();

    removeTree(tempFolder);
    removeTree(readyFolder);
    if (QFileInfo::exists(tempFolder) || QFileInfo::exists(readyFolder))
        return fail();

    const auto *bytes = reinterpret_cast<const unsigned char *>(package.constData());
    unsigned char digest[digestSize];
    sha1Digest(bytes + propertiesOffset, size_t(package.size() - propertiesOffset), digest);
    if (std::memcmp(digest, bytes + digestOffset, digestSize) != 0) {
        LOG(INFO) << "Update Error: bad SHA1 hash of update file!";
        return fail();
    }
    if (!verifyPackageSignature(package, UpdateSettings::packagePublicKeyPem())) {
        LOG(INFO) << "Update Error: bad signature of update file!";
        return fail();
    }

    const qint32 declaredSize = qFromLittleEndian<qint32>(bytes + payloadSizeOffset);
    if (declaredSize <= 0 || declaredSize > maximumPayloadSize) {
        LOG(INFO) << "Update Error: could not uncompress lzma, code: "
                  << (declaredSize <= 0 ? SZ_ERROR_PARAM : SZ_ERROR_MEM);
        return fail();
    }
    QByteArray payload(declaredSize, Qt::Uninitialized);
    size_t payloadSize = size_t(declaredSize);
    size_t streamSize = size_t(package.size() - streamOffset);
    const int result =
        LzmaUncompress(reinterpret_cast<unsigned char *>(payload.data()), &payloadSize,
                       bytes + streamOffset, &streamSize, bytes + propertiesOffset, propertiesSize);
    if (result != SZ_OK) {
        LOG(INFO) << "Update Error: could not uncompress lzma, code: " << result;
        return fail();
    }

    QDir().mkdir(tempFolder);

    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_1);
    QString version;
    stream >> version;
    if (stream.status() != QDataStream::Ok) {
        LOG(INFO) << "Update Error: cant read version from downloaded stream, status: "
                  << int(stream.status());
        return fail();
    }
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok) {
        LOG(INFO) << "Update Error: cant read files count from downloaded stream, status: "
                  << int(stream.status());
        return fail();
    }
    if (count == 0) {
        LOG(INFO) << "Update Error: update is empty!";
        return fail();
    }

    for (quint32 i = 0; i < count; ++i) {
        QString path;
        quint32 size = 0;
        QByteArray data;
        stream >> path >> size >> data;
        if (stream.status() != QDataStream::Ok) {
            LOG(INFO) << "Update Error: cant read file from downloaded stream, status: "
                      << int(stream.status());
            return fail();
        }
        if (qint64(size) != qint64(data.size())) {
            LOG(INFO) << "Update Error: bad file size " << size << " not matching data size "
                      << data.size();
            return fail();
        }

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
            LOG(INFO) << "Update Error: cant open file '" << target << "' for writing";
            return fail();
        }
        // The flush: a buffered write takes a small file whole, and only writing it out can
        // meet a full disk.
        if (out.write(data) < qint64(size) || !out.flush()) {
            out.close();
            LOG(INFO) << "Update Error: cant write file '" << target << "'";
            return fail();
        }
        out.close();
    }

    const QString tempPath = QFileInfo(tempFolder).absoluteFilePath();
    const QString readyPath = QFileInfo(readyFolder).absoluteFilePath();
    if (!QDir().rename(tempPath, readyPath)) {
        LOG(INFO) << "Update Error: cant rename temp dir '" << tempPath << "' to ready dir '"
                  << readyPath << "'";
        return fail();
    }

    if (!DeleteFileW(wide(packagePath).c_str()))
        return false;
    *packageVersion = version;
    return true;
}

void removeTree(const QString &path)
{
    static_assert(shellPathBytes % sizeof(WCHAR) == 0, "whole characters");
    WCHAR buffer[shellPathBytes / sizeof(WCHAR)] = {};
    const QString native = QDir::toNativeSeparators(path);
    // Room for the two terminating NULs; a longer path is not cut to some other path.
    if (native.isEmpty() || size_t(native.size()) + 2 > sizeof buffer / sizeof(WCHAR))
        return;
    std::memcpy(buffer, native.utf16(), size_t(native.size()) * sizeof(WCHAR));
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = buffer;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}

void clearClientUpdates()
{
    removeTree(stagingRoot + QStringLiteral("tupdates/client"));
}

namespace {

bool updaterTrusted(const QString &program)
{
    return CodeSign::verifyProgram(program, UpdateSettings::trustAnchorPem(),
                                   UpdateSettings::publisher()) == CodeSign::Verdict::Trusted;
}

} // namespace

bool stageUpdater()
{
    if (!QFileInfo(clientReadyFolder()).isDir())
        return false;
    const QString staged = stagedUpdater();
    if (!QFileInfo::exists(staged))
        return true;
    // A staged updater that is not ours must not replace the installed one.
    if (!updaterTrusted(staged)) {
        clearClientUpdates();
        return false;
    }

    const QString installed = installedUpdater();
    if (CopyFileW(wide(staged).c_str(), wide(installed).c_str(), FALSE)) {
        // The signature travels beside the program here; without it the copy would not start.
        const std::u16string stagedSignature = wide(CodeSign::signatureFile(staged));
        const bool moved = CopyFileW(stagedSignature.c_str(),
                                     wide(CodeSign::signatureFile(installed)).c_str(), FALSE) &&
                           DeleteFileW(wide(staged).c_str()) &&
                           DeleteFileW(stagedSignature.c_str());
        if (moved)
            return true;
        clearClientUpdates();
        return false;
    }
    if (GetLastError() == DWORD(ERROR_ACCESS_DENIED)) {
        updaterNeedsElevation = true;
        return true;
    }
    clearClientUpdates();
    return false;
}

bool launchUpdater()
{
    const QString file =
        QDir::toNativeSeparators(updaterNeedsElevation ? stagedUpdater() : installedUpdater());
    const QString directory = QDir::toNativeSeparators(stagingRoot);
    const QString parameters = QStringLiteral("-update");
    LOG(INFO) << "Application Info: executing " << file << " " << parameters;

    if (updaterTrusted(file)) {
        const HINSTANCE result =
            ShellExecuteW(nullptr, updaterNeedsElevation ? u"runas" : nullptr, wide(file).c_str(),
                          wide(parameters).c_str(), wide(directory).c_str(), SW_SHOWNORMAL);
        const intptr_t code = reinterpret_cast<intptr_t>(result);
        if (code > 32)
            return true;
        LOG(INFO) << "Application Error: failed to execute " << file << ", working directory: '"
                  << directory << "', result: " << qint64(code);
    }
    removeTree(clientReadyFolder());
    return false;
}

void restoreClientVersion(const QString &confPath, const QString &version)
{
    if (version.isEmpty())
        return;
    pugi::xml_document document;
    if (!document.load_file(QFile::encodeName(confPath).constData()))
        return;
    // A repeated attribute is put back in each of its copies: the settings take the last one.
    const std::string wanted = version.toStdString();
    bool changed = false;
    for (pugi::xml_attribute attribute : document.child("root").child("client").attributes()) {
        if (std::strcmp(attribute.name(), "version") == 0 && wanted != attribute.value()) {
            attribute.set_value(wanted.c_str());
            changed = true;
        }
    }
    if (!changed)
        return;
    std::ostringstream out;
    document.save(out);
    QString text = QString::fromStdString(out.str());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = text.toUtf8();
    QSaveFile save(confPath);
    // Unbuffered: a buffered write takes every byte and a flush cut short by a full disk still
    // commits, replacing conf.xml with a cut copy.
    if (save.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
        save.write(bytes) == bytes.size())
        save.commit();
}

void handOffClientUpdate(const QString &confPath, const QString &startedVersion)
{
    if (!launchUpdater())
        restoreClientVersion(confPath, startedVersion);
}

bool installHtmlPackage()
{
    const QString sourceRoot = htmlReadyFolder();
    const QString targetRoot = QDir::toNativeSeparators(stagingRoot + QStringLiteral("view/"));
    const auto below = [&sourceRoot](const QString &path) {
        return path.mid(sourceRoot.size() + 1);
    };

    QStringList queue{sourceRoot};
    QStringList targetFolders;
    QList<QPair<QString, QString>> files;
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        if (folder != sourceRoot)
            targetFolders << targetRoot + below(folder) + QLatin1Char('\\');
        WIN32_FIND_DATAW data;
        const HANDLE find =
            FindFirstFileExW(wide(folder + QStringLiteral("\\*")).c_str(), FindExInfoStandard,
                             &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            if (GetLastError() == DWORD(ERROR_PATH_NOT_FOUND))
                return true;
            removeHtmlStaging();
            return false;
        }
        do {
            const QString name = QString::fromUtf16(data.cFileName);
            const QString path = folder + QLatin1Char('\\') + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    queue << path;
            } else {
                files << qMakePair(path, targetRoot + below(path));
            }
        } while (FindNextFileW(find, &data));
        const DWORD error = GetLastError();
        FindClose(find);
        if (error != DWORD(ERROR_NO_MORE_FILES)) {
            removeHtmlStaging();
            return false;
        }
    }

    for (const QString &folder : qAsConst(targetFolders)) {
        if (!CreateDirectoryW(wide(folder).c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != 0 && error != DWORD(ERROR_ALREADY_EXISTS)) {
                removeHtmlStaging();
                return false;
            }
        }
    }
    for (const auto &file : qAsConst(files)) {
        if (!copyWithRetries(file.first, file.second)) {
            removeHtmlStaging();
            return false;
        }
    }
    removeHtmlStaging();
    return true;
}

void removeHtmlStaging()
{
    removeTree(htmlReadyFolder());
    QDir().rmdir(stagingRoot + QStringLiteral("tupdates"));
}
