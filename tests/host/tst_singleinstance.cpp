// Single instance with real processes. The suite itself is a first instance (its own
// application object, started hidden with "-autostart"); later starts are the built
// program. Every run gets a private runtime directory, where the instance socket lives.

#include "app/cefapplication.h"
#include "childprocess.h"
#include "browser/clienthandler.h"
#include "programruns.h"
#include "window/qcef.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

namespace {

// The instance name this suite and the program share. The socket is a file of this name inside the
// runtime directory, as the fake server and the dead-instance test build it by hand.
const QString instanceName = QStringLiteral("Global\\{08EFFF06-0EBE-4F0A-BA97-E9C3E7126F36}");

// The reply a first instance gives to each complete command: its process id framed as RES:<pid>;,
// so pid 4242 gives "RES:4242;". Tests repeat it once per expected answer.
QByteArray answer(qint64 pid)
{
    return "RES:" + QByteArray::number(pid) + ";";
}

// Bytes written to a local socket that its peer has not read yet (-1 when unknown).
int unreadByPeer(const QLocalSocket &socket)
{
    // Stays -1 if the ioctl fails. On Linux, SIOCOUTQ reports the bytes still queued in this
    // socket's send queue.
    int pending = -1;
    if (::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

} // namespace

// Driven by QTest::qExec from main. It borrows the application object that main owns and that acts
// as the first instance, so every slot works against that one live server.
class tst_singleinstance : public QObject
{
    Q_OBJECT
public:
    explicit tst_singleinstance(cefApplication *app) : app(app) {}

private slots:
    void initTestCase();
    void cleanup();
    void firstInstanceListensForThisUserOnly();
    void laterStartShowsTheFirstWindowAndQuits_data();
    void laterStartShowsTheFirstWindowAndQuits();
    void idlePeerIsDropped_data();
    void idlePeerIsDropped();
    void floodOfIdlePeersLeavesTheFirstInstanceReachable();
    void serverThatStoppedListensAgain();
    void everyCompleteCommandIsAnswered_data();
    void everyCompleteCommandIsAnswered();
    void oversizedMessageDropsThePeer();
    void laterStartQuitsOnReplyCloseOrSilence_data();
    void laterStartQuitsOnReplyCloseOrSilence();
    void deadFirstInstanceLeavesTheNameFree();
    void runtimeFolderTooLongForASocketIsReported();
    void mainWindowTitleIsRecognised_data();
    void mainWindowTitleIsRecognised();

private:
    // A start of the built program whose runtime directory is runtimeDir.
    QProcess *startProgram(const QString &runtimeDir, const QStringList &arguments = {});
    // The path comes from the program's own function, so the tests follow the same rule as the
    // program for the current XDG_RUNTIME_DIR.
    QString socketPath() const { return cefApplication::instanceSocketPath(instanceName); }

    // Not owned; main keeps it alive beyond this object.
    cefApplication *app;
    QTemporaryDir workDir; // the programs' working directory (their web.log)
    // Holds the later starts; cleanup stops them after every test function.
    ProgramRuns programs;
};

// Every start shares workDir, so their web.log output collects in one place.
QProcess *tst_singleinstance::startProgram(const QString &runtimeDir, const QStringList &arguments)
{
    return programs.start(workDir.path(), runtimeDir, arguments);
}

// Checks that the built program exists and that no socket exists yet, before initApplication makes
// this process the first instance. The window must stay hidden because main appended "-autostart".
void tst_singleinstance::initTestCase()
{
    QVERIFY(QFileInfo(ProgramRuns::programPath()).isExecutable());
    QVERIFY(workDir.isValid());
    QVERIFY(!QFileInfo::exists(socketPath()));
    app->initApplication();
    QVERIFY(app->mainWindowWidget());
    QVERIFY(!app->mainWindowWidget()->isVisible()); // "-autostart": tray only
}

// Runs after each test function, so no later start outlives its test and meets the next one's
// instance.
void tst_singleinstance::cleanup()
{
    programs.stopAll();
}

// The socket must sit directly in XDG_RUNTIME_DIR and carry no group or other permission bits.
void tst_singleinstance::firstInstanceListensForThisUserOnly()
{
    const QFileInfo socketFile(socketPath());
    QVERIFY(socketFile.exists());
    QCOMPARE(socketFile.absolutePath(),
             QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).absolutePath());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Only the owner bits are masked away, so any group or other bit makes the result non-empty
    // and fails the comparison.
    QCOMPARE(socketFile.permissions() & others, QFileDevice::Permissions());
}

void tst_singleinstance::laterStartShowsTheFirstWindowAndQuits_data()
{
    // before is the window state set up ahead of the later start; maximised says whether the
    // window must come back maximised, for example after maximising and then minimising.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("maximised");
    QTest::newRow("minimised and maximised at once") << "both" << true;
    QTest::newRow("maximised, then minimised") << "maximised, minimised" << true;
    QTest::newRow("minimised") << "minimised" << false;
    QTest::newRow("closed to the tray") << "hidden" << false;
}

void tst_singleinstance::laterStartShowsTheFirstWindowAndQuits()
{
    QFETCH(QString, before);
    QFETCH(bool, maximised);
    qcef *window = app->mainWindowWidget();
    // Resets a visible window to normal first, so each row sets its state from the same point.
    if (window->isVisible())
        window->showNormal();
    if (before == QLatin1String("maximised, minimised")) {
        window->showMaximized();
        window->showMinimized();
    } else if (before == QLatin1String("both")) {
        // Hidden while both flags are set, so the combined state applies without showing the
        // window.
        window->hide();
        window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    } else if (before == QLatin1String("minimised")) {
        window->showMinimized();
    } else {
        window->hide();
    }

    // Even a later start at logon ("-autostart") brings the first window up.
    QProcess *later = startProgram(qEnvironmentVariable("XDG_RUNTIME_DIR"), {"-autostart"});
    // The later start must end on its own with code 0 after handing over to this process.
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);

    // Once restored, the window is visible and not minimised, and it is maximised exactly when the
    // row says so.
    QVERIFY(window->isVisible());
    QCOMPARE(bool(window->windowState() & Qt::WindowMaximized), maximised);
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    // Back to normal and hidden, so the next row starts from the tray.
    window->showNormal();
    window->hide();
}

void tst_singleinstance::idlePeerIsDropped_data()
{
    // What the idle peer sends before going quiet: nothing, a command prefix, or one whole command
    // followed by a fragment.
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a message") << QByteArray("CMD:sh");
    QTest::newRow("a whole message, then half a one") << QByteArray("CMD:ping;CMD:");
}

void tst_singleinstance::idlePeerIsDropped()
{
    QFETCH(QByteArray, sent);
    QLocalSocket client;
    client.connectToServer(socketPath());
    QVERIFY(client.waitForConnected(5000));
    if (!sent.isEmpty()) {
        client.write(sent);
        QVERIFY(client.waitForBytesWritten(5000));
    }
    // Dropped for its silence, not at once: still there once a later peer's message, read
    // after what this one sent, has been answered.
    {
        QLocalSocket marker;
        marker.connectToServer(socketPath());
        QVERIFY(marker.waitForConnected(5000));
        marker.write("CMD:ping;");
        QByteArray answer;
        // Accumulates across retries because readAll returns only what has arrived since the last
        // call. The block, and the marker socket, ends once the reply starts with RES:.
        QTRY_VERIFY_WITH_TIMEOUT((answer += marker.readAll()).startsWith("RES:"), 10000);
    }
    QCOMPARE(client.state(), QLocalSocket::ConnectedState);
    // Still connected right after the marker's answer, then it must drop within 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
}

void tst_singleinstance::floodOfIdlePeersLeavesTheFirstInstanceReachable()
{
    ChildProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same binary in --flood mode as a separate process. It opens 300 idle connections
    // to the socket once it is told to go.
    flood.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--flood"), socketPath(), QStringLiteral("300")});
    QVERIFY(flood.waitForStarted(5000));

    // Few descriptors to spare, as for a first instance under a flood of connections.
    const int open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(open + 40);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Sent only after the limit is lowered; the child blocks on stdin until then.
    flood.write("go\n");
    QByteArray floodOutput;
    int mostPeers = 0;
    // Samples the server's peer count on every retry and keeps the highest, until the child prints
    // its line.
    QTRY_VERIFY_WITH_TIMEOUT((mostPeers = qMax(mostPeers, app->instancePeers()),
                              (floodOutput += flood.readAllStandardOutput()).contains('\n')),
                             30000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The child counts dropped connections as connected, so all 300 must report even though the
    // server keeps few.
    QVERIFY2(floodOutput.startsWith("connected 300"), floodOutput.constData());
    // At no sample did the first instance hold more than 8 peers.
    QVERIFY(mostPeers <= 8);
    QVERIFY(app->instanceServer().isListening());

    // The flood still holds its connections open: a later start is answered all the same.
    QProcess *later = startProgram(qEnvironmentVariable("XDG_RUNTIME_DIR"), {"-autostart"});
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(app->mainWindowWidget()->isVisible());
    app->mainWindowWidget()->hide();
}

// Closing removes the socket file; the program must notice this and listen again within 5 seconds.
void tst_singleinstance::serverThatStoppedListensAgain()
{
    // What a failed accept leaves: a closed server and no name.
    app->instanceServer().close();
    QVERIFY(!QFileInfo::exists(socketPath()));
    QTRY_VERIFY_WITH_TIMEOUT(app->instanceServer().isListening(), 5000);
    QVERIFY(QFileInfo::exists(socketPath()));

    QProcess *later = startProgram(qEnvironmentVariable("XDG_RUNTIME_DIR"), {"-autostart"});
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(app->mainWindowWidget()->isVisible());
    app->mainWindowWidget()->hide();
}

void tst_singleinstance::everyCompleteCommandIsAnswered_data()
{
    // The reads are written one at a time. Lowercase cmd, CMD without a colon and other text get
    // no answer, so the totals stay 0.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QList<int>>("answersAfterEach"); // answers received in total so far
    QTest::newRow("one command") << QByteArrayList{"CMD:show;"} << QList<int>{1};
    QTest::newRow("split over two reads") << QByteArrayList{"CMD:sh", "ow;"} << QList<int>{0, 1};
    QTest::newRow("two in one read") << QByteArrayList{"CMD:show;CMD:show;"} << QList<int>{2};
    QTest::newRow("other command") << QByteArrayList{"CMD:ping;"} << QList<int>{1};
    QTest::newRow("not commands") << QByteArrayList{"hello;cmd:show;CMD;", "x;"}
                                  << QList<int>{0, 0};
}

void tst_singleinstance::everyCompleteCommandIsAnswered()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QList<int>, answersAfterEach);

    const QByteArray one = answer(QCoreApplication::applicationPid());
    QLocalSocket client;
    client.connectToServer(socketPath());
    QVERIFY(client.waitForConnected(5000));
    QByteArray received;
    for (int i = 0; i < reads.size(); ++i) {
        client.write(reads.at(i));
        client.flush();
        // A running total of 2 expects "RES:<pid>;RES:<pid>;".
        const QByteArray expected = one.repeated(answersAfterEach.at(i));
        // The first instance reads each piece on its own.
        QTRY_COMPARE_WITH_TIMEOUT(unreadByPeer(client), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= expected.size(), 5000);
        QCOMPARE(received, expected);
    }

    // A last command marks the end: nothing else may have been answered.
    client.write("CMD:end;");
    // The end command adds exactly one answer. Any late answer to the earlier pieces would make
    // received longer than expected and fail the comparison.
    const QByteArray expected = one.repeated(answersAfterEach.last() + 1);
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= expected.size(), 5000);
    QCOMPARE(received, expected);
}

void tst_singleinstance::oversizedMessageDropsThePeer()
{
    QLocalSocket client;
    client.connectToServer(socketPath());
    QVERIFY(client.waitForConnected(5000));
    // 5000 bytes with no ';'. The first instance must close this connection within 5 seconds.
    client.write(QByteArray(5000, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);

    // The first instance goes on answering others.
    QLocalSocket next;
    next.connectToServer(socketPath());
    QVERIFY(next.waitForConnected(5000));
    next.write("CMD:ping;");
    const QByteArray expected = answer(QCoreApplication::applicationPid());
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += next.readAll()).size() >= expected.size(), 5000);
    QCOMPARE(received, expected);
}

void tst_singleinstance::laterStartQuitsOnReplyCloseOrSilence_data()
{
    // How the fake server reacts to the later start's command: a proper reply, a reply not
    // starting with RES:, a close, or nothing. The later start must exit with 0 in every case.
    QTest::addColumn<QString>("behaviour");
    QTest::newRow("reply") << "reply";
    QTest::newRow("reply with an unreadable number") << "junk";
    QTest::newRow("close without reply") << "close";
    QTest::newRow("never reply") << "silent";
}

void tst_singleinstance::laterStartQuitsOnReplyCloseOrSilence()
{
    QFETCH(QString, behaviour);

    // A stand-in first instance in a runtime directory of its own.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QLocalServer fake;
    // Listens at the exact path the later start derives from its runtime directory.
    QVERIFY(fake.listen(runtime.path() + QLatin1Char('/') + instanceName));
    QByteArray received;
    QLocalSocket *peer = nullptr;
    // peer holds only the latest connection. The lambdas capture locals by reference, which stay
    // valid because fake lives until the test returns.
    connect(&fake, &QLocalServer::newConnection, this, [&] {
        peer = fake.nextPendingConnection();
        connect(peer, &QLocalSocket::readyRead, this, [&] {
            received += peer->readAll();
            // Reacts only once a whole message ending in ';' has arrived.
            if (!received.endsWith(';'))
                return;
            if (behaviour == QLatin1String("reply"))
                peer->write("RES:1;");
            else if (behaviour == QLatin1String("junk"))
                peer->write("xRES:12;");
            else if (behaviour == QLatin1String("close"))
                peer->disconnectFromServer();
        });
    });

    // This directory becomes the later start's XDG_RUNTIME_DIR, so it finds this server and not
    // the suite's own.
    QProcess *later = startProgram(runtime.path());
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    // The later start sent exactly one show command and nothing more.
    QCOMPARE(received, QByteArray("CMD:show;"));
}

// A killed first instance leaves its socket file behind, and the next start must still take the
// name and answer.
void tst_singleinstance::deadFirstInstanceLeavesTheNameFree()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString path = runtime.path() + QLatin1Char('/') + instanceName;

    QProcess *first = startProgram(runtime.path());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 20000);
    // kill ends the process with no chance to remove its socket file.
    first->kill();
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(QFileInfo::exists(path)); // left behind

    QProcess *next = startProgram(runtime.path());
    QVERIFY(next->waitForStarted(5000));
    // Each try blocks for a while: a wait bounded by time, not by a count of tries.
    QLocalSocket client;
    QByteArray reply;
    // Each round either reconnects and sends a ping, or waits up to 200 ms more for the reply. It
    // is done once the reply ends with ';'.
    const bool answered = QTest::qWaitFor(
        [&] {
            if (client.state() != QLocalSocket::ConnectedState) {
                // abort clears a failed or half-closed socket before the next connect.
                client.abort();
                client.connectToServer(path);
                if (!client.waitForConnected(200))
                    return false;
                client.write("CMD:ping;");
            }
            client.waitForReadyRead(200);
            reply += client.readAll();
            return reply.endsWith(';');
        },
        20000);
    QVERIFY2(answered, qPrintable("the next start never answered CMD:ping on " + path +
                                  " (got \"" + QString::fromLatin1(reply) + "\", next start " +
                                  (next->state() == QProcess::Running ? "running)" : "ended)")));
    // The reply carries the next start's pid, so that start answered and still runs as the new
    // first instance.
    QCOMPARE(reply, answer(next->processId()));
    QCOMPARE(next->state(), QProcess::Running);
}

// A too-long runtime folder must end the start with a nonzero exit, no socket file, and a message.
void tst_singleinstance::runtimeFolderTooLongForASocketIsReported()
{
    // A folder whose path leaves no room for the socket's name in a local socket address.
    QTemporaryDir base;
    QTemporaryDir ownWorkDir;
    QVERIFY(base.isValid() && ownWorkDir.isValid());
    // The last path component alone is 100 characters, before the base path and the instance name
    // are added.
    const QString runtime = base.filePath(QString(100, QLatin1Char('r')));
    QVERIFY(QDir().mkpath(runtime));
    // Mode 0700, as the XDG base directory rules ask of a runtime directory.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));

    // Uses its own working directory so web.log holds only this start's output; stderr is kept
    // separate and read below.
    QProcess *start = programs.start(ownWorkDir.path(), runtime, {}, QProcess::SeparateChannels);
    QTRY_VERIFY_WITH_TIMEOUT(start->state() == QProcess::NotRunning, 60000);
    QCOMPARE(start->exitStatus(), QProcess::NormalExit);
    QVERIFY(start->exitCode() != 0);
    QVERIFY(!QFileInfo::exists(runtime + QLatin1Char('/') + instanceName));

    // Both say why, naming the folder.
    const QString errors = QString::fromLocal8Bit(start->readAllStandardError());
    QFile log(ownWorkDir.filePath(QStringLiteral("web.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    // Both stderr and the log must contain the phrase and the full folder path.
    for (const QString &text : {errors, logText}) {
        QVERIFY2(text.contains(QLatin1String("too long for a local socket")), qPrintable(text));
        QVERIFY2(text.contains(runtime), qPrintable(text));
    }
}

void tst_singleinstance::mainWindowTitleIsRecognised_data()
{
    // Only the exact title, optionally followed by blanks and a bracketed non-empty number,
    // counts. A prefix, a suffix, another case or an empty title does not.
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("matches");
    QTest::newRow("exact") << "Ostrel Varnok Config" << true;
    QTest::newRow("numbered") << "Ostrel Varnok Config(2)" << true;
    QTest::newRow("numbered after blanks") << "Ostrel Varnok Config \t(12)" << true;
    QTest::newRow("empty number") << "Ostrel Varnok Config()" << false;
    QTest::newRow("not a number") << "Ostrel Varnok Config (x)" << false;
    QTest::newRow("more after") << "Ostrel Varnok Config - page" << false;
    QTest::newRow("prefix") << "My Ostrel Varnok Config" << false;
    QTest::newRow("other case") << "ostrel varnok config" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_singleinstance::mainWindowTitleIsRecognised()
{
    QFETCH(QString, title);
    QFETCH(bool, matches);
    QCOMPARE(cefApplication::isInstanceWindowTitle(title), matches);
}

namespace {

// Opens count connections to the server at path and holds them without a word; prints
// "connected <n>" once each has connected (a dropped one counts) or after 20 seconds.
int floodChild(int argc, char **argv)
{
    // argv[2] is the socket path and argv[3] the count, in the order main passes them after
    // --flood.
    QCoreApplication floodApp(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int count = QByteArray(argv[3]).toInt();
    // Waits for the word, so that the first instance can set its limits first.
    char go[8];
    // Returns 1 if stdin closes before the word arrives.
    if (!std::fgets(go, sizeof go, stdin))
        return 1;
    int connected = 0;
    // The vector keeps every socket alive until exec returns, so the connections stay open.
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    const auto report = [&] {
        std::printf("connected %d\n", connected);
        std::fflush(stdout);
    };
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        // Reports once, at the moment the count-th connect succeeds.
        QObject::connect(socket.get(), &QLocalSocket::connected, [&] {
            if (++connected == count)
                report();
        });
        socket->connectToServer(path);
        sockets.push_back(std::move(socket));
    }
    // If not every socket has connected after 20 seconds, it reports the number reached, which
    // fails the parent's "connected 300" check.
    QTimer::singleShot(20000, [&] {
        if (connected < count)
            report();
    });
    return floodApp.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Flood mode branches off before any test setup, so no application object or runtime directory
    // is created for it.
    if (argc >= 4 && !std::strcmp(argv[1], "--flood"))
        return floodChild(argc, argv);
    QTemporaryDir runtime;
    if (!runtime.isValid())
        return 1;
    // Set before the application object is built, so its socket lands in this run's private
    // directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The application object is started with "-autostart"; the test runner keeps argv.
    static char autostartArgument[] = "-autostart";
    // A copy of argv with "-autostart" and a terminating null added, counted as argc + 1. The
    // original argv goes to qExec unchanged.
    std::vector<char *> appArgv(argv, argv + argc);
    appArgv.push_back(autostartArgument);
    appArgv.push_back(nullptr);
    int appArgc = argc + 1;
    cefApplication app(appArgc, appArgv.data());
    g_clientHandler = new ClientHandler;

    int result = 0;
    {
        // Scoped so the test object is destroyed before the handler is cleared.
        tst_singleinstance test(&app);
        result = QTest::qExec(&test, argc, argv);
    }
    {
        // The handler is cleared while holding appInstanceLock().
        QMutexLocker locker(&appInstanceLock());
        g_clientHandler = nullptr;
    }
    return result;
}

#include "tst_singleinstance.moc"
