// An update package as the unpacker takes it from the download. The first byte chooses what the
// rest is: bit 0 set, the payload data stream, compressed here; clear, the bytes from the LZMA
// properties on (properties, declared size, stream). Bits 1-2 choose the seal: 0, signed and
// with a fitting digest, so that the input reaches the LZMA stream and the payload's files;
// 1, a digest that does not fit, signed all the same; 2, a signature that does not fit; 3, the
// rest is the whole package as it stands. Only a sealed package is ever unpacked.

#include "appfolders.h"
#include "fuzz_files.h"
#include "packagechecks.h"
#include "packageunpack.h"
#include "pspecific_wnd.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <lzma.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cef_logging {
// The browser runtime's own switch of the log; the lines are formatted all the same.
void setLogFile(const std::string &absolutePath, int minimum);
} // namespace cef_logging

namespace {

const QString kind = QStringLiteral("client");
constexpr qint32 smallPayload = 64 * 1024;

struct Harness
{
    Harness()
    {
        // A signing key of this run; the unpacker reads its public half from the settings.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        BIO *bio = BIO_new(BIO_s_mem());
        if (!key || !bio || PEM_write_bio_PUBKEY(bio, key) != 1)
            __builtin_trap();
        char *pem = nullptr;
        const long pemSize = BIO_get_mem_data(bio, &pem);
        const QByteArray publicPem(pem, int(pemSize));
        BIO_free(bio);

        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
        const QString keyFile = configDir.filePath(QStringLiteral("package-key.pem"));
        if (!writeFile(keyFile, publicPem))
            __builtin_trap();
        QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
        {
            QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("update/packagePublicKey"), keyFile);
        }
        if (UpdateSettings::packagePublicKeyPem() != publicPem)
            __builtin_trap();
        cef_logging::setLogFile(configDir.filePath(QStringLiteral("web.log")).toStdString(), 3);
        stagingRoot = appDir.path() + QLatin1Char('/');
        appFolder = stagingRoot;
    }

    // The package around the bytes from the properties on: a signature that fits, and a
    // digest that fits unless told otherwise.
    QByteArray seal(const QByteArray &fromProperties, bool digestFits = true) const
    {
        using namespace UpdatePackageLayout;
        QByteArray package(propertiesOffset, '\0');
        package.append(fromProperties);
        QByteArray digest = QCryptographicHash::hash(fromProperties, QCryptographicHash::Sha1);
        if (!digestFits)
            digest[0] = char(digest.at(0) ^ 0x80);
        package.replace(digestOffset, digestSize, digest);
        size_t length = signatureSize;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        const auto *signedBytes =
            reinterpret_cast<const unsigned char *>(package.constData()) + signedOffset;
        const bool done =
            context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(context, reinterpret_cast<unsigned char *>(package.data()), &length,
                           signedBytes, size_t(package.size() - signedOffset)) == 1;
        EVP_MD_CTX_free(context);
        if (!done || length != size_t(signatureSize))
            __builtin_trap();
        return package;
    }

    QTemporaryDir configDir;
    QTemporaryDir appDir;
    EVP_PKEY *key = nullptr;
};

// The smallest dictionary keeps each input cheap; the unpacker reads any.
QByteArray compressedPart(const QByteArray &payload)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    options.dict_size = LZMA_DICT_SIZE_MIN;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_filter plain{LZMA_FILTER_LZMA1, &options};
    uint8_t properties[5] = {};
    if (lzma_properties_encode(&plain, properties) != LZMA_OK)
        return QByteArray();
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return QByteArray();
    std::vector<uint8_t> out(size_t(payload.size()) * 2 + 1024);
    stream.next_in = reinterpret_cast<const uint8_t *>(payload.constData());
    stream.avail_in = size_t(payload.size());
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const bool done = lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END;
    const size_t written = size_t(stream.total_out);
    lzma_end(&stream);
    if (!done)
        return QByteArray();
    char size[4];
    qToLittleEndian<qint32>(qint32(payload.size()), size);
    return QByteArray(reinterpret_cast<const char *>(properties), 5) + QByteArray(size, 4) +
           QByteArray(reinterpret_cast<const char *>(out.data()), int(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    QByteArray fromProperties = (data[0] & 1) ? compressedPart(rest) : rest;
    // A size that would be taken is made small: allocating up to the limit for every input
    // would leave no time to fuzz. Refused sizes stay as they are.
    if (fromProperties.size() >= 9) {
        char *field = fromProperties.data() + 5;
        const qint32 declared = qFromLittleEndian<qint32>(field);
        if (declared > smallPayload && declared <= UpdatePackageLayout::maximumPayloadSize)
            qToLittleEndian<qint32>(1 + declared % smallPayload, field);
    }
    if (fromProperties.isEmpty())
        return 0;
    const int sealing = (data[0] >> 1) & 3;
    QByteArray package;
    if (sealing == 3) {
        package = rest;
    } else {
        package = harness->seal(fromProperties, sealing != 1);
        if (sealing == 2)
            package[0] = char(package.at(0) ^ 1);
    }

    const QString kindFolder = stagingRoot + QStringLiteral("tupdates/") + kind;
    const QString packagePath = kindFolder + QStringLiteral("/package.bin");
    if (!QDir().mkpath(kindFolder) || !writeFile(packagePath, package))
        return 0;

    QString version;
    const bool unpacked = unpackPackageFile(packagePath, kind, &version);
    const QStringList left = everythingIn(harness->appDir.path());
    // Nothing is ever written outside the kind's folder; a failure takes all of it away.
    for (const QString &path : left) {
        const bool ready = path == QLatin1String("tupdates/client") ||
                           path == QLatin1String("tupdates/client/ready") ||
                           path.startsWith(QLatin1String("tupdates/client/ready/"));
        if (path != QLatin1String("tupdates") && !(unpacked && ready))
            __builtin_trap();
    }
    if (unpacked && sealing != 0)
        __builtin_trap();
    if (unpacked && (!QFileInfo(kindFolder + QStringLiteral("/ready")).isDir() ||
                     QFileInfo::exists(packagePath)))
        __builtin_trap();
    removeTree(kindFolder);
    return 0;
}
