/*
 * Checks a program's detached CMS signature before the program starts, and maps each failure to
 * one Verdict. verifyProgram resolves the program path and reads the program and its ".p7s" file.
 * It parses the signature as DER or PEM, builds a store from the PEM trust anchors and runs
 * CMS_verify twice: first without and then with the chain check. It then checks the signer's
 * extended key usage and its single common name against the expected publisher. The helpers hold
 * OpenSSL objects in unique_ptr deleters, so each early return frees them.
 */
#include "codesign.h"

#include <QFile>
#include <QFileInfo>

// pem.h first: cms.h declares its PEM calls only when pem.h came before.
#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Overloads pick the matching OpenSSL free call by pointer type, so one Owned<T> alias serves
// BIOs, CMS structures and stores.
struct Free
{
    void operator()(BIO *bio) const { BIO_free(bio); }
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};

// A null Owned is never passed to Free, so the deleters need no null checks.
template <class T> using Owned = std::unique_ptr<T, Free>;

// BIO_free_all walks the pushed chain, so freeing the filter also frees the memory BIO behind it;
// Free on the head would free the filter alone.
struct FreeChain
{
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
using OwnedChain = std::unique_ptr<BIO, FreeChain>;

// Only backslashes change: "dir\\app.exe" becomes "dir/app.exe".
QString localPath(const QString &path)
{
    QString local = path;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local;
}

// True with empty bytes for an empty file; false when the open fails or the read leaves an error.
bool readAll(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// BIO_new_mem_buf reads the QByteArray's buffer without copying, so the array must outlive the
// BIO.
Owned<BIO> memoryBio(const QByteArray &bytes)
{
    return Owned<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The program's bytes as CMS_verify reads them: a memory BIO behind a pass-through filter.
// Given a memory BIO itself, CMS_verify copies it into one of its own, which it never frees
// when the signature names a digest it cannot compute.
OwnedChain contentBio(const QByteArray &bytes)
{
    BIO *memory = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    BIO *filter = BIO_new(BIO_f_null());
    // Either allocation can fail alone, so both are freed (BIO_free accepts null) and a null chain
    // tells the caller.
    if (!memory || !filter) {
        BIO_free(memory);
        BIO_free(filter);
        return OwnedChain();
    }
    // BIO_push returns the filter as the head; reads pass through it to the memory BIO.
    return OwnedChain(BIO_push(filter, memory));
}

// The caller owns the result; nullptr when neither DER nor PEM parses.
CMS_ContentInfo *parseSignature(const QByteArray &bytes)
{
    Owned<BIO> der = memoryBio(bytes);
    // A failed DER parse has consumed bytes of its BIO, so PEM reads from a fresh one, after the
    // error queue is cleared.
    if (CMS_ContentInfo *cms = d2i_CMS_bio(der.get(), nullptr))
        return cms;
    ERR_clear_error();
    Owned<BIO> pem = memoryBio(bytes);
    CMS_ContentInfo *cms = PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr);
    ERR_clear_error();
    return cms;
}

// Every certificate of the PEM text; nullptr when there is none.
X509_STORE *trustStore(const QByteArray &pem)
{
    Owned<X509_STORE> store(X509_STORE_new());
    Owned<BIO> bio = memoryBio(pem);
    int added = 0;
    // The loop ends when no further certificate is found, which leaves an error on the queue,
    // hence the clear after it.
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store.get(), cert) == 1)
            ++added;
        // X509_STORE_add_cert takes its own reference, so each parsed certificate is freed here.
        X509_free(cert);
    }
    ERR_clear_error();
    // No anchor added: the Owned store frees itself and the caller reports Untrusted.
    if (added == 0)
        return nullptr;
    // The chain is checked for code signing below, not for mail.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store.release();
}

QString commonName(X509 *cert)
{
    X509_NAME *subject = X509_get_subject_name(cert);
    // The second search starts after the first hit; a result of at least zero means a second
    // common name.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0)
        return QString(); // none, or more than one: no single publisher
    ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char *utf8 = nullptr;
    // The conversion allocates the UTF-8 copy, which is released after it is turned into a
    // QString.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return QString();
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return name;
}

} // namespace

namespace CodeSign {

// If "tool.exe" does not exist but "tool" is a regular file, the result is "tool"; otherwise the
// slashed path is returned unchanged.
QString programFile(const QString &program)
{
    const QString path = localPath(program);
    if (path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) && !QFileInfo::exists(path)) {
        // Four is the length of ".exe".
        const QString bare = path.left(path.size() - 4);
        if (QFileInfo(bare).isFile())
            return bare;
    }
    return path;
}

QString signatureFile(const QString &program)
{
    return programFile(program) + QStringLiteral(".p7s");
}

Verdict verifyProgram(const QString &program, const QByteArray &trustAnchorsPem,
                      const QString &publisher)
{
    const QString file = programFile(program);
    QByteArray content;
    // An existing file that cannot be read also counts as NoFile.
    if (!QFileInfo(file).isFile() || !readAll(file, &content))
        return Verdict::NoFile;
    QByteArray signature;
    if (!readAll(signatureFile(program), &signature))
        return Verdict::NoSignature;
    Owned<CMS_ContentInfo> cms(parseSignature(signature));
    // A parsed structure that is not signedData is treated like an unparsable one.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return Verdict::NoSignature;
    // Content carried inside would be verified in place of the file.
    if (CMS_is_detached(cms.get()) != 1)
        return Verdict::BadSignature;
    // Exactly one signer, so the signer checks further down look at that one certificate.
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return Verdict::BadSignature;

    Owned<X509_STORE> store(trustStore(trustAnchorsPem));
    if (!store)
        return Verdict::Untrusted;

    // First the signature alone, so that altered bytes and an unknown signer are told apart.
    OwnedChain data = contentBio(content);
    if (!data)
        return Verdict::BadSignature;
    // CMS_NO_SIGNER_CERT_VERIFY skips the chain check, so a failure here means the bytes or the
    // signature itself; CMS_BINARY keeps line endings untranslated.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return Verdict::BadSignature;
    }
    // The first verify read the content chain to its end, so the second verify needs a new one.
    data = contentBio(content);
    if (!data ||
        CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) != 1) {
        ERR_clear_error();
        return Verdict::Untrusted;
    }

    // The returned stack is new but its certificates stay owned by cms, so only the stack is
    // freed.
    STACK_OF(X509) *signers = CMS_get0_signers(cms.get());
    X509 *signer = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    // EXFLAG_XKUSAGE is set only when the certificate has an extended key usage extension; without
    // it the signer is Untrusted. This is the only code-signing check, since the store's purpose
    // is ANY.
    const bool codeSigning = signer && (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
                             (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN);
    const QString name = signer ? commonName(signer) : QString();
    sk_X509_free(signers);
    if (!codeSigning)
        return Verdict::Untrusted;
    // An empty expected publisher never matches, even for a trusted signer.
    if (publisher.isEmpty() || name != publisher)
        return Verdict::WrongPublisher;
    return Verdict::Trusted;
}

const char *verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Trusted:
        return "trusted";
    case Verdict::NoFile:
        return "no file";
    case Verdict::NoSignature:
        return "no signature";
    case Verdict::BadSignature:
        return "bad signature";
    case Verdict::Untrusted:
        return "untrusted signer";
    case Verdict::WrongPublisher:
        return "wrong publisher";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

} // namespace CodeSign
