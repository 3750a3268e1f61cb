#pragma once

// Builds update packages as the update service hands them out: 64 bytes of Ed25519 signature,
// 64 free bytes, the SHA-1 of the rest, the LZMA properties, the payload size and the raw LZMA1
// stream of a Qt data stream (version, count, entries). Also the keys, certificates and
// detached program signatures the suites need; every key is made at run time.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace UpdatePackage {

struct Entry
{
    QString path; // "/"-separated; its first component is dropped by the unpacker
    QByteArray data;
    qint64 sizeField = -1; // the size written before the data; -1: the data's length
};

// The payload data stream; countField -1 writes the number of entries.
QByteArray payload(const QString &version, const QList<Entry> &entries, qint64 countField = -1);

struct Compressed
{
    QByteArray properties; // the 5 property bytes
    QByteArray stream;     // raw LZMA1, without any container
};
// endMarker false: the stream stops after the last byte, the size is known from outside.
Compressed compress(const QByteArray &data, bool endMarker = true);

struct KeyPair
{
    QByteArray privatePem;
    QByteArray publicPem;
};
KeyPair makeSigningKey();

struct Options
{
    bool endMarker = true;
    std::optional<qint32> declaredSize; // the size at offset 153; none: the payload's size
    QByteArray freeBytes; // bytes 64-127 (padded with zeros); default: a fixed pattern
};

// A complete signed package of the payload.
QByteArray build(const QByteArray &payload, const QByteArray &privateKeyPem,
                 const Options &options = Options());
// The version a package carries in its payload; empty when the bytes are no readable package.
QString versionOf(const QByteArray &package);
// A package from arbitrary bytes from offset 148 on (properties, size, stream), digest and
// signature made to fit.
QByteArray seal(const QByteArray &fromProperties, const QByteArray &privateKeyPem);
// Digest and signature made anew after the package was changed.
QByteArray reseal(const QByteArray &package, const QByteArray &privateKeyPem);
// Only the signature made anew (a changed digest then stays wrong).
QByteArray resign(const QByteArray &package, const QByteArray &privateKeyPem);
// The package with the byte at offset inverted.
QByteArray flipped(const QByteArray &package, int offset);

struct Certificate
{
    QByteArray certificatePem;
    QByteArray privatePem;
};
// A self-signed authority that can act as a trust anchor.
Certificate makeAuthority(const QString &commonName);
// A certificate issued by the authority; codeSigning adds the code-signing key use.
Certificate makeSigner(const Certificate &issuer, const QString &commonName,
                       bool codeSigning = true);

// Writes the detached signature of the program's bytes (DER) to signaturePath.
bool signProgram(const QString &programPath, const Certificate &signer,
                 const QString &signaturePath);

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace UpdatePackage
