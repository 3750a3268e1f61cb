// The registry store: keys and values with Windows' results and access rights, one file
// shared by every process, value sizes held to a bound and a broken file kept aside.

#include "winapi.h"
#include "childprocess.h"
#include "diskfull.h"

#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Hands over the QString's own UTF-16 buffer, valid only while that QString lives unchanged; with
// a temporary such as runKey.toUpper() that is to the end of the full expression.
LPCWSTR w(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// Lies below keys a fresh store lacks, so one create makes several keys at once.
const QString calibrationKey =
    QStringLiteral("System\\CurrentControlSet\\Control\\MediaProperties\\Test\\Axes\\0");
// A key a fresh store already has; see freshStoreHasTheRunKeys.
const QString runKey =
    QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");

} // namespace

class tst_winregistry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void createMakesEveryMissingKeyAndReportsIt();
    void openFindsOnlyExistingKeysWithoutRegardToCase();
    void badSubKeysAreRefused_data();
    void badSubKeysAreRefused();
    void valuesNeedTheRightAccess_data();
    void valuesNeedTheRightAccess();
    void binaryAndStringValuesReadBackAsWritten();
    void queryReportsTheSizeItNeeds();
    void deleteRemovesOnlyAnExistingValue();
    void valuesAboveTheBoundAreRefused();
    void changeThatCannotBeWrittenLeavesTheStore();
    void deniedRootRefusesWritesOnly();
    void removedKeyLeavesItsHandlesDeleted();
    void closeFreesEachHandleOnce();
    void freshStoreHasTheRunKeys();
    void storeSurvivesAndIsSharedBetweenProcesses();
    void changesWaitForTheLockOfAnotherProcess_data();
    void changesWaitForTheLockOfAnotherProcess();
    void brokenStoreIsKeptAsideAndANewOneStarted_data();
    void brokenStoreIsKeptAsideAndANewOneStarted();
    void rootsExistWhateverTheStoreHolds_data();
    void rootsExistWhateverTheStoreHolds();

private:
    // One folder for the whole run; storeFile picks a different file inside it per test function
    // and data row.
    QTemporaryDir dir;
    QString storeFile;
};

void tst_winregistry::init()
{
    QVERIFY(dir.isValid());
    // The store-... folder is not made here; tests that write the file themselves first make it
    // with mkpath.
    storeFile = dir.filePath(QString("store-%1-%2/registry.json")
                                 .arg(QTest::currentTestFunction(), QTest::currentDataTag()));
    // Any file left at this path goes, so every test starts from a fresh store.
    QFile::remove(storeFile);
    WinRegistry::setStorePath(storeFile);
}

void tst_winregistry::cleanup()
{
    // Lifts denials a test set, even one that failed halfway, so the next test can write.
    WinRegistry::setWriteDenied(HKEY_LOCAL_MACHINE, false);
    WinRegistry::setWriteDenied(HKEY_CURRENT_USER, false);
    // Every test must close each handle it opened; a leak fails here.
    QCOMPARE(WinRegistry::openHandles(), 0);
}

// A create with a deep path makes every missing key on the way; the disposition tells a new key
// from an existing one, and creating through a handle needs KEY_CREATE_SUB_KEY on it.
void tst_winregistry::createMakesEveryMissingKeyAndReportsIt()
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                             &disposition),
             ERROR_SUCCESS);
    QVERIFY(key);
    QCOMPARE(disposition, DWORD(REG_CREATED_NEW_KEY));
    QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey));
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, "System\\CurrentControlSet"));
    // The keys exist only under the root given to the create.
    QVERIFY(!WinRegistry::keyExists(HKEY_LOCAL_MACHINE, calibrationKey));

    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key, &disposition),
             ERROR_SUCCESS);
    QCOMPARE(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    // A sub-key created through an open handle lands below it.
    HKEY below = nullptr;
    QCOMPARE(RegCreateKeyExW(key, u"Deeper", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                             &below, nullptr),
             ERROR_ACCESS_DENIED); // the handle has no KEY_CREATE_SUB_KEY
    RegCloseKey(key);
    // KEY_ALL_ACCESS holds KEY_CREATE_SUB_KEY, so the same create below now succeeds.
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, KEY_ALL_ACCESS, &key),
             ERROR_SUCCESS);
    QCOMPARE(RegCreateKeyExW(key, u"Deeper", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                             &below, nullptr),
             ERROR_SUCCESS);
    RegCloseKey(below);
    RegCloseKey(key);
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey + "\\Deeper"));

    // An option of 1 instead of REG_OPTION_NON_VOLATILE is refused with ERROR_INVALID_PARAMETER
    // and no key is made.
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Volatile", 0, nullptr, 1, KEY_READ, nullptr, &key,
                             nullptr),
             ERROR_INVALID_PARAMETER);
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, "Volatile"));
}

// Opening never creates: a missing key gives ERROR_FILE_NOT_FOUND and leaves key null, an
// upper-case path still finds the existing key, and an unknown handle gives ERROR_INVALID_HANDLE.
void tst_winregistry::openFindsOnlyExistingKeysWithoutRegardToCase()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, KEY_SET_VALUE, &key),
             ERROR_FILE_NOT_FOUND);
    QVERIFY(!key);
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey));
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(runKey.toUpper()), 0, KEY_SET_VALUE, &key),
             ERROR_SUCCESS);
    RegCloseKey(key);
    QCOMPARE(RegOpenKeyExW(reinterpret_cast<HKEY>(uintptr_t(0x4242)), u"x", 0, KEY_READ, &key),
             ERROR_INVALID_HANDLE);
}

// A leading separator and an empty part are bad path names and a part of 256 characters is an
// invalid parameter, while a trailing separator is accepted and names the key without it.
void tst_winregistry::badSubKeysAreRefused_data()
{
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<int>("status");
    QTest::newRow("leading separator") << "\\Software\\X" << int(ERROR_BAD_PATHNAME);
    QTest::newRow("empty part") << "Software\\\\X" << int(ERROR_BAD_PATHNAME);
    QTest::newRow("part above 255")
        << "Software\\" + QString(256, 'k') << int(ERROR_INVALID_PARAMETER);
    QTest::newRow("trailing separator") << "Software\\Trailing\\" << int(ERROR_SUCCESS);
}

void tst_winregistry::badSubKeysAreRefused()
{
    QFETCH(QString, subKey);
    QFETCH(int, status);
    HKEY key = nullptr;
    QCOMPARE(int(RegCreateKeyExW(HKEY_CURRENT_USER, w(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE, nullptr, &key, nullptr)),
             status);
    if (key)
        RegCloseKey(key);
    // Software\Trailing exists only after the row that succeeded.
    QCOMPARE(WinRegistry::keyExists(HKEY_CURRENT_USER, "Software\\Trailing"),
             status == ERROR_SUCCESS);
}

// Each row gives the access of the open and the results expected from set, delete and query;
// KEY_WRITE holds KEY_SET_VALUE but not KEY_QUERY_VALUE, KEY_READ the other way round.
void tst_winregistry::valuesNeedTheRightAccess_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("setStatus");
    QTest::addColumn<int>("queryStatus");
    QTest::newRow("KEY_SET_VALUE")
        << KEY_SET_VALUE << int(ERROR_SUCCESS) << int(ERROR_ACCESS_DENIED);
    QTest::newRow("KEY_READ") << KEY_READ << int(ERROR_ACCESS_DENIED) << int(ERROR_SUCCESS);
    QTest::newRow("KEY_WRITE") << KEY_WRITE << int(ERROR_SUCCESS) << int(ERROR_ACCESS_DENIED);
    QTest::newRow("KEY_ALL_ACCESS") << KEY_ALL_ACCESS << int(ERROR_SUCCESS) << int(ERROR_SUCCESS);
}

// The key and its value Old are made with full access, then reopened with the row's access for the
// checks.
void tst_winregistry::valuesNeedTheRightAccess()
{
    QFETCH(int, access);
    QFETCH(int, setStatus);
    QFETCH(int, queryStatus);
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const BYTE first[1] = {1};
    QCOMPARE(RegSetValueExW(key, u"Old", 0, REG_BINARY, first, 1), ERROR_SUCCESS);
    RegCloseKey(key);

    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, REGSAM(access), &key),
             ERROR_SUCCESS);
    DWORD size = 0;
    // Null data with a size pointer asks only for the size.
    QCOMPARE(int(RegQueryValueExW(key, u"Old", nullptr, nullptr, nullptr, &size)), queryStatus);
    const BYTE data[2] = {7, 8};
    QCOMPARE(int(RegSetValueExW(key, u"New", 0, REG_BINARY, data, 2)), setStatus);
    // Deleting a value needs the same right as setting one, hence setStatus.
    QCOMPARE(int(RegDeleteValueW(key, u"Old")), setStatus);
    RegCloseKey(key);
    // Old is gone exactly when New was written, as both depend on KEY_SET_VALUE.
    const bool written = setStatus == ERROR_SUCCESS;
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Access", "New").exists, written);
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Access", "Old").exists, !written);
}

// A REG_SZ value keeps its terminating NUL and its size is in bytes: the 31 characters of command
// give (31 + 1) * 2 = 64 bytes.
void tst_winregistry::binaryAndStringValuesReadBackAsWritten()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(runKey), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const QString command = "\"/opt/My App/Varnok\" -autostart";
    QCOMPARE(RegSetValueExW(key, u"Plimsoe", 0, REG_SZ,
                            reinterpret_cast<const BYTE *>(command.utf16()),
                            DWORD((command.size() + 1) * 2)),
             ERROR_SUCCESS);
    const BYTE record[12] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0xff, 0, 0, 0};
    QCOMPARE(RegSetValueExW(key, u"Record", 0, REG_BINARY, record, sizeof record), ERROR_SUCCESS);
    // Writing again replaces the value; the name's case is not looked at.
    QCOMPARE(RegSetValueExW(key, u"RECORD", 0, REG_BINARY, record, 4), ERROR_SUCCESS);
    // Null data with a size of 0 is an empty value, while null data with a size of 4 is refused in
    // valuesAboveTheBoundAreRefused.
    QCOMPARE(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    // Asked for in lower case, the value is still found.
    const WinRegistry::Value sz = WinRegistry::value(HKEY_LOCAL_MACHINE, runKey, "plimsoe");
    QVERIFY(sz.exists);
    QCOMPARE(sz.type, DWORD(REG_SZ));
    QCOMPARE(sz.data.size(), (command.size() + 1) * 2);
    QVERIFY(sz.data.endsWith(QByteArray(2, '\0')));
    QCOMPARE(WinRegistry::stringValue(HKEY_LOCAL_MACHINE, runKey, "Plimsoe"), command);
    const WinRegistry::Value binary = WinRegistry::value(HKEY_LOCAL_MACHINE, runKey, "Record");
    QCOMPARE(binary.type, DWORD(REG_BINARY));
    // RECORD replaced Record, so only its first four bytes remain.
    QCOMPARE(binary.data, QByteArray(reinterpret_cast<const char *>(record), 4));
    QCOMPARE(WinRegistry::value(HKEY_LOCAL_MACHINE, runKey, "Empty").data, QByteArray());
    // Plimsoe, Record and Empty; RECORD added no fourth value.
    QCOMPARE(WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey).size(), 3);
}

// A size-only query gives 5 and the type; a 3-byte buffer gives ERROR_MORE_DATA with the needed 5
// in size; an 8-byte buffer gets the bytes and size is set to 5.
void tst_winregistry::queryReportsTheSizeItNeeds()
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Query", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const BYTE data[5] = {1, 2, 3, 4, 5};
    QCOMPARE(RegSetValueExW(key, u"V", 0, REG_BINARY, data, 5), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    QCOMPARE(RegQueryValueExW(key, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    QCOMPARE(size, DWORD(5));
    QCOMPARE(type, DWORD(REG_BINARY));
    BYTE small[3] = {};
    size = sizeof small;
    QCOMPARE(RegQueryValueExW(key, u"V", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    QCOMPARE(size, DWORD(5));
    BYTE whole[8] = {};
    size = sizeof whole;
    QCOMPARE(RegQueryValueExW(key, u"V", nullptr, nullptr, whole, &size), ERROR_SUCCESS);
    // The length comes from size, so the unused tail of whole is not compared.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(whole), int(size)), QByteArray("\1\2\3\4\5"));
    QCOMPARE(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
             ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// Deleting a missing value gives ERROR_FILE_NOT_FOUND, both before it was set and after it was
// deleted; deleting the last value keeps the key.
void tst_winregistry::deleteRemovesOnlyAnExistingValue()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(runKey), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    QCOMPARE(RegDeleteValueW(key, u"Plimsoe"), ERROR_FILE_NOT_FOUND);
    const BYTE data[2] = {'a', 0};
    QCOMPARE(RegSetValueExW(key, u"Plimsoe", 0, REG_SZ, data, 2), ERROR_SUCCESS);
    QCOMPARE(RegDeleteValueW(key, u"Plimsoe"), ERROR_SUCCESS);
    QCOMPARE(RegDeleteValueW(key, u"Plimsoe"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey));
    QVERIFY(WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey).isEmpty());
}

// A value of exactly maxValueSize bytes is taken; one byte more, or null data with a size of 4, is
// refused with ERROR_INVALID_PARAMETER and nothing is stored.
void tst_winregistry::valuesAboveTheBoundAreRefused()
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Big", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const QByteArray bound(WinRegistry::maxValueSize, '\x5a');
    const QByteArray above(WinRegistry::maxValueSize + 1, '\x5a');
    QCOMPARE(RegSetValueExW(key, u"Bound", 0, REG_BINARY,
                            reinterpret_cast<const BYTE *>(bound.constData()), DWORD(bound.size())),
             ERROR_SUCCESS);
    QCOMPARE(RegSetValueExW(key, u"Above", 0, REG_BINARY,
                            reinterpret_cast<const BYTE *>(above.constData()), DWORD(above.size())),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(RegSetValueExW(key, u"Null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Big", "Bound").data, bound);
    QVERIFY(!WinRegistry::value(HKEY_CURRENT_USER, "Software\\Big", "Above").exists);
    QVERIFY(!WinRegistry::value(HKEY_CURRENT_USER, "Software\\Big", "Null").exists);
    QVERIFY(QFileInfo(storeFile).size() < 3 * WinRegistry::maxValueSize);
}

// A full disk: files cannot grow beyond 4 KiB while the limit holds (also for root).
void tst_winregistry::changeThatCannotBeWrittenLeavesTheStore()
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Full", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    // Closes the key on every way out, a failed check included, so cleanup still counts no open
    // handles.
    const auto closeKey = qScopeGuard([key] { RegCloseKey(key); });
    const BYTE small[] = {1, 2, 3};
    QCOMPARE(RegSetValueExW(key, u"Kept", 0, REG_BINARY, small, sizeof small), ERROR_SUCCESS);
    QFile file(storeFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Under 2048 bytes before the disk fills, well below the 4 KiB allowed, so the write fails
    // only because of the 8192-byte value.
    QVERIFY(before.size() < 2048);

    DiskFull full;
    QVERIFY(full.held);
    const QByteArray large(8192, '\x5a');
    const LONG status = RegSetValueExW(key, u"Large", 0, REG_BINARY,
                                       reinterpret_cast<const BYTE *>(large.constData()),
                                       DWORD(large.size()));
    // Released right after the write, before any check runs.
    full.release();

    // Any error code will do here.
    QVERIFY(status != ERROR_SUCCESS);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The failed write neither truncated nor partly replaced the file.
    QCOMPARE(file.readAll(), before);
    QVERIFY(!WinRegistry::value(HKEY_CURRENT_USER, "Software\\Full", "Large").exists);
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Full", "Kept").data,
             QByteArray("\x01\x02\x03"));
    // QDir::Hidden also catches a temporary file whose name starts with a dot.
    QCOMPARE(QDir(QFileInfo(storeFile).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(storeFile).fileName()}); // no temporary file left
}

// With writes denied on a root, opens asking for write access, creates and value writes there give
// ERROR_ACCESS_DENIED, while read opens still work.
void tst_winregistry::deniedRootRefusesWritesOnly()
{
    WinRegistry::setWriteDenied(HKEY_LOCAL_MACHINE, true);
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(runKey), 0, KEY_SET_VALUE, &key),
             ERROR_ACCESS_DENIED);
    QCOMPARE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
             ERROR_ACCESS_DENIED);
    const BYTE data[1] = {1};
    // The value is written straight on the root handle.
    QCOMPARE(RegSetValueExW(HKEY_LOCAL_MACHINE, u"Root", 0, REG_BINARY, data, 1),
             ERROR_ACCESS_DENIED);
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(runKey), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    QVERIFY(!WinRegistry::keyExists(HKEY_LOCAL_MACHINE, "Software\\New"));
    // The user's own keys stay writable.
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    RegCloseKey(key);
}

// removeKey drops a key with all below it; a handle still open there gets ERROR_KEY_DELETED and
// the refused write does not bring the key back.
void tst_winregistry::removedKeyLeavesItsHandlesDeleted()
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    QVERIFY(WinRegistry::removeKey(HKEY_CURRENT_USER, "System\\CurrentControlSet"));
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey));
    // System, above the removed key, stays.
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, "System"));
    const BYTE data[1] = {1};
    QCOMPARE(RegSetValueExW(key, u"Calibration", 0, REG_BINARY, data, 1), ERROR_KEY_DELETED);
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey));
    // A handle to a removed key still has to be closed.
    RegCloseKey(key);
    QVERIFY(!WinRegistry::removeKey(HKEY_CURRENT_USER, "System\\CurrentControlSet"));
    // A missing key and an empty path, which names the root, are both refused.
    QVERIFY(!WinRegistry::removeKey(HKEY_CURRENT_USER, ""));
}

// One open counts one handle; a second close of it gives ERROR_INVALID_HANDLE, and closing a root
// succeeds without counting as a handle.
void tst_winregistry::closeFreesEachHandleOnce()
{
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Mouse", 0, KEY_READ, &key),
             ERROR_SUCCESS);
    QCOMPARE(WinRegistry::openHandles(), 1);
    QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    QCOMPARE(RegCloseKey(key), ERROR_INVALID_HANDLE);
    QCOMPARE(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    QCOMPARE(WinRegistry::openHandles(), 0);
}

// A fresh store has the Run keys under HKEY_LOCAL_MACHINE, in both forms, and under
// HKEY_CURRENT_USER before any file exists.
void tst_winregistry::freshStoreHasTheRunKeys()
{
    QVERIFY(!QFile::exists(storeFile));
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey));
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QVERIFY(!WinRegistry::keyExists(HKEY_CURRENT_USER, calibrationKey));
    // Looking creates no file; only a change does.
    QVERIFY(!QFile::exists(storeFile));
}

// A value written here and one written by a child process against the same file are both there
// afterwards, and no .lock file is left.
void tst_winregistry::storeSurvivesAndIsSharedBetweenProcesses()
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const BYTE data[3] = {9, 8, 7};
    QCOMPARE(RegSetValueExW(key, u"Mine", 0, REG_BINARY, data, 3), ERROR_SUCCESS);
    RegCloseKey(key);

    // A second process of this suite writes a value of its own to the same file.
    ChildProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child never calls setStorePath, so the file reaches it through VARNOK_REGISTRY_FILE;
    // TST_WINREGISTRY_CHILD makes main run childWrites.
    env.insert("VARNOK_REGISTRY_FILE", storeFile);
    env.insert("TST_WINREGISTRY_CHILD", "1");
    child.setProcessEnvironment(env);
    // The child is this same test binary.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);

    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Shared", "Mine").data,
             QByteArray("\x09\x08\x07"));
    QCOMPARE(WinRegistry::stringValue(HKEY_CURRENT_USER, "Software\\Shared", "Child"),
             QString("from the child"));
    QVERIFY(!QFile::exists(storeFile + ".lock"));
}

void tst_winregistry::changesWaitForTheLockOfAnotherProcess_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("set value") << "set";
    QTest::newRow("delete value") << "delete";
    QTest::newRow("create key") << "create";
}

// While another process holds the store's lock, each kind of change gives ERROR_WRITE_FAULT and
// leaves the file byte for byte the same; once the lock goes, the same change succeeds.
void tst_winregistry::changesWaitForTheLockOfAnotherProcess()
{
    QFETCH(QString, change);
    HKEY key = nullptr;
    HKEY created = nullptr;
    // Also when a check fails, so that no later row finds handles open.
    const auto closeKeys = qScopeGuard([&] {
        for (HKEY open : {key, created}) {
            if (open)
                RegCloseKey(open);
        }
    });
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Locked", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const BYTE data[2] = {4, 2};
    QCOMPARE(RegSetValueExW(key, u"Old", 0, REG_BINARY, data, 2), ERROR_SUCCESS);
    // Runs the row's change; only the create branch can set created.
    const auto apply = [&]() -> LONG {
        if (change == "set")
            return RegSetValueExW(key, u"New", 0, REG_BINARY, data, 2);
        if (change == "delete")
            return RegDeleteValueW(key, u"Old");
        return RegCreateKeyExW(key, u"Below", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                               nullptr, &created, nullptr);
    };
    const auto storeBytes = [this] {
        QFile file(storeFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = storeBytes();
    // Writing Old has put the store on disk.
    QVERIFY(!before.isEmpty());

    // Another process of this suite takes the store's lock and keeps it until its input ends.
    ChildProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The holder locks storeFile + ".lock", the lock file storeSurvivesAndIsSharedBetweenProcesses
    // checks for.
    env.insert("TST_WINREGISTRY_HOLD_LOCK", storeFile + ".lock");
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(), QStringList());
    // Also stops waiting when the holder exits, for example after failing to lock; readLine then
    // gives something other than "held".
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() == QProcess::NotRunning, 30000);
    QCOMPARE(holder.readLine(), QByteArray("held\n"));
    // The change runs only after the holder reported the lock held, so the failure comes from the
    // lock.
    QCOMPARE(apply(), LONG(ERROR_WRITE_FAULT));
    // A refused create leaves no handle.
    QVERIFY(!created);
    QCOMPARE(storeBytes(), before);

    // Closing its input gives the holder EOF, so it unlocks and exits with 0.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(apply(), LONG(ERROR_SUCCESS));
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Locked", "New").exists,
             change == "set");
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Locked", "Old").exists,
             change != "delete");
    QCOMPARE(WinRegistry::keyExists(HKEY_CURRENT_USER, "Software\\Locked\\Below"),
             change == "create");
}

// Contents the store cannot take: cut-off JSON, an array, an object without keys, a value without
// a type.
void tst_winregistry::brokenStoreIsKeptAsideAndANewOneStarted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"keys\": {\"HKEY_CURRENT_USER\": ");
    QTest::newRow("an array") << QByteArray("[1, 2]");
    QTest::newRow("no keys") << QByteArray("{\"other\": 1}");
    QTest::newRow("value without type")
        << QByteArray("{\"keys\": {\"HKEY_CURRENT_USER\\\\A\": {\"v\": {\"data\": \"00\"}}}}");
}

// On a file that does not parse, the next access warns, keeps the file as registry.json.broken-*,
// and starts a new store that still has the Run keys.
void tst_winregistry::brokenStoreIsKeptAsideAndANewOneStarted()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(QFileInfo(storeFile).absolutePath()));
    {
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The test also fails if this warning is never printed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("win_registry: store .* does not parse; kept as .*"));
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\After", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    RegCloseKey(key);
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, "Software\\After"));
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey));

    // Exactly one file was set aside and it holds the bad content unchanged.
    const QStringList aside = QFileInfo(storeFile).dir().entryList({"registry.json.broken-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(storeFile).dir().filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

// Contents that parse but lack the roots or the keys above a stored key.
void tst_winregistry::rootsExistWhateverTheStoreHolds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no keys at all") << QByteArray("{\"keys\":{}}");
    QTest::newRow("a key without the keys above it")
        << QByteArray("{\"keys\": {\"HKEY_CURRENT_USER\\\\Software\\\\Deep\\\\Key\": "
                      "{\"v\": {\"type\": 4, \"data\": \"01000000\"}}}}");
}

// Such a store is taken as it is: every root exists, keys above a stored key exist, writes work,
// stored values stay and nothing is set aside.
void tst_winregistry::rootsExistWhateverTheStoreHolds()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(QFileInfo(storeFile).absolutePath()));
    {
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // As on Windows, every root is there, and so is every key above one that is.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
        QVERIFY(WinRegistry::keyExists(root, ""));
    HKEY key = nullptr;
    // A null sub key opens the root itself.
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // Writes under a root work: a new key, then a value in it.
    DWORD disposition = 0;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, w(calibrationKey), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                             &disposition),
             ERROR_SUCCESS);
    QCOMPARE(disposition, DWORD(REG_CREATED_NEW_KEY));
    const BYTE data[4] = {1, 2, 3, 4};
    QCOMPARE(RegSetValueExW(key, u"Calibration", 0, REG_BINARY, data, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, calibrationKey, "Calibration").data,
             QByteArray("\x01\x02\x03\x04"));
    // The create also made the keys above the new key.
    QVERIFY(WinRegistry::keyExists(HKEY_CURRENT_USER, "System\\CurrentControlSet"));

    // What the file held is kept.
    if (content.contains("Deep")) {
        // Software\Deep opens although the file names only Software\Deep\Key.
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Deep", 0, KEY_READ, &key),
                 ERROR_SUCCESS);
        RegCloseKey(key);
        QCOMPARE(WinRegistry::value(HKEY_CURRENT_USER, "Software\\Deep\\Key", "v").data,
                 QByteArray("\x01\x00\x00\x00", 4));
    }
    // The file was taken as it is, not set aside.
    QVERIFY(QFileInfo(storeFile).dir().entryList({"registry.json.broken-*"}).isEmpty());
}

// The child of storeSurvivesAndIsSharedBetweenProcesses.
static int childWrites()
{
    // Exits with 1 when the key the parent made cannot be opened, 2 when the write fails and 0
    // otherwise; the parent needs 0.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return 1;
    const QString text = "from the child";
    const LONG status =
        RegSetValueExW(key, u"Child", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.utf16()),
                       DWORD((text.size() + 1) * 2));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 2;
}

// The child of changesWaitForTheLockOfAnotherProcess: holds the lock until its input ends.
static int childHoldsTheLock(const QString &lockPath)
{
    QLockFile lock(lockPath);
    // Gives up with 1 if the lock cannot be had within 30 seconds.
    if (!lock.tryLock(30000))
        return 1;
    std::fputs("held\n", stdout);
    // Flushed so the parent, polling canReadLine, sees the line while the lock is still held.
    std::fflush(stdout);
    // Blocks until the parent closes its write channel.
    while (std::getchar() != EOF) {
    }
    lock.unlock();
    return 0;
}

// One binary, three roles chosen by environment: the writing child, the lock holder, or the test
// run.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TST_WINREGISTRY_CHILD"))
        return childWrites();
    const QString lockPath = qEnvironmentVariable("TST_WINREGISTRY_HOLD_LOCK");
    if (!lockPath.isEmpty())
        return childHoldsTheLock(lockPath);
    tst_winregistry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winregistry.moc"
