// Where no page content is drawn the view shows the browser's colour, from the first frame
// on: the view before its browser exists, the browser's widget around the page, and the page
// itself where it has no background of its own. Runs on the webengine engine with the colour
// the program gives the browser.

#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/qcefwebview.h"
#include "webengine_fixture.h"

#include <QImage>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

using namespace WebEngineFixture;

namespace {

const QColor background = QColor::fromRgba(browserBackgroundColor);

QWebEngineView *browserView()
{
    CefRefPtr<CefBrowser> browser = g_clientHandler->mainBrowser();
    return browser ? qobject_cast<QWebEngineView *>(
                         QWidget::find(WId(browser->GetHost()->GetWindowHandle())))
                   : nullptr;
}

// The colour the screen shows at the view's point, as the user sees it.
QColor shownAt(QWidget *view, const QPoint &point)
{
    QScreen *screen = view->screen();
    const QPoint global = view->mapToGlobal(point);
    return screen ? screen->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0)
                  : QColor();
}

} // namespace

class tst_webview_background : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void viewShowsTheColourBeforeItsBrowser();
    void browserWidgetAndPageUseTheColour();
    void pageWithoutBackgroundShowsTheColour();

private:
    QWidget *window = nullptr;
    QCefWebView *view = nullptr;
    QString pageUrl;
};

void tst_webview_background::initTestCase()
{
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    // Text at the top left only: the rest of the page has nothing of its own to draw.
    pageUrl = writePage("tst_webview_background.html",
                        "<html><body style=\"margin:0\"><span id=\"t\">x</span></body></html>");
    QVERIFY(!pageUrl.isEmpty());
    window = new QWidget;
    window->resize(browserSize);
    view = new QCefWebView(window);
    view->resize(browserSize);
}

void tst_webview_background::cleanupTestCase()
{
    if (CefRefPtr<CefBrowser> browser = g_clientHandler->mainBrowser())
        browser->GetHost()->CloseBrowser(true);
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    delete window;
}

void tst_webview_background::viewShowsTheColourBeforeItsBrowser()
{
    QVERIFY(view->load(QUrl(pageUrl)));
    window->show();
    // The browser is being made on other threads: nothing of it is in the view yet.
    QVERIFY(!browserView());
    const QImage shown = view->grab().toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), background);
    QCOMPARE(shown.pixelColor(0, shown.height() - 1), background);
}

void tst_webview_background::browserWidgetAndPageUseTheColour()
{
    QTRY_VERIFY_WITH_TIMEOUT(browserView(), pageTimeoutMs);
    QWebEngineView *browser = browserView();
    QCOMPARE(browser->page()->backgroundColor(), background);
    QVERIFY(browser->autoFillBackground());
    QCOMPARE(browser->palette().color(QPalette::Window), background);
    // The render widget, which appears with the page, clears with the page's colour and
    // inherits the view's.
    QTRY_VERIFY_WITH_TIMEOUT(browser->focusProxy(), pageTimeoutMs);
    QCOMPARE(browser->focusProxy()->palette().color(QPalette::Window), background);
}

void tst_webview_background::pageWithoutBackgroundShowsTheColour()
{
    QTRY_VERIFY_WITH_TIMEOUT(g_clientHandler->mainBrowser(), pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    // Far from the text: the page draws nothing there.
    const QPoint empty(view->width() - 10, view->height() - 10);
    QTRY_COMPARE_WITH_TIMEOUT(shownAt(view, empty), background, pageTimeoutMs);
}

int main(int argc, char **argv)
{
    return runSuite<tst_webview_background, ClientApp>(
        argc, argv, [] { g_clientHandler = new ClientHandler; }, [] { g_clientHandler = nullptr; },
        browserBackgroundColor);
}

#include "tst_webview_background.moc"
