// The crash handler, seen from outside: the suite re-launches itself with "--crash <kind>",
// the child installs the handler and crashes, and the suite checks the dump, the reporter's
// start (a stand-in that records its arguments) and how the child died.

#include "childprocess.h"
#include "crashhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

volatile int zero = 0;
volatile int seven = 7;
int *volatile nowhere = nullptr;

// Recursion the compiler cannot turn into a loop.
int overflow(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (zero == 0) // always: the compiler cannot know, so it neither loops nor warns
        return overflow(depth + 1) + frame[0];
    return frame[0];
}

[[noreturn]] void crash(const char *kind);

// Runs kind's crash on a second thread; the main thread waits for the end.
[[noreturn]] void crashOnThread(const char *kind)
{
    std::thread([kind] { crash(kind); }).join();
    std::_Exit(4);
}

// The faults are the point: the undefined-behaviour checker must let them reach the handler.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void crash(const char *kind)
{
    if (!std::strcmp(kind, "segv"))
        *nowhere = 1;
    else if (!std::strcmp(kind, "abort"))
        std::abort();
    else if (!std::strcmp(kind, "fpe"))
        std::printf("%d\n", seven / zero);
    else if (!std::strcmp(kind, "ill"))
        __builtin_trap();
    else if (!std::strcmp(kind, "bus"))
        std::raise(SIGBUS);
    else if (!std::strcmp(kind, "overflow"))
        std::printf("%d\n", overflow(0));
    std::raise(SIGSEGV);
    std::_Exit(3);
}

int crashChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray kind = argv[2];
    // Started before the handler is installed, as the browser layer's threads are.
    std::atomic<bool> go{false};
    std::thread early;
    if (kind == "early-thread-overflow")
        early = std::thread([&go] {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            crash("overflow");
        });
    const QString dir = QCoreApplication::applicationDirPath();
    const QString reporter = qEnvironmentVariableIsSet("NO_REPORTER")
                                 ? dir + QStringLiteral("/NoSuchReporter")
                                 : dir + QStringLiteral("/CrashReporter");
    const bool first = CrashHandler::install(dir, reporter);
    // A second install must change nothing, neither the folder nor the reporter.
    const bool second =
        CrashHandler::install(QStringLiteral("/nonexistent"), QStringLiteral("/bin/false"));
    std::printf("installed %d %d\n%s\n", int(first), int(second),
                QFile::encodeName(CrashHandler::dumpPath()).constData());
    std::fflush(stdout);
    if (kind == "early-thread-overflow") {
        go = true;
        early.join();
        std::_Exit(4);
    }
    if (kind == "thread-overflow")
        crashOnThread("overflow");
    if (kind == "thread-segv")
        crashOnThread("segv");
    if (kind == "two-threads") {
        // The second crash comes while the first is between its dump and the reporter.
        CrashHandler::setReporterDelayForTesting(30000);
        std::thread first([] { crash("segv"); });
        while (CrashHandler::crashesForTesting() == 0)
            std::this_thread::yield();
        crash("abort");
    }
    crash(argv[2]);
}

} // namespace

class tst_crashhandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fatalSignalWritesDumpAndStartsReporter_data();
    void fatalSignalWritesDumpAndStartsReporter();
    void missingReporterStillDiesOfTheSignal();

private:
    QString dir() const { return QCoreApplication::applicationDirPath(); }
    void runChild(const QString &kind, bool withReporter, QStringList *output, int *signal);

    // The crashed child's group holds the reporter it started, which runs on after the crash:
    // it goes when the row ends.
    std::unique_ptr<ChildProcess> child;
};

void tst_crashhandler::init()
{
    QDir appDir(dir());
    for (const QString &name : appDir.entryList({QStringLiteral("*.dmp")}, QDir::Files))
        appDir.remove(name);
    appDir.remove(QStringLiteral("CrashReporter.args"));
}

void tst_crashhandler::cleanup()
{
    child.reset();
}

void tst_crashhandler::runChild(const QString &kind, bool withReporter, QStringList *output,
                                int *signal)
{
    child = std::make_unique<ChildProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!withReporter)
        env.insert(QStringLiteral("NO_REPORTER"), QStringLiteral("1"));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash"), kind});
    QVERIFY(child->waitForFinished(20000));
    QCOMPARE(child->exitStatus(), QProcess::CrashExit);
    *signal = child->exitCode();
    *output = QString::fromLocal8Bit(child->readAllStandardOutput()).split('\n');
}

void tst_crashhandler::fatalSignalWritesDumpAndStartsReporter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("signal");
    QTest::newRow("segmentation fault") << "segv" << int(SIGSEGV);
    QTest::newRow("abort") << "abort" << int(SIGABRT);
    QTest::newRow("division by zero") << "fpe" << int(SIGFPE);
    QTest::newRow("illegal instruction") << "ill" << int(SIGILL);
    QTest::newRow("bus error") << "bus" << int(SIGBUS);
    QTest::newRow("stack overflow") << "overflow" << int(SIGSEGV);
    QTest::newRow("fault on a second thread") << "thread-segv" << int(SIGSEGV);
    QTest::newRow("stack overflow on a second thread") << "thread-overflow" << int(SIGSEGV);
    QTest::newRow("stack overflow on a thread older than the handler")
        << "early-thread-overflow" << int(SIGSEGV);
    // The first crash's dump and reporter win; the process dies of the first signal.
    QTest::newRow("second thread crashing during the first's dump") << "two-threads"
                                                                     << int(SIGSEGV);
}

void tst_crashhandler::fatalSignalWritesDumpAndStartsReporter()
{
    QFETCH(QString, kind);
    QFETCH(int, signal);

    QStringList output;
    int diedOf = 0;
    runChild(kind, true, &output, &diedOf);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(diedOf, signal);
    QCOMPARE(output.value(0), QStringLiteral("installed 1 0"));

    const QString dump = output.value(1);
    const QFileInfo dumpInfo(dump);
    QCOMPARE(dumpInfo.absolutePath(), dir());
    QVERIFY2(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"
                                               "\\.dmp\\z"))
                 .match(dumpInfo.fileName())
                 .hasMatch(),
             qPrintable(dumpInfo.fileName()));
    QVERIFY(dumpInfo.isFile());
    QFile dumpFile(dump);
    QVERIFY(dumpFile.open(QIODevice::ReadOnly));
    QVERIFY(dumpFile.readAll().contains("signal: " + QByteArray::number(signal) + "\n"));

    // The reporter runs on after the crashed process has gone.
    const QString record = dir() + QStringLiteral("/CrashReporter.args");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 10000);
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(recordFile.readAll()), QStringLiteral("1\n") + dump + "\n");
}

void tst_crashhandler::missingReporterStillDiesOfTheSignal()
{
    QStringList output;
    int diedOf = 0;
    runChild(QStringLiteral("segv"), false, &output, &diedOf);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(diedOf, int(SIGSEGV));
    QVERIFY(QFileInfo(output.value(1)).isFile());
    QVERIFY(!QFileInfo::exists(dir() + QStringLiteral("/CrashReporter.args")));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && !std::strcmp(argv[1], "--crash"))
        return crashChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_crashhandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandler.moc"
