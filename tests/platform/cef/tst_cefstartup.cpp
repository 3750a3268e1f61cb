// Start and end of the layer: the sub-process check, initialisation and its hooks, the
// log file, the threads and their tasks, and a shutdown that must not deadlock.

#include "cef_testing.h"
#include "cefrecorder.h"

#include <QtTest>

#include <atomic>

class tst_cefstartup : public QObject
{
    Q_OBJECT

private slots:
    void subProcessReturnsAtOnce_data();
    void subProcessReturnsAtOnce();
    void failingInitializeIsLogged_data();
    void failingInitializeIsLogged();
    void initializeCallsHooksOnTheirThreads();
    void logLinesNameFileAndLine();
    void cookieSchemesAreRecorded();
    void tasksRunInOrderOnTheirThreads();
    void tasksReachThreadsKeptBusyByQuickTasks();
    void shutdownClosesBrowsersAndSurvivesBlockedUiThread();
    void shutdownEndsAPageStuckInALoop();

private:
    // Reads the whole current log file and splits it into non-empty lines. A file that cannot be
    // opened gives an empty list, so callers fail on their isEmpty or size checks.
    static QStringList logLines();

    // Shared event record that the recording app and clients write into. Each test clears it
    // before the calls it checks, so entries from earlier tests do not mix in.
    EventLog log;
    // Held as a member so the application passed to CefInitialize outlives the test that started
    // the layer. shutdownEndsAPageStuckInALoop hands it to initializeLayer again.
    CefRefPtr<RecordingApp> app;
};

QStringList tst_cefstartup::logLines()
{
    QFile file(CefTesting::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void tst_cefstartup::subProcessReturnsAtOnce_data()
{
    // Only a --type switch with a value, in an argument after the program name, marks a
    // sub-process, which returns 0. A bare --type, or the switch standing in argv[0], counts as
    // the browser process and gets -1.
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<int>("result");
    QTest::newRow("browser process") << QStringList{"Varnok"} << -1;
    QTest::newRow("browser process with arguments") << QStringList{"Varnok", "-autostart"} << -1;
    QTest::newRow("renderer") << QStringList{"Varnok", "--type=renderer", "--lang=en"} << 0;
    QTest::newRow("gpu, switch not first")
        << QStringList{"Varnok", "--no-sandbox", "--type=gpu-process"} << 0;
    QTest::newRow("type without value") << QStringList{"Varnok", "--type"} << -1;
    QTest::newRow("type as the program name") << QStringList{"--type=renderer"} << -1;
}

void tst_cefstartup::subProcessReturnsAtOnce()
{
    QFETCH(QStringList, argv);
    QFETCH(int, result);
    // storage owns the UTF-8 bytes for as long as the char pointers taken from it are passed to
    // CefExecuteProcess.
    std::vector<QByteArray> storage;
    for (const QString &arg : argv)
        storage.push_back(arg.toUtf8());
    std::vector<char *> pointers;
    for (QByteArray &arg : storage)
        pointers.push_back(arg.data());
    // The probe is built before log.clear(), so anything its constructor records is discarded and
    // only what CefExecuteProcess causes is checked.
    CefRefPtr<RecordingApp> probe = new RecordingApp(log);
    log.clear();
    QCOMPARE(
        CefExecuteProcess(CefMainArgs(int(pointers.size()), pointers.data()), probe.get(), nullptr),
        result);
    // Nothing of the application is touched and nothing starts.
    QVERIFY(log.lines().isEmpty());
    // A failing post to the UI thread shows that the check started no threads of the layer.
    QVERIFY(!CefPostTask(TID_UI, [] {}));
}

void tst_cefstartup::failingInitializeIsLogged_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<bool>("multiThreaded");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unknown engine") << QByteArray("bogus") << true << "unknown browser engine";
    QTest::newRow("own message loop")
        << QByteArray("headless") << false << "multi_threaded_message_loop";
}

void tst_cefstartup::failingInitializeIsLogged()
{
    QFETCH(QByteArray, engine);
    QFETCH(bool, multiThreaded);
    QFETCH(QString, logged);
    // The engine is chosen through the environment before CefInitialize runs. In the second row a
    // known engine still fails, because multi_threaded_message_loop is off and the logged error
    // names that setting.
    qputenv("VARNOK_CEF_ENGINE", engine);
    CefSettings settings;
    settings.multi_threaded_message_loop = multiThreaded;
    // Even a failed initialisation writes to this log file, resolved against the current
    // directory, so the error can be read back.
    CefString(&settings.log_file) = "failed.log";
    CefRefPtr<RecordingApp> probe = new RecordingApp(log);
    log.clear();
    QVERIFY(!CefInitialize(CefMainArgs(), settings, probe.get(), nullptr));
    QCOMPARE(CefTesting::logFilePath(), QDir::current().absoluteFilePath("failed.log"));
    const QStringList lines = logLines();
    QVERIFY(!lines.isEmpty());
    // The last line must carry the ERROR severity and the expected text. On failure it is printed
    // as the message.
    QVERIFY2(lines.last().contains(":ERROR:") && lines.last().contains(logged),
             qPrintable(lines.last()));
    QVERIFY(!CefPostTask(TID_UI, [] {}));
    // After the failure no engine is recorded, and the context hook never ran.
    QVERIFY(CefTesting::engineName().isEmpty());
    QVERIFY(log.only({"OnContextInitialized"}).isEmpty());
}

void tst_cefstartup::initializeCallsHooksOnTheirThreads()
{
    // Starts web.log afresh for the layer that this test leaves running for the following tests.
    QFile::remove("web.log");
    // Assigned to the member so the application stays referenced after this test returns and after
    // the layer's later shutdown.
    app = new RecordingApp(log);
    log.clear();
    char program[] = "Varnok";
    char flag[] = "--mouse-cursor-change-disabled";
    char *argv[] = {program, flag};
    qputenv("VARNOK_CEF_ENGINE", "headless");
    CefSettings settings;
    settings.multi_threaded_message_loop = 1;
    settings.no_sandbox = 1;
    CefString(&settings.log_file) = "web.log";
    CefString(&settings.cache_path) = QDir::current().absoluteFilePath("Cache");
    QVERIFY(CefInitialize(CefMainArgs(2, argv), settings, app.get(), nullptr));
    // A second CefInitialize while the layer runs must fail and leave the first one working.
    QVERIFY(!CefInitialize(CefMainArgs(2, argv), settings, app.get(), nullptr));
    // Switches from argv reach the global command line, where they are looked up without their
    // leading dashes.
    QVERIFY(CefCommandLine::GetGlobalCommandLine()->HasSwitch("mouse-cursor-change-disabled"));
    QVERIFY(QFileInfo(QDir::current().absoluteFilePath("Cache")).isDir());
    // OnContextInitialized arrives on the UI thread asynchronously, so the test waits for it
    // before comparing the whole record.
    QVERIFY(log.waitFor("OnContextInitialized"));
    // Each entry is the hook name, '@' and the thread it ran on. Custom schemes are registered on
    // the calling main thread before the context becomes ready on the UI thread.
    QCOMPARE(log.lines(), QStringList({"OnRegisterCustomSchemes@main", "OnContextInitialized@ui"}));
    QCOMPARE(CefTesting::customSchemes(), QStringList{"varnok"});

    // The renderer side starts with the first browser, after the browser side is ready.
    CefRefPtr<RecordingClient> client = new RecordingClient(log);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), "about:blank");
    QVERIFY(browser);
    QCOMPARE(browser->GetIdentifier(), 1); // identifiers count from 1
    // log.only keeps just the named hooks in their order. The renderer registers its schemes after
    // the IO-thread process hook and before WebKit starts, and the browser's creation carries its
    // identifier.
    QCOMPARE(
        log.only({"OnRenderProcessThreadCreated", "OnRegisterCustomSchemes",
                  "OnRenderThreadCreated", "OnWebKitInitialized", "OnBrowserCreated"}),
        QStringList(
            {"OnRegisterCustomSchemes@main", "OnRenderProcessThreadCreated@io",
             "OnRegisterCustomSchemes@renderer",
             "OnRenderThreadCreated@renderer from the browser side", "OnWebKitInitialized@renderer",
             QStringLiteral("OnBrowserCreated@renderer %1").arg(browser->GetIdentifier())}));
    // Once per renderer side: a second browser starts nothing more.
    CefRefPtr<CefBrowser> second = openBrowser(client.get(), "about:blank");
    QVERIFY(second);
    QCOMPARE(log.only({"OnWebKitInitialized"}).size(), 1);
    // Only the second browser is closed. The first stays open, which is why the shutdown test
    // later finds two browsers.
    QVERIFY(closeBrowser(second));
}

void tst_cefstartup::logLinesNameFileAndLine()
{
    // Relies on the layer left running by initializeCallsHooksOnTheirThreads, with web.log as its
    // file.
    QCOMPARE(CefTesting::logFilePath(), QDir::current().absoluteFilePath("web.log"));
    // __LINE__ + 1 is the line of the LOG statement below, which the log prefix must name.
    const int line = __LINE__ + 1;
    // One message built from mixed operands: an integer, a QString with a non-ASCII character
    // (expected back as UTF-8) and a CefString.
    LOG(INFO) << "device " << 4118 << ' ' << QStringLiteral("caf\u00e9") << ' ' << CefString("x");
    // The IO-thread warning is posted after the INFO line is written. After waitForIdle it is
    // therefore the last line, and the INFO line is the one before it.
    CefPostTask(TID_IO, [] { LOG(WARNING) << "from the IO thread"; });
    QVERIFY(CefTesting::waitForIdle());
    const QStringList lines = logLines();
    QVERIFY(lines.size() >= 2);
    // Expected prefix: a bracket, four digits, a slash, six digits, a dot and three digits, then
    // the severity, the source file's base name and the line in parentheses. The line number is
    // captured for comparison.
    const QRegularExpression format(
        QStringLiteral("^\\[\\d{4}/\\d{6}\\.\\d{3}:INFO:tst_cefstartup\\.cpp\\((\\d+)\\)\\] device "
                       "4118 caf\u00e9 x$"));
    const QRegularExpressionMatch match = format.match(lines.at(lines.size() - 2));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(lines.size() - 2)));
    QCOMPARE(match.captured(1).toInt(), line);
    QVERIFY(lines.last().contains(QStringLiteral(":WARNING:tst_cefstartup.cpp(")));
    QVERIFY(lines.last().endsWith(QStringLiteral("] from the IO thread")));
}

void tst_cefstartup::cookieSchemesAreRecorded()
{
    QVERIFY(CefTesting::cookieSchemes().isEmpty()); // nobody set them yet
    CefPostTask(TID_UI, [] {
        CefCookieManager::GetGlobalManager()->SetSupportedSchemes({"http", "https"});
    });
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(CefTesting::cookieSchemes(), QStringList({"http", "https"}));
    // The first setting came through the UI thread, this one comes straight from the test thread,
    // and both are recorded.
    CefCookieManager::GetGlobalManager()->SetSupportedSchemes({"file"});
    QCOMPARE(CefTesting::cookieSchemes(), QStringList{"file"}); // the last call counts
}

void tst_cefstartup::tasksRunInOrderOnTheirThreads()
{
    // Tasks on three threads append concurrently, so the list is guarded by a mutex. The
    // shared_ptr keeps it alive for as long as any task holds a copy.
    struct Record
    {
        std::mutex lock;
        QStringList entries;
        void add(const QString &entry)
        {
            std::lock_guard<std::mutex> guard(lock);
            entries << entry;
        }
    };
    auto record = std::make_shared<Record>();
    // The test thread is not the UI thread, so the UI checks inside the tasks show that they ran
    // elsewhere.
    QVERIFY(!CefCurrentlyOn(TID_UI));
    // Posted first but due 50 ms later, so it must follow all five immediate tasks.
    QVERIFY(CefPostDelayedTask(
        TID_UI, [record] { record->add("delayed"); }, 50));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(CefPostTask(TID_UI, [record, i] {
            // Each entry is the index plus 1 when the task ran on the UI thread and not on IO. For
            // example, the fourth task records '3 1'.
            record->add(QStringLiteral("%1 %2").arg(i).arg(CefCurrentlyOn(TID_UI) &&
                                                           !CefCurrentlyOn(TID_IO)));
        }));
    }
    QVERIFY(CefPostTask(TID_RENDERER, [record] {
        record->add(QStringLiteral("renderer %1").arg(CefCurrentlyOn(TID_RENDERER)));
    }));
    // Posted through the IO thread's task runner rather than CefPostTask. The task checks that the
    // runner for its current thread belongs to IO.
    QVERIFY(CefTaskRunner::GetForThread(TID_IO)->PostTask(CefCreateClosureTask([record] {
        record->add(QStringLiteral("io %1").arg(
            CefTaskRunner::GetForCurrentThread()->BelongsToThread(TID_IO)));
    })));
    // Threads that do not run here take no tasks.
    QVERIFY(!CefPostTask(TID_FILE, [] {}));
    QVERIFY(!CefTaskRunner::GetForThread(TID_DB));
    QVERIFY(CefTesting::waitForIdle());
    QStringList ui;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        for (const QString &entry : record->entries) {
            // Only UI entries start with a digit or read 'delayed'. Filtering keeps the UI order
            // while the renderer and IO entries may fall anywhere in between.
            if (entry.at(0).isDigit() || entry == "delayed")
                ui << entry;
        }
        QVERIFY(record->entries.contains("renderer 1"));
        QVERIFY(record->entries.contains("io 1"));
    }
    QCOMPARE(ui, QStringList({"0 1", "1 1", "2 1", "3 1", "4 1", "delayed"}));
}

// Two threads handing a task to and fro (as a page's requests and answers do) wait awake
// between them; tasks from elsewhere must still arrive in order, a delayed one no earlier
// than its time, and the threads must wake again once the exchange has ended.
void tst_cefstartup::tasksReachThreadsKeptBusyByQuickTasks()
{
    struct Exchange
    {
        // Bounces still to run, starting at 20000. Whichever of the two threads holds the exchange
        // decrements it.
        std::atomic<int> left{20000};
        std::mutex lock;
        QStringList ui; // guarded by lock
        void add(const QString &entry)
        {
            std::lock_guard<std::mutex> guard(lock);
            ui << entry;
        }
    };
    auto exchange = std::make_shared<Exchange>();
    // The function lives in a shared_ptr and captures itself only through a weak_ptr, so it does
    // not own itself. Each posted task holds the strong copy it needs to run.
    auto bounce = std::make_shared<std::function<void(CefThreadId)>>();
    std::weak_ptr<std::function<void(CefThreadId)>> next = bounce;
    *bounce = [exchange, next](CefThreadId here) {
        // fetch_sub returns the value before the decrement, so the call that sees 1 is the last.
        // That makes 20000 calls in all, after which nothing more is posted.
        if (exchange->left.fetch_sub(1) <= 1)
            return;
        // The exchange alternates between the UI and renderer threads.
        const CefThreadId there = here == TID_UI ? TID_RENDERER : TID_UI;
        if (auto fn = next.lock())
            CefPostTask(there, [fn, there] { (*fn)(there); });
    };
    QVERIFY(CefPostTask(TID_UI, [bounce] { (*bounce)(TID_UI); }));
    // Waits until more than 1000 bounces have run, so the exchange is under way before the other
    // tasks are posted.
    QTRY_VERIFY_WITH_TIMEOUT(exchange->left < 19000, 10000);

    QElapsedTimer sinceDelayed;
    sinceDelayed.start();
    // -1 means the delayed task has not run yet. The task stores the milliseconds elapsed since
    // the timer was started just before posting.
    auto delayedAfter = std::make_shared<std::atomic<qint64>>(-1);
    // The timer is captured by value. The copy keeps the start time, so elapsed() still measures
    // from the moment above.
    QVERIFY(CefPostDelayedTask(
        TID_UI,
        [exchange, delayedAfter, sinceDelayed] {
            *delayedAfter = sinceDelayed.elapsed();
            exchange->add("delayed");
        },
        50));
    // Three immediate UI tasks posted after the delayed one must still run first and in order,
    // while the exchange keeps the UI thread busy.
    for (int i = 0; i < 3; ++i)
        QVERIFY(CefPostTask(TID_UI, [exchange, i] { exchange->add(QString::number(i)); }));
    // Every bounce must have run before the delayed task's timing and the order are checked.
    QTRY_VERIFY_WITH_TIMEOUT(exchange->left <= 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(*delayedAfter >= 0, 10000);
    // Due times are whole milliseconds of another clock: a little early is no fault.
    QVERIFY2(*delayedAfter >= 40, qPrintable(QString::number(*delayedAfter)));
    {
        std::lock_guard<std::mutex> guard(exchange->lock);
        QCOMPARE(exchange->ui, QStringList({"0", "1", "2", "delayed"}));
    }

    // Long after the exchange, both threads sleep; a task wakes each.
    QTest::qWait(50);
    auto woke = std::make_shared<std::atomic<int>>(0);
    for (CefThreadId id : {TID_UI, TID_RENDERER})
        QVERIFY(CefPostTask(id, [woke] { ++*woke; }));
    // Both increments arrive only if each thread takes a task posted while it was idle.
    QTRY_COMPARE_WITH_TIMEOUT(woke->load(), 2, 10000);
    *bounce = nullptr;
}

void tst_cefstartup::shutdownClosesBrowsersAndSurvivesBlockedUiThread()
{
    CefRefPtr<RecordingClient> client = new RecordingClient(log);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    // Two browsers are open here: the first from initializeCallsHooksOnTheirThreads and this one.
    // The list is taken before shutdown so each can be checked afterwards.
    const QList<CefRefPtr<CefBrowser>> openBrowsers = CefTesting::browsers();
    QCOMPARE(openBrowsers.size(), 2);
    // Cleared so the record holds only what happens from the blocking call onwards.
    log.clear();
    // The UI thread waits on a blocking queued call into this thread while it shuts down.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto calling = std::make_shared<std::atomic<bool>>(false);
    QObject receiver;
    QVERIFY(CefPostTask(TID_UI, [&receiver, ran, calling] {
        *calling = true;
        // receiver lives in this thread, so the UI thread blocks until this thread delivers the
        // call. QVERIFY(*ran) after CefShutdown shows that shutdown delivered it rather than
        // waiting on the blocked UI thread.
        QMetaObject::invokeMethod(
            &receiver, [ran] { *ran = true; }, Qt::BlockingQueuedConnection);
    }));
    // No Qt event is delivered here meanwhile: the call is still waiting when shutdown starts.
    QDeadlineTimer deadline(10000);
    // Spins without processing Qt events, so the call cannot be delivered before shutdown. The 10
    // s deadline bounds the wait if the UI task never runs.
    while (!*calling && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QVERIFY(*calling);
    CefShutdown();
    QVERIFY(*ran);
    // Every browser left open is closed, each after its contexts went.
    for (const CefRefPtr<CefBrowser> &open : openBrowsers) {
        const QString id = QString::number(open->GetIdentifier());
        const QStringList lines = log.lines();
        const int destroyed = lines.indexOf("OnBrowserDestroyed@renderer " + id);
        const int closed = lines.indexOf("OnBeforeClose@ui " + id);
        // indexOf gives -1 for a missing line, so both hooks must be present and the close must
        // come after the destruction.
        QVERIFY(destroyed >= 0 && closed > destroyed);
    }
    // The main frame's context for plain.html is released during shutdown.
    QVERIFY(log.lines().contains("OnContextReleased@renderer main plain.html"));
    QVERIFY(!CefPostTask(TID_UI, [] {}));
    QVERIFY(CefTesting::engineName().isEmpty());
    CefShutdown(); // a second call does nothing
}

void tst_cefstartup::shutdownEndsAPageStuckInALoop()
{
    // The previous test shut the layer down, so it is started again with the same application.
    QVERIFY(initializeLayer(app.get()));
    CefRefPtr<RecordingClient> client = new RecordingClient(log);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    // ExecuteJavaScript returns without waiting for the script, so control comes back here while
    // the endless loop occupies the page.
    browser->GetMainFrame()->ExecuteJavaScript("for (;;) {}", "", 0);
    CefShutdown(); // returns: the script is stopped
    // After shutdown the renderer thread no longer accepts tasks.
    QVERIFY(!CefPostTask(TID_RENDERER, [] {}));
}

// Creates a core application without widgets and runs the slots in declaration order, which the
// shared layer state above depends on.
QTEST_GUILESS_MAIN(tst_cefstartup)
#include "tst_cefstartup.moc"
