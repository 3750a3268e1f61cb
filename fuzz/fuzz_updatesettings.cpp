// update.ini as the self-update reads it, and on into what acts on each value: the update
// check's address and transfer timeout as a request is made from them, the package key that
// verifies a package, the trust anchors and publisher that verify the updater's signature.
// The files the settings name are looked up from a folder of this run holding "key.pem" (the
// key of a package signed here) and "anchor.pem" (the root of the updater's signer).

#include "codesign.h"
#include "fuzz_files.h"
#include "packagechecks.h"
#include "pspecific_wnd.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>

namespace {

// A self-signed root and a detached signature, by a code-signing certificate for "Varnok"
// that it issued, of the program bytes below.
const char anchorPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBlDCCATmgAwIBAgIUN8Qbi9+odVdC2QnfmaZPgdO3y4gwCgYIKoZIzj0EAwIw\n"
    "FjEUMBIGA1UEAwwLVmFybm9rIFJvb3QwIBcNMjYxMjE3MDk1MDA0WhgPMjEyNjEx\n"
    "MjMwOTUwMDRaMBYxFDASBgNVBAMMC1Zhcm5vayBSb290MFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAEI5RHkVTk5jg0rZgjRZ9/OSbh6KXZHbePM7FDqkd5TDDrrLXq\n"
    "ctkFpWFBtmgZRBhA4eCg/jiOCT3fijClP1DnG6NjMGEwHQYDVR0OBBYEFLNQnI7g\n"
    "y1+1n6oXkQnJy5EZnV7IMB8GA1UdIwQYMBaAFLNQnI7gy1+1n6oXkQnJy5EZnV7I\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgIEMAoGCCqGSM49BAMCA0kA\n"
    "MEYCIQDBDdXn61y7zQn2RKbPlug6pu+N3jqfdPlJB/fpbIcUsAIhAIXJPRsoYTlc\n"
    "TijjGVdoy54kBAAIQFCfl6KjTqADamnb\n"
    "-----END CERTIFICATE-----\n";
const char signatureBase64[] =
    "MIICTwYJKoZIhvcNAQcCoIICQDCCAjwCAQExDTALBglghkgBZQMEAgEwCwYJKoZIhvcNAQcBoIIBkDCCAYwwggEx"
    "oAMCAQICAjFkMAoGCCqGSM49BAMCMBYxFDASBgNVBAMMC1Zhcm5vayBSb290MCAXDTI2MTIxNzA5NTAwNFoYDzIx"
    "MjYxMTIzMDk1MDA0WjARMQ8wDQYDVQQDDAZWYXJub2swWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAR9XhIbe4lP"
    "u2uXor5kEvD95Gso8f2LLYAoy/ya6c1oyELFnJPNBY39ltAeaRC2uj9N6WKzs8fTCmdKZd2Jhualo3IwcDAJBgNV"
    "HRMEAjAAMA4GA1UdDwEB/wQEAwIHgDATBgNVHSUEDDAKBggrBgEFBQcDAzAdBgNVHQ4EFgQU7jH6+cwowlALP9oC"
    "kwgLNOx6LG4wHwYDVR0jBBgwFoAUs1CcjuDLX7WfqheRCcnLkRmdXsgwCgYIKoZIzj0EAwIDSQAwRgIhAOevHAb7"
    "F1lemizL6UY2o2cWMYwd8yk84AYfoUeyGVbWAiEAmLPCSVabj/s5S0S+x2MyW9/8ocjz79VN+mWUuGBdZSYxgYYw"
    "gYMCAQEwHDAWMRQwEgYDVQQDDAtWYXJub2sgUm9vdAICMWQwCwYJYIZIAWUDBAIBMAoGCCqGSM49BAMCBEcwRQIg"
    "XrwBZgPBPtm6l7ue1Z7nf9Lwl2ClxZYehyxVPsmM+X4CIQDy3CzQ5xXfRckIbw/sNJvI5pk4TNlJ4q28HBpOPrdb"
    "/Q==";
const char programBytes[] = "MZ updater program bytes\n";

struct Harness
{
    Harness()
    {
        EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        BIO *bio = BIO_new(BIO_s_mem());
        if (!key || !bio || PEM_write_bio_PUBKEY(bio, key) != 1)
            __builtin_trap();
        char *pem = nullptr;
        const long pemSize = BIO_get_mem_data(bio, &pem);
        keyPem = QByteArray(pem, int(pemSize));
        BIO_free(bio);

        // A package of the key: the signature, then the signed bytes from offset 128 on.
        package = QByteArray(UpdatePackageLayout::signedOffset, '\0') +
                  QByteArray("signed package bytes");
        size_t length = UpdatePackageLayout::signatureSize;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        const auto *signedBytes = reinterpret_cast<const unsigned char *>(package.constData()) +
                                  UpdatePackageLayout::signedOffset;
        const bool signedHere =
            context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(context, reinterpret_cast<unsigned char *>(package.data()), &length,
                           signedBytes,
                           size_t(package.size() - UpdatePackageLayout::signedOffset)) == 1;
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        if (!signedHere)
            __builtin_trap();

        // Relative names in the settings are looked up from here.
        if (!QDir::setCurrent(dir.path()) || !writeFile(QStringLiteral("key.pem"), keyPem) ||
            !writeFile(QStringLiteral("anchor.pem"), QByteArray(anchorPem)) ||
            !writeFile(program, QByteArray(programBytes)) ||
            !writeFile(CodeSign::signatureFile(program),
                       QByteArray::fromBase64(QByteArray(signatureBase64))))
            __builtin_trap();
        if (CodeSign::verifyProgram(program, QByteArray(anchorPem), QStringLiteral("Varnok")) !=
            CodeSign::Verdict::Trusted)
            __builtin_trap();
    }

    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("Updater"));
    QByteArray keyPem;
    QByteArray package;
    int inputs = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    // A folder of its own for each input: settings files are cached by name, and a file
    // rewritten within the same millisecond at the same size could be taken for the last one.
    const QString configHome =
        harness->dir.filePath(QStringLiteral("config-%1").arg(harness->inputs++));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    const QString file = UpdateSettings::settingsFile();
    if (!QDir().mkpath(QFileInfo(file).path()) ||
        !writeFile(file, QByteArray(reinterpret_cast<const char *>(data), int(size))))
        return 0;

    // The update check's request, as the HTTP class makes it.
    const QString host = UpdateSettings::updateHost();
    const QString url = UpdateSettings::upgradeUrl();
    if (host.isEmpty() || url != QStringLiteral("http://") + host +
                                      QStringLiteral("/api/system/upgrade"))
        __builtin_trap();
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    const int timeout = UpdateSettings::transferTimeoutMs();
    // No setting switches the timeout off.
    if (timeout <= 0)
        __builtin_trap();
    request.setTransferTimeout(timeout);
    if (request.transferTimeout() != timeout)
        __builtin_trap();

    // Only the key the package was signed with verifies it.
    const QByteArray keyPem = UpdateSettings::packagePublicKeyPem();
    const bool verified = verifyPackageSignature(harness->package, keyPem);
    if (verified != (keyPem == harness->keyPem))
        __builtin_trap();

    // Only the signer's root as anchor and its name as publisher trust the updater.
    const QByteArray anchors = UpdateSettings::trustAnchorPem();
    const QString publisher = UpdateSettings::publisher();
    if (publisher.isEmpty())
        __builtin_trap();
    const bool trusted = CodeSign::verifyProgram(harness->program, anchors, publisher) ==
                         CodeSign::Verdict::Trusted;
    const bool rootGiven = anchors.contains(QByteArray(anchorPem).trimmed());
    if (trusted != (rootGiven && publisher == QLatin1String("Varnok")))
        __builtin_trap();

    QDir(configHome).removeRecursively();
    return 0;
}
