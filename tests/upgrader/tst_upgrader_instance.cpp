#include "childprocess.h"
#include "singleinstance.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Starts the built Update program: one instance at a time may run for each user, whose
// session folder (the runtime folder) holds the guard.
class tst_upgrader_instance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void secondStartExitsWithoutWindow();
    void startAfterCrashedRunStillRuns();
    void anotherUsersUpdateRunsBesideIt();
    void guardFileIsTheUsersOwn();

private:
    QProcess *start(const QString &runtimeDir);
    QString program;
    std::vector<std::unique_ptr<ChildProcess>> processes;
    // The shared temporary folder of these starts: nothing of the guard may land in it.
    QTemporaryDir sharedTemp;
};

namespace {

const QString key = QStringLiteral("Tovarik_tools");

QString guardIn(const QString &runtimeDir)
{
    return runtimeDir + QLatin1Char('/') + key + QStringLiteral(".lock");
}

// The process holding the guard file's lock: 0 when nobody does, -1 when there is no file.
// Asks without taking the lock, so a start meanwhile is not disturbed.
qint64 guardHolder(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    if (!asked)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : qint64(lock.l_pid);
}

bool waitForHolder(const QString &file, const QProcess *process)
{
    QElapsedTimer timer;
    timer.start();
    while (guardHolder(file) != process->processId()) {
        if (timer.elapsed() > 10000 || process->state() == QProcess::NotRunning)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

void tst_upgrader_instance::initTestCase()
{
    program = qEnvironmentVariable("VARNOK_APP_BIN") + QStringLiteral("/Update");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QVERIFY(sharedTemp.isValid());
}

void tst_upgrader_instance::cleanup()
{
    processes.clear();
    QVERIFY2(QDir(sharedTemp.path()).isEmpty(),
             qPrintable(QDir(sharedTemp.path()).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::NoDotAndDotDot)
                            .join(' ')));
}

QProcess *tst_upgrader_instance::start(const QString &runtimeDir)
{
    processes.push_back(std::make_unique<ChildProcess>());
    ChildProcess *process = processes.back().get();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), sharedTemp.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    return process;
}

void tst_upgrader_instance::secondStartExitsWithoutWindow()
{
    QTemporaryDir runtime;
    QProcess *first = start(runtime.path());
    QVERIFY(first->waitForStarted());
    QVERIFY(waitForHolder(guardIn(runtime.path()), first));

    QProcess *second = start(runtime.path());
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(guardHolder(guardIn(runtime.path())), first->processId());
}

void tst_upgrader_instance::startAfterCrashedRunStillRuns()
{
    QTemporaryDir runtime;
    QProcess *crashed = start(runtime.path());
    QVERIFY(crashed->waitForStarted());
    QVERIFY(waitForHolder(guardIn(runtime.path()), crashed));
    crashed->kill();
    QVERIFY(crashed->waitForFinished(5000));
    QCOMPARE(guardHolder(guardIn(runtime.path())), 0); // left behind, held by nobody

    QProcess *next = start(runtime.path());
    QVERIFY(next->waitForStarted());
    QVERIFY(waitForHolder(guardIn(runtime.path()), next));
    QCOMPARE(next->state(), QProcess::Running);

    // The new run holds the guard in its turn.
    QProcess *third = start(runtime.path());
    QVERIFY(third->waitForFinished(10000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

void tst_upgrader_instance::anotherUsersUpdateRunsBesideIt()
{
    // Two users: each session has a runtime folder of its own; the temporary folder is shared.
    QTemporaryDir firstUser;
    QTemporaryDir secondUser;
    QProcess *first = start(firstUser.path());
    QVERIFY(first->waitForStarted());
    QVERIFY(waitForHolder(guardIn(firstUser.path()), first));

    QProcess *second = start(secondUser.path());
    QVERIFY(second->waitForStarted());
    QVERIFY2(waitForHolder(guardIn(secondUser.path()), second),
             "the second user's Update did not take a guard of its own");
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(guardHolder(guardIn(firstUser.path())), first->processId());
}

void tst_upgrader_instance::guardFileIsTheUsersOwn()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCOMPARE(SingleInstance::guardFile(key), guardIn(runtime.path()));
    {
        SingleInstance guard(key);
        QVERIFY(guard.claim());
        QCOMPARE(QFileInfo(guardIn(runtime.path())).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // The running Update of this user is this process: a start ends at once.
        QProcess *second = start(runtime.path());
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
    }
    // Released with the object: a start runs again.
    QProcess *third = start(runtime.path());
    QVERIFY(third->waitForStarted());
    QVERIFY(waitForHolder(guardIn(runtime.path()), third));
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(tst_upgrader_instance)
#include "tst_upgrader_instance.moc"
