/*
 * setAutostart(on, executable) is checked against two stores: a string value under the Run key of
 * HKEY_LOCAL_MACHINE in a file-backed WinRegistry, and the entry file at autostartEntryPath().
 * initTestCase points XDG_CONFIG_HOME and the registry store into a temporary folder. init clears
 * write denial, resets the registry and removes the entry, so each test starts with no value and
 * no entry. The tests cover the byte layout of the value and the escaping of the entry's Exec
 * line. They also check that repeating "on" adds one name, that "off" removes only the value, and
 * that a key that can't be opened leaves both stores as they were. Most tests also require that
 * every registry handle is closed.
 */
#include <QtTest>

#include "desktop/autostart.h"
#include "winapi.h"

// Starting with the session: the Run value in the registry store and the XDG entry that
// follows it, in a registry and a configuration folder of the suite's own.
class tst_autostart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void onWritesCommandWithOneTrailingNul_data();
    void onWritesCommandWithOneTrailingNul();
    void onTwiceKeepsOneValue();
    void offRemovesValueAndEntry();
    void offWithoutValueLeavesKeyUnchanged();
    void unopenableKeyChangesNothing_data();
    void unopenableKeyChangesNothing();

private:
    // Both names are UTF-16 constants, converted once here for the WinRegistry calls.
    static QString runKey() { return QString::fromUtf16(autostartRunKey); }
    static QString valueName() { return QString::fromUtf16(autostartValueName); }
    static QByteArray entryText()
    {
        QFile file(autostartEntryPath());
        // An absent or unreadable entry reads as empty. This lets the before-and-after comparison
        // work when no entry exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

void tst_autostart::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    WinRegistry::setStorePath(dir.path() + "/registry.json");
}

void tst_autostart::init()
{
    // Denial is cleared before each test. unopenableKeyChangesNothing sets it, and it must not
    // carry into the next test.
    WinRegistry::setWriteDenied(HKEY_LOCAL_MACHINE, false);
    WinRegistry::reset();
    QFile::remove(autostartEntryPath());
}

void tst_autostart::onWritesCommandWithOneTrailingNul_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("exec");

    QTest::newRow("plain") << "/opt/varnok/Varnok" << "\"/opt/varnok/Varnok\" -autostart"
                           << QByteArray("Exec=\"/opt/varnok/Varnok\" -autostart\n");
    // The quotes keep a path with spaces one argument, in the value and in the entry.
    QTest::newRow("spaces") << "/home/u/My Games/Varnok" << "\"/home/u/My Games/Varnok\" -autostart"
                            << QByteArray("Exec=\"/home/u/My Games/Varnok\" -autostart\n");
    // Only the entry escapes the path. "$" gets two backslashes, one for the Exec quoting rules
    // and one for the entry's string escaping, and "%" is doubled, as the Desktop Entry Exec rules
    // require. The registry value keeps the raw path.
    QTest::newRow("entry escapes") << "/opt/a$b%c/Varnok" << "\"/opt/a$b%c/Varnok\" -autostart"
                                   << QByteArray("Exec=\"/opt/a\\\\$b%%c/Varnok\" -autostart\n");
}

void tst_autostart::onWritesCommandWithOneTrailingNul()
{
    QFETCH(QString, executable);
    QFETCH(QString, command);
    QFETCH(QByteArray, exec);

    setAutostart(true, executable);
    const WinRegistry::Value value = WinRegistry::value(HKEY_LOCAL_MACHINE, runKey(), valueName());
    QVERIFY(value.exists);
    QCOMPARE(value.type, DWORD(REG_SZ));
    // The value is UTF-16 with exactly one terminator. For "plain", the command is 31 characters,
    // so the value is (31 + 1) * 2 = 64 bytes: 62 of text and 2 zero bytes.
    QCOMPARE(value.data.size(), (command.size() + 1) * 2);
    // The raw bytes are compared with QString's UTF-16 units in host byte order.
    QCOMPARE(value.data.left(command.size() * 2),
             QByteArray(reinterpret_cast<const char *>(command.utf16()), command.size() * 2));
    QCOMPARE(value.data.right(2), QByteArray(2, '\0'));
    QCOMPARE(WinRegistry::stringValue(HKEY_LOCAL_MACHINE, runKey(), valueName()), command);
    // Prefixing "\n" makes the Exec line match only at the start of a line, never inside a longer
    // key.
    QVERIFY(entryText().contains("\n" + exec));
    QCOMPARE(WinRegistry::openHandles(), 0);
}

void tst_autostart::onTwiceKeepsOneValue()
{
    // The names are taken beforehand to show that two "on" calls add exactly one name, appended
    // after any existing ones.
    const QStringList before = WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey());
    setAutostart(true);
    setAutostart(true);
    QCOMPARE(WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey()), before + QStringList{valueName()});
    QCOMPARE(WinRegistry::stringValue(HKEY_LOCAL_MACHINE, runKey(), valueName()), autostartCommand());
    // Without an argument, the command quotes the native path of the running test binary.
    QVERIFY(autostartCommand().startsWith(
        '"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + '"'));
    QVERIFY(QFileInfo::exists(autostartEntryPath()));
}

void tst_autostart::offRemovesValueAndEntry()
{
    setAutostart(true);
    setAutostart(false);
    QVERIFY(!WinRegistry::value(HKEY_LOCAL_MACHINE, runKey(), valueName()).exists);
    // "off" deletes only the value; the Run key itself stays.
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey()));
    QVERIFY(!QFileInfo::exists(autostartEntryPath()));
    QCOMPARE(WinRegistry::openHandles(), 0);
}

void tst_autostart::offWithoutValueLeavesKeyUnchanged()
{
    // With no value present, "off" leaves the key and its other values untouched and creates no
    // entry.
    const QStringList before = WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey());
    setAutostart(false);
    QVERIFY(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey()));
    QCOMPARE(WinRegistry::valueNames(HKEY_LOCAL_MACHINE, runKey()), before);
    QVERIFY(!QFileInfo::exists(autostartEntryPath()));
}

void tst_autostart::unopenableKeyChangesNothing_data()
{
    QTest::addColumn<bool>("keyMissing");
    QTest::addColumn<bool>("on");

    QTest::newRow("no rights, on") << false << true;
    QTest::newRow("no rights, off") << false << false;
    QTest::newRow("key missing, on") << true << true;
    QTest::newRow("key missing, off") << true << false;
}

void tst_autostart::unopenableKeyChangesNothing()
{
    QFETCH(bool, keyMissing);
    QFETCH(bool, on);

    // What the other state left: a value and an entry for "off", none for "on".
    if (!on)
        setAutostart(true);
    // These snapshots are taken after the preparation and before the key is made unopenable.
    const QByteArray entry = entryText();
    const WinRegistry::Value before = WinRegistry::value(HKEY_LOCAL_MACHINE, runKey(), valueName());
    // The key is made unopenable in one of two ways: by deleting it, or by denying writes under
    // HKEY_LOCAL_MACHINE.
    if (keyMissing)
        QVERIFY(WinRegistry::removeKey(HKEY_LOCAL_MACHINE, runKey()));
    else
        WinRegistry::setWriteDenied(HKEY_LOCAL_MACHINE, true);

    setAutostart(on);
    // The entry follows the registry. A refused "on" creates no entry, and a refused "off" keeps
    // the existing one byte for byte.
    QCOMPARE(entryText(), entry);
    QCOMPARE(QFileInfo::exists(autostartEntryPath()), !on);
    const WinRegistry::Value after = WinRegistry::value(HKEY_LOCAL_MACHINE, runKey(), valueName());
    // Under denial the value stays as it was. With the key removed, the value is gone. For "on"
    // rows nothing existed before, so nothing exists after.
    QCOMPARE(after.exists, before.exists && !keyMissing);
    // setAutostart never recreates a removed Run key.
    QCOMPARE(WinRegistry::keyExists(HKEY_LOCAL_MACHINE, runKey()), !keyMissing);
    QCOMPARE(WinRegistry::openHandles(), 0);
}

QTEST_GUILESS_MAIN(tst_autostart)
#include "tst_autostart.moc"
