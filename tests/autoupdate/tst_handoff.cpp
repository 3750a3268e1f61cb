// Staging of the outside updater and its start at exit: copies, refusals, elevation, the
// signature check and the shell's result, against a stand-in updater that records its start.

#include "cef.h"
#include "app/cefapplication.h"
#include "pspecific_wnd.h"
#include "specialfiles.h"
#include "updatepackage.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// Every certificate made here carries this publisher name, the stranger's too, so a refusal of the
// stranger's signature can only come from its other root.
const char publisherName[] = "Varnok Test Publisher";

// A missing file reads as an empty array.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_handoff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noReadyFolderStagesNothing();
    void readyWithoutUpdaterStartsTheInstalledOne();
    void stagedUpdaterReplacesTheInstalledOne();
    void refusedCopyStartsTheStagedCopyElevated_data();
    void refusedCopyStartsTheStagedCopyElevated();
    void otherStagingFailuresClearTheClient_data();
    void otherStagingFailuresClearTheClient();
    void failedStartsRemoveTheReadyFolder_data();
    void failedStartsRemoveTheReadyFolder();
    void handOffRestoresTheVersionOnlyWhenNothingStarted_data();
    void handOffRestoresTheVersionOnlyWhenNothingStarted();
    void settingsFileThatIsNoRegularFileIsLeftAlone_data();
    void settingsFileThatIsNoRegularFileIsLeftAlone();

private:
    QString app(const QString &name = QString()) const { return appDir->path() + "/" + name; }
    QString ready() const { return app("tupdates/client/ready"); }
    QString installed() const { return app("Updater.exe"); }
    QString staged() const { return ready() + "/Updater.exe"; }
    // The stand-in updater, with a tail that tells copies apart, signed by signer.
    bool placeUpdater(const QString &path, const QByteArray &tail,
                      const UpdatePackage::Certificate &signer);
    // The arguments and working directory of the start of program, once it ran.
    bool waitForStart(const QString &program, QStringList *arguments, QString *directory);
    // This returns the lines appended to web.log since logMark, with each line's prefix up to and
    // including "] " removed.
    QStringList newLogLines() const;

    QTemporaryDir configDir;
    std::unique_ptr<QTemporaryDir> appDir;
    // This is the root written as the trust anchor; signer is issued under it.
    UpdatePackage::Certificate authority;
    UpdatePackage::Certificate signer;
    // This signer has the same publisher name as signer but is issued under an unrelated root.
    UpdatePackage::Certificate stranger;
    // It is reset in init, so no test sees elevation flags that an earlier one set.
    ClientHandOff handOff;
    // This is the size of web.log when the current test began.
    qint64 logMark = 0;
};

void tst_handoff::initTestCase()
{
    QVERIFY(configDir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    authority = UpdatePackage::makeAuthority("Varnok Test Root");
    signer = UpdatePackage::makeSigner(authority, publisherName);
    stranger = UpdatePackage::makeSigner(UpdatePackage::makeAuthority("Other Root"), publisherName);
    const QString anchor = configDir.filePath("updater-root.pem");
    QVERIFY(UpdatePackage::writeFile(anchor, authority.certificatePem));
    QVERIFY(QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path()));
    {
        QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
        settings.setValue("update/trustAnchor", anchor);
        settings.setValue("update/publisher", publisherName);
    }
    // This confirms that UpdateSettings reads the settings file written just above.
    QCOMPARE(UpdateSettings::publisher(), QString(publisherName));

    qputenv("VARNOK_CEF_ENGINE", "headless");
    static char name[] = "tst_handoff";
    static char *argv[] = {name, nullptr};
    CefMainArgs args(1, argv);
    // CefExecuteProcess returns a negative value in the browser process; anything else would mean
    // this process ran as a subprocess.
    QVERIFY(CefExecuteProcess(args, nullptr, nullptr) < 0);
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    // This relative path puts the log in the working directory, where init and newLogLines read
    // web.log by the same name.
    CefString(&settings.log_file) = "web.log";
    QVERIFY(CefInitialize(args, settings, nullptr, nullptr));
}

void tst_handoff::init()
{
    appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(appDir->isValid());
    // Both globals point at the fresh directory, here without a trailing slash.
    appFolder = app();
    stagingRoot = app();
    handOff = ClientHandOff();
    // These calls drop faults and recorded prompts from the previous test and install a prompt
    // callback that accepts, which failedStartsRemoveTheReadyFolder replaces for its refused row.
    WinFiles::clearFaults();
    WinShell::clearElevationPrompts();
    WinShell::setElevationPrompt([](const QString &, const QString &) { return true; });
    QVERIFY(placeUpdater(installed(), "installed", signer));
    // QFileInfo::size gives 0 for a file that does not exist, so before the log is first written,
    // newLogLines reads from its start.
    logMark = QFileInfo(QStringLiteral("web.log")).size();
}

void tst_handoff::cleanup()
{
    // These calls undo whatever a row may have set up: file faults, a forced shell result, the
    // prompt callback and the read-only installed updater.
    WinFiles::clearFaults();
    WinShell::forceNextShellResult(0);
    WinShell::setElevationPrompt(nullptr);
    ::chmod(QFile::encodeName(installed()).constData(), 0755);
    appDir.reset();
}

void tst_handoff::cleanupTestCase()
{
    // This pairs with the single CefInitialize in initTestCase.
    CefShutdown();
}

bool tst_handoff::placeUpdater(const QString &path, const QByteArray &tail,
                               const UpdatePackage::Certificate &by)
{
    // Bytes after the program's end do not keep it from running.
    const QByteArray program = readBytes(QStringLiteral(STANDIN_UPDATER));
    return !program.isEmpty() && QDir().mkpath(QFileInfo(path).path()) &&
           UpdatePackage::writeFile(path, program + tail) &&
           ::chmod(QFile::encodeName(path).constData(), 0755) == 0 &&
           UpdatePackage::signProgram(path, by, path + ".p7s");
}

bool tst_handoff::waitForStart(const QString &program, QStringList *arguments, QString *directory)
{
    // The stand-in writes its .cwd, then its .args: the count of arguments, then one a line.
    QStringList lines;
    // The wait polls for up to 10 s. For example, "1\n-update\n" splits into "1", "-update" and an
    // empty string. removeLast drops the empty string, the count 1 parses, and 2 lines are at
    // least 1 + 1, so the file is whole and the arguments are just "-update". A missing file
    // yields no parsable count and keeps waiting.
    const bool whole = QTest::qWaitFor(
        [&] {
            const QString text = QString::fromUtf8(readBytes(program + ".args"));
            lines = text.split('\n');
            lines.removeLast(); // after the last line feed
            bool counted = false;
            const int count = lines.value(0).toInt(&counted);
            return text.endsWith('\n') && counted && lines.size() >= count + 1;
        },
        10000);
    if (!whole)
        return false;
    *arguments = lines.mid(1);
    *directory = QString::fromUtf8(readBytes(program + ".cwd")).trimmed();
    return true;
}

QStringList tst_handoff::newLogLines() const
{
    QFile file(QStringLiteral("web.log"));
    // If the log cannot be opened or positioned, no lines are returned.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(logMark))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
        lines << line.mid(line.indexOf(QLatin1String("] ")) + 2).trimmed();
    return lines;
}

void tst_handoff::noReadyFolderStagesNothing()
{
    QVERIFY(!stageUpdater(handOff));
    QVERIFY(!handOff.updaterNeedsElevation);
    // Only the installed copy's tail is checked: its last 9 bytes are the "installed" placeUpdater
    // appended.
    QCOMPARE(readBytes(installed()).right(9), QByteArray("installed"));
}

void tst_handoff::readyWithoutUpdaterStartsTheInstalledOne()
{
    QVERIFY(QDir().mkpath(ready()));
    QVERIFY(UpdatePackage::writeFile(ready() + "/Varnok", "new client"));
    // Staging with no updater in the ready folder must copy nothing into the application
    // directory.
    const QStringList before = QDir(app()).entryList(QDir::Files);
    QVERIFY(stageUpdater(handOff));
    QCOMPARE(QDir(app()).entryList(QDir::Files), before);

    QVERIFY(launchUpdater(handOff));
    QStringList arguments;
    QString directory;
    QVERIFY(waitForStart(installed(), &arguments, &directory));
    QCOMPARE(arguments, QStringList{"-update"});
    QCOMPARE(QDir(directory).canonicalPath(), QDir(app()).canonicalPath());
    // The installed updater is started without any elevation prompt.
    QVERIFY(WinShell::elevationPrompts().isEmpty());
    // The updater takes the ready folder over.
    QVERIFY(QFileInfo::exists(ready() + "/Varnok"));
    // One start produces exactly one log line, which names the program and its argument.
    QCOMPARE(newLogLines(), QStringList{"Application Info: executing " + installed() + " -update"});
}

void tst_handoff::stagedUpdaterReplacesTheInstalledOne()
{
    QVERIFY(placeUpdater(staged(), "staged", signer));
    const QByteArray stagedBytes = readBytes(staged());
    QVERIFY(stageUpdater(handOff));
    QVERIFY(!handOff.updaterNeedsElevation);
    // The staged bytes, tail included, now form the installed updater, and the staged copy and its
    // signature are gone.
    QCOMPARE(readBytes(installed()), stagedBytes);
    QVERIFY(!QFileInfo::exists(staged()));
    QVERIFY(!QFileInfo::exists(staged() + ".p7s"));
    QVERIFY(QFileInfo(installed()).isExecutable());

    QVERIFY(launchUpdater(handOff));
    QStringList arguments;
    QString directory;
    QVERIFY(waitForStart(installed(), &arguments, &directory));
    QCOMPARE(arguments, QStringList{"-update"});
}

void tst_handoff::refusedCopyStartsTheStagedCopyElevated_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only installed updater") << true;
    QTest::newRow("copy refused for lack of rights") << false;
}

// Staging cannot replace the installed updater in either row, so it succeeds but asks for
// elevation and keeps the staged copy. Launching then goes through one elevation prompt whose text
// begins with the staged copy's absolute path, and the installed updater never runs.
void tst_handoff::refusedCopyStartsTheStagedCopyElevated()
{
    QFETCH(bool, readOnly);
    QVERIFY(placeUpdater(staged(), "staged", signer));
    if (readOnly)
        QVERIFY(::chmod(QFile::encodeName(installed()).constData(), 0555) == 0);
    else
        WinFiles::setFault(WinFiles::Call::CopyFile, installed(), ERROR_ACCESS_DENIED);
    const QByteArray installedBytes = readBytes(installed());

    QVERIFY(stageUpdater(handOff));
    QVERIFY(handOff.updaterNeedsElevation);
    QVERIFY(QFileInfo::exists(staged()));
    QCOMPARE(readBytes(installed()), installedBytes);

    QVERIFY(launchUpdater(handOff));
    QStringList arguments;
    QString directory;
    QVERIFY(waitForStart(staged(), &arguments, &directory));
    QCOMPARE(arguments, QStringList{"-update"});
    QCOMPARE(QDir(directory).canonicalPath(), QDir(app()).canonicalPath());
    QCOMPARE(WinShell::elevationPrompts().size(), 1);
    QVERIFY(
        WinShell::elevationPrompts().first().startsWith(QFileInfo(staged()).absoluteFilePath()));
    QVERIFY(!QFileInfo::exists(installed() + ".args"));
}

void tst_handoff::otherStagingFailuresClearTheClient_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("copy fails otherwise") << "copy";
    QTest::newRow("staged updater cannot be deleted") << "delete";
    QTest::newRow("staged updater of another signer") << "stranger";
    QTest::newRow("staged updater changed after signing") << "changed";
}

// Each failure must make staging return false, remove tupdates/client entirely and leave elevation
// off. The installed bytes must be unchanged, which the delete row does not check.
void tst_handoff::otherStagingFailuresClearTheClient()
{
    QFETCH(QString, failure);
    QVERIFY(placeUpdater(staged(), "staged", failure == "stranger" ? stranger : signer));
    if (failure == "copy")
        WinFiles::setFault(WinFiles::Call::CopyFile, installed(), ERROR_WRITE_FAULT);
    if (failure == "delete")
        WinFiles::setFault(WinFiles::Call::DeleteFile, staged(), ERROR_ACCESS_DENIED);
    if (failure == "changed") {
        QFile file(staged());
        QVERIFY(file.open(QIODevice::Append));
        // Appending after signing leaves a file that no longer matches its signature.
        file.write("tampered");
    }
    const QByteArray installedBytes = readBytes(installed());

    QVERIFY(!stageUpdater(handOff));
    QVERIFY(!handOff.updaterNeedsElevation);
    QVERIFY(!QFileInfo::exists(app("tupdates/client")));
    if (failure != "delete")
        QCOMPARE(readBytes(installed()), installedBytes);
}

void tst_handoff::failedStartsRemoveTheReadyFolder_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("result"); // empty: no failure line
    QTest::newRow("refused elevation prompt") << "refused"
                                              << "5";
    QTest::newRow("result 32") << "32"
                               << "32";
    QTest::newRow("installed updater of another signer") << "stranger"
                                                         << "";
    QTest::newRow("installed updater without signature") << "unsigned"
                                                         << "";
    QTest::newRow("no installed updater") << "missing"
                                          << "";
}

// Each row must make launchUpdater fail. The ready folder must be removed, programsStarted must
// not move, and neither copy may write .args. The log always has the "executing" line, and the
// rows with a result also have the failure line with the working directory.
void tst_handoff::failedStartsRemoveTheReadyFolder()
{
    QFETCH(QString, failure);
    QFETCH(QString, result);
    QVERIFY(QDir().mkpath(ready()));
    QVERIFY(UpdatePackage::writeFile(ready() + "/Varnok", "new client"));
    QString file = installed();
    // The refused row launches the staged copy with elevation and uses a prompt callback that
    // declines.
    if (failure == "refused") {
        QVERIFY(placeUpdater(staged(), "staged", signer));
        handOff.updaterNeedsElevation = true;
        file = staged();
        WinShell::setElevationPrompt([](const QString &, const QString &) { return false; });
    }
    if (failure == "32")
        WinShell::forceNextShellResult(32);
    if (failure == "stranger")
        QVERIFY(placeUpdater(installed(), "installed", stranger));
    if (failure == "unsigned")
        QVERIFY(QFile::remove(installed() + ".p7s"));
    if (failure == "missing")
        QVERIFY(QFile::remove(installed()));

    // This takes a snapshot of the counter, so only starts during this launch are compared.
    const int started = WinShell::programsStarted();
    QVERIFY(!launchUpdater(handOff));
    QVERIFY(!QFileInfo::exists(ready()));
    QCOMPARE(WinShell::programsStarted(), started);
    QVERIFY(!QFileInfo::exists(installed() + ".args"));
    QVERIFY(!QFileInfo::exists(staged() + ".args"));
    if (failure == "refused")
        QCOMPARE(WinShell::elevationPrompts().size(), 1);

    QStringList expected{"Application Info: executing " + file + " -update"};
    if (!result.isEmpty())
        expected << "Application Error: failed to execute " + file + ", working directory: '" +
                        app() + "', result: " + result;
    QCOMPARE(newLogLines(), expected);
}

void tst_handoff::handOffRestoresTheVersionOnlyWhenNothingStarted_data()
{
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("afterwards");
    // For example, the "not started" row stores version 2.0.0 and expects 1.0.0 written back in
    // the same declaration, CRLF and tab-indented form. A document without the attribute, or one
    // that is not well-formed, must stay byte for byte.
    const QByteArray stored = "<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"2.0.0\" "
                              "language=\"en\" />\r\n</root>\r\n";
    const QByteArray restored = "<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"1.0.0\" "
                                "language=\"en\" />\r\n</root>\r\n";
    const QByteArray noVersion = "<root><client language=\"en\"/></root>";
    QTest::newRow("started: the new version stays") << true << stored << stored;
    QTest::newRow("not started: the old version is back") << false << stored << restored;
    QTest::newRow("no version attribute: untouched") << false << noVersion << noVersion;
    // The settings take the last of a repeated attribute: each copy is put back.
    QTest::newRow("repeated version attribute: every copy is back")
        << false
        << QByteArray("<root><client version=\"2.0.0\" language=\"en\" version=\"2.0.0\"/></root>")
        << QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"1.0.0\" "
                      "language=\"en\" version=\"1.0.0\" />\r\n</root>\r\n");
    QTest::newRow("not well-formed: untouched")
        << false << QByteArray("<root><client") << QByteArray("<root><client");
}

void tst_handoff::handOffRestoresTheVersionOnlyWhenNothingStarted()
{
    QFETCH(bool, starts);
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, afterwards);
    const QString confPath = app("Resources/profiles/conf.xml");
    QVERIFY(QDir().mkpath(QFileInfo(confPath).path()));
    QVERIFY(UpdatePackage::writeFile(confPath, conf));
    QVERIFY(QDir().mkpath(ready()));
    if (!starts)
        QVERIFY(QFile::remove(installed() + ".p7s"));

    handOffClientUpdate(handOff, confPath, "1.0.0");
    QCOMPARE(readBytes(confPath), afterwards);
    // The ready folder survives only when the updater started.
    QCOMPARE(QFileInfo::exists(ready()), starts);
}

void tst_handoff::settingsFileThatIsNoRegularFileIsLeftAlone_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// restoreClientVersion must neither block on nor replace a configuration path that is a FIFO,
// character device or socket.
void tst_handoff::settingsFileThatIsNoRegularFileIsLeftAlone()
{
    QFETCH(SpecialFiles::Kind, kind);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString confPath = scratch.filePath("conf.xml");
    if (!SpecialFiles::make(kind, confPath))
        QSKIP("this user cannot make that kind of file");
    {
        // Opened as a file, a FIFO would hold up the exit until someone wrote to it.
        FifoUnblocker unblocker(confPath);
        restoreClientVersion(confPath, "1.0.0");
        unblocker.release();
        // The check requires that unblocked() is false after restoreClientVersion returns and
        // release() is called.
        QVERIFY(!unblocker.unblocked());
    }
    // The path must still be the same kind of file afterwards.
    QCOMPARE(SpecialFiles::typeAt(confPath), QString::fromLatin1(SpecialFiles::name(kind)));
}

QTEST_MAIN(tst_handoff)
#include "tst_handoff.moc"
