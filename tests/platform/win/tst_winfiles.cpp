// The file calls of the Windows layer over this machine's file system.

#include <QtTest>

#include "winapi.h"

#include <sys/stat.h>

namespace {

// Converts to the UTF-16 form the W calls take; a temporary made inside a call's arguments lives
// to the end of that full expression, so its c_str() stays valid for the call.
std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

// Reads the NUL-terminated name that FindFirstFileW, FindFirstFileExW and FindNextFileW leave in
// cFileName.
QString nameOf(const WIN32_FIND_DATAW &data)
{
    return QString::fromUtf16(data.cFileName);
}

// True only when the file opened and every byte went out; Truncate cuts an existing file to zero
// first, so a longer old content leaves nothing behind.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as an empty array, so a comparison with expected bytes fails
// instead of the test stopping.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A double-NUL-terminated list of paths.
std::u16string pathList(const QStringList &paths)
{
    std::u16string list;
    for (const QString &path : paths) {
        list += wide(path);
        // Each path ends with its own NUL.
        list += u'\0';
    }
    // The extra NUL closes the list, so {"a", "b"} becomes a, NUL, b, NUL, NUL; an empty list is a
    // single NUL.
    list += u'\0';
    return list;
}

} // namespace

class tst_winfiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void copyReplacesTargetWithBytesAndMode();
    void copyFailures_data();
    void copyFailures();
    void forcedFaultFailsTheGivenNumberOfCalls();
    void deleteFailures_data();
    void deleteFailures();
    void createDirectoryOneLevel();
    void listingShowsDotsFilesAndFolders();
    void listingFailures_data();
    void listingFailures();
    void forcedListingEndError();
    void shellDeleteRemovesEveryListedPathWithContents();
    void shellDeleteReportsMissingPathsAndFaults();

private:
    // Joins the name onto the per-test folder with forward slashes, as QDir::filePath does.
    QString path(const QString &name) const { return dir->filePath(name); }
    // The same path with Windows separators.
    QString windowsPath(const QString &name) const
    {
        // The copy keeps path() itself unchanged, since replace() works in place on its QString.
        return QString(path(name)).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    // Made afresh in init and dropped in cleanup, so each test function starts in an empty folder
    // that is removed after it.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_winfiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // A fault left by an earlier test would otherwise still fail calls here.
    WinFiles::clearFaults();
    // Tests read GetLastError right after a call, so starting from ERROR_SUCCESS means any other
    // code seen was set during the test.
    SetLastError(ERROR_SUCCESS);
}

void tst_winfiles::cleanup()
{
    // Faults go before the folder does, so none outlives its test.
    WinFiles::clearFaults();
    dir.reset();
}

// A copy over a longer existing target must leave exactly the source's bytes, carry the execute
// bits across and leave the source as it was.
void tst_winfiles::copyReplacesTargetWithBytesAndMode()
{
    QVERIFY(writeFile(path("source"), "new bytes"));
    // 0755 gives the source execute bits, which isExecutable then looks for on the target.
    QVERIFY(::chmod(QFile::encodeName(path("source")).constData(), 0755) == 0);
    QVERIFY(writeFile(path("target"), "old and longer bytes"));

    // FALSE for bFailIfExists lets the copy replace the existing target.
    QVERIFY(
        CopyFileW(wide(windowsPath("source")).c_str(), wide(windowsPath("target")).c_str(), FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
    QCOMPARE(readFile(path("target")), QByteArray("new bytes"));
    QVERIFY(QFileInfo(path("target")).isExecutable());
    QCOMPARE(readFile(path("source")), QByteArray("new bytes"));
    // Nothing of the copy's own is left beside the target.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), 2);
}

// Each row gives a source, a target, the bFailIfExists flag and the expected error; the names are
// resolved in the folder where copyFailures makes source, target, readonly and folder.
void tst_winfiles::copyFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("failIfExists");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("missing source") << "nothing"
                                    << "target" << false << DWORD(ERROR_FILE_NOT_FOUND);
    // A missing folder part gives ERROR_PATH_NOT_FOUND, while a missing file in an existing folder
    // gives ERROR_FILE_NOT_FOUND.
    QTest::newRow("source folder missing") << "none/x"
                                           << "target" << false << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("target folder missing") << "source"
                                           << "none/target" << false << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("target exists, fail if so") << "source"
                                               << "target" << true << DWORD(ERROR_FILE_EXISTS);
    QTest::newRow("read-only target") << "source"
                                      << "readonly" << false << DWORD(ERROR_ACCESS_DENIED);
    QTest::newRow("target is a folder") << "source"
                                        << "folder" << false << DWORD(ERROR_ACCESS_DENIED);
}

// After every refused copy the target and the read-only file still hold their first bytes, so a
// failure may neither truncate nor replace them.
void tst_winfiles::copyFailures()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, failIfExists);
    QFETCH(DWORD, error);
    QVERIFY(writeFile(path("source"), "source"));
    QVERIFY(writeFile(path("target"), "target"));
    QVERIFY(writeFile(path("readonly"), "kept"));
    // 0444 removes every write permission; the layer reports the denied write as
    // ERROR_ACCESS_DENIED.
    QVERIFY(::chmod(QFile::encodeName(path("readonly")).constData(), 0444) == 0);
    QVERIFY(QDir(dir->path()).mkdir("folder"));

    QVERIFY(!CopyFileW(wide(windowsPath(source)).c_str(), wide(windowsPath(target)).c_str(),
                       failIfExists ? TRUE : FALSE));
    QCOMPARE(GetLastError(), error);
    QCOMPARE(readFile(path("target")), QByteArray("target"));
    QCOMPARE(readFile(path("readonly")), QByteArray("kept"));
}

// A CopyFile fault with a count of 2 fails exactly the next two copies onto that path with the
// given code; the third copy goes through.
void tst_winfiles::forcedFaultFailsTheGivenNumberOfCalls()
{
    QVERIFY(writeFile(path("source"), "source"));
    QVERIFY(writeFile(path("target"), "target"));
    // The fault names the target in the other separator form and with a detour.
    WinFiles::setFault(WinFiles::Call::CopyFile, path("folder/../target"), ERROR_ACCESS_DENIED, 2);
    const std::u16string source = wide(windowsPath("source"));
    const std::u16string target = wide(windowsPath("target"));

    for (int i = 0; i < 2; ++i) {
        QVERIFY(!CopyFileW(source.c_str(), target.c_str(), FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        // Each forced failure leaves the target's bytes untouched.
        QCOMPARE(readFile(path("target")), QByteArray("target"));
    }
    QVERIFY(CopyFileW(source.c_str(), target.c_str(), FALSE));
    QCOMPARE(readFile(path("target")), QByteArray("source"));
    // Asked with the plain path, faultHits still counts both hits, so hits are kept under the same
    // normalised path as the fault.
    QCOMPARE(WinFiles::faultHits(WinFiles::Call::CopyFile, path("target")), 2);

    // Another call on the same path is not affected.
    QVERIFY(DeleteFileW(target.c_str()));
}

// Each row gives a name to delete and the expected error; folder and readonly are made by
// deleteFailures itself.
void tst_winfiles::deleteFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("missing") << "nothing" << DWORD(ERROR_FILE_NOT_FOUND);
    QTest::newRow("folder missing") << "none/file" << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a folder") << "folder" << DWORD(ERROR_ACCESS_DENIED);
    QTest::newRow("read-only") << "readonly" << DWORD(ERROR_ACCESS_DENIED);
}

// Each refused delete leaves both prepared entries; then a plain file is deleted to show the
// success case.
void tst_winfiles::deleteFailures()
{
    QFETCH(QString, name);
    QFETCH(DWORD, error);
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    QVERIFY(writeFile(path("readonly"), "kept"));
    QVERIFY(::chmod(QFile::encodeName(path("readonly")).constData(), 0444) == 0);

    QVERIFY(!DeleteFileW(wide(windowsPath(name)).c_str()));
    QCOMPARE(GetLastError(), error);
    QVERIFY(QFileInfo::exists(path("folder")));
    QVERIFY(QFileInfo::exists(path("readonly")));

    QVERIFY(writeFile(path("plain"), "x"));
    QVERIFY(DeleteFileW(wide(windowsPath("plain")).c_str()));
    // The failing call just before set an error code, so this passes only if a successful
    // DeleteFileW sets ERROR_SUCCESS itself.
    QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
    QVERIFY(!QFileInfo::exists(path("plain")));
}

// CreateDirectoryW makes only the last part: an existing folder gives ERROR_ALREADY_EXISTS and a
// missing parent gives ERROR_PATH_NOT_FOUND without the parent being made.
void tst_winfiles::createDirectoryOneLevel()
{
    QVERIFY(CreateDirectoryW(wide(windowsPath("a")).c_str(), nullptr));
    QVERIFY(QFileInfo(path("a")).isDir());
    QVERIFY(!CreateDirectoryW(wide(windowsPath("a")).c_str(), nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    QVERIFY(!CreateDirectoryW(wide(windowsPath("b/c")).c_str(), nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    QVERIFY(!QFileInfo::exists(path("b")));
    // A trailing separator names the same folder.
    QVERIFY(CreateDirectoryW(wide(windowsPath("a") + "\\d\\").c_str(), nullptr));
    QVERIFY(QFileInfo(path("a/d")).isDir());
    QVERIFY(!CreateDirectoryW(wide(windowsPath("a") + "\\d\\").c_str(), nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
}

// A listing starts with "." and "..", includes names that begin with a dot, marks folders with
// FILE_ATTRIBUTE_DIRECTORY and gives a file's size in nFileSizeLow.
void tst_winfiles::listingShowsDotsFilesAndFolders()
{
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    QVERIFY(writeFile(path("one.txt"), "12345"));
    QVERIFY(writeFile(path(".hidden"), ""));

    WIN32_FIND_DATAW data;
    // The first entry is already in data when the handle comes back, hence the do-while that
    // stores it before calling FindNextFileW.
    HANDLE find = FindFirstFileExW(wide(windowsPath("*")).c_str(), FindExInfoStandard, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    QVERIFY(find != INVALID_HANDLE_VALUE);
    QMap<QString, WIN32_FIND_DATAW> seen;
    QStringList order;
    do {
        seen.insert(nameOf(data), data);
        order << nameOf(data);
    } while (FindNextFileW(find, &data));
    // The loop stops on the first failed FindNextFileW; the end of the listing must be reported as
    // ERROR_NO_MORE_FILES and not as another error.
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    QVERIFY(FindClose(find));
    // Closing the same handle again fails, so each handle is freed once.
    QVERIFY(!FindClose(find));

    QCOMPARE(order.mid(0, 2), (QStringList{".", ".."}));
    // QMap keeps its keys sorted, so this does not depend on the order after the two dot entries.
    QCOMPARE(QStringList(seen.keys()), (QStringList{".", "..", ".hidden", "one.txt", "sub"}));
    QVERIFY(seen["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    QVERIFY(!(seen["one.txt"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
    // one.txt was written with five bytes.
    QCOMPARE(seen["one.txt"].nFileSizeLow, DWORD(5));

    // A pattern narrows the listing.
    find = FindFirstFileW(wide(windowsPath("*.txt")).c_str(), &data);
    QVERIFY(find != INVALID_HANDLE_VALUE);
    QCOMPARE(nameOf(data), QStringLiteral("one.txt"));
    // The pattern matches only one.txt, so the next call already ends the listing.
    QVERIFY(!FindNextFileW(find, &data));
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    FindClose(find);
}

// A missing folder and a file used as a folder both give ERROR_PATH_NOT_FOUND; an existing folder
// without a match gives ERROR_FILE_NOT_FOUND.
void tst_winfiles::listingFailures_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("missing folder") << "none\\*" << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a file as folder") << "file\\*" << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("nothing matches") << "*.none" << DWORD(ERROR_FILE_NOT_FOUND);
}

void tst_winfiles::listingFailures()
{
    QFETCH(QString, spec);
    QFETCH(DWORD, error);
    // The regular file is needed for the "a file as folder" row.
    QVERIFY(writeFile(path("file"), "x"));
    WIN32_FIND_DATAW data;
    QCOMPARE(FindFirstFileW(wide(windowsPath(spec)).c_str(), &data), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), error);
}

// The faults are set on the folder path while the calls get the pattern folder\*, so the match
// goes by the folder being listed.
void tst_winfiles::forcedListingEndError()
{
    WinFiles::setFault(WinFiles::Call::FindNextFile, dir->path(), ERROR_ACCESS_DENIED);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wide(windowsPath("*")).c_str(), &data);
    QVERIFY(find != INVALID_HANDLE_VALUE);
    // The listing has at least the dot entries, so this failure comes from the fault and not from
    // the end of the listing.
    QVERIFY(!FindNextFileW(find, &data));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The handle is still open after the forced failure and must be closed.
    FindClose(find);

    WinFiles::setFault(WinFiles::Call::FindFirstFile, dir->path(), ERROR_ACCESS_DENIED);
    QCOMPARE(FindFirstFileW(wide(windowsPath("*")).c_str(), &data), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

// FO_DELETE removes every path in the list, folders with all their contents, and returns 0; a
// sibling not listed stays.
void tst_winfiles::shellDeleteRemovesEveryListedPathWithContents()
{
    QVERIFY(QDir(dir->path()).mkpath("tree/a/b"));
    QVERIFY(writeFile(path("tree/a/b/c.txt"), "x"));
    QVERIFY(writeFile(path("tree/top.txt"), "x"));
    QVERIFY(writeFile(path("single"), "x"));
    QVERIFY(writeFile(path("kept"), "x"));

    // pFrom must be double-NUL terminated, which pathList builds; the string lives until
    // SHFileOperationW has returned.
    const std::u16string from = pathList({windowsPath("tree"), windowsPath("single")});
    // Value-initialised, so hwnd, pTo and every other field start empty.
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    QCOMPARE(SHFileOperationW(&op), 0);
    QVERIFY(!QFileInfo::exists(path("tree")));
    QVERIFY(!QFileInfo::exists(path("single")));
    QVERIFY(QFileInfo::exists(path("kept")));
}

// A missing path makes the delete return non-zero; a ShellDelete fault makes it return the set
// code and leave the tree on disk.
void tst_winfiles::shellDeleteReportsMissingPathsAndFaults()
{
    QVERIFY(QDir(dir->path()).mkpath("tree/a"));
    const std::u16string missing = pathList({windowsPath("none")});
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = missing.c_str();
    // The same op, flags included, serves both calls below.
    op.fFlags = 0x414;
    QVERIFY(SHFileOperationW(&op) != 0);

    WinFiles::setFault(WinFiles::Call::ShellDelete, path("tree"), ERROR_ACCESS_DENIED);
    const std::u16string tree = pathList({windowsPath("tree")});
    op.pFrom = tree.c_str();
    // The forced code comes back as the return value, not through GetLastError.
    QCOMPARE(SHFileOperationW(&op), int(ERROR_ACCESS_DENIED));
    // tree/a still being a folder shows nothing below the faulted path was removed.
    QVERIFY(QFileInfo(path("tree/a")).isDir());
}

// A QCoreApplication is enough, as no test here needs a window.
QTEST_GUILESS_MAIN(tst_winfiles)
#include "tst_winfiles.moc"
