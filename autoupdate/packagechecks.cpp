/*
 * Implements the byte-level package checks with OpenSSL and liblzma: the SHA-1 digest of the
 * compressed part, the Ed25519 signature of everything after the signature block, and one-shot
 * decoding of the LZMA1 payload into a buffer of known size. All offsets come from
 * UpdatePackageLayout, and callers establish the package's minimum size first.
 */
#include "packagechecks.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace UpdatePackageLayout;

unsigned char *sha1Digest(const void *data, size_t length, unsigned char *output)
{
    // One-shot EVP_Digest; the length is not returned, so output must hold SHA-1's 20 bytes.
    EVP_Digest(data, length, output, nullptr, EVP_sha1(), nullptr);
    return output;
}

bool packageDigestMatches(const QByteArray &package)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(package.constData());
    unsigned char digest[digestSize];
    // Hashes byte 148 to the end and compares the result with bytes 128 to 147; the minimumSize
    // precondition keeps the length subtraction positive.
    sha1Digest(bytes + propertiesOffset, size_t(package.size() - propertiesOffset), digest);
    return std::memcmp(digest, bytes + digestOffset, digestSize) == 0;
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
    // Example: a 1000-byte payload whose header asks for a 64 MiB dictionary decodes with a
    // 4096-byte one, LZMA_DICT_SIZE_MIN.
    if (options->dict_size > window)
        options->dict_size = uint32_t(window);
    // The size is known: the end marker may follow it or be missing.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, uint64_t(outSize));
    // LZMA1EXT carries the exact uncompressed size, so decoding stops after outSize bytes even
    // when no end marker follows.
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
    // lzma_properties_decode allocated the options with the default allocator, so free releases
    // them.
    std::free(options);

    // LZMA_OK or LZMA_BUF_ERROR after LZMA_FINISH means no more progress was possible: the input
    // ran out before dest was full.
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
    // Only Ed25519 keys are accepted; for them the digest argument must be null, and verification
    // runs in one shot over byte 128 to the end, which includes the SHA-1 digest, against the 64
    // bytes at offset 0.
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
