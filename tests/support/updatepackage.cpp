/*
 * Produces signed update packages and the keys and certificates tests need, using OpenSSL and
 * liblzma. A package is built in stages. payload() serializes the content, compress() makes a raw
 * LZMA1 stream and its properties, and build() adds the size. seal() prepends 148 header bytes,
 * reseal() writes the SHA-1 of everything from 148 on at 128, and resign() signs bytes 128 onward
 * into bytes 0-63. Bytes 64-127 lie outside both digest and signature, so build() can set them
 * after sealing. versionOf() reads a package back as far as its version string.
 */
#include "updatepackage.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <lzma.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace UpdatePackage {

namespace {

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The QByteArray copies the memory, so it must be taken before the BIO is freed.
    return QByteArray(data, int(size));
}

EVP_PKEY *readPrivateKey(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // Null when the PEM holds no readable key; the caller frees the key.
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

X509 *readCertificate(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

QByteArray privatePem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

QByteArray certificatePem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

QByteArray signEd25519(const QByteArray &data, const QByteArray &keyPem)
{
    EVP_PKEY *key = readPrivateKey(keyPem);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 signs in one pass with no separate digest, hence the null digest and a single
    // EVP_DigestSign call.
    const bool ok =
        key && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    // Any failure still yields 64 bytes, all zero, so the package layout holds.
    return ok && length == 64 ? signature : QByteArray(64, '\0');
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension) {
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// A certificate for a new P-256 key; issuer null: self-signed.
Certificate makeCertificate(const QString &commonName, const Certificate *issuer, bool authority,
                            bool codeSigning)
{
    // Shared across calls so each certificate this process makes carries a new serial.
    static std::atomic<long> serial{1};
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // Version 2 is zero-based and means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from an hour ago to seven days ahead, so a check made right after creation falls
    // inside the window.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);

    X509 *issuerCert = issuer ? readCertificate(issuer->certificatePem) : nullptr;
    EVP_PKEY *issuerKey = issuer ? readPrivateKey(issuer->privatePem) : nullptr;
    // Without an issuer, the subject name is also the issuer name. Together with signing by its
    // own key below, this makes the certificate self-signed.
    X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);
    X509 *signingCert = issuerCert ? issuerCert : cert;
    if (authority) {
        addExtension(cert, signingCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signingCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signingCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signingCert, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signingCert, NID_ext_key_usage,
                     codeSigning ? "codeSigning" : "emailProtection");
    }
    addExtension(cert, signingCert, NID_subject_key_identifier, "hash");
    // Extensions go in before signing, because the signature covers them.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());

    Certificate result{certificatePem(cert), privatePem(key)};
    X509_free(issuerCert);
    EVP_PKEY_free(issuerKey);
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

} // namespace

QByteArray payload(const QString &version, const QList<Entry> &entries, qint64 countField)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_1);
    // A fixed stream version keeps the encoding independent of the Qt in use. A non-negative
    // countField replaces the real count, for example 5 with two entries.
    stream << version << quint32(countField < 0 ? entries.size() : countField);
    for (const Entry &entry : entries) {
        // QDataStream writes a QByteArray with its own 32-bit length first, so each entry carries
        // two sizes. For example, "a/b" with "xyz" gives the path, then 3 (sizeField), then 3 and
        // "xyz".
        stream << entry.path << quint32(entry.sizeField < 0 ? entry.data.size() : entry.sizeField)
               << entry.data;
    }
    return bytes;
}

Compressed compress(const QByteArray &data, bool endMarker)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = 1u << 20;
    // Only the LZMA1EXT filter takes this flag; without the end mark, a decoder needs the size
    // from outside.
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    Compressed result;
    uint32_t size = 0;
    // The 5 property bytes come from the plain LZMA1 filter with the same options.
    lzma_filter plain{LZMA_FILTER_LZMA1, &options};
    lzma_properties_size(&size, &plain);
    result.properties.resize(int(size));
    lzma_properties_encode(&plain, reinterpret_cast<uint8_t *>(result.properties.data()));

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return result;
    // The buffer is one and a half times the input plus 1024 bytes. If the output does not fit,
    // lzma_code does not reach LZMA_STREAM_END, so stream stays empty while properties are already
    // set.
    std::vector<uint8_t> out(size_t(data.size()) + size_t(data.size()) / 2 + 1024);
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = out.data();
    stream.avail_out = out.size();
    if (lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END)
        result.stream =
            QByteArray(reinterpret_cast<const char *>(out.data()), int(stream.total_out));
    lzma_end(&stream);
    return result;
}

QString versionOf(const QByteArray &package)
{
    constexpr int propertiesAt = 148;
    constexpr int sizeAt = 153;
    constexpr int streamAt = 157;
    // The offsets follow the layout that seal and build produce.
    if (package.size() <= streamAt)
        return {};
    const auto *bytes = reinterpret_cast<const uint8_t *>(package.constData());
    const qint32 size = qFromLittleEndian<qint32>(bytes + sizeAt);
    // The version leads the payload: its first bytes are enough.
    const qint32 wanted = qMin<qint32>(size, 64 * 1024);
    if (wanted <= 0)
        return {};
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, bytes + propertiesAt, 5) != LZMA_OK)
        return {};
    const lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    QByteArray payload(wanted, Qt::Uninitialized);
    bool decoded = false;
    if (lzma_raw_decoder(&stream, filters) == LZMA_OK) {
        stream.next_in = bytes + streamAt;
        stream.avail_in = size_t(package.size() - streamAt);
        stream.next_out = reinterpret_cast<uint8_t *>(payload.data());
        stream.avail_out = size_t(payload.size());
        // Output is capped at wanted bytes, so decoding stops there and LZMA_OK counts as success.
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        decoded = result == LZMA_OK || result == LZMA_STREAM_END;
        payload.resize(int(stream.total_out));
        lzma_end(&stream);
    }
    // liblzma allocated the decoded options; they are freed whether or not decoding worked.
    free(filter.options);
    if (!decoded)
        return {};
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_5_1);
    QString version;
    in >> version;
    // A string cut off by the cap or by a broken stream sets an error status, which gives an empty
    // result.
    return in.status() == QDataStream::Ok ? version : QString();
}

KeyPair makeSigningKey()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    KeyPair pair;
    pair.privatePem = privatePem(key);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    pair.publicPem = bioBytes(bio);
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pair;
}

QByteArray build(const QByteArray &payloadBytes, const QByteArray &privateKeyPem,
                 const Options &options)
{
    const Compressed compressed = compress(payloadBytes, options.endMarker);
    QByteArray rest = compressed.properties;
    char size[4];
    // declaredSize replaces the true size, for example to claim more bytes than the stream holds.
    qToLittleEndian<qint32>(options.declaredSize.value_or(qint32(payloadBytes.size())), size);
    rest.append(size, 4);
    rest.append(compressed.stream);
    QByteArray package = seal(rest, privateKeyPem);
    QByteArray free = options.freeBytes;
    if (free.isEmpty()) {
        // The default pattern is 0xA0 to 0xAF, repeated four times.
        for (int i = 0; i < 64; ++i)
            free.append(char(0xA0 + (i % 16)));
    }
    // Pads with zeros or cuts, so exactly 64 bytes replace bytes 64-127.
    free = free.leftJustified(64, '\0', true);
    package.replace(64, 64, free);
    return package;
}

QByteArray seal(const QByteArray &fromProperties, const QByteArray &privateKeyPem)
{
    // 148 zero bytes reserve room for the signature, the free bytes and the digest.
    QByteArray package(148, '\0');
    package.append(fromProperties);
    return reseal(package, privateKeyPem);
}

QByteArray reseal(const QByteArray &package, const QByteArray &privateKeyPem)
{
    QByteArray sealed = package;
    // The digest comes first because the signature covers bytes 128 on, this digest included.
    sealed.replace(128, 20, QCryptographicHash::hash(sealed.mid(148), QCryptographicHash::Sha1));
    return resign(sealed, privateKeyPem);
}

QByteArray resign(const QByteArray &package, const QByteArray &privateKeyPem)
{
    QByteArray signedPackage = package;
    // Signs from byte 128 on, so the free bytes 64-127 can change without breaking the signature.
    signedPackage.replace(0, 64, signEd25519(signedPackage.mid(128), privateKeyPem));
    return signedPackage;
}

QByteArray flipped(const QByteArray &package, int offset)
{
    QByteArray changed = package;
    // offset must lie inside the package.
    changed[offset] = char(~changed[offset]);
    return changed;
}

Certificate makeAuthority(const QString &commonName)
{
    return makeCertificate(commonName, nullptr, true, false);
}

Certificate makeSigner(const Certificate &issuer, const QString &commonName, bool codeSigning)
{
    return makeCertificate(commonName, &issuer, false, codeSigning);
}

bool signProgram(const QString &programPath, const Certificate &signer,
                 const QString &signaturePath)
{
    QFile program(programPath);
    if (!program.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = program.readAll();
    X509 *cert = readCertificate(signer.certificatePem);
    EVP_PKEY *key = readPrivateKey(signer.privatePem);
    BIO *data = BIO_new_mem_buf(content.constData(), int(content.size()));
    CMS_ContentInfo *cms =
        cert && key ? CMS_sign(cert, key, nullptr, data, CMS_BINARY | CMS_DETACHED) : nullptr;
    QByteArray der;
    if (cms) {
        BIO *out = BIO_new(BIO_s_mem());
        if (i2d_CMS_bio(out, cms) == 1)
            der = bioBytes(out);
        BIO_free(out);
    }
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    EVP_PKEY_free(key);
    X509_free(cert);
    // An empty DER result counts as failure, and then no file is written.
    return !der.isEmpty() && writeFile(signaturePath, der);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace UpdatePackage
