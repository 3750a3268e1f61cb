// Web views and page windows: when a view creates its browser, what it does with the main
// browser, how page requests reach jsMessage, and what activating a page window switches.

#include <QtTest>

#include <mutex>
#include <thread>

#include "browser/messageevent.h"
#include "browser/popwidget.h"
#include "browser/qcefwebview.h"
#include "hostfixture.h"

using namespace HostFixture;

namespace {

// Counts answers and, through the bool, reports when the last CefRefPtr lets it go, so tests can
// see who still holds it.
class TrackedCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    explicit TrackedCallback(bool *released) : released(released) {}
    ~TrackedCallback() override { *released = true; }
    void Success(const CefString &) override { ++answers; }
    void Failure(int, const CefString &) override { ++answers; }
    int answers = 0;

private:
    bool *released;
    IMPLEMENT_REFCOUNTING(TrackedCallback);
};

// Sees whether an activation event ever reaches the widget itself.
class WatchedPopup : public PopWidget
{
public:
    using PopWidget::PopWidget;
    bool sawActivation = false;

protected:
    // Records a WindowActivate reaching the widget itself; the popup test expects none ever
    // arrives.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::WindowActivate)
            sawActivation = true;
        return PopWidget::event(e);
    }
};

// Holds the browser UI thread (behind the tasks already queued) until released, so that a
// browser requested meanwhile is not reported yet.
class UiThreadGate
{
public:
    // held locks gate as soon as it is constructed, so the posted task blocks the UI thread in
    // lock_guard until release(); tasks queued earlier still run first. gate is declared before
    // held so it exists before held locks it and outlives held's unlock.
    UiThreadGate() : held(gate)
    {
        CefPostTask(TID_UI, [this] { std::lock_guard<std::mutex> wait(gate); });
    }
    ~UiThreadGate() { release(); }
    // A second call does nothing, since held no longer owns the lock. The destructor calls it so
    // the UI thread is let go even when a check fails early.
    void release()
    {
        if (held.owns_lock())
            held.unlock();
    }

private:
    std::mutex gate;
    std::unique_lock<std::mutex> held;
};

} // namespace

class tst_webview : public QObject
{
    Q_OBJECT

private:
    CefRefPtr<ClientApp> app;

    // Polls every 5 ms or so, running CEF idle work and Qt events, for up to defaultTimeoutMs. It
    // returns whether the state was reached so callers can QVERIFY it.
    static bool waitForState(QCefWebView *view, QCefWebView::BrowserState state)
    {
        QElapsedTimer timer;
        timer.start();
        while (view->browserState() != state && timer.elapsed() < CefTesting::defaultTimeoutMs) {
            CefTesting::waitForIdle();
            QTest::qWait(5);
        }
        return view->browserState() == state;
    }
    // Empty when there is no main browser.
    static QString mainAddress()
    {
        CefRefPtr<CefBrowser> browser = g_clientHandler->mainBrowser();
        return browser ? browser->GetMainFrame()->GetURL().ToQString() : QString();
    }

private slots:
    void initTestCase()
    {
        app = new ClientApp;
        QVERIFY(startRuntime(app));
    }
    void cleanupTestCase() { stopRuntime(); }
    // Each test ends with every browser closed and no listener, so the next test starts from
    // neither.
    void cleanup()
    {
        QVERIFY(closeAllBrowsers());
        g_clientHandler->setListener(nullptr);
    }

    void secondLoadWhileCreatingIsNotLoaded()
    {
        QCefWebView view;
        view.resize(400, 300);
        // The gate keeps the browser in Creating across both loads.
        UiThreadGate gate;
        QVERIFY(view.load(QUrl(pageUrl("page.js"))));
        QCOMPARE(view.browserState(), QCefWebView::Creating);
        QCOMPARE(g_clientHandler->listener(), &view);
        // A load while Creating is refused, yet lastUrl records its address; the browser still
        // opens the first address.
        QVERIFY(!view.load(QUrl(pageUrl("Start.js"))));
        gate.release();
        QVERIFY(waitForState(&view, QCefWebView::Created));
        CefTesting::waitForIdle();
        QCOMPARE(mainAddress(), pageUrl("page.js"));
        QCOMPARE(view.lastUrl(), QUrl(pageUrl("Start.js")));

        // Once created, a load navigates the main browser.
        QVERIFY(view.load(QUrl(pageUrl("Start.js"))));
        CefTesting::waitForIdle();
        QCOMPARE(mainAddress(), pageUrl("Start.js"));
    }

    // The creation report goes to whichever view is the listener when the browser exists.
    void creationReportGoesToTheCurrentListener()
    {
        // Taken first, so creation cannot be reported before the listener is switched.
        UiThreadGate gate;
        QCefWebView asking;
        asking.resize(200, 100);
        QCefWebView other;
        QVERIFY(asking.load(QUrl(pageUrl("page.js"))));
        g_clientHandler->setListener(&other);
        gate.release();
        QVERIFY(waitForState(&other, QCefWebView::Created));
        QCOMPARE(asking.browserState(), QCefWebView::Creating);
        QVERIFY(!g_clientHandler->mainBrowser()->GetHost()->IsMouseCursorChangeDisabled());
    }

    void viewShownBeforeLoadShowsAboutBlank()
    {
        QCefWebView view;
        view.resize(200, 100);
        view.show();
        QVERIFY(waitForState(&view, QCefWebView::Created));
        CefTesting::waitForIdle();
        QCOMPARE(mainAddress(), QString("about:blank"));
        QCOMPARE(ClientHandler::browsers(), 1);
    }

    void emptySizeDefersCreation()
    {
        QCefWebView view;
        // At zero size the load is refused and the state stays None, and createBrowser with a zero
        // height is refused too. Once the view is sized and shown, the stored address is used.
        view.resize(0, 0);
        QVERIFY(!view.load(QUrl(pageUrl("page.js"))));
        QCOMPARE(view.browserState(), QCefWebView::None);
        QVERIFY(!view.createBrowser(QSize(10, 0)));
        view.resize(120, 80);
        view.show();
        QVERIFY(waitForState(&view, QCefWebView::Created));
        CefTesting::waitForIdle();
        QCOMPARE(mainAddress(), pageUrl("page.js"));  // the stored address
        QVERIFY(!view.createBrowser(QSize(120, 80))); // never a second browser
        QCOMPARE(ClientHandler::browsers(), 1);
    }

    void browserOperationsActOnMainBrowser()
    {
        QCefWebView view;
        view.resize(200, 100);
        // Without a browser, evaluateJavaScript yields false, navigate is refused, and back and
        // reload do nothing.
        QCOMPARE(view.evaluateJavaScript("1"), QVariant(false)); // no browser yet
        QVERIFY(!view.navigate(QUrl(pageUrl("page.js"))));
        view.back(); // no-ops without a browser
        view.reload();
        QVERIFY(view.load(QUrl(pageUrl("page.js"))));
        QVERIFY(waitForState(&view, QCefWebView::Created));
        CefTesting::waitForIdle();
        QCOMPARE(view.evaluateJavaScript("window.marker = 42"), QVariant(true));
        CefTesting::waitForIdle();
        QCOMPARE(evaluate(g_clientHandler->mainBrowser(), "window.marker").toInt(), 42);
        QVERIFY(!view.navigate(QUrl()));

        // A popup's view acts on the main browser too.
        QCefWebView other;
        // This view has no browser of its own, yet it evaluates in the main browser and so returns
        // true.
        QCOMPARE(other.evaluateJavaScript("window.marker = 7"), QVariant(true));
        CefTesting::waitForIdle();
        QCOMPARE(evaluate(g_clientHandler->mainBrowser(), "window.marker").toInt(), 7);

        view.close(); // closes the main browser
        QTRY_COMPARE(ClientHandler::browsers(), 0);
        QCOMPARE(g_clientHandler->mainBrowser(), nullptr);
    }

    void messageEventBecomesJsMessage()
    {
        QCefWebView view;
        QStringList texts;
        CefRefPtr<CefMessageRouterBrowserSide::Callback> got;
        bool onMainThread = false;
        // Records the text, the callback and the thread it is delivered on.
        connect(&view, &QCefWebView::jsMessage, this,
                [&](const QString &text,
                    const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
                    texts << text;
                    got = callback;
                    onMainThread = QThread::currentThread() == qApp->thread();
                });
        bool released = false;
        CefRefPtr<TrackedCallback> callback = new TrackedCallback(&released);
        // Posted from a separate thread; the check below shows the signal is still emitted on the
        // main thread.
        std::thread poster([&] {
            view.post(new MessageEvent("{\"funcname\":\"getDevicesList\"}", callback.get()));
            // Other events are ignored.
            view.post(new QEvent(QEvent::User));
        });
        poster.join();
        QTRY_COMPARE(texts, QStringList{"{\"funcname\":\"getDevicesList\"}"});
        QVERIFY(onMainThread);
        QCOMPARE(got.get(), callback.get());
        // After both local references are dropped, released must be true, so the delivered event
        // holds none.
        got = nullptr;
        callback = nullptr;
        QVERIFY(released); // the event gave up its reference after delivery
    }

    void undeliveredEventDiesWithItsView()
    {
        bool released = false;
        {
            CefRefPtr<TrackedCallback> callback = new TrackedCallback(&released);
            auto *view = new QCefWebView;
            // The view is deleted while the event is undelivered, and the callback is never
            // answered. Once the local reference is gone and events are processed, nothing keeps
            // the callback alive.
            view->post(new MessageEvent("x", callback.get()));
            delete view;
            QCOMPARE(callback->answers, 0);
        }
        QCoreApplication::processEvents();
        QVERIFY(released);
    }

    void destroyingAViewClearsOnlyItsOwnRegistration()
    {
        // Deleting a view that is not the listener leaves the listener alone; deleting the
        // listener clears it.
        auto *registered = new QCefWebView;
        auto *other = new QCefWebView;
        g_clientHandler->setListener(registered);
        delete other;
        QCOMPARE(g_clientHandler->listener(), registered);
        delete registered;
        QCOMPARE(g_clientHandler->listener(), nullptr);
    }

    void popupCreatesItsBrowserAndTakesOverOnActivation()
    {
        QWidget mainWindow;
        mainWindow.resize(300, 200);
        QCefWebView mainView(&mainWindow);
        g_clientHandler->setListener(&mainView);

        // Built with an address, a size and mainWindow as parent. Its browser is requested in the
        // constructor.
        WatchedPopup popup(pageUrl("page.js"), QSize(320, 240), &mainWindow);
        QCOMPARE(popup.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint),
                 Qt::Dialog | Qt::FramelessWindowHint);
        QCOMPARE(popup.geometry().size(), QSize(320, 240));
        QCOMPARE(popup.view->size(), QSize(320, 240));
        QVERIFY(popup.view->browserState() != QCefWebView::None); // requested at once
        QVERIFY(waitForState(popup.view, QCefWebView::Created));

        // Reset to the main view, so the switch checked below can only come from activation.
        g_clientHandler->setListener(&mainView);
        popup.show();
        popup.activateWindow();
        QTRY_COMPARE(g_clientHandler->listener(), popup.view);
        CefTesting::waitForIdle();
        QCOMPARE(g_clientHandler->mainWindowHandle(), reinterpret_cast<HWND>(popup.winId()));
        // The activation is handled without the WindowActivate event reaching the widget's own
        // event().
        QVERIFY(!popup.sawActivation);
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&popup, &deactivate);
        // Deactivation does not hand the listener back to the main view.
        QCOMPARE(g_clientHandler->listener(), popup.view);
    }
};

int main(int argc, char **argv)
{
    // Done before QApplication is built, so the application starts in the fixture's environment.
    prepareEnvironment();
    QApplication application(argc, argv);
    tst_webview test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webview.moc"
