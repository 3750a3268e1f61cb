#include "childprocess.h"

#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

// Starts the built Update program; one instance at a time may run.
class tst_upgrader_instance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondStartExitsWithoutWindow();
    void startAfterCrashedRunStillRuns();

private:
    QProcess *start();
    bool waitForSegment();
    QString program;
    std::vector<std::unique_ptr<ChildProcess>> processes;
    // The segment's key file lives in the temporary directory: a private one keeps an
    // Update run elsewhere on this machine (another build's suite, a hand-started one)
    // out of these cases.
    QTemporaryDir segmentDir;
};

namespace {

const QString key = QStringLiteral("Tovarik_tools");

// Removes a segment that no process holds (one left by a killed run).
void removeStaleSegment()
{
    QSharedMemory probe(key);
    if (probe.attach())
        probe.detach();
}

// Attached processes of the segment, -1 when there is none; leaves it as it is.
int segmentAttachments()
{
    const QByteArray file = QFile::encodeName(QSharedMemory(key).nativeKey());
    const key_t ipcKey = ftok(file.constData(), 'Q');
    if (ipcKey == -1)
        return -1;
    const int id = shmget(ipcKey, 0, 0400);
    shmid_ds status{};
    if (id == -1 || shmctl(id, IPC_STAT, &status) == -1)
        return -1;
    return static_cast<int>(status.shm_nattch);
}

} // namespace

void tst_upgrader_instance::initTestCase()
{
    program = qEnvironmentVariable("VARNOK_APP_BIN") + QStringLiteral("/Update");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QVERIFY(segmentDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(segmentDir.path()));
    QCOMPARE(QDir::tempPath(), segmentDir.path());
}

void tst_upgrader_instance::init()
{
    removeStaleSegment();
    QCOMPARE(segmentAttachments(), -1);
}

void tst_upgrader_instance::cleanup()
{
    processes.clear();
    removeStaleSegment();
}

QProcess *tst_upgrader_instance::start()
{
    processes.push_back(std::make_unique<ChildProcess>());
    ChildProcess *process = processes.back().get();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    return process;
}

bool tst_upgrader_instance::waitForSegment()
{
    QElapsedTimer timer;
    timer.start();
    while (segmentAttachments() < 1) {
        if (timer.elapsed() > 10000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void tst_upgrader_instance::secondStartExitsWithoutWindow()
{
    QProcess *first = start();
    QVERIFY(first->waitForStarted());
    QVERIFY(waitForSegment());

    QProcess *second = start();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(segmentAttachments(), 1);
}

void tst_upgrader_instance::startAfterCrashedRunStillRuns()
{
    QProcess *crashed = start();
    QVERIFY(crashed->waitForStarted());
    QVERIFY(waitForSegment());
    crashed->kill();
    QVERIFY(crashed->waitForFinished(5000));
    QCOMPARE(segmentAttachments(), 0); // left behind, held by nobody

    QProcess *next = start();
    QVERIFY(next->waitForStarted());
    QVERIFY(waitForSegment());
    QCOMPARE(next->state(), QProcess::Running);

    // The new run holds the guard in its turn.
    QProcess *third = start();
    QVERIFY(third->waitForFinished(10000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_upgrader_instance)
#include "tst_upgrader_instance.moc"
