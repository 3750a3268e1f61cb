// The page channel: cefQuery from a page to the browser-side handler and the answer back,
// one answer per query, pending queries, cancellation and dropping.

#include "cef_testing.h"
#include "cefrecorder.h"

#include <QtTest>

#include <algorithm>
#include <atomic>

// Each test starts from a single fresh browser on query.html opened by init(), while the layer,
// app and client live for the whole test case; browserPending() and answers() read state only
// after the layer has gone idle.
class tst_cefrouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void queryReachesHandlerAndAnswerReachesPage_data();
    void queryReachesHandlerAndAnswerReachesPage();
    void queryIsAnsweredOnce_data();
    void queryIsAnsweredOnce();
    void unansweredQueryStaysPending();
    void navigationCancelsTheFramesQueries_data();
    void navigationCancelsTheFramesQueries();
    void mainFrameNavigationCancelsSubFrameQueriesWithoutRenderer();
    void removedSubFrameQueriesAreCancelledByContextRelease();
    void closingBrowserDropsItsQueries_data();
    void closingBrowserDropsItsQueries();
    void pageCancelsItsQuery();
    void persistentQueryAnswersUntilFailure();
    void badArgumentsThrow_data();
    void badArgumentsThrow();
    void queryNoHandlerTakesFails();

private:
    QStringList answers(CefRefPtr<CefFrame> frame);
    int browserPending();

    EventLog log;
    // The renderer's cancel messages as the browser side receives them; dropped while set.
    std::atomic<bool> dropRendererCancels{false};
    // Counts every cancel message seen by the hook, including those it then drops.
    std::atomic<int> rendererCancels{0};
    CefRefPtr<RecordingApp> app;
    CefRefPtr<RecordingClient> client;
    CefRefPtr<CefBrowser> browser;
};

void tst_cefrouter::initTestCase()
{
    app = new RecordingApp(log);
    QVERIFY(initializeLayer(app.get()));
    client = new RecordingClient(log);
    // Set before any browser exists: the UI thread reads it from then on.
    client->beforeRouter = [this](CefRefPtr<CefProcessMessage> message) {
        if (message->GetName().ToString() != "cefQueryCancelMsg")
            return false;
        ++rendererCancels;
        return dropRendererCancels.load();
    };
}

void tst_cefrouter::cleanupTestCase()
{
    // The test's browser reference is released before CefShutdown.
    browser = nullptr;
    CefShutdown();
}

void tst_cefrouter::init()
{
    // Restores the default, since queryNoHandlerTakesFails switches it off.
    client->takeQueries = true;
    // Every open browser is closed, not just the last one, so a test that closed its browser or
    // ended its renderer leaves nothing behind.
    for (const CefRefPtr<CefBrowser> &open : CefTesting::browsers())
        QVERIFY(closeBrowser(open));
    browser = openBrowser(client.get(), pageUrl("query.html"));
    QVERIFY(browser);
    // Cleared after the page has loaded, so page-load events and any earlier queries are not seen
    // by the test.
    client->clearQueries();
    log.clear();
    dropRendererCancels = false;
    rendererCancels = 0;
}

// Returns a single marker entry when the layer does not go idle, so a comparison fails with
// readable text rather than reading a half-updated page.
QStringList tst_cefrouter::answers(CefRefPtr<CefFrame> frame)
{
    if (!CefTesting::waitForIdle())
        return {QStringLiteral("layer not idle")};
    return CefTesting::evaluate(frame, "answers").toStringList();
}

// Starts at -1 so a count that was never written shows as -1, not 0; the shared_ptr keeps the
// counter alive for the posted task even if this call returns first.
int tst_cefrouter::browserPending()
{
    auto count = std::make_shared<std::atomic<int>>(-1);
    CefRefPtr<RecordingClient> c = client;
    CefRefPtr<CefBrowser> b = browser;
    // The router is asked on the UI thread, with copies of the client and browser references held
    // by the task.
    CefPostTask(TID_UI, [c, b, count] { *count = c->router->GetPendingCount(b, nullptr); });
    CefTesting::waitForIdle();
    return *count;
}

void tst_cefrouter::queryReachesHandlerAndAnswerReachesPage_data()
{
    QTest::addColumn<QString>("thread");
    QTest::newRow("answered on the Qt main thread") << "main";
    QTest::newRow("answered on the IO thread") << "io";
    QTest::newRow("answered inside OnQuery's thread") << "ui";
}

void tst_cefrouter::queryReachesHandlerAndAnswerReachesPage()
{
    QFETCH(QString, thread);
    // ask() returns the page's query id, which must be positive for a started query.
    const QVariant id = CefTesting::evaluate(browser->GetMainFrame(), "ask('hello')");
    QVERIFY(id.toInt() > 0);
    const SeenQuery query = client->waitForQuery("hello");
    QVERIFY(query.callback);
    QCOMPARE(query.frameName, QStringLiteral("main"));
    QVERIFY(!query.persistent);
    // Exactly one OnQuery, on the UI thread, carrying the frame name and the request text.
    QCOMPARE(log.only({"OnQuery"}), QStringList{"OnQuery@ui main hello"});

    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = query.callback;
    // The main-thread row answers directly; the other rows post the answer to the named CEF
    // thread.
    if (thread == "main")
        callback->Success("world");
    else
        CefPostTask(thread == "io" ? TID_IO : TID_UI, [callback] { callback->Success("world"); });
    // The page records an answer as "ok", the request, then the response, e.g. "ok hello world".
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{"ok hello world"});
    // A non-persistent query is no longer pending once it has been answered.
    QCOMPARE(browserPending(), 0);
}

void tst_cefrouter::queryIsAnsweredOnce_data()
{
    QTest::addColumn<bool>("firstSuccess");
    QTest::addColumn<bool>("secondSuccess");
    QTest::addColumn<QString>("expected");
    // Whatever the second answer is, only the first reaches the page.
    QTest::newRow("success, success") << true << true << "ok q first";
    QTest::newRow("success, failure") << true << false << "ok q first";
    QTest::newRow("failure, success") << false << true << "fail q 0 first";
    QTest::newRow("failure, failure") << false << false << "fail q 0 first";
}

void tst_cefrouter::queryIsAnsweredOnce()
{
    QFETCH(bool, firstSuccess);
    QFETCH(bool, secondSuccess);
    QFETCH(QString, expected);
    CefTesting::evaluate(browser->GetMainFrame(), "ask('q')");
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = client->waitForQuery("q").callback;
    QVERIFY(callback);
    // Both answers come before the first is delivered.
    CefPostTask(TID_IO, [callback, firstSuccess, secondSuccess] {
        firstSuccess ? callback->Success("first") : callback->Failure(0, "first");
        secondSuccess ? callback->Success("second") : callback->Failure(0, "second");
    });
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{expected});
    // A third answer, given after the first has been delivered, is ignored as well.
    callback->Success("third");
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{expected});
}

void tst_cefrouter::unansweredQueryStaysPending()
{
    CefTesting::evaluate(browser->GetMainFrame(), "ask('wait')");
    QVERIFY(client->waitForQuery("wait").callback);
    // Answers reach the page in order: once a later query's has come, none for this is on
    // its way.
    CefTesting::evaluate(browser->GetMainFrame(), "ask('marker')");
    // The marker's answer being present proves no answer to 'wait' is still in flight.
    const SeenQuery marker = client->waitForQuery("marker");
    QVERIFY(marker.callback);
    marker.callback->Success("answered");
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{"ok marker answered"});
    // The unanswered query is still the one pending query of the browser.
    QCOMPARE(browserPending(), 1);
    QVERIFY(client->canceledQueries().isEmpty());
}

void tst_cefrouter::navigationCancelsTheFramesQueries_data()
{
    QTest::addColumn<QString>("navigating");
    QTest::addColumn<int>("canceled");
    QTest::addColumn<int>("left");
    // A main-frame navigation or a reload cancels both queries, leaving 0 pending; a child
    // navigation cancels only the child's query, leaving the main one.
    QTest::newRow("main frame: every query of the browser") << "main" << 2 << 0;
    QTest::newRow("sub-frame: its own query") << "child" << 1 << 1;
    QTest::newRow("reload") << "reload" << 2 << 0;
}

void tst_cefrouter::navigationCancelsTheFramesQueries()
{
    QFETCH(QString, navigating);
    QFETCH(int, canceled);
    QFETCH(int, left);
    CefRefPtr<CefFrame> child = browser->GetFrame("child");
    CefTesting::evaluate(browser->GetMainFrame(), "ask('main query')");
    CefTesting::evaluate(child, "ask('child query')");
    const SeenQuery mainQuery = client->waitForQuery("main query");
    const SeenQuery childQuery = client->waitForQuery("child query");
    QVERIFY(mainQuery.callback && childQuery.callback);
    QCOMPARE(childQuery.frameName, QStringLiteral("child"));

    if (navigating == "main")
        QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("query.html")));
    else if (navigating == "child")
        QVERIFY(CefTesting::navigate(child, pageUrl("query_child.html")));
    else
        QVERIFY(CefTesting::reload(browser));
    // Cancellation reaches the handler as OnQueryCanceled records, counted here by query id.
    QCOMPARE(client->canceledQueries().size(), canceled);
    QVERIFY(client->canceledQueries().contains(childQuery.id));
    QCOMPARE(browserPending(), left);

    // Answers to cancelled queries go nowhere, also not into the new documents.
    childQuery.callback->Success("late");
    // The main query is answered late only when it was cancelled; otherwise it is kept for the
    // check below.
    if (left == 0)
        mainQuery.callback->Success("late");
    // Neither the new child document nor the main document receives any answer.
    QVERIFY(answers(browser->GetFrame("child")).isEmpty());
    QVERIFY(answers(browser->GetMainFrame()).isEmpty());
    // With one query left, the main query still works and its answer arrives.
    if (left == 1) {
        mainQuery.callback->Success("still there");
        QCOMPARE(answers(browser->GetMainFrame()), QStringList{"ok main query still there"});
    }
}

// The browser side cancels on its own when the main frame navigates: the renderer's cancels
// for the released contexts never arrive here.
void tst_cefrouter::mainFrameNavigationCancelsSubFrameQueriesWithoutRenderer()
{
    CefRefPtr<CefFrame> child = browser->GetFrame("child");
    CefTesting::evaluate(browser->GetMainFrame(), "ask('main query')");
    CefTesting::evaluate(child, "ask('child query')");
    const SeenQuery mainQuery = client->waitForQuery("main query");
    const SeenQuery childQuery = client->waitForQuery("child query");
    QVERIFY(mainQuery.callback && childQuery.callback);

    // From here the renderer's cancel messages are swallowed, so any cancel the handler sees comes
    // from the browser side.
    dropRendererCancels = true;
    QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("query.html")));
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(rendererCancels.load() > 0); // the renderer did send them, and they were dropped
    QList<int64> canceled = client->canceledQueries();
    // Both lists are sorted because the order in which the two queries are cancelled is not fixed.
    std::sort(canceled.begin(), canceled.end());
    QList<int64> expected{mainQuery.id, childQuery.id};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(canceled, expected);
    QCOMPARE(browserPending(), 0);
    childQuery.callback->Success("late");
    QVERIFY(answers(browser->GetFrame("child")).isEmpty());
}

// A sub-frame that goes without a navigation has no browser-side cancel: its context's
// release makes the renderer cancel, and only that frame's queries go.
void tst_cefrouter::removedSubFrameQueriesAreCancelledByContextRelease()
{
    CefRefPtr<CefFrame> child = browser->GetFrame("child");
    CefTesting::evaluate(browser->GetMainFrame(), "ask('main query')");
    CefTesting::evaluate(child, "ask('child query')");
    const SeenQuery mainQuery = client->waitForQuery("main query");
    const SeenQuery childQuery = client->waitForQuery("child query");
    QVERIFY(mainQuery.callback && childQuery.callback);
    // Cleared so that only events caused by removing the frame are checked.
    log.clear();

    QVERIFY(CefTesting::removeSubFrame(child));
    QVERIFY(CefTesting::waitForIdle());
    // No OnBeforeBrowse shows that the frame went away without a navigation.
    QCOMPARE(log.only({"OnBeforeBrowse"}), QStringList());
    QCOMPARE(log.only({"OnContextReleased"}), QStringList{"OnContextReleased@renderer child query_child.html"});
    // Exactly one renderer cancel, for the removed frame's single query.
    QCOMPARE(rendererCancels.load(), 1);
    QCOMPARE(client->canceledQueries(), QList<int64>{childQuery.id});
    QCOMPARE(browserPending(), 1);
    mainQuery.callback->Success("still there");
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{"ok main query still there"});
}

void tst_cefrouter::closingBrowserDropsItsQueries_data()
{
    QTest::addColumn<bool>("rendererEnds");
    QTest::newRow("browser closes") << false;
    QTest::newRow("renderer ends") << true;
}

void tst_cefrouter::closingBrowserDropsItsQueries()
{
    // false closes the browser; true ends its renderer while the browser stays open.
    QFETCH(bool, rendererEnds);
    CefTesting::evaluate(browser->GetMainFrame(), "ask('doomed')");
    const SeenQuery query = client->waitForQuery("doomed");
    QVERIFY(query.callback);
    if (rendererEnds)
        QVERIFY(CefTesting::terminateRenderer(browser));
    else
        QVERIFY(closeBrowser(browser));
    // Either way the handler sees exactly the one pending query cancelled.
    QCOMPARE(client->canceledQueries(), QList<int64>{query.id});
    QCOMPARE(browserPending(), 0);
    query.callback->Success("late"); // ignored, and nothing breaks
    QVERIFY(CefTesting::waitForIdle());
    // After a renderer ends the browser still exists, so a new page is loaded to check the late
    // answer did not reach it.
    if (rendererEnds) {
        QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("query.html")));
        QVERIFY(answers(browser->GetMainFrame()).isEmpty());
    }
}

void tst_cefrouter::pageCancelsItsQuery()
{
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // The id is kept on window so later cancel calls can name it.
    CefTesting::evaluate(main, "window.id = ask('to cancel')");
    const SeenQuery query = client->waitForQuery("to cancel");
    QVERIFY(query.callback);
    // cefQueryCancel returns true when it found the pending query.
    QCOMPARE(CefTesting::evaluate(main, "cefQueryCancel(id)").toBool(), true);
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(client->canceledQueries(), QList<int64>{query.id});
    QCOMPARE(log.only({"OnQueryCanceled"}), QStringList{"OnQueryCanceled@ui main"});
    query.callback->Success("late");
    QVERIFY(answers(main).isEmpty());
    // A second cancel of the same id returns false, as does an id that was never issued.
    QCOMPARE(CefTesting::evaluate(main, "cefQueryCancel(id)").toBool(), false);
    QCOMPARE(CefTesting::evaluate(main, "cefQueryCancel(12345)").toBool(), false);
}

void tst_cefrouter::persistentQueryAnswersUntilFailure()
{
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // The second argument true makes the query persistent.
    CefTesting::evaluate(main, "window.id = ask('feed', true)");
    const SeenQuery query = client->waitForQuery("feed");
    QVERIFY(query.persistent);
    query.callback->Success("1");
    query.callback->Success("2");
    query.callback->Failure(5, "done");
    // Sent after the failure, this success is dropped: the failure ended the persistent query.
    query.callback->Success("3");
    QCOMPARE(answers(main), QStringList({"ok feed 1", "ok feed 2", "fail feed 5 done"}));
    QCOMPARE(browserPending(), 0);
    // The failure ended it in the page too: nothing is left there to cancel.
    QCOMPARE(CefTesting::evaluate(main, "cefQueryCancel(id)").toBool(), false);
    QVERIFY(CefTesting::waitForIdle());
    // The page ended the query itself, so no cancel message was sent.
    QCOMPARE(rendererCancels.load(), 0);
    QVERIFY(client->canceledQueries().isEmpty());
}

void tst_cefrouter::badArgumentsThrow_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << "cefQuery()"
                             << "expecting a single object";
    QTest::newRow("a string") << "cefQuery('x')"
                              << "expecting a single object";
    QTest::newRow("two objects") << "cefQuery({request: 'x'}, {})"
                                 << "expecting a single object";
    QTest::newRow("no request") << "cefQuery({})"
                                << "'request' is required";
    QTest::newRow("request not a string") << "cefQuery({request: 1})"
                                          << "'request' is required";
    QTest::newRow("onSuccess not a function") << "cefQuery({request: 'x', onSuccess: 1})"
                                              << "'onSuccess' must have type function";
    QTest::newRow("persistent not a boolean") << "cefQuery({request: 'x', persistent: 'yes'})"
                                              << "'persistent' must have type boolean";
    QTest::newRow("cancel without an id") << "cefQueryCancel('x')"
                                          << "expecting a single integer";
}

void tst_cefrouter::badArgumentsThrow()
{
    QFETCH(QString, call);
    QFETCH(QString, message);
    QString exception;
    // The catch only rethrows; when the call does not throw, no exception text is captured and the
    // check prints the empty text.
    CefTesting::evaluate(browser->GetMainFrame(),
                         "try { " + call + "; 'no exception' } catch (e) { throw e }", &exception);
    QVERIFY2(exception.contains(message), qPrintable(exception));
    QVERIFY(CefTesting::waitForIdle());
    // A rejected call never reaches the browser side, so no OnQuery is logged.
    QVERIFY(log.only({"OnQuery"}).isEmpty());
}

void tst_cefrouter::queryNoHandlerTakesFails()
{
    // With no handler taking the query, the router itself answers it.
    client->takeQueries = false;
    CefTesting::evaluate(browser->GetMainFrame(), "ask('nobody')");
    // The failure arrives with code -1 and the text "Unhandled request".
    QCOMPARE(answers(browser->GetMainFrame()), QStringList{"fail nobody -1 Unhandled request"});
    QCOMPARE(browserPending(), 0);
}

QTEST_GUILESS_MAIN(tst_cefrouter)
#include "tst_cefrouter.moc"
