#include <QtTest>

#include "profiles/wholefile.h"
#include "diskfull.h"

// Files written whole or not at all, also when the disk fills up part-way.
class tst_wholefile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writesNewAndExistingFiles();
    void fullDiskLeavesWhatWasThere_data();
    void fullDiskLeavesWhatWasThere();
    void missingFolderFails();

private:
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    QStringList entries() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

    QScopedPointer<QTemporaryDir> dir;
};

void tst_wholefile::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void tst_wholefile::writesNewAndExistingFiles()
{
    const QString path = dir->filePath("a.txt");
    QVERIFY(writeWholeFile(path, "first"));
    QCOMPARE(read(path), QByteArray("first"));
    QVERIFY(writeWholeFile(path, QByteArray(70000, 'y')));
    QCOMPARE(read(path), QByteArray(70000, 'y'));
    QVERIFY(writeWholeFile(path, QByteArray()));
    QCOMPARE(read(path), QByteArray());
    QCOMPARE(entries(), QStringList{"a.txt"});
}

void tst_wholefile::fullDiskLeavesWhatWasThere_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("size");
    // Taken whole by a buffered write: only its flush would meet the limit.
    QTest::newRow("new file, smaller than a write buffer") << false << 5000;
    QTest::newRow("new file, larger than a write buffer") << false << 64 * 1024;
    QTest::newRow("old file, smaller than a write buffer") << true << 5000;
    QTest::newRow("old file, larger than a write buffer") << true << 64 * 1024;
}

void tst_wholefile::fullDiskLeavesWhatWasThere()
{
    QFETCH(bool, exists);
    QFETCH(int, size);
    const QString path = dir->filePath("a.txt");
    if (exists)
        QVERIFY(writeWholeFile(path, "old"));
    const QStringList before = entries();

    // Files cannot grow beyond 4 KiB while the limit holds (also for root).
    DiskFull full;
    QVERIFY(full.held);
    const bool written = writeWholeFile(path, QByteArray(size, 'x'));
    full.release();

    QVERIFY(!written);
    QCOMPARE(QFileInfo::exists(path), exists);
    if (exists)
        QCOMPARE(read(path), QByteArray("old"));
    QCOMPARE(entries(), before);
}

void tst_wholefile::missingFolderFails()
{
    QVERIFY(!writeWholeFile(dir->filePath("none/a.txt"), "x"));
    QVERIFY(!QFileInfo::exists(dir->filePath("none")));
}

QTEST_GUILESS_MAIN(tst_wholefile)
#include "tst_wholefile.moc"
