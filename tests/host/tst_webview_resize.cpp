// The main view's browser window follows the view's size once the browser exists; a resize
// while it is still being created is not applied, so the browser keeps its creation size until
// the next resize. Runs on the webengine engine, whose browsers have windows of their own.

#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/qcefwebview.h"
#include "webengine_fixture.h"

#include <QtTest>

#include <mutex>

using namespace WebEngineFixture;

namespace {

// Holds the browser UI thread (behind the tasks already queued) until released, so that a
// browser requested meanwhile is neither made nor reported.
class UiThreadGate
{
public:
    UiThreadGate() : held(gate)
    {
        CefPostTask(TID_UI, [this] { std::lock_guard<std::mutex> wait(gate); });
    }
    ~UiThreadGate() { release(); }
    void release()
    {
        if (held.owns_lock())
            held.unlock();
    }

private:
    std::mutex gate;
    std::unique_lock<std::mutex> held;
};

QWidget *browserWindow()
{
    CefRefPtr<CefBrowser> browser = g_clientHandler->mainBrowser();
    return browser ? QWidget::find(WId(browser->GetHost()->GetWindowHandle())) : nullptr;
}

QRect browserGeometry()
{
    QWidget *window = browserWindow();
    return window ? window->geometry() : QRect();
}

} // namespace

class tst_webview_resize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void browserFollowsTheViewOnceCreated_data();
    void browserFollowsTheViewOnceCreated();
    void resizeWhileCreatingKeepsTheCreationSize();

private:
    QString pageAddress;
};

void tst_webview_resize::initTestCase()
{
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    pageAddress = writePage("tst_webview_resize.html", "<html><body>page</body></html>");
    QVERIFY(!pageAddress.isEmpty());
}

void tst_webview_resize::cleanup()
{
    for (const CefRefPtr<CefBrowser> &open : CefTesting::browsers())
        open->GetHost()->CloseBrowser(true);
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(ClientHandler::browsers(), 0, pageTimeoutMs);
    g_clientHandler->setListener(nullptr);
}

void tst_webview_resize::browserFollowsTheViewOnceCreated_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("movedTo"); // where the browser window was before the resize

    QTest::newRow("larger") << QSize(640, 480) << QPoint(0, 0);
    QTest::newRow("smaller") << QSize(200, 150) << QPoint(0, 0);
    QTest::newRow("only wider") << QSize(500, 300) << QPoint(0, 0);
    QTest::newRow("back to the corner") << QSize(420, 310) << QPoint(15, 25);
}

void tst_webview_resize::browserFollowsTheViewOnceCreated()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, movedTo);
    QWidget window;
    window.resize(700, 500);
    auto *view = new QCefWebView(&window);
    view->resize(400, 300);
    QVERIFY(view->load(QUrl(pageAddress)));
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(view->browserState(), QCefWebView::Created, pageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(browserGeometry(), QRect(0, 0, 400, 300), pageTimeoutMs);

    browserWindow()->move(movedTo);
    view->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(browserGeometry(), QRect(QPoint(0, 0), size), pageTimeoutMs);
}

void tst_webview_resize::resizeWhileCreatingKeepsTheCreationSize()
{
    QWidget window;
    window.resize(700, 500);
    auto *view = new QCefWebView(&window);
    view->resize(320, 240);
    {
        UiThreadGate gate;
        QVERIFY(view->load(QUrl(pageAddress)));
        QCOMPARE(view->browserState(), QCefWebView::Creating);
        window.show();
        view->resize(560, 420);
        QCOMPARE(view->browserState(), QCefWebView::Creating);
    }
    QTRY_COMPARE_WITH_TIMEOUT(view->browserState(), QCefWebView::Created, pageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(browserWindow(), pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    QCoreApplication::processEvents();
    QCOMPARE(browserGeometry(), QRect(0, 0, 320, 240));

    // The next resize applies.
    view->resize(600, 400);
    QTRY_COMPARE_WITH_TIMEOUT(browserGeometry(), QRect(0, 0, 600, 400), pageTimeoutMs);
}

int main(int argc, char **argv)
{
    return runSuite<tst_webview_resize, ClientApp>(
        argc, argv, [] { g_clientHandler = new ClientHandler; },
        [] { g_clientHandler = nullptr; });
}

#include "tst_webview_resize.moc"
