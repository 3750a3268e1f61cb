// The code-signature check of programs: detached CMS signatures against a trust anchor and the
// expected publisher, with certificates made here.

#include "codesign.h"
#include "updatepackage.h"

#include <QtTest>

#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

using CodeSign::Verdict;
using UpdatePackage::Certificate;

// Registers Verdict so that it can serve as a QFETCH column type.
Q_DECLARE_METATYPE(CodeSign::Verdict)

class tst_codesign : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void exeNameFindsTheProgramWithoutSuffix();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // A signature that carries the content inside instead of beside it.
    bool signAttached(const QString &program, const Certificate &signer, const QString &out);

    // Every row writes under this directory, and it is removed together with the test object.
    QTemporaryDir dir;
    // authority's certificate is the trust anchor in every row except noanchor. otherAuthority
    // issues a signer whose chain does not reach it, and publisher is a signer issued by
    // authority.
    Certificate authority;
    Certificate otherAuthority;
    Certificate publisher;
};

void tst_codesign::initTestCase()
{
    QVERIFY(dir.isValid());
    authority = UpdatePackage::makeAuthority("Varnok Test Root");
    otherAuthority = UpdatePackage::makeAuthority("Somebody Else Root");
    publisher = UpdatePackage::makeSigner(authority, "Varnok Test Publisher");
    QVERIFY(!authority.certificatePem.isEmpty());
    QVERIFY(!publisher.certificatePem.isEmpty());
}

// CMS_sign without CMS_DETACHED embeds the content in the signature, and CMS_BINARY keeps the
// bytes unchanged. The "attached" row expects such a signature to be rejected as BadSignature.
bool tst_codesign::signAttached(const QString &program, const Certificate &signer,
                                const QString &out)
{
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // A length of -1 makes OpenSSL read up to the terminating NUL, which QByteArray::constData
    // provides.
    BIO *certBio = BIO_new_mem_buf(signer.certificatePem.constData(), -1);
    BIO *keyBio = BIO_new_mem_buf(signer.privatePem.constData(), -1);
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO *data = BIO_new_mem_buf(content.constData(), int(content.size()));
    CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, data, CMS_BINARY);
    BIO *outBio = BIO_new(BIO_s_mem());
    const bool ok = cms && i2d_CMS_bio(outBio, cms) == 1;
    char *bytes = nullptr;
    // bytes points into outBio's own buffer, so it is copied into the QByteArray before outBio is
    // freed.
    const long size = BIO_get_mem_data(outBio, &bytes);
    const bool written = ok && UpdatePackage::writeFile(out, QByteArray(bytes, int(size)));
    BIO_free(outBio);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return written;
}

void tst_codesign::verdicts_data()
{
    // setup chooses how the program and its signature are prepared in verdicts. publisherName is
    // the name the check must match.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("publisherName");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("signed by the publisher") << "good"
                                             << "Varnok Test Publisher" << Verdict::Trusted;
    QTest::newRow("missing program") << "missing"
                                     << "Varnok Test Publisher" << Verdict::NoFile;
    QTest::newRow("no signature file") << "unsigned"
                                       << "Varnok Test Publisher" << Verdict::NoSignature;
    QTest::newRow("garbage signature") << "garbage"
                                       << "Varnok Test Publisher" << Verdict::NoSignature;
    QTest::newRow("program changed after signing")
        << "changed"
        << "Varnok Test Publisher" << Verdict::BadSignature;
    QTest::newRow("content inside the signature")
        << "attached"
        << "Varnok Test Publisher" << Verdict::BadSignature;
    QTest::newRow("signer of another authority") << "foreign"
                                                 << "Varnok Test Publisher" << Verdict::Untrusted;
    QTest::newRow("self-signed signer") << "selfsigned"
                                        << "Varnok Test Root" << Verdict::Untrusted;
    QTest::newRow("no code-signing use") << "mailonly"
                                         << "Varnok Test Publisher" << Verdict::Untrusted;
    QTest::newRow("no trust anchor configured") << "noanchor"
                                                << "Varnok Test Publisher" << Verdict::Untrusted;
    // The publisher name must match exactly: another name, a different case or an empty name each
    // give WrongPublisher.
    QTest::newRow("another publisher expected") << "good"
                                                << "Other Publisher" << Verdict::WrongPublisher;
    QTest::newRow("publisher differs in case")
        << "good"
        << "varnok test publisher" << Verdict::WrongPublisher;
    QTest::newRow("no publisher configured") << "good"
                                             << "" << Verdict::WrongPublisher;
}

void tst_codesign::verdicts()
{
    QFETCH(QString, setup);
    QFETCH(QString, publisherName);
    QFETCH(Verdict, verdict);
    // Each row works in its own subdirectory, and the signature sits beside the program with
    // ".p7s" appended.
    const QString program = path(setup + "/Updater.exe");
    QVERIFY(QDir().mkpath(path(setup)));
    // For "missing" the directory exists but the program does not, which gives NoFile. For
    // "unsigned" no branch below writes a signature, which gives NoSignature.
    if (setup != "missing")
        QVERIFY(UpdatePackage::writeFile(program, "program bytes " + setup.toUtf8()));
    const QString signature = CodeSign::signatureFile(program);
    QCOMPARE(signature, program + ".p7s");

    QByteArray anchors = authority.certificatePem;
    // These three rows share a valid detached signature. "changed" then rewrites the program so it
    // no longer matches, and "noanchor" empties the anchors.
    if (setup == "good" || setup == "changed" || setup == "noanchor")
        QVERIFY(UpdatePackage::signProgram(program, publisher, signature));
    if (setup == "garbage")
        QVERIFY(UpdatePackage::writeFile(signature, "not a signature"));
    if (setup == "changed")
        QVERIFY(UpdatePackage::writeFile(program, "other program bytes"));
    if (setup == "attached")
        QVERIFY(signAttached(program, publisher, signature));
    if (setup == "foreign")
        QVERIFY(UpdatePackage::signProgram(
            program, UpdatePackage::makeSigner(otherAuthority, "Varnok Test Publisher"),
            signature));
    if (setup == "selfsigned") {
        // The anchor itself signs: it is trusted, but is no code signer.
        QVERIFY(UpdatePackage::signProgram(program, authority, signature));
    }
    // The false argument makes a signer that the "no code-signing use" row expects to be rejected
    // as Untrusted.
    if (setup == "mailonly")
        QVERIFY(UpdatePackage::signProgram(
            program, UpdatePackage::makeSigner(authority, "Varnok Test Publisher", false),
            signature));
    if (setup == "noanchor")
        anchors.clear();

    QCOMPARE(CodeSign::verifyProgram(program, anchors, publisherName), verdict);
    // Windows separators name the same file.
    QCOMPARE(CodeSign::verifyProgram(QString(program).replace('/', '\\'), anchors, publisherName),
             verdict);
}

// Given a name ending in .exe where only the bare file exists, programFile returns the bare file
// and signatureFile drops the suffix as well.
void tst_codesign::exeNameFindsTheProgramWithoutSuffix()
{
    const QString bare = path("bare/Updater");
    QVERIFY(QDir().mkpath(path("bare")));
    QVERIFY(UpdatePackage::writeFile(bare, "bare program"));
    QCOMPARE(CodeSign::programFile(bare + ".exe"), bare);
    QCOMPARE(CodeSign::signatureFile(bare + ".exe"), bare + ".p7s");
    QVERIFY(UpdatePackage::signProgram(bare, publisher, bare + ".p7s"));
    QCOMPARE(
        CodeSign::verifyProgram(bare + ".exe", authority.certificatePem, "Varnok Test Publisher"),
        Verdict::Trusted);
    // Both exist: the name as given wins.
    QVERIFY(UpdatePackage::writeFile(bare + ".exe", "exe program"));
    QCOMPARE(CodeSign::programFile(bare + ".exe"), bare + ".exe");
    QCOMPARE(
        CodeSign::verifyProgram(bare + ".exe", authority.certificatePem, "Varnok Test Publisher"),
        Verdict::NoSignature);
}

QTEST_GUILESS_MAIN(tst_codesign)
#include "tst_codesign.moc"
