// The webengine engine under a display: a page of the application's view/ folder shown by
// QtWebEngine inside a QCefWebView reaches the native side with cefQuery and receives page
// events through setMessageCallback, in its main frame and in a sub-frame; a sub-frame from
// outside view/ gets no channel, also when it poses as the top frame; reloads and load
// errors behave as the client expects.
//
// The cases share one browser and run in order.

#include "cef.h"
#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/qcefwebview.h"
#include "webengine_fixture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace WebEngineFixture;

namespace {

// Source path of a fixture under the compile-time WEBENGINE_FIXTURES folder.
QString fixture(const QString &name)
{
    return QStringLiteral(WEBENGINE_FIXTURES "/") + name;
}

// Creates the folder if needed and removes any earlier copy first, since QFile::copy does not
// overwrite an existing file. Returns false when the copy fails.
bool copyFixture(const QString &name, const QString &folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + name;
    QFile::remove(target);
    return QFile::copy(fixture(name), target);
}

} // namespace

// Slots run in declaration order against the one view created in initTestCase. Request counts
// carry over, so later cases expect, for example, a second 'registered:main' after the reload.
class tst_webengine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void queryRoundTripInMainFrameAndSubFrame();
    void subFrameOutsideViewGetsNoChannel();
    void pageEventsReachTheFrameThatRegistered();
    void reloadReplacesRegistrations();
    void geolocationIsGrantedToOwnPages();
    void desktopSchemeLinkLeavesThePage();
    void unknownSchemeLinkShowsTheErrorPage();
    void missingSubFrameShowsTheErrorPage();
    void historyStepsReachThePage();
    void missingFileShowsTheErrorPage();

public slots:
    // The desktop's opener for "spotify:" while the suite runs.
    void openExternal(const QUrl &url) { externalUrls.append(url.toString()); }

private:
    // Exact-match occurrences of a request text among everything the pages have sent so far.
    int count(const QString &request) const { return requests.count(request); }
    // Null when there is no view. Callers use the result unchecked, so they need the browser
    // created in initTestCase.
    CefRefPtr<CefBrowser> browser() const { return view ? view->currentBrowser() : nullptr; }

    // Parent of view. Deleting it in cleanupTestCase destroys both.
    QWidget *window = nullptr;
    QCefWebView *view = nullptr;
    QString bodyText() const;
    QString clickLink(const QString &href) const;

    // Every request text in arrival order, appended by the connection made in initTestCase.
    QStringList requests;
    // URLs handed to openExternal while the desktop handler is set.
    QStringList externalUrls;
    // File URL of the copied main page, compared against the main frame's URL after link clicks.
    QString pageUrl;
};

QString tst_webengine::bodyText() const
{
    // Evaluates the script in the main frame and returns the body's text, or an empty string while
    // the document has no body.
    return CefTesting::evaluate(browser()->GetMainFrame(),
                                QStringLiteral("document.body ? document.body.innerText : ''"))
        .toString();
}

// Clicks a new link to href in the main page, as the user would.
QString tst_webengine::clickLink(const QString &href) const
{
    QString exception;
    CefTesting::evaluate(browser()->GetMainFrame(),
                         QStringLiteral("var link = document.createElement('a');"
                                        "link.href = '%1'; link.textContent = 'link';"
                                        "document.body.appendChild(link); link.click(); true")
                             .arg(href),
                         &exception);
    // Empty when the click ran without an exception. Each call appends another link to the page.
    return exception;
}

void tst_webengine::initTestCase()
{
    // The suite only applies when the webengine engine was chosen at startup.
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    const QString appDir = QCoreApplication::applicationDirPath();
    // The frame fixture is copied into view/ and into outside/, giving one sub-frame inside the
    // view folder and one outside it.
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_page.html"), appDir + "/view"));
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_frame.html"), appDir + "/view"));
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_frame.html"), appDir + "/outside"));
    // Built from the same path as the copy, so URL comparisons later use the identical file URL
    // form.
    pageUrl = QUrl::fromLocalFile(appDir + "/view/tst_webengine_page.html").toString();

    window = new QWidget;
    window->resize(640, 480);
    view = new QCefWebView(window);
    view->resize(640, 480);
    // Every request is recorded; pings get "pong", everything else an empty text.
    connect(view, &QCefWebView::jsMessage, this,
            [this](const QString &request,
                   const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
                requests.append(request);
                // Requests not starting with 'ping:' are still answered, with an empty success.
                callback->Success(request.startsWith(QLatin1String("ping:")) ? "pong" : "");
            });
    // Loaded before it is shown: a view shown first would create its browser on about:blank.
    QVERIFY(view->load(QUrl(pageUrl)));
    window->show();
    // Waits until the view reports its browser as created, within the fixture's page timeout.
    QTRY_VERIFY_WITH_TIMEOUT(view->browserState() == QCefWebView::Created, pageTimeoutMs);
}

void tst_webengine::cleanupTestCase()
{
    // Force-closes the browser and waits for the layer's browser list to empty before the widgets
    // hosting it are deleted.
    if (CefRefPtr<CefBrowser> current = browser())
        current->GetHost()->CloseBrowser(true);
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    delete window;
}

void tst_webengine::queryRoundTripInMainFrameAndSubFrame()
{
    // Each frame sends one ping and reports the answer it got. Counts of exactly one show a single
    // round trip per frame.
    QTRY_VERIFY_WITH_TIMEOUT(count("got:main:pong") == 1, pageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(count("got:sub:pong") == 1, pageTimeoutMs);
    QCOMPARE(count("ping:main"), 1);
    QCOMPARE(count("ping:sub"), 1);
}

void tst_webengine::subFrameOutsideViewGetsNoChannel()
{
    // The outside frame's requests would have come before the main page's report of its load.
    QTRY_VERIFY_WITH_TIMEOUT(count("outside-loaded") == 1, pageTimeoutMs);
    // waitForIdle lets any late request settle before the whole list is scanned. Requests ending
    // in ':outside' or ':forged' would come from the frame outside view/.
    QVERIFY(CefTesting::waitForIdle());
    for (const QString &request : requests) {
        QVERIFY2(!request.endsWith(QLatin1String(":outside")), qPrintable(request));
        QVERIFY2(!request.endsWith(QLatin1String(":forged")), qPrintable(request));
    }
}

void tst_webengine::pageEventsReachTheFrameThatRegistered()
{
    QTRY_VERIFY_WITH_TIMEOUT(count("registered:main") == 1 && count("registered:sub") == 1,
                             pageTimeoutMs);
    g_clientHandler->sendDevicesChanged(7);
    // The event's arguments reach the page as a JSON array, so 7 is reported as [7], and only by
    // the main frame.
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[7]") == 1, pageTimeoutMs);
    g_clientHandler->sendBrowserMsg(QStringLiteral("hello \"frame\""));
    // The inner quotes come back escaped inside the JSON array, and only the sub-frame reports the
    // message.
    QTRY_VERIFY_WITH_TIMEOUT(count("event:sub:onBrowserMsg:[\"hello \\\"frame\\\"\"]") == 1,
                             pageTimeoutMs);
    // An event nobody registered for is lost; the registered ones stay.
    g_clientHandler->sendNavStateChanged(false, true);
    g_clientHandler->sendDevicesChanged(8);
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[8]") == 1, pageTimeoutMs);
    // Checked after the devicesChanged 8 event has arrived, which was sent after the unregistered
    // one.
    for (const QString &request : requests)
        QVERIFY2(!request.contains(QLatin1String("navStateChanged")), qPrintable(request));
}

void tst_webengine::reloadReplacesRegistrations()
{
    // Were the old documents' contexts kept, their first registrations would win and the
    // reloaded page would never hear of an event.
    view->reload();
    // Counts are cumulative over the suite, so a second registration from each frame means the
    // reloaded documents registered again.
    QTRY_VERIFY_WITH_TIMEOUT(count("registered:main") == 2 && count("registered:sub") == 2,
                             pageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(count("got:main:pong") == 2 && count("got:sub:pong") == 2,
                             pageTimeoutMs);
    g_clientHandler->sendDevicesChanged(9);
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[9]") == 1, pageTimeoutMs);
    g_clientHandler->sendBrowserMsg(QStringLiteral("again"));
    QTRY_VERIFY_WITH_TIMEOUT(count("event:sub:onBrowserMsg:[\"again\"]") == 1, pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    // After idle the count must still be 1, so the event was delivered once and not also through
    // an older registration.
    QCOMPARE(count("event:main:devicesChanged:[9]"), 1);
}

void tst_webengine::geolocationIsGrantedToOwnPages()
{
    // Without a position source the answer is "unavailable" (2) or a timeout (3); a refusal
    // is 1.
    CefTesting::evaluate(
        browser()->GetMainFrame(),
        QStringLiteral("navigator.geolocation.getCurrentPosition("
                       "function () { report('geo:position'); },"
                       "function (e) { report('geo:' + e.code + ':' + e.message); },"
                       "{ timeout: 5000 }); true"));
    QString answer;
    // Keeps the last 'geo:' report. The lambda is re-run until one appears.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString &request : requests) {
                if (request.startsWith(QLatin1String("geo:")))
                    answer = request;
            }
            return !answer.isEmpty();
        }(),
        pageTimeoutMs);
    // Any answer but code 1 passes, since the machine may have no position source.
    QVERIFY2(!answer.startsWith(QLatin1String("geo:1:")), qPrintable(answer));
}

void tst_webengine::desktopSchemeLinkLeavesThePage()
{
    // Routes this desktop scheme to openExternal for the duration of the test. The handler is
    // removed at the end.
    QDesktopServices::setUrlHandler(QStringLiteral("spotify"), this, "openExternal");
    // A window variable shows whether the document survives the clicks, since a navigation to
    // another document would drop it.
    CefTesting::evaluate(browser()->GetMainFrame(), QStringLiteral("window.stayed = 'yes'"));
    const QString before = bodyText();
    QVERIFY(before.contains(QLatin1String("main frame")));
    // Three clicks in a row check that the page keeps working after every external hand-off, not
    // just the first.
    for (int click = 1; click <= 3; ++click) {
        const QString link = QStringLiteral("spotify:track:%1").arg(click);
        QCOMPARE(clickLink(link), QString());
        QTRY_VERIFY_WITH_TIMEOUT(externalUrls.contains(link), pageTimeoutMs);
        QVERIFY(CefTesting::waitForIdle());
        const QString text = bodyText();
        QVERIFY2(!text.contains(QLatin1String("Failed to load URL")), qPrintable(text));
        QCOMPARE(CefTesting::evaluate(browser()->GetMainFrame(), QStringLiteral("window.stayed"))
                     .toString(),
                 QStringLiteral("yes"));
        QCOMPARE(browser()->GetMainFrame()->GetURL().ToQString(), pageUrl);
        // The page keeps its registrations.
        g_clientHandler->sendDevicesChanged(100 + click);
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("event:main:devicesChanged:[%1]")
                                           .arg(100 + click)) == 1,
                                 pageTimeoutMs);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("spotify"));
}

void tst_webengine::unknownSchemeLinkShowsTheErrorPage()
{
    const QString link = QStringLiteral("varnokunknown:thing");
    QCOMPARE(clickLink(link), QString());
    QString text;
    // Waits for the error page, then reads the text again after idle so the exact comparison sees
    // the settled page.
    QTRY_VERIFY_WITH_TIMEOUT((text = bodyText()).contains(QLatin1String("Failed to load URL")),
                             pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    text = bodyText();
    QCOMPARE(text.trimmed(), QStringLiteral("Failed to load URL %1 with error "
                                            "ERR_UNKNOWN_URL_SCHEME (-302).")
                                 .arg(link));
    // Returns to the main page so the next case has a body to add its frame to.
    QVERIFY(view->navigate(QUrl(pageUrl)));
    QTRY_VERIFY_WITH_TIMEOUT(bodyText().contains(QLatin1String("main frame")), pageTimeoutMs);
}

void tst_webengine::missingSubFrameShowsTheErrorPage()
{
    // The file URL the error page must name. The iframe's relative src resolves to it against
    // view/.
    const QString missing = QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                                + "/view/missing_frame.html")
                                .toString();
    CefTesting::evaluate(browser()->GetMainFrame(),
                         QStringLiteral("var frame = document.createElement('iframe');"
                                        "frame.id = 'broken'; frame.src = 'missing_frame.html';"
                                        "document.body.appendChild(frame); true"));
    // The page reads what the frame shows, as a page of the same folder may.
    const QString read = QStringLiteral(
        "(function () { try { var d = document.getElementById('broken').contentDocument;"
        " return d && d.body ? d.body.innerText : ''; } catch (e) { return 'unreadable'; } })()");
    QString text;
    QTRY_VERIFY_WITH_TIMEOUT(
        (text = CefTesting::evaluate(browser()->GetMainFrame(), read).toString())
            .contains(QLatin1String("Failed to load URL")),
        pageTimeoutMs);
    QVERIFY2(text.contains(missing), qPrintable(text));
    // The frame's error page shows the same code as the missing top-level file in
    // missingFileShowsTheErrorPage.
    QVERIFY2(text.contains(QLatin1String("(-6)")), qPrintable(text));
}

void tst_webengine::historyStepsReachThePage()
{
    // Two pages of the folder, each telling what navigation state it heard of.
    auto navPage = [](const QString &name) {
        // Writes a page into view/ that registers for navStateChanged and sends 'nav:', its name
        // and the JSON of the arguments. An empty result counts as a failed write.
        return writePage(QStringLiteral("view/tst_webengine_%1.html").arg(name),
                         QStringLiteral(
                             "<html><head><script>"
                             "setMessageCallback('navStateChanged', function (args) {"
                             " cefQuery({request: 'nav:%1:' + JSON.stringify(args),"
                             " onSuccess: function () {}, onFailure: function () {}});"
                             " return true; });"
                             "</script></head><body>%1</body></html>")
                             .arg(name)
                             .toUtf8());
    };
    const QString first = navPage(QStringLiteral("navfirst"));
    const QString second = navPage(QStringLiteral("navsecond"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(view->navigate(QUrl(first)));
    // navfirst must report [true,false] after a fresh navigation. Using >= 1 tolerates repeated
    // reports.
    QTRY_VERIFY_WITH_TIMEOUT(count("nav:navfirst:[true,false]") >= 1, pageTimeoutMs);
    QVERIFY(view->navigate(QUrl(second)));
    QTRY_VERIFY_WITH_TIMEOUT(count("nav:navsecond:[true,false]") >= 1, pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    // Each step is heard by the page it arrives at, with the state it arrives in.
    for (int round = 1; round <= 4; ++round) {
        // Counts are read before each step, so each wait needs a new report rather than one left
        // from an earlier round. Back brings navfirst with [true,true], and forward brings
        // navsecond with [true,false].
        const int backHeard = count("nav:navfirst:[true,true]");
        view->back();
        QTRY_VERIFY_WITH_TIMEOUT(count("nav:navfirst:[true,true]") > backHeard, pageTimeoutMs);
        QVERIFY(CefTesting::waitForIdle());
        const int forwardHeard = count("nav:navsecond:[true,false]");
        view->forward();
        QTRY_VERIFY_WITH_TIMEOUT(count("nav:navsecond:[true,false]") > forwardHeard,
                                 pageTimeoutMs);
        QVERIFY(CefTesting::waitForIdle());
    }
}

void tst_webengine::missingFileShowsTheErrorPage()
{
    const QString missing =
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/view/missing.html")
            .toString();
    QVERIFY(view->navigate(QUrl(missing)));
    // The frame is fetched once. The polled script runs in it until the error page shows.
    CefRefPtr<CefFrame> frame = browser()->GetMainFrame();
    QString text;
    // If the wait times out, the last text read is printed as the message.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (text = CefTesting::evaluate(frame, QStringLiteral("document.body ? document.body.innerText : ''"))
                    .toString())
            .contains(QLatin1String("Failed to load URL")),
        qPrintable(text), pageTimeoutMs);
    QVERIFY2(text.contains(missing), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("(-6)")), qPrintable(text));
}

int main(int argc, char **argv)
{
    // runSuite gets the test class, the application type and two callbacks: one creates the global
    // client handler, the other sets the pointer back to null.
    return runSuite<tst_webengine, ClientApp>(
        argc, argv, [] { g_clientHandler = new ClientHandler; }, [] { g_clientHandler = nullptr; });
}

#include "tst_webengine.moc"
