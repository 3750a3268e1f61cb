// The browser client: router and main browser across browser lifetimes, the page-window
// address map, and its fixed decisions on quota, drags, loads, renderer ends and keys.

#include <QLineEdit>
#include <QStandardPaths>
#include <QtTest>

#include "browser/pagerequesthandler.h"
#include "hostfixture.h"

using namespace HostFixture;

namespace {

// A frame that records what is loaded into it.
class RecordingFrame : public CefFrame
{
public:
    // Only LoadURL and LoadString record anything. Tests use them to see whether the handler
    // navigated or showed an error page. GetURL returns the address given at construction.
    explicit RecordingFrame(const QString &url) : url(url) {}
    bool IsValid() override { return true; }
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString &address) override { loadedUrls << address.ToQString(); }
    void LoadString(const CefString &text, const CefString &address) override
    {
        strings << text.ToQString();
        stringUrls << address.ToQString();
    }
    void ExecuteJavaScript(const CefString &, const CefString &, int) override {}
    bool IsMain() override { return true; }
    bool IsFocused() override { return false; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return 1; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return url; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

    // url is the address the handler sees as the frame's current one.
    QString url;
    QStringList loadedUrls;
    // strings and stringUrls are appended together, so the same index pairs a page's text with the
    // address it was loaded under.
    QStringList strings;
    QStringList stringUrls;

private:
    IMPLEMENT_REFCOUNTING(RecordingFrame);
};

} // namespace

class tst_clienthandler : public QObject
{
    Q_OBJECT

private:
    CefRefPtr<ClientApp> app;

    // The map is copied and searched. An address with no entry gives null.
    static CefRefPtr<CefBrowser> inMap(const QString &address)
    {
        const auto map = g_clientHandler->viewBrowserMap();
        const auto it = map.find(address);
        return it == map.end() ? nullptr : it->second;
    }
    // Browsers are compared by identifier rather than by pointer. A null on either side never
    // counts as the same.
    static bool same(CefRefPtr<CefBrowser> a, CefRefPtr<CefBrowser> b)
    {
        return a && b && a->GetIdentifier() == b->GetIdentifier();
    }

private slots:
    void initTestCase()
    {
        app = new ClientApp;
        // This switch is what cursorChangeDisabledBySwitch checks on a new browser's host.
        QVERIFY(startRuntime(app, {"--mouse-cursor-change-disabled"}));
    }
    void cleanupTestCase() { stopRuntime(); }
    // This runs after every test and row. Closing all browsers also drops the router, so each test
    // starts with router() null. The view address, start address and recording flag are cleared so
    // they cannot leak into the next test.
    void cleanup()
    {
        QVERIFY(closeAllBrowsers());
        g_clientHandler->setCurrentViewUrl(QString());
        g_clientHandler->setStartUrl(std::string());
        recordHooksActive = false;
    }

    void twoBrowsersShareOneRouterAndHandler()
    {
        // The router does not exist before the first browser is created.
        QCOMPARE(g_clientHandler->router(), nullptr);
        CefRefPtr<CefBrowser> first = createBrowser(pageUrl("page.js"));
        CefRefPtr<CefBrowser> second = createBrowser(pageUrl("page.js"));
        QVERIFY(first && second);
        QVERIFY(g_clientHandler->router());
        // Two browsers share one router with one handler.
        QCOMPARE(g_clientHandler->routerHandlers().size(), size_t(1));
        // The first browser created becomes the main browser.
        QVERIFY(same(g_clientHandler->mainBrowser(), first));
        QCOMPARE(ClientHandler::browsers(), 2);

        // The main browser closing leaves none until the next one is created.
        QVERIFY(closeBrowser(first));
        QCOMPARE(g_clientHandler->mainBrowser(), nullptr);
        QCOMPARE(ClientHandler::browsers(), 1);
        // The router stays while any browser remains.
        QVERIFY(g_clientHandler->router());
        CefRefPtr<CefBrowser> third = createBrowser(pageUrl("page.js"));
        QVERIFY(same(g_clientHandler->mainBrowser(), third));
    }

    void cursorChangeDisabledBySwitch()
    {
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        QVERIFY(browser);
        QVERIFY(browser->GetHost()->IsMouseCursorChangeDisabled());
    }

    void routerEventsWithoutRouterAreNotHandled()
    {
        // This relies on cleanup having closed every browser.
        QCOMPARE(g_clientHandler->router(), nullptr);
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("cefQueryMsg");
        // Without a router, both router events are reported as not handled.
        QVERIFY(!g_clientHandler->OnProcessMessageReceived(nullptr, PID_RENDERER, message));
        QVERIFY(!g_clientHandler->OnBeforeBrowse(nullptr, nullptr, nullptr, false));
    }

    void lastBrowserClosedReleasesRouterAndNextGetsANewOne()
    {
        CefRefPtr<CefBrowser> first = createBrowser(pageUrl("page.js"));
        QVERIFY(first);
        // The old router is kept so the next one can be shown to be a different object.
        const CefRefPtr<CefMessageRouterBrowserSide> oldRouter = g_clientHandler->router();
        QVERIFY(oldRouter);
        QVERIFY(closeBrowser(first));
        QCOMPARE(g_clientHandler->router(), nullptr);
        QVERIFY(g_clientHandler->routerHandlers().empty());
        QCOMPARE(ClientHandler::browsers(), 0);

        CefRefPtr<CefBrowser> next = createBrowser(pageUrl("page.js"));
        QVERIFY(next);
        QVERIFY(g_clientHandler->router());
        QVERIFY(g_clientHandler->router() != oldRouter);
        QCOMPARE(g_clientHandler->routerHandlers().size(), size_t(1));
        QVERIFY(same(g_clientHandler->mainBrowser(), next));
        // The new router carries page requests.
        QCOMPARE(evaluate(next, "typeof window.cefQuery").toString(), QString("function"));
    }

    void viewBrowsersKeepFirstBrowserAndLoseFirstEntryOnClose()
    {
        // Each load records its browser under the current view address. The address must therefore
        // be set before the browsers are created.
        g_clientHandler->setCurrentViewUrl("b.html");
        CefRefPtr<CefBrowser> a = createBrowser(pageUrl("page.js"));
        CefRefPtr<CefBrowser> b = createBrowser(pageUrl("page.js"));
        QVERIFY(a && b);
        // b, created later under the same address, does not replace a, and neither does b's
        // reload.
        QVERIFY(same(inMap("b.html"), a)); // the first under an address keeps it
        QVERIFY(CefTesting::reload(b));
        QVERIFY(same(inMap("b.html"), a));

        // a loads again under two more addresses, one before "b.html" in key order.
        g_clientHandler->setCurrentViewUrl("a.html");
        QVERIFY(CefTesting::reload(a));
        g_clientHandler->setCurrentViewUrl("c.html");
        QVERIFY(CefTesting::reload(a));
        // The map now holds "a.html", "b.html" and "c.html", all pointing at a.
        QCOMPARE(g_clientHandler->viewBrowserMap().size(), size_t(3));

        // Closing a removes only its first entry in key order, "a.html". The other two entries
        // still point at a.
        QVERIFY(closeBrowser(a));
        QVERIFY(!inMap("a.html"));
        QVERIFY(same(inMap("b.html"), a));
        QVERIFY(same(inMap("c.html"), a));
    }

    void quota_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("allowed");
        // The limit is 20 * 1024 * 1024 = 20971520 bytes and is inclusive. There is no lower
        // bound, so zero and negative sizes are also allowed.
        QTest::newRow("20 MiB") << qint64(20971520) << true;
        QTest::newRow("one byte more") << qint64(20971521) << false;
        QTest::newRow("zero") << qint64(0) << true;
        QTest::newRow("negative") << qint64(-1) << true;
    }
    void quota()
    {
        QFETCH(qint64, size);
        QFETCH(bool, allowed);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const CefTesting::Decision d = CefTesting::requestQuota(browser, pageUrl("page.js"), size);
        // The request must reach the handler, be handled and get an answer. Only the answer
        // differs between rows.
        QVERIFY(d.delivered);
        QVERIFY(d.handled);
        QVERIFY(d.answered);
        QCOMPARE(d.allowed, allowed);
    }

    void dragRefusedWhenLinkOffered_data()
    {
        QTest::addColumn<uint>("mask");
        QTest::addColumn<bool>("refused");
        QTest::newRow("copy") << uint(DRAG_OPERATION_COPY) << false;
        // Any mask that includes the link bit is refused. The "every" row is refused because it
        // contains the link bit.
        QTest::newRow("copy and link") << uint(DRAG_OPERATION_COPY | DRAG_OPERATION_LINK) << true;
        QTest::newRow("move") << uint(DRAG_OPERATION_MOVE) << false;
        QTest::newRow("link") << uint(DRAG_OPERATION_LINK) << true;
        QTest::newRow("every") << uint(DRAG_OPERATION_EVERY) << true;
    }
    void dragRefusedWhenLinkOffered()
    {
        QFETCH(uint, mask);
        QFETCH(bool, refused);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        CefRefPtr<CefDragData> data = CefDragData::Create();
        data->SetLinkURL("http://example.com/");
        const CefTesting::Decision d = CefTesting::dragEnter(browser, data, mask);
        QVERIFY(d.delivered);
        // Here handled means the drag was refused.
        QCOMPARE(d.handled, refused);
    }

    void geolocationOnlyForOwnPages_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // Only the suite's own pages get geolocation. An address outside the view is refused, and
        // so is a remote site.
        QTest::newRow("own page") << pageUrl("page.js") << true;
        QTest::newRow("outside view") << outsideUrl("page.js") << false;
        QTest::newRow("remote") << "https://example.com/" << false;
    }
    void geolocationOnlyForOwnPages()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const CefTesting::Decision d = CefTesting::requestGeolocation(browser, address);
        QVERIFY(d.delivered);
        QVERIFY(d.answered);
        QCOMPARE(d.allowed, allowed);
    }

    void loadError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("frameUrl");
        QTest::addColumn<QString>("failedUrl");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("page"); // empty: no error page
        // An aborted load never shows an error page.
        QTest::newRow("aborted") << -3 << "file:///a.html"
                                 << "file:///b.html"
                                 << "aborted"
                                 << "";
        // An unknown scheme inside a Spotify frame is left alone. The same error in any other
        // frame gets a page, as the next row shows.
        QTest::newRow("unknown scheme in spotify frame") << -302 << "spotify:track:1"
                                                         << "spotify:track:2"
                                                         << "unknown"
                                                         << "";
        QTest::newRow("unknown scheme elsewhere")
            << -302 << "file:///a.html"
            << "foo:bar"
            << "ERR_UNKNOWN_URL_SCHEME"
            << "<html><body bgcolor=\"white\"><h2>Failed to load URL foo:bar with error "
               "ERR_UNKNOWN_URL_SCHEME (-302).</h2></body></html>";
        QTest::newRow("file not found")
            << -6 << "file:///a.html"
            << "file:///missing.html"
            << "ERR_FILE_NOT_FOUND"
            << "<html><body bgcolor=\"white\"><h2>Failed to load URL file:///missing.html with "
               "error ERR_FILE_NOT_FOUND (-6).</h2></body></html>";
        // The Spotify exemption covers only the unknown-scheme error. A name-resolution failure in
        // a Spotify frame still gets a page.
        QTest::newRow("name not resolved, Spotify frame")
            << -105 << "spotify:x"
            << "http://nowhere.invalid/"
            << "ERR_NAME_NOT_RESOLVED"
            << "<html><body bgcolor=\"white\"><h2>Failed to load URL http://nowhere.invalid/ "
               "with error ERR_NAME_NOT_RESOLVED (-105).</h2></body></html>";
        // Both the failed address and the error text have "<", ">", "&" and double quotes replaced
        // by entities before going into the page.
        QTest::newRow("markup escaped")
            << -2 << "file:///a.html"
            << "http://x/?a=<b>&c=\"d\""
            << "<script>alert(1)</script>"
            << "<html><body bgcolor=\"white\"><h2>Failed to load URL "
               "http://x/?a=&lt;b&gt;&amp;c=&quot;d&quot; with error "
               "&lt;script&gt;alert(1)&lt;/script&gt; (-2).</h2></body></html>";
    }
    void loadError()
    {
        QFETCH(int, code);
        QFETCH(QString, frameUrl);
        QFETCH(QString, failedUrl);
        QFETCH(QString, errorText);
        QFETCH(QString, page);
        CefRefPtr<RecordingFrame> frame = new RecordingFrame(frameUrl);
        // The handler is called directly, with no browser, and with the frame that records what is
        // loaded.
        g_clientHandler->OnLoadError(nullptr, frame.get(), static_cast<cef_errorcode_t>(code),
                                     errorText, failedUrl);
        // An empty page column means nothing may be loaded as a string.
        if (page.isEmpty()) {
            QVERIFY(frame->strings.isEmpty());
        } else {
            QCOMPARE(frame->strings, QStringList{page});
            // The error page is loaded under the failed address.
            QCOMPARE(frame->stringUrls, QStringList{failedUrl});
        }
        // The handler never navigates by address.
        QVERIFY(frame->loadedUrls.isEmpty());
    }

    void loadErrorThroughEngineShowsErrorPage()
    {
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        QVERIFY(browser);
        const QString missing = pageUrl("missing.js");
        QVERIFY(CefTesting::failLoad(browser->GetMainFrame(), missing, ERR_FILE_NOT_FOUND,
                                     "ERR_FILE_NOT_FOUND"));
        CefTesting::waitForIdle();
        // Through the engine, the main frame ends on the missing address. page.js never ran there,
        // so window.loaded is unset or false.
        QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), missing);
        QVERIFY(evaluate(browser, "window.loaded").isNull() ||
                !evaluate(browser, "window.loaded").toBool());
    }

    // After a renderer ended, the main frame goes back to startUrl unless the lower-cased
    // address already begins with it (compared as it is), or startUrl is "chrome://crash".
    void rendererEnd_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("loadsStart");
        // The shown address is lower-cased, but the start address keeps its capitals. The address
        // therefore does not begin with it, and the start page is loaded again.
        QTest::newRow("start page with capitals") << "Start.js" << pageUrl("Start.js") << true;
        // Here the whole start address is lower-case, so the lower-cased shown address begins with
        // it, and nothing is reloaded.
        QTest::newRow("start address without capitals")
            << "Start.js" << pageUrl("Start.js").toLower() << false;
        QTest::newRow("other page") << "page.js" << pageUrl("Start.js") << true;
        QTest::newRow("chrome crash") << "page.js"
                                      << "chrome://crash" << false;
        // An empty startUrl leads to no reload.
        QTest::newRow("empty start") << "page.js"
                                     << "" << false;
    }
    void rendererEnd()
    {
        QFETCH(QString, shown);
        QFETCH(QString, start);
        QFETCH(bool, loadsStart);
        g_clientHandler->setStartUrl(start.toStdString());
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl(shown));
        QVERIFY(browser);
        // The page must have loaded before the renderer is ended. Otherwise a later false would
        // prove nothing.
        QCOMPARE(evaluate(browser, "window.loaded").toBool(), true);
        QVERIFY(CefTesting::terminateRenderer(browser));
        CefTesting::waitForIdle();
        // noContext is passed so that evaluating a frame where nothing was loaded again does not
        // fail the test; loaded is then false.
        QString noContext; // when nothing was loaded again
        const bool loaded =
            CefTesting::evaluate(browser->GetMainFrame(), "window.loaded", &noContext).toBool();
        QCOMPARE(loaded, loadsStart);
        // When a reload happens, the frame ends exactly on startUrl.
        if (loadsStart)
            QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), start);
    }

    void protocolExecution_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // Only addresses that begin with "spotify:" may run an external program. "x-spotify:1"
        // shows that the match must start at the beginning.
        QTest::newRow("spotify") << "spotify:track:1" << true;
        QTest::newRow("mailto") << "mailto:a@b.c" << false;
        QTest::newRow("spotify later in text") << "x-spotify:1" << false;
    }
    void protocolExecution()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const CefTesting::Decision d = CefTesting::protocolExecution(browser, address);
        QVERIFY(d.delivered);
        QCOMPARE(d.allowed, allowed);
    }

    void contextMenuIsEmptied()
    {
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const CefTesting::ContextMenuResult menu = CefTesting::contextMenu(browser->GetMainFrame());
        QVERIFY(menu.delivered);
        // The engine offers at least one item, and the handler removes every one.
        QVERIFY(menu.itemsBefore > 0);
        QCOMPARE(menu.itemsAfter, 0);
    }

    void dialogsAreTheLibrarys()
    {
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const auto alert = CefTesting::jsDialog(browser, JSDIALOGTYPE_ALERT, "hi");
        QVERIFY(alert.delivered);
        // The client handles no dialog itself, so the library's own dialogs are used and nothing
        // is suppressed.
        QVERIFY(!alert.handledByClient);
        QVERIFY(!alert.suppressed);
        const auto unload = CefTesting::beforeUnloadDialog(browser, "leave?", false);
        QVERIFY(unload.delivered);
        QVERIFY(!unload.handledByClient);
        const auto file = CefTesting::fileDialog(browser, FILE_DIALOG_OPEN, "t", "f", {});
        QVERIFY(file.delivered);
        QVERIFY(!file.handledByClient);
    }

    void downloadProposesDocumentsFolder_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        // Only the file name of the suggestion is kept, so folder parts cannot lead outside the
        // documents folder.
        QTest::newRow("folder parts dropped") << "../../etc/report.pdf"
                                              << "report.pdf";
    }
    void downloadProposesDocumentsFolder()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, name);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        const auto result = CefTesting::beforeDownload(browser, "http://example.com/x", suggested);
        QVERIFY(result.delivered);
        QVERIFY(result.continued);
        // The download continues with a dialog. The proposed path is in the documents folder under
        // the HOME set by main, and that folder exists afterwards.
        QVERIFY(result.showDialog);
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(result.path, QDir::toNativeSeparators(documents + "/" + name));
        QVERIFY(QDir(documents).exists());
    }

    void popupIsAllowedAndNotMain()
    {
        CefRefPtr<CefBrowser> main = createBrowser(pageUrl("page.js"));
        CefRefPtr<CefBrowser> popup =
            CefTesting::openPopup(main->GetMainFrame(), pageUrl("page.js"));
        QVERIFY(popup);
        // A popup is counted as a browser but does not replace the main browser.
        QVERIFY(popup->IsPopup());
        QVERIFY(same(g_clientHandler->mainBrowser(), main));
        QCOMPARE(ClientHandler::browsers(), 2);
    }

    // While recording, Alt or F10 as a system key takes the focus away; the browser still
    // gets every key.
    void preKeyEvent_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("systemKey");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("focusLost");
        // The codes are Windows virtual key codes: 18 is Alt and 121 is F10. Only these two, sent
        // as system keys while recording, take the focus.
        QTest::newRow("recording alt") << true << true << 18 << true;
        QTest::newRow("recording f10") << true << true << 121 << true;
        QTest::newRow("recording other system key") << true << true << 65 << false;
        QTest::newRow("recording alt, not system") << true << false << 18 << false;
        QTest::newRow("not recording alt") << false << true << 18 << false;
    }
    void preKeyEvent()
    {
        QFETCH(bool, recording);
        QFETCH(bool, systemKey);
        QFETCH(int, code);
        QFETCH(bool, focusLost);
        // A line edit takes the focus first, and the test waits for it, so that a loss of focus
        // can be observed.
        QLineEdit edit;
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &edit);
        CefRefPtr<CefBrowser> browser = createBrowser(pageUrl("page.js"));
        // The recording flag is set only after the browser exists. cleanup resets it.
        recordHooksActive = recording;
        CefKeyEvent event;
        event.type = KEYEVENT_RAWKEYDOWN;
        event.windows_key_code = code;
        event.is_system_key = systemKey;
        const CefTesting::KeyResult result = CefTesting::sendKeyEvent(browser, event);
        QVERIFY(result.delivered);
        // The handler never consumes a key before the browser gets it, and never marks one as a
        // shortcut.
        QVERIFY(!result.preKeyConsumed);
        QVERIFY(!result.isShortcut);
        // Pending events are processed so that any focus change has taken effect before it is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget() == nullptr, focusLost);
    }
};

int main(int argc, char **argv)
{
    prepareEnvironment();
    // Downloads are proposed in the documents folder of a home of our own.
    const QString home = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/home";
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    // With XDG_CONFIG_HOME unset, the configuration folder, and with it the documents location,
    // are derived from this HOME.
    qunsetenv("XDG_CONFIG_HOME");
    // The environment has to be set before QApplication is constructed.
    QApplication application(argc, argv);
    tst_clienthandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clienthandler.moc"
