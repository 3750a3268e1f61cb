#pragma once

// The checks an update package passes before anything of it is written: its layout, the SHA-1
// digest, the Ed25519 signature, and the LZMA decoder of its payload.

#include <QByteArray>

#include <cstddef>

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

// Whether the 20 bytes at digestOffset are the SHA-1 digest of every byte from
// propertiesOffset on. The package holds at least minimumSize bytes.
bool packageDigestMatches(const QByteArray &package);

// Decodes a raw LZMA1 stream (with or without end marker) of props (5 bytes) into dest, which
// must be filled exactly: *destLen in: its size, out: bytes written; *srcLen in: the input's
// size, out: bytes read. SZ_OK, or SZ_ERROR_DATA for a corrupt stream or one that ends early
// with a marker, SZ_ERROR_INPUT_EOF when the input ends first.
int LzmaUncompress(unsigned char *dest, size_t *destLen, const unsigned char *src, size_t *srcLen,
                   const unsigned char *props, size_t propsSize);

// Whether bytes 0-63 of the package are the Ed25519 signature, by the PEM public key, of every
// byte from 128 on.
bool verifyPackageSignature(const QByteArray &package, const QByteArray &publicKeyPem);
