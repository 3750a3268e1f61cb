// The one loader of the device library: a file that is not a whole shared object is never
// handed to the dynamic loader (a cut one would fault inside it) and counts as missing.

#include <QtTest>

#include "libdc_loader.h"

#include <QLibrary>
#include <QTemporaryDir>

class tst_libdcloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeLibraryLoadsWithEveryEntry();
    void unusableFileIsTreatedAsMissing_data();
    void unusableFileIsTreatedAsMissing();
    void pathIsTheApplicationDirectory();

private:
    // Bytes of the real library, read once and then cut or patched into each unusable file.
    QByteArray whole;
    // Holds the unusable files; QTemporaryDir removes it and its contents when the test object is
    // destroyed.
    QTemporaryDir dir;
};

void tst_libdcloader::initTestCase()
{
    QFile file(libdcPath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    whole = file.readAll();
    // More than 100000 bytes, so the row cutting at 100000 still drops part of the file.
    QVERIFY(whole.size() > 100000);
    QVERIFY(dir.isValid());
}

void tst_libdcloader::wholeLibraryLoadsWithEveryEntry()
{
    QString reason;
    QVERIFY2(isWholeSharedObject(libdcPath(), &reason), qPrintable(reason));
    QLibrary library;
    QVERIFY2(loadLibdc(library, libdcPath(), &reason), qPrintable(reason));
    QVERIFY(library.isLoaded());
    LibdcEntryPoints entries;
    resolveLibdcEntries(library, entries);
    // The static_assert below makes LibdcEntryPoints exactly 18 pointers. That lets it be walked
    // as an array and each slot compared with QLibrary::resolve under the name at the same index.
    const void *const *table = reinterpret_cast<const void *const *>(&entries);
    static_assert(sizeof entries == 18 * sizeof(void *), "one pointer per entry point");
    for (int i = 0; i < 18; ++i)
        QVERIFY2(table[i] == library.resolve(libdcEntryNames[i]), libdcEntryNames[i]);
}

void tst_libdcloader::unusableFileIsTreatedAsMissing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("length"); // bytes of the real library kept, for "cut"

    QTest::newRow("absent") << "absent" << 0;
    QTest::newRow("directory") << "directory" << 0;
    QTest::newRow("text") << "text" << 0;
    QTest::newRow("empty") << "cut" << 0;
    QTest::newRow("cut in the ELF header") << "cut" << 8;
    QTest::newRow("ELF header only") << "cut" << 64;
    QTest::newRow("cut in the first segment") << "cut" << 1000;
    QTest::newRow("cut in the code") << "cut" << 100000;
    QTest::newRow("cut in half") << "cut" << -2;
    QTest::newRow("last byte missing") << "cut" << -1;
    QTest::newRow("not a shared object") << "header type" << 0;
    QTest::newRow("another machine's class") << "header class" << 0;
}

void tst_libdcloader::unusableFileIsTreatedAsMissing()
{
    QFETCH(QString, kind);
    QFETCH(int, length);
    const QString path = dir.filePath(
        QStringLiteral("%1-%2.dll").arg(QTest::currentDataTag()).arg(length).replace(' ', '_'));
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind != QLatin1String("absent")) {
        QByteArray bytes;
        if (kind == QLatin1String("text")) {
            bytes = "not a shared object\n";
        } else if (kind == QLatin1String("cut")) {
            // -2 keeps half the library and -1 all but its last byte; any other length is a plain
            // byte count.
            const int kept = length == -2   ? whole.size() / 2
                             : length == -1 ? whole.size() - 1
                                            : length;
            bytes = whole.left(kept);
        } else if (kind == QLatin1String("header type")) {
            bytes = whole;
            // Bytes 16 and 17 hold the ELF file type; a shared object has type 3, so this copy
            // claims to be an executable.
            bytes[16] = 2; // ET_EXEC
            bytes[17] = 0;
        } else {
            bytes = whole;
            // Byte 4 is the ELF class, 1 for 32-bit and 2 for 64-bit, so the copy claims the class
            // the running process does not have.
            bytes[4] = sizeof(void *) == 8 ? 1 : 2;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    // Every kind must fail the check with a reason, must not load, and must leave the resolved
    // entries null; the first and last entries are the ones checked.
    QString reason;
    QVERIFY(!isWholeSharedObject(path, &reason));
    QVERIFY(!reason.isEmpty());
    QLibrary library;
    QVERIFY(!loadLibdc(library, path));
    QVERIFY(!library.isLoaded());
    LibdcEntryPoints entries;
    resolveLibdcEntries(library, entries);
    QVERIFY(!entries.dcDevices && !entries.dcEraseRom);
}

void tst_libdcloader::pathIsTheApplicationDirectory()
{
    QCOMPARE(libdcPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/libdc.dll"));
}

QTEST_GUILESS_MAIN(tst_libdcloader)
#include "tst_libdcloader.moc"
