// The update package: SHA-1, the LZMA decoder, the signature and the unpacker's every outcome
// on disk and in the log.

#include "cef.h"
#include "app/cefapplication.h"
#include "packagechecks.h"
#include "packageunpack.h"
#include "updatepackage.h"
#include "updatesettings.h"
#include "winapi.h"
#include "diskfull.h"

#include <QtTest>

using UpdatePackage::Entry;

namespace {

// Returns lower-case hex of a raw byte buffer, for comparing digests with text.
QByteArray hex(const unsigned char *bytes, int size)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), size).toHex();
}

// A missing file gives an empty string, so a comparison with expected text fails instead of
// erroring.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// One staging tree under stageDir and one key pair serve all slots. init empties the tree, clears
// injected file faults and marks the end of web.log, so each slot sees only its own files and log
// lines.
class tst_unpack : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sha1Digest_data();
    void sha1Digest();
    void lzmaDecodesWithAndWithoutEndMarker_data();
    void lzmaDecodesWithAndWithoutEndMarker();
    void lzmaReportsShortAndBadInput();
    void signatureNeedsTheConfiguredKey();

    void validPackageBecomesReady_data();
    void validPackageBecomesReady();
    void failuresClearOnlyTheirKind_data();
    void failuresClearOnlyTheirKind();
    void leftoverReadyGoesBeforeVerifying();
    void stagingThatCannotBeClearedFails();
    void missingPackageFileIsLogged();
    void undeletablePackageStaysReadyUnannounced();
    void fullDiskFailsTheUnpack();

private:
    // This is the staging folder of one kind ("html" or "client" here), under tupdates in
    // stagingRoot.
    QString kindFolder(const QString &kind) const
    {
        return stagingRoot + QStringLiteral("tupdates/") + kind;
    }
    QString packagePath(const QString &kind) const { return kindFolder(kind) + "/pkg.bin"; }
    // Puts the package where the downloader of the kind leaves it.
    bool place(const QString &kind, const QByteArray &package) const
    {
        // mkpath also succeeds on an existing folder, so placing twice for one kind just writes
        // pkg.bin again.
        return QDir().mkpath(kindFolder(kind)) &&
               UpdatePackage::writeFile(packagePath(kind), package);
    }
    // Builds a package signed with the test key whose payload is version 2.0.1 plus goodEntries.
    // Options change the LZMA end marker or the declared size.
    QByteArray goodPackage(const UpdatePackage::Options &options = {}) const
    {
        return UpdatePackage::build(UpdatePackage::payload("2.0.1", goodEntries), key.privatePem,
                                    options);
    }
    // Log lines written since init(), without their prefix.
    QStringList newLogLines() const;
    // Returns the whole lines appended to web.log since logMark, with empty lines dropped.
    QStringList newLogLinesWithPrefix() const;

    QTemporaryDir configDir;
    QTemporaryDir stageDir;
    UpdatePackage::KeyPair key;
    // The first path part (x/) is stripped on unpacking, so these land as ready/a/b/c.txt and
    // ready/top.txt.
    QList<Entry> goodEntries{{"x/a/b/c.txt", "deep file"}, {"x/top.txt", "top file"}};
    // Holds the size of web.log when the current slot began, or 0 if the file did not exist yet.
    qint64 logMark = 0;
};

void tst_unpack::initTestCase()
{
    QVERIFY(configDir.isValid());
    QVERIFY(stageDir.isValid());
    // Points the per-user settings location into configDir, so settingsFile() and the key file
    // stay inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    key = UpdatePackage::makeSigningKey();
    QVERIFY(!key.publicPem.isEmpty());
    const QString keyFile = configDir.filePath("package-key.pem");
    QVERIFY(UpdatePackage::writeFile(keyFile, key.publicPem));
    QVERIFY(QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path()));
    {
        QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
        settings.setValue("update/packagePublicKey", keyFile);
    }
    // Confirms that the settings route to the key resolves to the public half of the test pair.
    QCOMPARE(UpdateSettings::packagePublicKeyPem(), key.publicPem);

    // The log of the browser library, as the program has it.
    qputenv("VARNOK_CEF_ENGINE", "headless");
    static char name[] = "tst_unpack";
    static char *argv[] = {name, nullptr};
    CefMainArgs args(1, argv);
    // A negative result means this is the main process and not a CEF sub-process, so
    // initialisation can go on.
    QVERIFY(CefExecuteProcess(args, nullptr, nullptr) < 0);
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    // The path is relative, so the log lands in the working directory, where newLogLinesWithPrefix
    // reads it.
    CefString(&settings.log_file) = "web.log";
    QVERIFY(CefInitialize(args, settings, nullptr, nullptr));

    // kindFolder builds on stagingRoot, so all packages and staging sit inside stageDir.
    stagingRoot = stageDir.path() + QLatin1Char('/');
    appFolder = stagingRoot;
}

void tst_unpack::init()
{
    // Without this, faults set by one slot would make the file calls of the next slot fail.
    WinFiles::clearFaults();
    QDir(stagingRoot + "tupdates").removeRecursively();
    // QFileInfo reports 0 for a missing file, so the first slot reads the log from its start.
    logMark = QFileInfo(QStringLiteral("web.log")).size();
}

void tst_unpack::cleanupTestCase()
{
    CefShutdown();
}

QStringList tst_unpack::newLogLinesWithPrefix() const
{
    QFile file(QStringLiteral("web.log"));
    // A failed open or seek gives no lines, which any slot expecting log output then fails on.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(logMark))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList tst_unpack::newLogLines() const
{
    QStringList lines;
    for (const QString &line : newLogLinesWithPrefix())
        lines << line.mid(line.indexOf(QLatin1String("] ")) + 2).trimmed();
    return lines;
}

void tst_unpack::sha1Digest_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    // This input is 56 bytes. With the 0x80 pad byte and the 8-byte length it no longer fits one
    // 64-byte block, so padding spills into a second.
    QTest::newRow("two blocks") << QByteArray(
                                       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QByteArray("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes take the digest through many blocks.
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

void tst_unpack::sha1Digest()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, digest);
    unsigned char output[20];
    // The function must return the output pointer it was given; the next line checks what it wrote
    // there.
    QCOMPARE(::sha1Digest(data.constData(), size_t(data.size()), output), output);
    QCOMPARE(hex(output, 20), digest);
}

void tst_unpack::lzmaDecodesWithAndWithoutEndMarker_data()
{
    QTest::addColumn<bool>("endMarker");
    QTest::addColumn<QByteArray>("trailing");
    QTest::newRow("end marker") << true << QByteArray();
    QTest::newRow("no end marker") << false << QByteArray();
    QTest::newRow("bytes after the stream") << false << QByteArray("trailing bytes");
}

void tst_unpack::lzmaDecodesWithAndWithoutEndMarker()
{
    QFETCH(bool, endMarker);
    QFETCH(QByteArray, trailing);
    QByteArray data;
    // Builds 20000 short comma-separated numbers: repetitive text that compresses, yet not to a
    // trivial stream.
    for (int i = 0; i < 20000; ++i)
        data += QByteArray::number(i * 7919 % 1000) + ',';
    const UpdatePackage::Compressed compressed = UpdatePackage::compress(data, endMarker);
    // The LZMA properties header is 5 bytes, the size LzmaUncompress is given below.
    QCOMPARE(compressed.properties.size(), 5);
    const QByteArray input = compressed.stream + trailing;

    QByteArray output(data.size(), '\0');
    // Both sizes are in-out. outputSize caps the decoded bytes and returns the count written;
    // inputSize returns the bytes consumed.
    size_t outputSize = size_t(output.size());
    size_t inputSize = size_t(input.size());
    QCOMPARE(LzmaUncompress(
                 reinterpret_cast<unsigned char *>(output.data()), &outputSize,
                 reinterpret_cast<const unsigned char *>(input.constData()), &inputSize,
                 reinterpret_cast<const unsigned char *>(compressed.properties.constData()), 5),
             SZ_OK);
    QCOMPARE(outputSize, size_t(data.size()));
    QCOMPARE(output, data);
    // Trailing bytes are not an error: decoding stops once the output size is met, and never
    // consumes more than the whole input.
    QVERIFY(inputSize <= size_t(input.size()));
}

void tst_unpack::lzmaReportsShortAndBadInput()
{
    const QByteArray data(50000, 'z');
    const UpdatePackage::Compressed compressed = UpdatePackage::compress(data, false);
    const auto *props = reinterpret_cast<const unsigned char *>(compressed.properties.constData());
    QByteArray output(data.size(), '\0');
    // outputSize is a by-value parameter, so each call starts from the size it is given.
    auto run = [&](const QByteArray &input, size_t outputSize, size_t propsSize) {
        size_t inputSize = size_t(input.size());
        return LzmaUncompress(reinterpret_cast<unsigned char *>(output.data()), &outputSize,
                              reinterpret_cast<const unsigned char *>(input.constData()),
                              &inputSize, props, propsSize);
    };
    // Half the stream runs out before the output is full.
    QCOMPARE(run(compressed.stream.left(compressed.stream.size() / 2), size_t(data.size()), 5),
             SZ_ERROR_INPUT_EOF);
    // A 4-byte properties header is one short of the 5 that LZMA needs.
    QCOMPARE(run(compressed.stream, size_t(data.size()), 4), SZ_ERROR_UNSUPPORTED);
    // A stream with an end marker that comes before the size is filled.
    const UpdatePackage::Compressed marked = UpdatePackage::compress(data, true);
    // The output is 10 bytes larger than the data, so the end marker arrives before that size is
    // reached and decoding reports a data error.
    QCOMPARE(run(marked.stream, size_t(data.size()) + 10, 5), SZ_ERROR_DATA);
}

void tst_unpack::signatureNeedsTheConfiguredKey()
{
    const QByteArray package = goodPackage();
    QVERIFY(verifyPackageSignature(package, key.publicPem));
    QVERIFY(!verifyPackageSignature(package, UpdatePackage::makeSigningKey().publicPem));
    // An empty or unparsable key rejects the package rather than skipping the check.
    QVERIFY(!verifyPackageSignature(package, QByteArray()));
    QVERIFY(!verifyPackageSignature(package, "not a key"));
    // Bytes 64-127 are outside the signature.
    QVERIFY(verifyPackageSignature(UpdatePackage::flipped(package, 100), key.publicPem));
}

void tst_unpack::validPackageBecomesReady_data()
{
    QTest::addColumn<QByteArray>("package");
    UpdatePackage::Options plain;
    QTest::newRow("end marker") << goodPackage(plain);
    UpdatePackage::Options noMarker;
    noMarker.endMarker = false;
    QTest::newRow("no end marker") << goodPackage(noMarker);
    QByteArray changedFree = goodPackage();
    // Flips every byte from 64 to 127; the package must still verify and unpack.
    for (int offset = 64; offset < 128; ++offset)
        changedFree = UpdatePackage::flipped(changedFree, offset);
    QTest::newRow("bytes 64-127 changed") << changedFree;
    // Null strings and arrays read as empty; an empty file is still a file.
    QTest::newRow("empty file") << UpdatePackage::build(
        UpdatePackage::payload("2.0.1", {{"x/a/b/c.txt", "deep file"},
                                         {"x/top.txt", "top file"},
                                         {"x/empty.txt", QByteArray()}}),
        key.privatePem);
}

void tst_unpack::validPackageBecomesReady()
{
    QFETCH(QByteArray, package);
    QVERIFY(place("html", package));
    QString version;
    QVERIFY(unpackPackageFile(packagePath("html"), "html", &version));
    QCOMPARE(version, QStringLiteral("2.0.1"));

    // ready holds the unpacked files. On success, temp must be gone and the package file deleted.
    const QString ready = kindFolder("html") + "/ready";
    QCOMPARE(readText(ready + "/a/b/c.txt"), QStringLiteral("deep file"));
    QCOMPARE(readText(ready + "/top.txt"), QStringLiteral("top file"));
    QVERIFY(!QFileInfo::exists(kindFolder("html") + "/temp"));
    QVERIFY(!QFileInfo::exists(packagePath("html")));
    // A successful unpack writes no log lines.
    QCOMPARE(newLogLines(), QStringList());
}

void tst_unpack::failuresClearOnlyTheirKind_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("logLine"); // empty: none; "<temp>" stands for the temp folder

    const QByteArray good = goodPackage();
    const QByteArray privateKey = key.privatePem;
    // Seals with the right key, so each row fails at the step it targets and not at the signature.
    auto sealed = [&](const QByteArray &payload, const UpdatePackage::Options &options = {}) {
        return UpdatePackage::build(payload, privateKey, options);
    };
    // A count other than -1 is written in place of the real one. Count 3 with two entries ("entry
    // missing") declares one entry more than the stream holds.
    auto withEntries = [&](const QList<Entry> &entries, qint64 count = -1) {
        return sealed(UpdatePackage::payload("2.0.1", entries, count));
    };
    // Seals goodEntries with a chosen declared uncompressed size in place of the real one.
    auto declared = [&](qint32 size) {
        UpdatePackage::Options options;
        options.declaredSize = size;
        return sealed(UpdatePackage::payload("2.0.1", goodEntries), options);
    };
    const QString sha = "Update Error: bad SHA1 hash of update file!";
    const QString signature = "Update Error: bad signature of update file!";
    const QString open = "Update Error: cant open file '%1' for writing";

    // A header too short, or an empty file, fails without any log line.
    QTest::newRow("157 bytes") << good.left(157) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // Flips at 130 (digest), at 148 (properties) and on the last byte are all reported as a bad
    // SHA-1.
    QTest::newRow("digest byte changed") << UpdatePackage::flipped(good, 130) << sha;
    QTest::newRow("property byte changed") << UpdatePackage::flipped(good, 148) << sha;
    QTest::newRow("last byte changed") << UpdatePackage::flipped(good, good.size() - 1) << sha;
    QTest::newRow("signature byte 0 changed") << UpdatePackage::flipped(good, 0) << signature;
    QTest::newRow("signature byte 63 changed") << UpdatePackage::flipped(good, 63) << signature;
    // Byte 200 is changed and the package resealed with a fresh key. The digest matches again, so
    // only the signature check can catch it.
    QTest::newRow("changed and digest fixed")
        << UpdatePackage::reseal(UpdatePackage::flipped(good, 200),
                                 UpdatePackage::makeSigningKey().privatePem)
        << signature;
    // The contents are untouched, but the package is signed with a key other than the configured
    // one.
    QTest::newRow("signed by another key")
        << UpdatePackage::resign(good, UpdatePackage::makeSigningKey().privatePem) << signature;
    // Flipped and resealed with the right key, this passes the digest and signature and fails only
    // in decoding.
    QTest::newRow("corrupt stream")
        << UpdatePackage::reseal(UpdatePackage::flipped(good, 170), privateKey)
        << "Update Error: could not uncompress lzma, code: 1";
    // The declared size is 100 bytes above the real payload, so the stream ends before that size
    // is filled.
    QTest::newRow("declared size above the stream's")
        << declared(UpdatePackage::payload("2.0.1", goodEntries).size() + 100)
        << "Update Error: could not uncompress lzma, code: 1";
    // Declared sizes of 0 and below both give code 5, while the largest qint32 gives code 2.
    QTest::newRow("declared size 0")
        << declared(0) << "Update Error: could not uncompress lzma, code: 5";
    QTest::newRow("declared size negative")
        << declared(-5) << "Update Error: could not uncompress lzma, code: 5";
    QTest::newRow("declared size huge")
        << declared(0x7FFFFFFF) << "Update Error: could not uncompress lzma, code: 2";
    QTest::newRow("no version")
        << sealed(QByteArray(3, '\0'))
        << "Update Error: cant read version from downloaded stream, status: 1";
    QByteArray versionOnly;
    {
        QDataStream stream(&versionOnly, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_1);
        // A version alone, with nothing after it for the file count to be read from.
        stream << QString("2.0.1");
    }
    QTest::newRow("no count")
        << sealed(versionOnly)
        << "Update Error: cant read files count from downloaded stream, status: 1";
    // A count of 0 reads without error but is reported as an empty update.
    QTest::newRow("count 0") << withEntries({}) << "Update Error: update is empty!";
    QTest::newRow("entry missing")
        << withEntries(goodEntries, 3)
        << "Update Error: cant read file from downloaded stream, status: 1";
    // Each entry's size field is checked against its data, and a mismatch either way is logged
    // with both numbers.
    QTest::newRow("size field larger") << withEntries({{"x/a.txt", "data", 10}})
                                       << "Update Error: bad file size 10 not matching data size 4";
    QTest::newRow("size field smaller") << withEntries({{"x/a.txt", "data", 3}})
                                        << "Update Error: bad file size 3 not matching data size 4";
    // Stripping the one path part leaves an empty name, so the target is the temp folder itself,
    // which cannot be opened as a file.
    QTest::newRow("no folder part") << withEntries({{"c.txt", "x"}}) << open.arg("<temp>/");
    // Each of these names ends in the cannot-open line naming the joined path under temp; the test
    // body checks that no escaped.txt appears above it.
    QTest::newRow("climbs out") << withEntries({{"x/../escaped.txt", "x"}})
                                << open.arg("<temp>/../escaped.txt");
    QTest::newRow("climbs out deeper")
        << withEntries({{"x/a/../../escaped.txt", "x"}}) << open.arg("<temp>/a/../../escaped.txt");
    QTest::newRow("backslashes climb out")
        << withEntries({{"x\\..\\escaped.txt", "x"}}) << open.arg("<temp>/../escaped.txt");
    QTest::newRow("current folder part")
        << withEntries({{"x/./a.txt", "x"}}) << open.arg("<temp>/./a.txt");
    QTest::newRow("drive part") << withEntries({{"x/C:/escaped.txt", "x"}})
                                << open.arg("<temp>/C:/escaped.txt");
    // A good first entry does not save the package: the failure of the second still removes the
    // whole kind folder.
    QTest::newRow("later entry fails")
        << withEntries({{"x/fine.txt", "x"}, {"x/..", "x"}}) << open.arg("<temp>/..");
}

void tst_unpack::failuresClearOnlyTheirKind()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, logLine);
    // The other kind's staging stays whatever happens to this one.
    QVERIFY(QDir().mkpath(kindFolder("client") + "/ready"));
    QVERIFY(UpdatePackage::writeFile(kindFolder("client") + "/ready/keep.txt", "kept"));
    QVERIFY(place("html", package));

    QString version = "unchanged";
    QVERIFY(!unpackPackageFile(packagePath("html"), "html", &version));
    // version keeps its value when the unpack fails.
    QCOMPARE(version, QStringLiteral("unchanged"));
    // Any failure removes the whole html folder, with the package, temp and ready in it.
    QVERIFY(!QFileInfo::exists(kindFolder("html")));
    QCOMPARE(readText(kindFolder("client") + "/ready/keep.txt"), QStringLiteral("kept"));
    // These are the spots above temp that an escaping entry could reach; both must stay empty.
    QVERIFY(!QFileInfo::exists(stagingRoot + "tupdates/escaped.txt"));
    QVERIFY(!QFileInfo::exists(kindFolder("html") + "/escaped.txt"));

    // The row table cannot know stageDir's path, so the placeholder is filled in here.
    logLine.replace("<temp>", kindFolder("html") + "/temp");
    QCOMPARE(newLogLines(), logLine.isEmpty() ? QStringList() : QStringList{logLine});
    if (!logLine.isEmpty())
        QVERIFY(newLogLinesWithPrefix().first().contains(":INFO:pspecific_wnd.cpp("));
}

void tst_unpack::leftoverReadyGoesBeforeVerifying()
{
    const QString ready = kindFolder("client") + "/ready";
    // Sets up a stale ready tree and an empty temp folder, as an earlier run would leave them.
    QVERIFY(QDir().mkpath(ready + "/old"));
    QVERIFY(UpdatePackage::writeFile(ready + "/old/stale.txt", "stale"));
    QVERIFY(QDir().mkpath(kindFolder("client") + "/temp"));

    // A good package replaces it whole.
    QVERIFY(place("client", goodPackage()));
    QString version;
    QVERIFY(unpackPackageFile(packagePath("client"), "client", &version));
    // The old subfolder is gone rather than merged with the new files.
    QVERIFY(!QFileInfo::exists(ready + "/old"));
    QCOMPARE(readText(ready + "/top.txt"), QStringLiteral("top file"));

    // A bad one still removes it.
    QVERIFY(place("client", UpdatePackage::flipped(goodPackage(), 0)));
    QVERIFY(!unpackPackageFile(packagePath("client"), "client", &version));
    // Even a package that fails its signature leaves no ready folder behind.
    QVERIFY(!QFileInfo::exists(ready));
}

void tst_unpack::stagingThatCannotBeClearedFails()
{
    const QString temp = kindFolder("html") + "/temp";
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(place("html", goodPackage()));
    // Deleting temp fails with access denied, so the unpack cannot start from an empty temp.
    WinFiles::setFault(WinFiles::Call::ShellDelete, temp, ERROR_ACCESS_DENIED, 1);

    QString version;
    QVERIFY(!unpackPackageFile(packagePath("html"), "html", &version));
    // This failure logs nothing, yet it still ends with the kind folder removed.
    QCOMPARE(newLogLines(), QStringList());
    QVERIFY(!QFileInfo::exists(kindFolder("html")));
}

void tst_unpack::missingPackageFileIsLogged()
{
    // The kind folder exists but pkg.bin does not; the read failure is logged and the folder
    // removed.
    QVERIFY(QDir().mkpath(kindFolder("html")));
    QString version;
    QVERIFY(!unpackPackageFile(packagePath("html"), "html", &version));
    QCOMPARE(newLogLines(), QStringList{"Update Erro: cant read updates file!"});
    QVERIFY(!QFileInfo::exists(kindFolder("html")));
}

void tst_unpack::undeletablePackageStaysReadyUnannounced()
{
    QVERIFY(place("html", goodPackage()));
    // Only the final deletion of pkg.bin fails, after the files are unpacked.
    WinFiles::setFault(WinFiles::Call::DeleteFile, packagePath("html"), ERROR_ACCESS_DENIED);
    QString version;
    QVERIFY(!unpackPackageFile(packagePath("html"), "html", &version));
    // The ready files stay in place, but the call reports failure, version is left empty and the
    // package remains.
    QVERIFY(version.isEmpty());
    QCOMPARE(readText(kindFolder("html") + "/ready/top.txt"), QStringLiteral("top file"));
    QVERIFY(QFileInfo::exists(packagePath("html")));
    QCOMPARE(newLogLines(), QStringList());
}

void tst_unpack::fullDiskFailsTheUnpack()
{
    // Small enough for a buffered write to take it whole: only writing it out meets the limit.
    QVERIFY(place("html", UpdatePackage::build(UpdatePackage::payload(
                                                   "2.0.1", {{"x/big.txt", QByteArray(5000, 'b')}}),
                                               key.privatePem)));
    // Files cannot grow beyond 4 KiB while the limit holds (also for root).
    DiskFull full;
    // held is false when the limit could not be set, and then the test would show nothing.
    QVERIFY(full.held);
    QString version = "unchanged";
    const bool unpacked = unpackPackageFile(packagePath("html"), "html", &version);
    // Released before the checks, so they and later slots run without the limit.
    full.release();

    QVERIFY(!unpacked);
    QCOMPARE(version, QStringLiteral("unchanged"));
    // The failed write clears the kind folder like any other failure.
    QVERIFY(!QFileInfo::exists(kindFolder("html")));
}

QTEST_MAIN(tst_unpack)
#include "tst_unpack.moc"
