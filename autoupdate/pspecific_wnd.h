#pragma once

// Update packages and the hand-off to the outside updater: SHA-1, the LZMA decoder and the
// package signature that the unpacker (PsUpdateDownloader::unpackUpdatePackage) uses; the
// staging tree's clean-up; staging and start of "Updater.exe"; installation of new pages.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Results of LzmaUncompress, as the LZMA SDK numbers them.
#define SZ_OK 0
#define SZ_ERROR_DATA 1
#define SZ_ERROR_MEM 2
#define SZ_ERROR_UNSUPPORTED 4
#define SZ_ERROR_PARAM 5
#define SZ_ERROR_INPUT_EOF 6

// Layout of an update package.
namespace UpdatePackageLayout {
constexpr int signatureOffset = 0; // Ed25519 over every byte from signedOffset on
constexpr int signatureSize = 64;
constexpr int signedOffset = 128;
constexpr int digestOffset = 128; // SHA-1 of every byte from propertiesOffset on
constexpr int digestSize = 20;
constexpr int propertiesOffset = 148;
constexpr int propertiesSize = 5;
constexpr int payloadSizeOffset = 153;
constexpr int streamOffset = 157;
constexpr int minimumSize = 158;
// Larger declared payloads are refused before anything is allocated.
constexpr qint32 maximumPayloadSize = 256 * 1024 * 1024;
} // namespace UpdatePackageLayout

// The SHA-1 digest of the data into output (20 bytes); returns output.
unsigned char *sha1Digest(const void *data, size_t length, unsigned char *output);
// SHA-1's compression function: folds one 64-byte block into the five state words.
void sha1Block(uint32_t state[5], const unsigned char *block);

// Decodes a raw LZMA1 stream (with or without end marker) of props (5 bytes) into dest, which
// must be filled exactly: *destLen in: its size, out: bytes written; *srcLen in: the input's
// size, out: bytes read. SZ_OK, or SZ_ERROR_DATA for a corrupt stream or one that ends early
// with a marker, SZ_ERROR_INPUT_EOF when the input ends first.
int LzmaUncompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t *srcLen,
                   const unsigned char *props, size_t propsSize);

// Whether bytes 0-63 of the package are the Ed25519 signature, by the PEM public key, of every
// byte from 128 on.
bool verifyPackageSignature(const QByteArray &package, const QByteArray &publicKeyPem);

// The unpacker of PsUpdateDownloader: verifies the package file of the kind, writes its files
// into the kind's "ready" folder and deletes the file. True (with the package's version) when
// all of it succeeded; after a failure the kind's staging folder is gone. Any thread.
bool unpackPackageFile(const QString &packagePath, const QString &kind, QString *packageVersion);

// Deletes a folder or file with its contents through the shell's silent delete.
void removeTree(const QString &path);
// Deletes the staging folder of the client kind.
void clearClientUpdates();

// Set when the updater could not be copied into the application directory for lack of rights:
// it is then started elevated from the ready folder. Qt main thread only.
extern bool updaterNeedsElevation;

// Set when a client package is staged for the outside updater. Qt main thread only.
extern bool clientUpdatePending;

// Places a ready client package's updater in the application directory. False when there is
// no ready package or staging failed (the client staging folder is then gone).
bool stageUpdater();
// Starts the updater with "-update" after its signature verified; true when it started.
// Otherwise the client's ready folder is removed.
bool launchUpdater();
// Puts the "version" attribute of conf.xml's client element back to version, when the file
// has the attribute and it differs (the update it named was not handed over).
void restoreClientVersion(const QString &confPath, const QString &version);

// The exit's hand-off: launchUpdater, and when nothing started, conf.xml's version back to
// the one the program started with, so that the next check offers the update again.
void handOffClientUpdate(const QString &confPath, const QString &startedVersion);

// Copies the ready web pages into "view/" (Qt main thread; blocks while it copies). True when
// installed or nothing is staged.
bool installHtmlPackage();
void removeHtmlStaging();
