// Browser life cycle through the headless engine: creation, per-frame loads, script
// contexts, popups, closing, renderer end, process messages and the client's decisions.

#include "cef_testing.h"
#include "cefrecorder.h"

#include <QWidget>
#include <QtTest>

// Every test shares one recording app and one client; init closes any leftover browsers and clears
// the log, so each test sees only its own events.
class tst_cefbrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void browserIsReportedOnUiThreadThenLoads();
    void failedLoadReportsChromiumCode_data();
    void failedLoadReportsChromiumCode();
    void emptyAddressLoadsNothing();
    void subFramesLoadBeforeTheirParentEnds();
    void contextsAreReleased_data();
    void contextsAreReleased();
    void closeAsksDoCloseUnlessForced_data();
    void closeAsksDoCloseUnlessForced();
    void destroyedParentWindowClosesBrowser();
    void parentGoneBeforeCreationReportsNothing();
    void popupFollowsOnBeforePopup_data();
    void popupFollowsOnBeforePopup();
    void rendererEndReleasesContextsAndReports();
    void historyMovesBackAndForward();
    void processMessagesCrossAsCopies();
    void clientDecisionsReachHandlers();
    void keyEventsGoThroughPreKeyThenKey_data();
    void keyEventsGoThroughPreKeyThenKey();

private:
    // Declared before app and client, so it is destroyed after both of them; both keep a reference
    // to it.
    EventLog log;
    CefRefPtr<RecordingApp> app;
    CefRefPtr<RecordingClient> client;
};

// The layer is initialised once for the whole suite with the recording app, and the test stops if
// the engine is not the headless one, because the expected event lines depend on it.
void tst_cefbrowser::initTestCase()
{
    app = new RecordingApp(log);
    QVERIFY(initializeLayer(app.get()));
    QCOMPARE(CefTesting::engineName(), QStringLiteral("headless"));
    client = new RecordingClient(log);
}

void tst_cefbrowser::cleanupTestCase()
{
    // Shutdown runs while the client and app are still referenced, and they are released only
    // after it.
    CefShutdown();
    client = nullptr;
    app = nullptr;
}

// Waits for idle, then closes every browser an earlier test left open; the log is cleared last, so
// those close events are not seen by the next test, and refusePopups is reset because only the
// popup test changes it.
void tst_cefbrowser::init()
{
    QVERIFY(CefTesting::waitForIdle());
    for (const CefRefPtr<CefBrowser> &browser : CefTesting::browsers())
        QVERIFY(closeBrowser(browser));
    client->refusePopups = false;
    log.clear();
}

// UI-side lines come in creation, navigation and load order; loading-state lines read isLoading,
// canGoBack and canGoForward, so "1 0 0" is the start and "0 0 0" the end of the first load, with
// status 200 in between.
void tst_cefbrowser::browserIsReportedOnUiThreadThenLoads()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    QVERIFY(browser->GetIdentifier() >= 1);
    QCOMPARE(log.only({"OnAfterCreated", "OnBeforeBrowse", "OnLoadingStateChange", "OnLoadStart",
                       "OnLoadEnd"}),
             QStringList({QStringLiteral("OnAfterCreated@ui %1").arg(browser->GetIdentifier()),
                          "OnBeforeBrowse@ui main plain.html", "OnLoadingStateChange@ui 1 0 0",
                          "OnLoadStart@ui main plain.html", "OnLoadEnd@ui main 200",
                          "OnLoadingStateChange@ui 0 0 0"}));
    // The renderer reports the browser before the main frame's script context.
    QCOMPARE(
        log.only({"OnBrowserCreated", "OnContextCreated"}),
        QStringList({QStringLiteral("OnBrowserCreated@renderer %1").arg(browser->GetIdentifier()),
                     "OnContextCreated@renderer main plain.html"}));
    // Inline and linked scripts ran in order; other types and comments did not.
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "order.join(',')").toString(),
             QStringLiteral("first,second,third"));
    QCOMPARE(
        CefTesting::evaluate(browser->GetMainFrame(), "window === this && window.order === order")
            .toBool(),
        true);

    CefRefPtr<CefBrowser> second = openBrowser(client.get(), pageUrl("page.js"));
    QVERIFY(second);
    // Browser identifiers are given out in creation order, so the second browser gets the first
    // one's id plus one.
    QCOMPARE(second->GetIdentifier(), browser->GetIdentifier() + 1);
    QCOMPARE(CefTesting::evaluate(second->GetMainFrame(), "role").toString(),
             QStringLiteral("script page"));
}

// Each row pairs a failing address with its expected error line: code, Chromium name and the last
// part of the address; the unknown scheme is first offered to OnProtocolExecution.
void tst_cefbrowser::failedLoadReportsChromiumCode_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("expected");
    const QString missing = pageUrl("missing.html");
    QTest::newRow("missing file")
        << missing << QStringList{"OnLoadError@ui main -6 net::ERR_FILE_NOT_FOUND missing.html"};
    QTest::newRow("folder") << pageUrl("sub")
                            << QStringList{"OnLoadError@ui main -6 net::ERR_FILE_NOT_FOUND sub"};
    QTest::newRow("remote")
        << "http://example.com/index.html"
        << QStringList{"OnLoadError@ui main -105 net::ERR_NAME_NOT_RESOLVED index.html"};
    QTest::newRow("unknown scheme")
        << "spotify:track:1"
        << QStringList{"OnProtocolExecution@ui spotify:track:1",
                       "OnLoadError@ui main -302 net::ERR_UNKNOWN_URL_SCHEME track:1"};
}

void tst_cefbrowser::failedLoadReportsChromiumCode()
{
    QFETCH(QString, url);
    QFETCH(QStringList, expected);
    // The browser starts on about:blank and the log is cleared, so only the failing navigation is
    // compared.
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), "about:blank");
    QVERIFY(browser);
    log.clear();
    QVERIFY(CefTesting::navigate(browser->GetMainFrame(), url));
    QCOMPARE(log.only({"OnLoadError", "OnProtocolExecution"}), expected);
    // A failed load reports no load start, no load end and no context, yet it still produces one
    // pair of loading-state changes.
    QVERIFY(log.only({"OnLoadStart", "OnLoadEnd", "OnContextCreated"}).isEmpty());
    QCOMPARE(log.only({"OnLoadingStateChange"}),
             QStringList({"OnLoadingStateChange@ui 1 0 0", "OnLoadingStateChange@ui 0 0 0"}));
    // The frame shows the address that failed; it has no script context.
    QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), url);
    QString exception;
    CefTesting::evaluate(browser->GetMainFrame(), "1", &exception);
    QCOMPARE(exception, QStringLiteral("no script context"));
}

void tst_cefbrowser::emptyAddressLoadsNothing()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    log.clear();
    // An empty address starts no load at all: no callback is logged and the page keeps the three
    // entries that plain.html put into order.
    browser->GetMainFrame()->LoadURL("");
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "order.length").toInt(), 3);
}

void tst_cefbrowser::subFramesLoadBeforeTheirParentEnds()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("frames.html"));
    QVERIFY(browser);
    // Contexts are created parent first, while OnLoadEnd comes for left and right before main,
    // since the main frame ends only after its sub-frames.
    QCOMPARE(log.only({"OnContextCreated"}),
             QStringList({"OnContextCreated@renderer main frames.html",
                          "OnContextCreated@renderer left child.html",
                          "OnContextCreated@renderer right child.html"}));
    QCOMPARE(log.only({"OnLoadEnd", "OnLoadingStateChange"}),
             QStringList({"OnLoadingStateChange@ui 1 0 0", "OnLoadEnd@ui left 200",
                          "OnLoadEnd@ui right 200", "OnLoadEnd@ui main 200",
                          "OnLoadingStateChange@ui 0 0 0"}));
    QCOMPARE(browser->GetFrameCount(), size_t(3));
    CefRefPtr<CefFrame> right = browser->GetFrame("right");
    QVERIFY(right && !right->IsMain());
    QCOMPARE(right->GetParent()->GetIdentifier(), browser->GetMainFrame()->GetIdentifier());
    // Each frame has its own context; a sub-frame's linked script resolves against its page.
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "role").toString(),
             QStringLiteral("top"));
    QCOMPARE(CefTesting::evaluate(browser->GetFrame("left"), "role").toString(),
             QStringLiteral("child"));
    QCOMPARE(CefTesting::evaluate(right, "role + ':' + order.join()").toString(),
             QStringLiteral("nested child:second"));

    // The new frame is added under right, so its parent is right and not the main frame.
    CefRefPtr<CefFrame> added = CefTesting::addSubFrame(right, "added", pageUrl("page.js"));
    QVERIFY(added);
    QCOMPARE(added->GetParent()->GetIdentifier(), right->GetIdentifier());
    QCOMPARE(CefTesting::evaluate(added, "role").toString(), QStringLiteral("script page"));
}

// Each action releases the contexts of the frames it replaces: whole-page actions release all
// three, sub-frame actions only the one frame involved.
void tst_cefbrowser::contextsAreReleased_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("released");
    const QStringList all{"OnContextReleased@renderer main frames.html",
                          "OnContextReleased@renderer left child.html",
                          "OnContextReleased@renderer right child.html"};
    QTest::newRow("navigation") << "navigate" << all;
    QTest::newRow("reload") << "reload" << all;
    QTest::newRow("sub-frame navigation")
        << "navigate left" << QStringList{"OnContextReleased@renderer left child.html"};
    QTest::newRow("sub-frame removal")
        << "remove right" << QStringList{"OnContextReleased@renderer right child.html"};
    QTest::newRow("close") << "close" << all;
}

void tst_cefbrowser::contextsAreReleased()
{
    QFETCH(QString, action);
    QFETCH(QStringList, released);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("frames.html"));
    QVERIFY(browser);
    log.clear();
    if (action == "navigate")
        QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("plain.html")));
    else if (action == "reload")
        QVERIFY(CefTesting::reload(browser));
    else if (action == "navigate left")
        QVERIFY(CefTesting::navigate(browser->GetFrame("left"), pageUrl("page.js")));
    else if (action == "remove right")
        QVERIFY(CefTesting::removeSubFrame(browser->GetFrame("right")));
    else
        QVERIFY(closeBrowser(browser));

    QStringList seen = log.only({"OnContextReleased"});
    // Release order is not fixed, so both lists are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    std::sort(released.begin(), released.end());
    QCOMPARE(seen, released);
    // A released context is gone for good; a new one exists after a load.
    if (action == "close") {
        // A close logs one OnBrowserDestroyed and one OnBeforeClose, two lines in all, and
        // afterwards the browser has no main frame.
        QCOMPARE(log.only({"OnBrowserDestroyed", "OnBeforeClose"}).size(), 2);
        QVERIFY(!browser->GetMainFrame());
    } else if (action == "remove right") {
        QVERIFY(!browser->GetFrame("right"));
        QCOMPARE(browser->GetFrameCount(), size_t(2));
    } else {
        // The page and sub-frame actions load new content, so a new context must appear.
        QVERIFY(!log.only({"OnContextCreated"}).isEmpty());
    }
}

// Without force the client is asked through DoClose first; a forced close goes straight to
// OnBeforeClose.
void tst_cefbrowser::closeAsksDoCloseUnlessForced_data()
{
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("asked") << false << QStringList{"DoClose@ui", "OnBeforeClose@ui"};
    QTest::newRow("forced") << true << QStringList{"OnBeforeClose@ui"};
}

void tst_cefbrowser::closeAsksDoCloseUnlessForced()
{
    QFETCH(bool, force);
    QFETCH(QStringList, expected);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    const QString id = QString::number(browser->GetIdentifier());
    // Both callbacks log the browser id, so for id 4 the expected lines become "DoClose@ui 4" and
    // "OnBeforeClose@ui 4".
    for (QString &line : expected)
        line += ' ' + id;
    log.clear();
    browser->GetHost()->CloseBrowser(force);
    browser->GetHost()->CloseBrowser(force); // a second request changes nothing
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(log.only({"DoClose", "OnBeforeClose"}), expected);
    QVERIFY(!CefTesting::browser(browser->GetIdentifier()));
    QVERIFY(!browser->GetMainFrame());
    // A closed browser carries no more messages.
    QVERIFY(!browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("late")));
}

void tst_cefbrowser::destroyedParentWindowClosesBrowser()
{
    auto *parent = new QWidget;
    CefWindowInfo info;
    // winId gives the widget a native handle that the browser is created under.
    info.parent_window = reinterpret_cast<CefWindowHandle>(parent->winId());
    info.width = 100;
    info.height = 100;
    CefBrowserSettings settings;
    QVERIFY(CefBrowserHost::CreateBrowser(info, client.get(), pageUrl("plain.html"), settings,
                                          nullptr));
    QVERIFY(log.waitFor("OnAfterCreated@ui"));
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(CefTesting::browsers().size(), 1);
    // Deleting the parent window alone closes the browser; it does so without asking DoClose.
    delete parent;
    QVERIFY(log.waitFor("OnBeforeClose@ui"));
    QVERIFY(log.only({"DoClose"}).isEmpty());
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(CefTesting::browsers().isEmpty());
}

// The renderer is held by a posted task that blocks on the gate, and the parent is deleted before
// the gate opens, so the browser is gone before it can report any creation or load.
void tst_cefbrowser::parentGoneBeforeCreationReportsNothing()
{
    // The renderer side is held so that the page cannot report itself yet.
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    QVERIFY(CefPostTask(TID_RENDERER, [&gate] { std::lock_guard<std::mutex> wait(gate); }));
    auto *parent = new QWidget;
    CefWindowInfo info;
    info.parent_window = reinterpret_cast<CefWindowHandle>(parent->winId());
    CefBrowserSettings settings;
    QVERIFY(CefBrowserHost::CreateBrowser(info, client.get(), pageUrl("plain.html"), settings,
                                          nullptr));
    // The flag lives in a shared_ptr copied into the UI task, so the task never writes to memory
    // this function has already released.
    auto started = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(CefPostTask(TID_UI, [started] { *started = true; }));
    // Waits until the UI thread has run a task posted after CreateBrowser, before the parent is
    // deleted.
    QTRY_VERIFY(*started);
    QCoreApplication::processEvents(); // the layer watches the parent from here on
    delete parent;
    QCoreApplication::processEvents();
    // Opens the gate only after the parent is gone; the blocked renderer task then returns and the
    // engine can go idle.
    held.unlock();
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(log.only({"OnAfterCreated", "OnBrowserCreated", "OnBrowserDestroyed", "OnBeforeClose",
                      "OnLoadStart"})
                .isEmpty());
    QVERIFY(CefTesting::browsers().isEmpty());
}

void tst_cefbrowser::popupFollowsOnBeforePopup_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::newRow("allowed") << false;
    QTest::newRow("refused") << true;
}

void tst_cefbrowser::popupFollowsOnBeforePopup()
{
    QFETCH(bool, refuse);
    CefRefPtr<CefBrowser> opener = openBrowser(client.get(), pageUrl("frames.html"));
    QVERIFY(opener);
    client->refusePopups = refuse;
    log.clear();
    // The popup is opened from the left sub-frame, so OnBeforePopup logs that frame's name, the
    // target page and the window name "win", on the io thread.
    CefRefPtr<CefBrowser> popup =
        CefTesting::openPopup(opener->GetFrame("left"), pageUrl("page.js"), "win");
    QCOMPARE(log.only({"OnBeforePopup"}), QStringList{"OnBeforePopup@io left page.js win"});
    // A refused popup gives no browser, and only the opener stays open.
    if (refuse) {
        QVERIFY(!popup);
        QCOMPARE(CefTesting::browsers().size(), 1);
        return;
    }
    QVERIFY(popup);
    QVERIFY(popup->IsPopup());
    QVERIFY(!opener->IsPopup());
    QCOMPARE(log.only({"OnAfterCreated"}),
             QStringList{QStringLiteral("OnAfterCreated@ui %1 popup").arg(popup->GetIdentifier())});
    QCOMPARE(CefTesting::evaluate(popup->GetMainFrame(), "role").toString(),
             QStringLiteral("script page"));
}

// A renderer crash releases all three contexts, main plus left and right, and reports the status;
// the browser survives with only its main frame, and a new navigation brings scripts back.
void tst_cefbrowser::rendererEndReleasesContextsAndReports()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("frames.html"));
    QVERIFY(browser);
    log.clear();
    QVERIFY(CefTesting::terminateRenderer(browser, TS_PROCESS_CRASHED));
    QCOMPARE(log.only({"OnContextReleased"}).size(), 3);
    QCOMPARE(
        log.only({"OnRenderProcessTerminated"}),
        QStringList{QStringLiteral("OnRenderProcessTerminated@ui %1").arg(TS_PROCESS_CRASHED)});
    // The main frame keeps its address; the page shows nothing until it loads again.
    QCOMPARE(browser->GetFrameCount(), size_t(1));
    QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), pageUrl("frames.html"));
    QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("plain.html")));
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "order.length").toInt(), 3);
}

void tst_cefbrowser::historyMovesBackAndForward()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    QVERIFY(!browser->CanGoBack());
    QVERIFY(CefTesting::navigate(browser->GetMainFrame(), pageUrl("page.js")));
    QVERIFY(browser->CanGoBack());
    QVERIFY(!browser->CanGoForward());
    log.clear();
    browser->GoBack();
    QVERIFY(CefTesting::waitForIdle());
    // Going back shows "1 1 0" while loading, as the old entry can still go back, and "0 0 1"
    // after it ends, when only going forward remains.
    QCOMPARE(log.only({"OnBeforeBrowse", "OnLoadingStateChange"}),
             QStringList({"OnBeforeBrowse@ui main plain.html", "OnLoadingStateChange@ui 1 1 0",
                          "OnLoadingStateChange@ui 0 0 1"}));
    QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), pageUrl("plain.html"));
    browser->GoForward();
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "role").toString(),
             QStringLiteral("script page"));
}

void tst_cefbrowser::processMessagesCrossAsCopies()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    struct Seen
    {
        QString thread;
        bool readOnly = false;
        int number = 0;
        QString text;
        int nested = 0;
    };
    // Results are kept in shared_ptrs captured by the handlers, which run on the renderer and UI
    // threads.
    auto seen = std::make_shared<Seen>();
    app->onMessage = [seen](CefRefPtr<CefBrowser> from, CefRefPtr<CefProcessMessage> message) {
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        seen->thread = threadName();
        // readOnly is true only if the message says it is read-only and the write of 99 is also
        // refused, so a writable message would show up as a changed number.
        seen->readOnly = message->IsReadOnly() && !args->SetInt(0, 99);
        seen->number = args->GetInt(0);
        seen->text = args->GetString(1).ToQString();
        seen->nested = args->GetList(2)->GetInt(0);
        CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("reply");
        reply->GetArgumentList()->SetString(0, "pong");
        from->SendProcessMessage(PID_BROWSER, reply);
        return true;
    };
    auto reply = std::make_shared<QString>();
    client->onMessage = [reply](CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage> message) {
        *reply = threadName() + ' ' + message->GetArgumentList()->GetString(0).ToQString();
        return true;
    };

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ping");
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, 7);
    args->SetString(1, QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xae"));
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    inner->SetInt(0, 5);
    args->SetList(2, inner);
    // The message is sent before args and inner are changed to 8 and 6; the receiver must still
    // see 7 and 5.
    QVERIFY(browser->SendProcessMessage(PID_RENDERER, message));
    // Changing the sent message afterwards does not reach the receiver.
    args->SetInt(0, 8);
    inner->SetInt(0, 6);
    QVERIFY(CefTesting::waitForIdle());
    // Both handlers are cleared, so later tests do not run these lambdas.
    app->onMessage = nullptr;
    client->onMessage = nullptr;

    QCOMPARE(seen->thread, QStringLiteral("renderer"));
    QVERIFY(seen->readOnly);
    QCOMPARE(seen->number, 7);
    QCOMPARE(seen->text, QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xae"));
    QCOMPARE(seen->nested, 5);
    QCOMPARE(*reply, QStringLiteral("ui pong"));
}

// Each call checks one decision of the recording client: quotas up to 1024 bytes pass, geolocation
// is granted later, the COPY | LINK drag is handled while a MOVE drag is not, downloads get a path
// and a dialog, the context menu loses one item, and dialogs are logged but left to the layer.
void tst_cefbrowser::clientDecisionsReachHandlers()
{
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("frames.html"));
    QVERIFY(browser);

    // The recording client grants up to 1024 bytes.
    CefTesting::Decision quota = CefTesting::requestQuota(browser, "file://", 1024);
    QVERIFY(quota.handled && quota.answered && quota.allowed);
    quota = CefTesting::requestQuota(browser, "file://", 1025);
    QVERIFY(quota.handled && quota.answered && !quota.allowed);
    QCOMPARE(log.only({"OnQuotaRequest"}),
             QStringList({"OnQuotaRequest@io 1024", "OnQuotaRequest@io 1025"}));

    // Answered later from another thread.
    const CefTesting::Decision geo = CefTesting::requestGeolocation(browser, "file:///x");
    QVERIFY(geo.handled && geo.answered && geo.allowed);

    CefRefPtr<CefDragData> drag = CefDragData::Create();
    drag->SetLinkURL("http://example.com/");
    QVERIFY(
        CefTesting::dragEnter(browser, drag, DRAG_OPERATION_COPY | DRAG_OPERATION_LINK).handled);
    QVERIFY(!CefTesting::dragEnter(browser, drag, DRAG_OPERATION_MOVE).handled);
    // The logged 3 is the mask of the first, handled drag.
    QCOMPARE(log.only({"OnDragEnter"}).first(),
             QStringLiteral("OnDragEnter@ui 3 http://example.com/"));

    const CefTesting::DownloadResult download =
        CefTesting::beforeDownload(browser, "http://example.com/f.bin", "f.bin");
    QVERIFY(download.delivered && download.continued && download.showDialog);
    QCOMPARE(download.path, QStringLiteral("/downloads/f.bin"));

    const CefTesting::ContextMenuResult menu = CefTesting::contextMenu(browser->GetFrame("left"));
    QVERIFY(menu.delivered);
    QCOMPARE(menu.itemsAfter, menu.itemsBefore - 1);
    QCOMPARE(log.only({"OnBeforeContextMenu"}),
             QStringList{QStringLiteral("OnBeforeContextMenu@ui left %1").arg(menu.itemsBefore)});

    const CefTesting::DialogResult alert = CefTesting::jsDialog(browser, JSDIALOGTYPE_ALERT, "hi");
    // The client does not handle the alert, yet the alert ends up suppressed.
    QVERIFY(alert.delivered && !alert.handledByClient && alert.suppressed);
    const CefTesting::DialogResult file =
        CefTesting::fileDialog(browser, FILE_DIALOG_SAVE, "Save", "a.txt", {"text/plain"});
    QVERIFY(file.delivered && !file.handledByClient);
    QCOMPARE(log.only({"OnJSDialog", "OnFileDialog"}),
             QStringList({"OnJSDialog@ui 0 hi", "OnFileDialog@ui 2 Save"}));

    // mailto may be handed to the system; the other scheme is refused.
    QVERIFY(CefTesting::protocolExecution(browser, "mailto:someone").allowed);
    QVERIFY(!CefTesting::protocolExecution(browser, "spotify:x").allowed);
}

// In the plain row the key reaches both handlers; the consumed row stops at OnPreKeyEvent; with
// Control down, 'S' is marked as a shortcut and still goes on to OnKeyEvent.
void tst_cefbrowser::keyEventsGoThroughPreKeyThenKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<bool>("shortcut");
    QTest::newRow("plain key") << int('A') << 0 << false << false;
    QTest::newRow("consumed before the page") << 0x1B << 0 << true << false;
    QTest::newRow("shortcut") << int('S') << int(EVENTFLAG_CONTROL_DOWN) << false << true;
}

void tst_cefbrowser::keyEventsGoThroughPreKeyThenKey()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, consumed);
    QFETCH(bool, shortcut);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), pageUrl("plain.html"));
    QVERIFY(browser);
    log.clear();
    CefKeyEvent event;
    event.windows_key_code = key;
    event.modifiers = uint32(modifiers);
    const CefTesting::KeyResult result = CefTesting::sendKeyEvent(browser, event);
    QVERIFY(result.delivered);
    QCOMPARE(result.preKeyConsumed, consumed);
    QCOMPARE(result.isShortcut, shortcut);
    QCOMPARE(result.keyEventCalled, !consumed);
    // OnPreKeyEvent is always logged, and OnKeyEvent follows it only when the pre-key step did not
    // consume the key.
    QStringList expected{QStringLiteral("OnPreKeyEvent@ui %1").arg(key)};
    if (!consumed)
        expected << QStringLiteral("OnKeyEvent@ui %1").arg(key);
    QCOMPARE(log.only({"OnPreKeyEvent", "OnKeyEvent"}), expected);
}

QTEST_MAIN(tst_cefbrowser)
#include "tst_cefbrowser.moc"
