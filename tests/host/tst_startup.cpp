// Start-up and exit of the built program (sub-process starts, a first instance that cannot
// listen, a later start) and the once-only quit request in this process.

#include "app/cefapplication.h"
#include "programruns.h"
#include "app/quit.h"
#include "specialfiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The name the program gives its instance. laterStart waits for an entry of exactly this name to
// appear in the runtime folder, and listenFailure plants a folder under it beforehand.
const QString instanceName = QStringLiteral("Global\\{08EFFF06-0EBE-4F0A-BA97-E9C3E7126F36}");

// The program, the updater and the library checked in initTestCase are expected in this folder,
// beside the test executable.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// The settings folder, holding the conf.xml that initTestCase writes and that settingsFile
// temporarily replaces.
QString profilesDir()
{
    return appDir() + QStringLiteral("/Resources/profiles");
}

// Names of the files opened in the application directory and the profiles folder.
class OpenWatch
{
public:
    // The non-blocking descriptor lets opened() drain the queued events and return instead of
    // waiting. Only opens made after construction are seen, so each test builds the watch before
    // starting the program. If inotify_init1 fails, fd is negative and valid() reports it.
    OpenWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, QFile::encodeName(appDir()).constData(), IN_OPEN);
        inotify_add_watch(fd, QFile::encodeName(profilesDir()).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd); }
    bool valid() const { return fd >= 0; }
    // Reads until read() yields nothing more; on the non-blocking descriptor it fails once the
    // queue is empty. Each record is an inotify_event header followed by len bytes of name, so the
    // cursor moves past both. Events for a watched folder itself have len 0 and add no name, and a
    // file opened twice is listed twice.
    QStringList opened()
    {
        QStringList names;
        // The alignment makes the header cast at the start of the buffer land on a correctly
        // aligned inotify_event.
        alignas(inotify_event) char buffer[8192];
        ssize_t length;
        while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len)
                    names << QString::fromLocal8Bit(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd;
};

} // namespace

class tst_startup : public QObject
{
    Q_OBJECT
public:
    explicit tst_startup(cefApplication *app) : app(app) {}

private slots:
    void initTestCase();
    void init();
    void subProcessStartReturnsAtOnceTouchingNothing_data();
    void subProcessStartReturnsAtOnceTouchingNothing();
    void listenFailureEndsBeforeTheLoopWithNegativeCode();
    void laterStartEndsThroughTheLoopStartingNothing();
    void browserCacheIsTheUsersOwn_data();
    void browserCacheIsTheUsersOwn();
    void onlyTheFirstQuitRequestCounts();
    void settingsFileThatIsNoRegularFileIsNotRead_data();
    void settingsFileThatIsNoRegularFileIsNotRead();

private:
    QProcess *startProgram(const QString &runtimeDir, const QStringList &arguments = {});
    QString webLog() const;

    cefApplication *app;
    QTemporaryDir workDir;
    ProgramRuns programs;
};

// Every run is given workDir, which is also where webLog looks for web.log, and a runtime folder
// that the calling test inspects afterwards.
QProcess *tst_startup::startProgram(const QString &runtimeDir, const QStringList &arguments)
{
    return programs.start(workDir.path(), runtimeDir, arguments);
}

// A missing log gives an empty string, so contains() is then false and count() is 0.
QString tst_startup::webLog() const
{
    QFile file(workDir.filePath(QStringLiteral("web.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs once before all tests. The suite needs the program, the updater and the library beside it,
// and it writes a CRLF-ended settings file that the later runs read.
void tst_startup::initTestCase()
{
    QVERIFY(workDir.isValid());
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/Varnok")).isExecutable());
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/Updater")).isExecutable());
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/libdc.dll")).isFile());
    QVERIFY(QDir().mkpath(profilesDir()));
    QFile conf(profilesDir() + QStringLiteral("/conf.xml"));
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write("<root>\r\n<client version=\"1.0.0\" clientSize=\"1024,768\"/>\r\n</root>\r\n");
}

// Runs before each test. It ends any programs a previous test left running (laterStart and
// browserCache leave theirs) and deletes Updater.args and web.log, so each test's checks see only
// what its own run wrote.
void tst_startup::init()
{
    programs.stopAll();
    QFile::remove(appDir() + QStringLiteral("/Updater.args"));
    QFile::remove(workDir.filePath(QStringLiteral("web.log")));
}

// Each row carries a --type switch; in the second row other switches come before and after it.
void tst_startup::subProcessStartReturnsAtOnceTouchingNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("renderer") << QStringList{"--type=renderer"};
    QTest::newRow("gpu with more switches")
        << QStringList{"--no-sandbox", "--type=gpu-process", "-autostart"};
}

void tst_startup::subProcessStartReturnsAtOnceTouchingNothing()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir runtime;
    // Built before the start so that any open of conf.xml or libdc.dll by the sub-process would be
    // caught.
    OpenWatch watch;
    QVERIFY(watch.valid());

    QProcess *process = startProgram(runtime.path(), arguments);
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);

    // The sub-process must not have read the settings, loaded the library, written into its
    // runtime folder or created Updater.args.
    const QStringList opened = watch.opened();
    QVERIFY2(!opened.contains(QStringLiteral("conf.xml")), qPrintable(opened.join(' ')));
    QVERIFY2(!opened.contains(QStringLiteral("libdc.dll")), qPrintable(opened.join(' ')));
    QVERIFY(QDir(runtime.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/Updater.args")));
}

void tst_startup::listenFailureEndsBeforeTheLoopWithNegativeCode()
{
    // Something that is no socket holds the instance name: connecting and listening fail.
    QTemporaryDir runtime;
    // A plain folder takes the exact name that laterStart finds once a real instance listens.
    QVERIFY(QDir(runtime.path()).mkdir(instanceName));
    OpenWatch watch;

    QProcess *process = startProgram(runtime.path());
    // Had it entered the event loop, nothing would end it.
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // On POSIX the exit code is kept in 8 bits, so -1 is read back as 255.
    QCOMPARE(process->exitCode(), 255); // the sub-process check's -1

    // It was a browser process: it read its settings and loaded the library first.
    const QStringList opened = watch.opened();
    QVERIFY2(opened.contains(QStringLiteral("conf.xml")), qPrintable(opened.join(' ')));
    QVERIFY2(opened.contains(QStringLiteral("libdc.dll")), qPrintable(opened.join(' ')));
    QVERIFY(!webLog().contains(QLatin1String("mainwindow show!")));
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/Updater.args")));
}

void tst_startup::laterStartEndsThroughTheLoopStartingNothing()
{
    QTemporaryDir runtime;
    QProcess *first = startProgram(runtime.path(), {"-autostart"});
    // The name appears once the first instance listens, just before its window exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath(instanceName)), 20000);

    // Same runtime folder, so the later start finds the first instance's name. It must end with 0
    // without showing a window: the log keeps only the first instance's one show line, and the
    // first instance is still running.
    QProcess *later = startProgram(runtime.path());
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(webLog().count(QLatin1String("mainwindow show!")), 1);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/Updater.args")));
}

void tst_startup::browserCacheIsTheUsersOwn_data()
{
    QTest::addColumn<bool>("linkPlanted");
    QTest::newRow("first start") << false;
    QTest::newRow("a link where the cache goes") << true;
}

void tst_startup::browserCacheIsTheUsersOwn()
{
    QFETCH(bool, linkPlanted);
    // The temporary folder that every user shares, and this user's cache folder.
    QTemporaryDir shared;
    QTemporaryDir cacheHome;
    QTemporaryDir elsewhere;
    // The cache path expected under XDG_CACHE_HOME. In the second row, a symbolic link to an
    // unrelated empty folder is planted there before the start.
    const QString cache = cacheHome.filePath(QStringLiteral("Varnok/Cache"));
    if (linkPlanted) {
        QVERIFY(QDir().mkpath(cacheHome.filePath(QStringLiteral("Varnok"))));
        QVERIFY(QFile::link(elsewhere.path(), cache));
    }
    // The variables are changed only around the start, so the child inherits them and the rest of
    // this process runs with the old values.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    // Given a template in workDir so the folder is not made inside shared, which TMPDIR now names.
    QTemporaryDir runtime(workDir.filePath(QStringLiteral("runtime-XXXXXX")));
    QProcess *process = startProgram(runtime.path(), {"-autostart"});
    qputenv("TMPDIR", savedTemp);
    // A variable that was unset before is unset again, not left defined and empty.
    if (savedCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);

    // Waits for the window so that the checks below see the cache as the program left it after
    // start-up.
    QTRY_VERIFY_WITH_TIMEOUT(webLog().contains(QLatin1String("mainwindow show!")), 20000);
    QCOMPARE(process->state(), QProcess::Running);
    // In neither row may the shared temp folder get a Cache entry.
    QVERIFY(!QFileInfo::exists(shared.filePath(QStringLiteral("Cache"))));
    if (linkPlanted) {
        // Nothing goes through the link; the browser keeps its state in memory and says so.
        QVERIFY(QFileInfo(cache).isSymLink());
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        QVERIFY2(webLog().contains(QLatin1String("browser cache: ")), qPrintable(webLog()));
    } else {
        const QFileInfo folder(cache);
        QVERIFY(folder.isDir() && !folder.isSymLink());
        // Masking out the owner and user bits must leave nothing, so neither Cache nor its parent
        // Varnok has any group or other bit. For example, 0700 passes, while 0750 fails because
        // ReadGroup and ExeGroup remain.
        QCOMPARE(folder.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        QCOMPARE(QFileInfo(folder.path()).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                       QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
    }
}

void tst_startup::onlyTheFirstQuitRequestCounts()
{
    // exit() of the application would end this loop with 0 instead of 7.
    auto runLoop = [] {
        // The request is posted with a zero timer so it runs inside loop.exec(). The 300 ms timer
        // ends the loop with 7 unless something else ends it first.
        QEventLoop loop;
        QTimer::singleShot(0, [] { requestQuit(); });
        QTimer::singleShot(300, &loop, [&loop] { loop.exit(7); });
        return loop.exec();
    };

    QVERIFY(!quitRequested);
    QCOMPARE(runLoop(), 7); // no application object published: only the flag
    // quitRequested is process-wide and stays set for the rest of this run; only appInstance is
    // cleared at the end.
    QVERIFY(quitRequested);

    {
        // appInstance is set and cleared only while appInstanceLock is held.
        QMutexLocker locker(&appInstanceLock());
        appInstance = app;
    }
    QCOMPARE(runLoop(), 7); // a later request does nothing, even with the object there
    QVERIFY(quitRequested);
    {
        QMutexLocker locker(&appInstanceLock());
        // Cleared again so that no later test finds the object published.
        appInstance = nullptr;
    }
}

void tst_startup::settingsFileThatIsNoRegularFileIsNotRead_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

void tst_startup::settingsFileThatIsNoRegularFileIsNotRead()
{
    QFETCH(SpecialFiles::Kind, kind);
    const QString conf = profilesDir() + QStringLiteral("/conf.xml");
    const QString kept = conf + QStringLiteral(".kept");
    // A .kept file left by an earlier aborted run would make the rename fail, so it is removed
    // first.
    QFile::remove(kept);
    QVERIFY(QFile::rename(conf, kept));
    // Restore's destructor runs on every way out of the test, including QSKIP and failed checks.
    // It deletes the special file and moves the real settings back.
    struct Restore
    {
        QString conf, kept;
        ~Restore()
        {
            QFile::remove(conf);
            QFile::rename(kept, conf);
        }
    } restore{conf, kept};
    // If make fails, the row is skipped, and Restore still puts conf.xml back.
    if (!SpecialFiles::make(kind, conf))
        QSKIP("this user cannot make that kind of file");

    // Opened as a file, a FIFO would hold the start up before any window, for good.
    QTemporaryDir runtime;
    // Without a readable settings file the program must still reach its window; the timeout turns
    // a hang into a failure.
    startProgram(runtime.path());
    QTRY_VERIFY_WITH_TIMEOUT(webLog().contains(QLatin1String("mainwindow show!")), 20000);
    // Stopped before the check, so the program cannot change conf.xml afterwards.
    programs.stopAll();
    // The path still holds the same kind of file, so the run did not replace it with a regular
    // one.
    QCOMPARE(SpecialFiles::typeAt(conf), QString::fromLatin1(SpecialFiles::name(kind)));
}

int main(int argc, char **argv)
{
    // Set before the application object exists, so this process needs no display. The application
    // is handed to the test so onlyTheFirstQuitRequestCounts can publish it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cefApplication app(argc, argv);
    tst_startup test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
