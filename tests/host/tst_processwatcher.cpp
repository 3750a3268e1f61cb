/*
 * Checks ProcessMoniter, which reads mode bindings (bindingProcess paths) from
 * view/xml/configuration.xml under the application directory, then polls running processes on its
 * own thread and reports each bound mode's start and stop as the page event onProcessChanged. The
 * programs it watches are copies of sleep installed under bound/ and started through ChildProcess.
 * Their Unix paths appear in DOS form through the WinProcess drive map. init recreates the
 * directories, and cleanup stops the watcher, drops the children and resets the map. Events are
 * collected under eventLock, so the tests poll events() with QTRY macros and count watcher passes
 * to show that nothing more arrived.
 */
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "childprocess.h"
#include "browser/clienthandler.h"
#include "watcher/process_moniter.h"
#include "specialfiles.h"
#include "win_process.h"

#include <memory>
#include <vector>

// Real programs (copies of sleep under bound names) watched through /proc.
class tst_processwatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void boundProgramStartAndStopAreReported();
    void programRunningAtStartIsReportedAfterFirstPass();
    void twoInstancesCountOnce();
    void pathDifferingInLetterCaseIsNeverReported();
    void laterModeOnSamePathWins();
    void unusableModeFileGivesNoBindings_data();
    void unusableModeFileGivesNoBindings();
    void modeFileThatIsNoRegularFileIsNotRead_data();
    void modeFileThatIsNoRegularFileIsNotRead();
    void stoppedWatcherEndsAndSendsNothing();
    void devicePathMapsToFirstMatchingDrive_data();
    void devicePathMapsToFirstMatchingDrive();
    void programOnTenthVolumeMapsToItsOwnDrive();
    void processCallsStillWorkWhileTheProcessExits();

private:
    // One <mode> element of the written file: index is the value that events report for it, and
    // binding goes into its bindingProcess attribute.
    struct Mode
    {
        QString index;
        QString binding; // null: attribute missing
    };
    void writeModeFile(const QList<Mode> &modes);
    QString installProgram(const QString &relative);
    QProcess *startProgram(const QString &path);
    void startWatcher();
    void stopWatcher();
    QList<QPair<QString, bool>> events();
    static QString dosPath(const QString &path);

    QString appDir;
    QString sleepPath;
    // thread and watcher are set only between startWatcher and stopWatcher; stopWatcher checks
    // thread to decide whether there is anything to stop.
    QThread *thread = nullptr;
    ProcessMoniter *watcher = nullptr;
    // Owns every program that startProgram starts, so that cleanup disposes of them all by
    // clearing the vector.
    std::vector<std::unique_ptr<ChildProcess>> processes;
    QMutex eventLock;
    QList<QPair<QString, bool>> received; // guarded by eventLock
};

// A copy of sleep is required, since every watched program is one. The sink keeps only
// onProcessChanged calls with exactly two arguments, the mode index and whether the program runs.
// It appends them under the lock so that events() can read them meanwhile.
void tst_processwatcher::initTestCase()
{
    appDir = QCoreApplication::applicationDirPath();
    sleepPath = QStandardPaths::findExecutable("sleep");
    QVERIFY(!sleepPath.isEmpty());
    // A ClientHandler is created only when none exists yet.
    if (!g_clientHandler)
        g_clientHandler = new ClientHandler;
    ClientHandler::setPageEventSink([this](const QString &name, const QVariantList &args) {
        if (name != "onProcessChanged" || args.size() != 2)
            return;
        QMutexLocker locker(&eventLock);
        received.append({args.at(0).toString(), args.at(1).toBool()});
    });
}

// Each test starts from empty view and bound directories, so no mode file or program left by an
// earlier test can create bindings, and from an empty event list.
void tst_processwatcher::init()
{
    QDir(appDir + "/view").removeRecursively();
    QDir(appDir + "/bound").removeRecursively();
    QVERIFY(QDir().mkpath(appDir + "/view/xml"));
    QVERIFY(QDir().mkpath(appDir + "/bound"));
    QMutexLocker locker(&eventLock);
    received.clear();
}

// The watcher is stopped before the children are dropped and the default drive map is restored, so
// no test leaves a running poll, a program or a custom map behind.
void tst_processwatcher::cleanup()
{
    stopWatcher();
    processes.clear();
    WinProcess::resetDriveMap();
}

void tst_processwatcher::cleanupTestCase()
{
    ClientHandler::setPageEventSink(nullptr);
    g_clientHandler = nullptr;
}

// Turns an absolute Unix path into the C: form the mode file uses; for example "/a/b/game.exe"
// becomes "C:\a\b\game.exe", because mid(1) drops the leading slash.
QString tst_processwatcher::dosPath(const QString &path)
{
    return "C:\\" + QString(path).mid(1).replace('/', '\\');
}

// Writes the conf/modeSetting/modes layout with escaped values; a null binding leaves the
// attribute out, while an empty one writes it with no value.
void tst_processwatcher::writeModeFile(const QList<Mode> &modes)
{
    QString text = "<conf><modeSetting><modes>";
    for (const Mode &mode : modes) {
        text += "<mode index=\"" + mode.index.toHtmlEscaped() + "\"";
        if (!mode.binding.isNull())
            text += " bindingProcess=\"" + mode.binding.toHtmlEscaped() + "\"";
        text += "/>";
    }
    text += "</modes></modeSetting></conf>";
    QFile file(appDir + "/view/xml/configuration.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// Copies sleep to bound/relative, creating any subdirectory and replacing an old copy, then makes
// it executable for its owner; it returns an empty string if the copy fails.
QString tst_processwatcher::installProgram(const QString &relative)
{
    const QString path = appDir + "/bound/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    if (!QFile::copy(sleepPath, path))
        return QString();
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// The argument 60 keeps the program running well past any check unless it is killed. The returned
// pointer stays valid until cleanup clears the vector.
QProcess *tst_processwatcher::startProgram(const QString &path)
{
    processes.push_back(std::make_unique<ChildProcess>());
    ChildProcess *process = processes.back().get();
    process->start(path, {"60"});
    process->waitForStarted();
    return process;
}

// A 100 ms interval lets changes show within a few passes. The watcher is bound to the thread
// before the thread starts.
void tst_processwatcher::startWatcher()
{
    thread = new QThread;
    watcher = new ProcessMoniter(thread);
    watcher->setPollInterval(100);
    thread->start();
}

// The watcher is told to stop before the thread's event loop quits, and both are deleted only
// after wait shows that the thread ended within 5 s.
void tst_processwatcher::stopWatcher()
{
    if (!thread)
        return;
    watcher->stop();
    thread->quit();
    QVERIFY(thread->wait(5000));
    delete watcher;
    delete thread;
    watcher = nullptr;
    thread = nullptr;
}

// Returns a copy taken under the lock, so comparisons never read the list while the watcher
// appends to it.
QList<QPair<QString, bool>> tst_processwatcher::events()
{
    QMutexLocker locker(&eventLock);
    return received;
}

using Events = QList<QPair<QString, bool>>;

// Mode 1 has an empty binding and mode 5 has none, so only the two real paths end up in
// boundModes. idle.exe never runs, so mode 4 is never reported, and mode 3 gets exactly one start
// and one stop.
void tst_processwatcher::boundProgramStartAndStopAreReported()
{
    const QString game = installProgram("game.exe");
    const QString idle = installProgram("idle.exe");
    writeModeFile({{"1", ""}, {"3", dosPath(game)}, {"4", dosPath(idle)}, {"5", QString()}});
    startWatcher();
    // Several passes with nothing running: nothing to report.
    QTRY_VERIFY_WITH_TIMEOUT(watcher->passCount() >= 3, 10000);
    QCOMPARE(events(), Events());
    QProcess *process = startProgram(game);
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"3", true}}), 10000);
    process->kill();
    process->waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"3", true}, {"3", false}}), 10000);
    QCOMPARE(watcher->boundModes.keys(), (QStringList{dosPath(game), dosPath(idle)}));
}

// A program that already runs when the watcher starts must be reported on its first pass.
void tst_processwatcher::programRunningAtStartIsReportedAfterFirstPass()
{
    const QString game = installProgram("game.exe");
    writeModeFile({{"7", dosPath(game)}});
    startProgram(game);
    startWatcher();
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"7", true}}), 10000);
    // A new watcher starts from "not running" and reports the program again.
    stopWatcher();
    startWatcher();
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"7", true}, {"7", true}}), 10000);
}

// Two copies of one program give a single true event. Killing one copy leaves the mode running and
// reports nothing; only the last copy's end reports false.
void tst_processwatcher::twoInstancesCountOnce()
{
    const QString game = installProgram("game.exe");
    writeModeFile({{"2", dosPath(game)}});
    startWatcher();
    QProcess *first = startProgram(game);
    QProcess *second = startProgram(game);
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"2", true}}), 10000);
    first->kill();
    first->waitForFinished();
    // Two more passes: the second began after the first program was gone.
    const int passes = watcher->passCount();
    QTRY_VERIFY_WITH_TIMEOUT(watcher->passCount() >= passes + 2, 10000);
    QCOMPARE(events(), (Events{{"2", true}}));
    second->kill();
    second->waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"2", true}, {"2", false}}), 10000);
}

// Paths match with letter case: the binding names Game.exe while game.exe runs, so mode 1 never
// fires, and control.exe shows that the watcher does see running programs.
void tst_processwatcher::pathDifferingInLetterCaseIsNeverReported()
{
    const QString game = installProgram("game.exe");
    const QString control = installProgram("control.exe");
    writeModeFile({{"1", dosPath(appDir + "/bound/Game.exe")}, {"9", dosPath(control)}});
    startWatcher();
    startProgram(game);
    startProgram(control);
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"9", true}}), 10000);
    // Two more passes: the second began with both programs running.
    const int passes = watcher->passCount();
    QTRY_VERIFY_WITH_TIMEOUT(watcher->passCount() >= passes + 2, 10000);
    QCOMPARE(events(), (Events{{"9", true}}));
}

// When two modes bind the same path, the one later in the file is reported.
void tst_processwatcher::laterModeOnSamePathWins()
{
    const QString game = installProgram("game.exe");
    writeModeFile({{"1", dosPath(game)}, {"2", dosPath(game)}});
    startWatcher();
    startProgram(game);
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"2", true}}), 10000);
}

// Rows in which the file yields no bindings: no file at all, truncated XML, a binding outside
// modeSetting, and an empty bindingProcess.
void tst_processwatcher::unusableModeFileGivesNoBindings_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not well-formed") << QByteArray("<conf><modeSetting><modes><mode index=\"1\"");
    QTest::newRow("other layout") << QByteArray(
        "<conf><modes><mode index=\"1\" bindingProcess=\"C:\\x\"/></modes></conf>");
    QTest::newRow("empty binding")
        << QByteArray("<conf><modeSetting><modes><mode index=\"1\" "
                      "bindingProcess=\"\"/></modes></modeSetting></conf>");
}

// start runs on the test thread here. The seeded stale entry shows that each read of the file
// clears earlier bindings, even when the read finds nothing usable.
void tst_processwatcher::unusableModeFileGivesNoBindings()
{
    QFETCH(QByteArray, content);
    if (!content.isNull()) {
        QFile file(appDir + "/view/xml/configuration.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ProcessMoniter moniter(QThread::currentThread());
    moniter.boundModes.insert("stale", "0");
    moniter.setPollInterval(60000);
    moniter.start(); // returns at once: nothing to poll
    QVERIFY(moniter.boundModes.isEmpty());
    QVERIFY(moniter.lastRunning.isEmpty());
}

// One row for each kind of special file placed at the configuration path: a FIFO, a character
// device and a socket.
void tst_processwatcher::modeFileThatIsNoRegularFileIsNotRead_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// The test is skipped when the kind cannot be created. With unblocked false, the watcher never
// waited on the special file, yet boundModes must still be cleared.
void tst_processwatcher::modeFileThatIsNoRegularFileIsNotRead()
{
    QFETCH(SpecialFiles::Kind, kind);
    const QString path = appDir + "/view/xml/configuration.xml";
    QFile::remove(path);
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make that kind of file");
    ProcessMoniter moniter(QThread::currentThread());
    moniter.boundModes.insert("stale", "0");
    moniter.setPollInterval(60000);
    {
        // Opened as a file, a FIFO would hold the watcher up until someone wrote to it.
        FifoUnblocker unblocker(path);
        moniter.start();
        unblocker.release();
        QVERIFY(!unblocker.unblocked());
    }
    QVERIFY(moniter.boundModes.isEmpty());
    QFile::remove(path);
}

// The 60 s interval puts the next poll far beyond the 2 s wait, so the thread can end in time only
// if stop ends the watcher's wait; no event may arrive.
void tst_processwatcher::stoppedWatcherEndsAndSendsNothing()
{
    const QString game = installProgram("game.exe");
    writeModeFile({{"1", dosPath(game)}});
    thread = new QThread;
    watcher = new ProcessMoniter(thread);
    watcher->setPollInterval(60000); // stop must end the wait, not the interval
    thread->start();
    startProgram(game);
    QTest::qWait(100);
    watcher->stop();
    thread->quit();
    QVERIFY(thread->wait(2000));
    QCOMPARE(events(), Events());
}

// Drives are tried in order. A path matches a drive only when its device name, in the same letter
// case, is followed by a backslash, and the result must fit MAX_PATH: "C:\" plus 256 characters
// plus the terminator is 260, and one character more fails.
void tst_processwatcher::devicePathMapsToFirstMatchingDrive_data()
{
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<QString>("expected"); // null: no match
    QTest::newRow("first volume") << "\\Device\\HarddiskVolume1\\Games\\a.exe"
                                  << "C:\\Games\\a.exe";
    QTest::newRow("tenth volume") << "\\Device\\HarddiskVolume10\\Games\\a.exe"
                                  << "D:\\Games\\a.exe";
    QTest::newRow("unknown volume") << "\\Device\\HarddiskVolume2\\a.exe" << QString();
    QTest::newRow("device name without separator") << "\\Device\\HarddiskVolume1" << QString();
    QTest::newRow("letter case differs") << "\\device\\harddiskvolume1\\a.exe" << QString();
    QTest::newRow("longest that fits")
        << "\\Device\\HarddiskVolume1\\" + QString(256, 'x') << "C:\\" + QString(256, 'x');
    QTest::newRow("one too long") << "\\Device\\HarddiskVolume1\\" + QString(257, 'x') << QString();
}

// The output buffer holds MAX_PATH wide characters; a null expected value means the mapping must
// fail.
void tst_processwatcher::devicePathMapsToFirstMatchingDrive()
{
    QFETCH(QString, devicePath);
    QFETCH(QString, expected);
    WinProcess::setDriveMap(
        {{'D', "\\Device\\HarddiskVolume10", "/tmp"}, {'C', "\\Device\\HarddiskVolume1", "/"}});
    WCHAR output[MAX_PATH];
    const bool mapped =
        ProcessMoniter::devicePathToDosPath(reinterpret_cast<LPCWSTR>(devicePath.utf16()), output);
    QCOMPARE(mapped, !expected.isNull());
    if (mapped)
        QCOMPARE(QString::fromUtf16(output), expected);
}

// C: stands for the root, so it also covers bound/volume10, but only mode 10, bound to
// "D:\game.exe", may be reported for the program installed there.
void tst_processwatcher::programOnTenthVolumeMapsToItsOwnDrive()
{
    WinProcess::setDriveMap({{'C', "\\Device\\HarddiskVolume1", "/"},
                             {'D', "\\Device\\HarddiskVolume10", appDir + "/bound/volume10"}});
    const QString game = installProgram("volume10/game.exe");
    writeModeFile(
        {{"1", "C:\\" + QString(game).mid(1).replace('/', '\\')}, {"10", "D:\\game.exe"}});
    startWatcher();
    startProgram(game);
    QTRY_COMPARE_WITH_TIMEOUT(events(), (Events{{"10", true}}), 10000);
}

namespace {

// Snapshot handle made by exitChild and used by the exit handler.
HANDLE exitSnapshot = nullptr;

// Runs after the static destructors of everything first used later, as a watcher thread still
// inside its last pass does: the process layer's calls must still work then.
void callProcessLayerAtExit()
{
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const bool listed = Process32FirstW(exitSnapshot, &entry);
    const bool closed = CloseHandle(exitSnapshot);
    WCHAR device[260];
    const bool mapped = QueryDosDeviceW(u"C:", device, 260) > 0;
    std::fflush(stdout);
    // The stream is flushed by hand because _exit skips that step. The outcome then becomes the
    // exit code, and no later exit step can change it.
    _exit(listed && closed && mapped ? 0 : 3);
}

// Registers the handler before the first process-layer calls. By the C++ rule, statics those calls
// construct are destroyed before the handler runs. The child exits with 4 if no snapshot was made;
// otherwise the handler sets the code to 0 or 3.
int exitChild()
{
    std::atexit(callProcessLayerAtExit);
    exitSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    WCHAR device[260];
    QueryDosDeviceW(u"C:", device, 260);
    std::exit(exitSnapshot ? 0 : 4);
}

} // namespace

// Runs this binary again with --exit-child and requires a normal exit with code 0, which means
// every call in the exit handler succeeded.
void tst_processwatcher::processCallsStillWorkWhileTheProcessExits()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-child")});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    // The flag is checked before any QCoreApplication exists, so the child runs its exit check
    // without Qt.
    if (argc >= 2 && !std::strcmp(argv[1], "--exit-child"))
        return exitChild();
    QCoreApplication app(argc, argv);
    tst_processwatcher test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_processwatcher.moc"
