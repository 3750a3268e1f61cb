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

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace WebEngineFixture;

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(WEBENGINE_FIXTURES "/") + name;
}

bool copyFixture(const QString &name, const QString &folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + name;
    QFile::remove(target);
    return QFile::copy(fixture(name), target);
}

} // namespace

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
    void missingFileShowsTheErrorPage();

private:
    int count(const QString &request) const { return requests.count(request); }
    CefRefPtr<CefBrowser> browser() const { return view ? view->currentBrowser() : nullptr; }

    QWidget *window = nullptr;
    QCefWebView *view = nullptr;
    QStringList requests;
    QString pageUrl;
};

void tst_webengine::initTestCase()
{
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    const QString appDir = QCoreApplication::applicationDirPath();
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_page.html"), appDir + "/view"));
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_frame.html"), appDir + "/view"));
    QVERIFY(copyFixture(QStringLiteral("tst_webengine_frame.html"), appDir + "/outside"));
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
                callback->Success(request.startsWith(QLatin1String("ping:")) ? "pong" : "");
            });
    // Loaded before it is shown: a view shown first would create its browser on about:blank.
    QVERIFY(view->load(QUrl(pageUrl)));
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(view->browserState() == QCefWebView::Created, pageTimeoutMs);
}

void tst_webengine::cleanupTestCase()
{
    if (CefRefPtr<CefBrowser> current = browser())
        current->GetHost()->CloseBrowser(true);
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    delete window;
}

void tst_webengine::queryRoundTripInMainFrameAndSubFrame()
{
    QTRY_VERIFY_WITH_TIMEOUT(count("got:main:pong") == 1, pageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(count("got:sub:pong") == 1, pageTimeoutMs);
    QCOMPARE(count("ping:main"), 1);
    QCOMPARE(count("ping:sub"), 1);
}

void tst_webengine::subFrameOutsideViewGetsNoChannel()
{
    // The outside frame's requests would have come before the main page's report of its load.
    QTRY_VERIFY_WITH_TIMEOUT(count("outside-loaded") == 1, pageTimeoutMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[7]") == 1, pageTimeoutMs);
    g_clientHandler->sendBrowserMsg(QStringLiteral("hello \"frame\""));
    QTRY_VERIFY_WITH_TIMEOUT(count("event:sub:onBrowserMsg:[\"hello \\\"frame\\\"\"]") == 1,
                             pageTimeoutMs);
    // An event nobody registered for is lost; the registered ones stay.
    g_clientHandler->sendNavStateChanged(false, true);
    g_clientHandler->sendDevicesChanged(8);
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[8]") == 1, pageTimeoutMs);
    for (const QString &request : requests)
        QVERIFY2(!request.contains(QLatin1String("navStateChanged")), qPrintable(request));
}

void tst_webengine::reloadReplacesRegistrations()
{
    // Were the old documents' contexts kept, their first registrations would win and the
    // reloaded page would never hear of an event.
    view->reload();
    QTRY_VERIFY_WITH_TIMEOUT(count("registered:main") == 2 && count("registered:sub") == 2,
                             pageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(count("got:main:pong") == 2 && count("got:sub:pong") == 2,
                             pageTimeoutMs);
    g_clientHandler->sendDevicesChanged(9);
    QTRY_VERIFY_WITH_TIMEOUT(count("event:main:devicesChanged:[9]") == 1, pageTimeoutMs);
    g_clientHandler->sendBrowserMsg(QStringLiteral("again"));
    QTRY_VERIFY_WITH_TIMEOUT(count("event:sub:onBrowserMsg:[\"again\"]") == 1, pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(count("event:main:devicesChanged:[9]"), 1);
}

void tst_webengine::missingFileShowsTheErrorPage()
{
    const QString missing =
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/view/missing.html")
            .toString();
    QVERIFY(view->navigate(QUrl(missing)));
    CefRefPtr<CefFrame> frame = browser()->GetMainFrame();
    QString text;
    QTRY_VERIFY_WITH_TIMEOUT(
        (text = CefTesting::evaluate(frame, QStringLiteral("document.body ? document.body.innerText : ''"))
                    .toString())
            .contains(QLatin1String("Failed to load URL")),
        pageTimeoutMs);
    QVERIFY2(text.contains(missing), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("(-6)")), qPrintable(text));
}

int main(int argc, char **argv)
{
    return runSuite<tst_webengine, ClientApp>(
        argc, argv, [] { g_clientHandler = new ClientHandler; }, [] { g_clientHandler = nullptr; });
}

#include "tst_webengine.moc"
