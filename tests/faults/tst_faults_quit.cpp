// The device library calling back while the program quits: the suite starts itself as the
// program (the start-up and exit of main, on the headless engine), floods it with device
// events and reports from other threads and quits it; the run must end cleanly every time,
// leaving no crash dump and conf.xml as it was.

#include <QtTest>

#include "childprocess.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "dcsimclient.h"
#include "app/quit.h"
#include "hostfixture.h"

#include <atomic>
#include <thread>

namespace {

// Passed as the first argument, followed by the delay in milliseconds, this makes the suite run
// itself as the program instead of as a test; main checks for it in argv[1].
const char runArgument[] = "--quit-while-called-back";
// Written before each row and compared byte for byte after all three runs of that row, so any
// write the program makes to conf.xml while quitting fails the row.
const QByteArray conf("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"1.0.0\" "
                      "language=\"en\"/>\r\n</root>\r\n");
const QString gamepadId = QStringLiteral("HID\\Vid_258a&Pid_0035");

QString appPath(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

// What main does, with the library flooding the program from two threads until it is gone.
int runProgramWhileCalledBack(int argc, char **argv, int quitAfterMs)
{
    HostFixture::prepareEnvironment();
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<ClientApp> app(new ClientApp);
    // A non-negative result means this process is not the browser process; 3 is returned so the
    // parent, which expects exit code 0, fails the row.
    if (CefExecuteProcess(mainArgs, app.get(), nullptr) >= 0)
        return 3;
    CefSettings settings;
    settings.no_sandbox = 1;
    // The engine runs its own UI thread, so the Qt event loop started by exec below stays the main
    // loop.
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = "web.log";
    if (!CefInitialize(mainArgs, settings, app.get(), nullptr))
        return 4;
    g_clientHandler = new ClientHandler;

    // Both threads start before the application object exists and stop only after CefShutdown and
    // the handler is cleared, so callbacks arrive through start-up, the whole run and the whole
    // exit.
    std::atomic<bool> flooding{true};
    std::thread events([&flooding] {
        for (int i = 0; flooding; ++i) {
            if (i % 2 == 0)
                DcSim::detach(gamepadId);
            else
                DcSim::attach("OSTREL-G1", "1.0.3", "2411000123", "01", "p", gamepadId);
        }
    });
    std::thread reports([&flooding] {
        while (flooding)
            DcSim::injectReport(QByteArray::fromHex("0102030405060708"));
    });

    int result = 0;
    {
        cefApplication application(argc, argv);
        application.initApplication();
        // With a delay of 0 the quit is asked for on the first pass of the event loop. If
        // quitRequested is already set, exec is skipped and the result stays 0.
        QTimer::singleShot(quitAfterMs, [] { requestQuit(); });
        if (!quitRequested)
            result = application.exec();
    }
    CefShutdown();
    {
        QMutexLocker locker(&appInstanceLock());
        g_clientHandler = nullptr;
    }
    app = nullptr;
    // Joining is needed before returning, since a std::thread still joinable when destroyed ends
    // the process.
    flooding = false;
    events.join();
    reports.join();
    return result;
}

// Where a program that does not end stands, for the log: every thread's stack, by gdb.
void printStacks(qint64 pid)
{
    ChildProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {"-p", QString::number(pid), "-batch", "-ex",
                                      "thread apply all bt 40"});
    // gdb gets two minutes at most, so a stuck attach cannot stall the suite.
    if (!gdb.waitForFinished(120000))
        gdb.kill();
    qInfo().noquote() << QString::fromLocal8Bit(gdb.readAll());
}

} // namespace

class tst_faults_quit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(DcSim::available());
        // Dumps of an earlier run would fail every row of this one.
        QDir appDir(QCoreApplication::applicationDirPath());
        for (const QString &dump : appDir.entryList({"*.dmp"}, QDir::Files))
            QVERIFY(appDir.remove(dump));
        QVERIFY(QDir().mkpath(appPath("Resources/profiles")));
        QVERIFY(QDir().mkpath(appPath("view")));
        QFile page(appPath("view/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The page registers an onDeviceData callback that accepts every message, so device data
        // has a page handler while the program runs.
        page.write("<html><body><script>window.setMessageCallback && "
                   "setMessageCallback('onDeviceData', function () { return true; });"
                   "</script></body></html>");
    }

    void libraryCallsBackWhileTheProgramQuits_data()
    {
        QTest::addColumn<int>("quitAfterMs");
        // The delays place the quit at the first event loop pass, during the page load, and after
        // the window is up.
        QTest::newRow("during start-up") << 0;
        QTest::newRow("while the page loads") << 50;
        QTest::newRow("with the window up") << 700;
    }

    void libraryCallsBackWhileTheProgramQuits()
    {
        QFETCH(int, quitAfterMs);
        QFile file(appPath("Resources/profiles/conf.xml"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(conf);
        file.close();
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());

        // Each row runs three times because a race at exit need not show on every run; all runs
        // share one runtime directory.
        for (int run = 0; run < 3; ++run) {
            ChildProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", runtime.path());
            program.setProcessEnvironment(env);
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.setWorkingDirectory(QCoreApplication::applicationDirPath());
            program.start(QCoreApplication::applicationFilePath(),
                          {runArgument, QString::number(quitAfterMs)});
            // A program still running after 60 seconds has its thread stacks logged before the row
            // fails.
            if (!program.waitForFinished(60000)) {
                printStacks(program.processId());
                QFAIL("the program did not end");
            }
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }
        // Dumps are checked once after all runs, which works because initTestCase removed those of
        // earlier runs.
        const QStringList dumps = QDir(QCoreApplication::applicationDirPath())
                                      .entryList({"*.dmp"}, QDir::Files);
        QVERIFY2(dumps.isEmpty(), qPrintable(dumps.join(' ')));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), conf);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], runArgument) == 0) {
        const int quitAfterMs = atoi(argv[2]);
        // The program sees only argv[0], so the two test arguments reach neither the engine nor
        // Qt.
        int programArgc = 1;
        return runProgramWhileCalledBack(programArgc, argv, quitAfterMs);
    }
    HostFixture::prepareEnvironment();
    QCoreApplication app(argc, argv);
    tst_faults_quit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_quit.moc"
