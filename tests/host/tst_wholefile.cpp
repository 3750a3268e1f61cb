/*
 * Tests writeWholeFile, which must either replace a file's whole contents or leave the folder
 * exactly as it was. Each test function gets a fresh temporary folder from init. Most checks look
 * at two things: the target's bytes, and the folder's file listing from entries, so that any file
 * left beside the target would show up. DiskFull caps file growth around a single write.
 * SpecialFiles makes and names non-regular targets such as fifos, devices and sockets.
 */
#include <QtTest>

#include "profiles/wholefile.h"
#include "diskfull.h"
#include "specialfiles.h"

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
    void targetThatIsNoRegularFileStaysAsItIs_data();
    void targetThatIsNoRegularFileStaysAsItIs();
    void linkIsWrittenThrough_data();
    void linkIsWrittenThrough();
    void pathHoldingNulFails();

private:
    // Returns "<unreadable>" when the open fails, so a missing file or a folder never compares
    // equal to expected empty contents.
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // Lists regular files, hidden ones included, so a hidden file left by a failed write would
    // appear; folders and special files are not listed.
    QStringList entries() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

    // Recreated by init before every test function, so each test starts in an empty folder; reset
    // drops the previous folder, which QTemporaryDir removes.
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
    // Grows the file to 70000 bytes and then shrinks it to nothing: each write must replace the
    // whole contents rather than overwrite a prefix, and an empty write leaves an existing empty
    // file.
    QVERIFY(writeWholeFile(path, QByteArray(70000, 'y')));
    QCOMPARE(read(path), QByteArray(70000, 'y'));
    QVERIFY(writeWholeFile(path, QByteArray()));
    QCOMPARE(read(path), QByteArray());
    // After three writes only the target is in the folder.
    QCOMPARE(entries(), QStringList{"a.txt"});
}

void tst_wholefile::fullDiskLeavesWhatWasThere_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("size");
    // Taken whole by a buffered write: only its flush would meet the limit.
    QTest::newRow("new file, smaller than a write buffer") << false << 5000;
    // At 64 * 1024 bytes the data is far past the 4 KiB limit however it is buffered, so these
    // rows meet the limit in a different step than the small ones.
    QTest::newRow("new file, larger than a write buffer") << false << 64 * 1024;
    // Rows with an old file check that its earlier contents survive, not just that no new file
    // appears.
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
    // Taken before the limit, so the listing after the failed write can be compared: no partial or
    // extra file may remain.
    const QStringList before = entries();

    // Files cannot grow beyond 4 KiB while the limit holds (also for root).
    DiskFull full;
    // held says whether the limit could be set at all; without it the write would succeed and the
    // rest of the test would prove nothing.
    QVERIFY(full.held);
    const bool written = writeWholeFile(path, QByteArray(size, 'x'));
    // Released right after the write, so the reads and listings below run without the limit.
    full.release();

    QVERIFY(!written);
    // A new file must not exist afterwards, and an old one must still be there.
    QCOMPARE(QFileInfo::exists(path), exists);
    if (exists)
        QCOMPARE(read(path), QByteArray("old"));
    QCOMPARE(entries(), before);
}

void tst_wholefile::missingFolderFails()
{
    // The missing folder must not be created on the way.
    QVERIFY(!writeWholeFile(dir->filePath("none/a.txt"), "x"));
    QVERIFY(!QFileInfo::exists(dir->filePath("none")));
}

void tst_wholefile::targetThatIsNoRegularFileStaysAsItIs_data()
{
    QTest::addColumn<int>("kind"); // a SpecialFiles::Kind, or -1 for a folder
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << int(kind);
    QTest::newRow("folder") << -1;
}

void tst_wholefile::targetThatIsNoRegularFileStaysAsItIs()
{
    QFETCH(int, kind);
    const QString path = dir->filePath("a.txt");
    if (kind < 0)
        QVERIFY(QDir().mkdir(path));
    else if (!SpecialFiles::make(SpecialFiles::Kind(kind), path))
        QSKIP("this user cannot make that kind of file");
    // Recorded before the write, so the check after it compares against the kind actually made.
    const QString type = SpecialFiles::typeAt(path);
    QVERIFY(!writeWholeFile(path, "new"));
    QCOMPARE(SpecialFiles::typeAt(path), type);
    // Nor through a link to it.
    QVERIFY(QFile::link("a.txt", dir->filePath("link.txt")));
    // The link's target "a.txt" is relative, so it resolves inside the temporary folder and this
    // write meets the same non-regular target.
    QVERIFY(!writeWholeFile(dir->filePath("link.txt"), "new"));
    QCOMPARE(SpecialFiles::typeAt(path), type);
    QCOMPARE(SpecialFiles::typeAt(dir->filePath("link.txt")), QString("link"));
    // Lists every kind of entry, system ones such as fifos and sockets included, so nothing
    // besides the target and its link may be left, not even a hidden file.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                         QDir::NoDotAndDotDot),
             (QStringList{"a.txt", "link.txt"}));
}

void tst_wholefile::linkIsWrittenThrough_data()
{
    QTest::addColumn<QStringList>("links"); // each names the next, the last names a.txt
    QTest::newRow("one link") << QStringList{"link"};
    QTest::newRow("link to a link") << QStringList{"first", "second"};
    // The link sits in a subfolder but names a.txt by its full path, so the write has to follow it
    // out of its own folder.
    QTest::newRow("link into a folder") << QStringList{"sub/link"};
}

void tst_wholefile::linkIsWrittenThrough()
{
    QFETCH(QStringList, links);
    QVERIFY(writeWholeFile(dir->filePath("a.txt"), "old"));
    // Narrowed to owner read and write, so the check below can tell kept permissions from the
    // defaults a freshly made file would get.
    QVERIFY(QFile::setPermissions(dir->filePath("a.txt"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    for (int i = 0; i < links.size(); ++i) {
        // Each link names the next one and the last names a.txt; for {"first", "second"}, first
        // points to second and second points to a.txt.
        const QString target = i + 1 < links.size() ? dir->filePath(links.at(i + 1))
                                                    : dir->filePath("a.txt");
        QVERIFY(QFile::link(target, dir->filePath(links.at(i))));
    }
    // Writing through the first link must reach a.txt and leave every link a link, not a regular
    // file in its place.
    QVERIFY(writeWholeFile(dir->filePath(links.first()), "new"));
    for (const QString &link : links)
        QCOMPARE(SpecialFiles::typeAt(dir->filePath(link)), QString("link"));
    QCOMPARE(read(dir->filePath("a.txt")), QByteArray("new"));
    // Its permissions stay.
    QCOMPARE(QFile::permissions(dir->filePath("a.txt")),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void tst_wholefile::pathHoldingNulFails()
{
    // Cut at the NUL, the path would name a.txt.
    QVERIFY(writeWholeFile(dir->filePath("a.txt"), "old"));
    QVERIFY(!writeWholeFile(dir->filePath("a.txt") + QChar(0) + ".new", "new"));
    QCOMPARE(read(dir->filePath("a.txt")), QByteArray("old"));
    // Neither is a.txt changed nor any other file made.
    QCOMPARE(entries(), QStringList{"a.txt"});
}

QTEST_GUILESS_MAIN(tst_wholefile)
#include "tst_wholefile.moc"
