// Frames, history, popups and keys of the webengine engine as the runtime sees them:
// sub-frames appear and go with their script contexts, navigation state follows the page's
// history, a page's own popup becomes a popup browser, and keys reach the browser side as
// Windows would describe them.

#include "cef.h"
#include "cef_testing.h"
#include "webengine_fixture.h"

#include <QWidget>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace WebEngineFixture;

namespace {

// Contexts the renderer side was told of, per frame name ("" for a main frame).
std::mutex contextsLock;
// Each entry is a frame name, with a null string for a main frame. Both lists are never cleared,
// so tests compare running totals.
QStringList createdContexts;  // guarded by contextsLock
QStringList releasedContexts; // guarded by contextsLock

// A render-process handler that only records the frames whose script contexts were created or
// released. It serves as the suite's app.
class RecordingApp : public CefApp, public CefRenderProcessHandler
{
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context>) override
    {
        std::lock_guard<std::mutex> guard(contextsLock);
        createdContexts.append(frame->IsMain() ? QString() : frame->GetName().ToQString());
    }
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context>) override
    {
        std::lock_guard<std::mutex> guard(contextsLock);
        releasedContexts.append(frame->IsMain() ? QString() : frame->GetName().ToQString());
    }

private:
    IMPLEMENT_REFCOUNTING(RecordingApp);
};

// Key events the browser side saw before the page, as "code system modifiers".
std::mutex keysLock;
QStringList preKeys; // guarded by keysLock

// Navigation states the browser side was told of, as "back forward".
std::mutex navLock;
QStringList navStates; // guarded by navLock

// Gives a null string before any report has come, so a comparison with '1 0' simply keeps waiting.
QString lastNavState()
{
    std::lock_guard<std::mutex> guard(navLock);
    return navStates.isEmpty() ? QString() : navStates.last();
}

// The client of the browser under test: it records each loading-state change and each raw key-down
// seen before the page.
class KeyClient : public CefClient, public CefKeyboardHandler, public CefLoadHandler
{
public:
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool canGoBack,
                              bool canGoForward) override
    {
        std::lock_guard<std::mutex> guard(navLock);
        // Back and forward as 0 or 1; a page with history behind and none ahead gives '1 0'.
        navStates.append(QStringLiteral("%1 %2").arg(int(canGoBack)).arg(int(canGoForward)));
    }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &event, CefEventHandle,
                       bool *) override
    {
        // Only raw key-downs are recorded; key-ups and character events are skipped, so each
        // pressed key adds one entry.
        if (event.type != KEYEVENT_RAWKEYDOWN)
            return false;
        std::lock_guard<std::mutex> guard(keysLock);
        // Alt with A, for example, gives '65 1 alt'.
        preKeys.append(QStringLiteral("%1 %2 %3")
                           .arg(event.windows_key_code)
                           .arg(event.is_system_key)
                           .arg(event.modifiers & EVENTFLAG_ALT_DOWN ? "alt" : "-"));
        // Returning false passes every key on to the page.
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(KeyClient);
};

int createdCount(const QString &frameName)
{
    std::lock_guard<std::mutex> guard(contextsLock);
    return createdContexts.count(frameName);
}

int releasedCount(const QString &frameName)
{
    std::lock_guard<std::mutex> guard(contextsLock);
    return releasedContexts.count(frameName);
}

} // namespace

class tst_webengine_frames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void subFrameComesAndGoesWithItsContext();
    void historyFollowsNavigation();
    void everyHistoryStepIsReported();
    void pagePopupBecomesPopupBrowser();
    void keysReachTheBrowserSide_data();
    void keysReachTheBrowserSide();

private:
    QWidget *window = nullptr;
    CefRefPtr<CefBrowser> browser;
    QString firstUrl;
    QString secondUrl;
    QString frameUrl;
};

void tst_webengine_frames::initTestCase()
{
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    firstUrl = writePage("tst_webengine_first.html", "<html><body>first</body></html>");
    secondUrl = writePage("tst_webengine_second.html", "<html><body>second</body></html>");
    frameUrl = writePage("tst_webengine_inner.html", "<html><body>inner</body></html>");
    QVERIFY(!firstUrl.isEmpty() && !secondUrl.isEmpty() && !frameUrl.isEmpty());

    // The browser starts on the first page. Setup waits for that one browser and then for its main
    // frame's first context, so counts begin at one created main context.
    window = showNativeWindow();
    QVERIFY(createChildBrowser(window, new KeyClient, firstUrl));
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().size() == 1, pageTimeoutMs);
    browser = CefTesting::browsers().first();
    QTRY_VERIFY_WITH_TIMEOUT(createdCount(QString()) == 1, pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
}

void tst_webengine_frames::cleanupTestCase()
{
    // Closes every open browser, the popup of the popup test included.
    for (const CefRefPtr<CefBrowser> &open : CefTesting::browsers())
        open->GetHost()->CloseBrowser(true);
    browser = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    delete window;
}

void tst_webengine_frames::subFrameComesAndGoesWithItsContext()
{
    CefRefPtr<CefFrame> frame =
        CefTesting::addSubFrame(browser->GetMainFrame(), QStringLiteral("inner"), frameUrl);
    QVERIFY(frame);
    QVERIFY(!frame->IsMain());
    QCOMPARE(frame->GetURL().ToQString(), frameUrl);
    QTRY_VERIFY_WITH_TIMEOUT(createdCount("inner") == 1, pageTimeoutMs);
    // The main frame plus 'inner'.
    QCOMPARE(int(browser->GetFrameCount()), 2);
    QCOMPARE(CefTesting::evaluate(frame, QStringLiteral("document.body.textContent")).toString(),
             QStringLiteral("inner"));

    QVERIFY(CefTesting::removeSubFrame(frame));
    QTRY_VERIFY_WITH_TIMEOUT(releasedCount("inner") == 1, pageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(browser->GetFrameCount()), 1, pageTimeoutMs);
    // The reference kept here outlives the frame it pointed to.
    QVERIFY(!frame->IsValid());
    // The main frame's context stays.
    QCOMPARE(releasedCount(QString()), 0);
}

void tst_webengine_frames::historyFollowsNavigation()
{
    // Assumes a fresh browser on its first page, with no history yet.
    QVERIFY(!browser->CanGoBack());
    QVERIFY(CefTesting::navigate(browser->GetMainFrame(), secondUrl));
    QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), secondUrl);
    QTRY_VERIFY_WITH_TIMEOUT(browser->CanGoBack(), pageTimeoutMs);
    QVERIFY(!browser->CanGoForward());
    // The first document's context went with the navigation, the second has its own.
    QTRY_VERIFY_WITH_TIMEOUT(releasedCount(QString()) == 1 && createdCount(QString()) == 2,
                             pageTimeoutMs);

    // Going back leaves the browser on the first page with the second ahead, the state
    // everyHistoryStepIsReported starts from.
    browser->GoBack();
    QTRY_VERIFY_WITH_TIMEOUT(browser->CanGoForward(), pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(!browser->CanGoBack());
    QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), firstUrl);
}

void tst_webengine_frames::everyHistoryStepIsReported()
{
    // On the first page now, the second ahead. Each step's state reaches the client, and
    // the last report is the state the browser settles in.
    for (int round = 0; round < 4; ++round) {
        // Waits for the expected state, then checks it is still the last one after idle, so a late
        // report of an earlier state fails the round.
        browser->GoForward();
        QTRY_COMPARE_WITH_TIMEOUT(lastNavState(), QStringLiteral("1 0"), pageTimeoutMs);
        QVERIFY(CefTesting::waitForIdle());
        QCOMPARE(lastNavState(), QStringLiteral("1 0"));
        QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), secondUrl);

        browser->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(lastNavState(), QStringLiteral("0 1"), pageTimeoutMs);
        QVERIFY(CefTesting::waitForIdle());
        QCOMPARE(lastNavState(), QStringLiteral("0 1"));
        QCOMPARE(browser->GetMainFrame()->GetURL().ToQString(), firstUrl);
    }
}

void tst_webengine_frames::pagePopupBecomesPopupBrowser()
{
    // The URL goes in as a quoted script string, and '; true' gives the evaluation a value.
    CefTesting::evaluate(browser->GetMainFrame(),
                         QStringLiteral("window.open(%1, '_blank'); true").arg("'" + secondUrl + "'"));
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().size() == 2, pageTimeoutMs);
    CefRefPtr<CefBrowser> popup;
    // The popup is whichever open browser is not the opener.
    for (const CefRefPtr<CefBrowser> &open : CefTesting::browsers()) {
        if (!open->IsSame(browser))
            popup = open;
    }
    QVERIFY(popup);
    QVERIFY(popup->IsPopup());
    QTRY_COMPARE_WITH_TIMEOUT(popup->GetMainFrame()->GetURL().ToQString(), secondUrl,
                              pageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        CefTesting::evaluate(popup->GetMainFrame(), QStringLiteral("document.body.textContent"))
            .toString(),
        QStringLiteral("second"), pageTimeoutMs);
    // The popup is a window of its own, not a child of the opener's widget.
    const CefWindowHandle handle = popup->GetHost()->GetWindowHandle();
    // Maps the popup's native handle to its Qt widget, which must exist and be a top-level window.
    QWidget *popupWidget = QWidget::find(WId(handle));
    QVERIFY(popupWidget);
    QVERIFY(popupWidget->isWindow());
}

void tst_webengine_frames::keysReachTheBrowserSide_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("seen");

    // The expected text is 'code system modifiers'. 65, 121 and 18 are the Windows virtual-key
    // codes for A, F10 and Alt.
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << "65 0 -";
    QTest::newRow("F10 is a system key") << int(Qt::Key_F10) << int(Qt::NoModifier) << "121 1 -";
    QTest::newRow("Alt is a system key") << int(Qt::Key_Alt) << int(Qt::NoModifier) << "18 1 alt";
    QTest::newRow("letter with Alt") << int(Qt::Key_A) << int(Qt::AltModifier) << "65 1 alt";
}

void tst_webengine_frames::keysReachTheBrowserSide()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, seen);
    // The browser's native window is looked up as a Qt widget. Keys go to its focus proxy, which
    // may be set only later, hence the wait.
    QWidget *view = QWidget::find(WId(browser->GetHost()->GetWindowHandle()));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy(), pageTimeoutMs);
    {
        std::lock_guard<std::mutex> guard(keysLock);
        // Cleared under the lock, so only this row's keys are seen.
        preKeys.clear();
    }
    QTest::keyClick(view->focusProxy(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A click with Alt presses Alt first; the key itself comes last.
    const QString code = seen.section(' ', 0, 0) + ' ';
    QTRY_VERIFY_WITH_TIMEOUT(
        [&code] {
            std::lock_guard<std::mutex> guard(keysLock);
            return !preKeys.isEmpty() && preKeys.last().startsWith(code);
        }(),
        pageTimeoutMs);
    std::lock_guard<std::mutex> guard(keysLock);
    // Once the key's own entry is last, the whole entry is compared, system flag and Alt included.
    QCOMPARE(preKeys.last(), seen);
}

int main(int argc, char **argv)
{
    // Runs the suite with RecordingApp and no setup or teardown of its own.
    return runSuite<tst_webengine_frames, RecordingApp>(argc, argv);
}

#include "tst_webengine_frames.moc"
