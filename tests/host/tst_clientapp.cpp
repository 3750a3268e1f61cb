// The browser application object: cookie schemes, the page bridge delegate of the renderer,
// and how render callbacks are forwarded to the delegates.

#include <QtTest>

#include "browser/renderer/pagebridge.h"
#include "hostfixture.h"

using namespace HostFixture;

namespace {

// This load handler has no overrides. It only gives the delegates distinct non-null pointers to
// return, so the test can tell which delegate answered.
class NullLoadHandler : public CefLoadHandler
{
    IMPLEMENT_REFCOUNTING(NullLoadHandler);
};

// Records the callbacks it gets (into a log shared by all) and answers as configured.
class RecordingDelegate : public ClientApp::RenderDelegate
{
public:
    // The log is not owned. It points at the test's log, which outlives every delegate created
    // within a test function.
    RecordingDelegate(QStringList *log, const QString &name) : log(log), name(name) {}

    // A non-null handler, or true from either flag below, counts as this delegate answering.
    CefRefPtr<CefLoadHandler> loadHandler;
    bool cancelNavigation = false;
    bool handleMessages = false;

    // Each callback appends "name:callback". namesOf later splits the entry at the first colon.
    void OnWebKitInitialized(CefRefPtr<ClientApp>) override { *log << name + ":webkit"; }
    CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientApp>) override
    {
        *log << name + ":load";
        return loadHandler;
    }
    bool OnBeforeNavigation(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                            CefRefPtr<CefRequest>, cef_navigation_type_t, bool) override
    {
        *log << name + ":navigation";
        return cancelNavigation;
    }
    bool OnProcessMessageReceived(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage>) override
    {
        *log << name + ":message";
        return handleMessages;
    }

private:
    QStringList *log;
    QString name;
    IMPLEMENT_REFCOUNTING(RecordingDelegate);
};

} // namespace

class tst_clientapp : public QObject
{
    Q_OBJECT

private:
    CefRefPtr<ClientApp> app;
    QStringList log;

private slots:
    void initTestCase()
    {
        app = new ClientApp;
        QVERIFY(startRuntime(app));
        QVERIFY(createBrowser(pageUrl("page.js")));
    }
    void cleanupTestCase() { stopRuntime(); }
    void init() { log.clear(); }

    void cookieSchemesAreHttpAndHttps()
    {
        const std::vector<CefString> expected = {"http", "https"};
        QVERIFY(app->cookieSchemes() == expected);
        // The engine records the same two cookie schemes, and no custom scheme is registered.
        QCOMPARE(CefTesting::cookieSchemes(), (QStringList{"http", "https"}));
        QCOMPARE(CefTesting::customSchemes(), QStringList());
    }

    void rendererHasThePageBridgeDelegate()
    {
        QCOMPARE(app->delegates().size(), size_t(1));
        // The renderer-side application holds a single delegate, which is the page bridge.
        QVERIFY(dynamic_cast<PageBridgeRenderDelegate *>(app->delegates().begin()->get()));
    }

    void withoutDelegatesCallbacksDoNothing()
    {
        // This ClientApp is not handed to the runtime. With its delegate set empty, every callback
        // returns its neutral value: a null handler, or false.
        CefRefPtr<ClientApp> bare = new ClientApp;
        QCOMPARE(bare->GetLoadHandler(), nullptr);
        QVERIFY(
            !bare->OnBeforeNavigation(nullptr, nullptr, nullptr, NAVIGATION_LINK_CLICKED, false));
        QVERIFY(!bare->OnProcessMessageReceived(nullptr, PID_BROWSER,
                                                CefProcessMessage::Create("devicesChanged")));
        bare->OnWebKitInitialized();
        QVERIFY(bare->delegates().empty());
    }

    // Callbacks with results stop at the first delegate (by address) that answers.
    void forwardingStopsAtFirstAnswer_data()
    {
        QTest::addColumn<bool>("firstAnswers");
        QTest::addColumn<bool>("secondAnswers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("asked");
        // "asked" counts the delegates consulted. When the first delegate answers, the second is
        // never called.
        QTest::newRow("first answers") << true << true << true << 1;
        QTest::newRow("second answers") << false << true << true << 2;
        QTest::newRow("none answers") << false << false << false << 2;
    }
    void forwardingStopsAtFirstAnswer()
    {
        QFETCH(bool, firstAnswers);
        QFETCH(bool, secondAnswers);
        QFETCH(bool, result);
        QFETCH(int, asked);
        CefRefPtr<ClientApp> target = new ClientApp;
        CefRefPtr<RecordingDelegate> one = new RecordingDelegate(&log, "x");
        CefRefPtr<RecordingDelegate> two = new RecordingDelegate(&log, "y");
        target->renderDelegates.insert(one);
        target->renderDelegates.insert(two);
        // Inserting the same object again leaves two delegates, as the size check shows. Iteration
        // follows pointer order, so the expected order is worked out from the addresses below.
        target->renderDelegates.insert(one); // no object twice
        QCOMPARE(target->delegates().size(), size_t(2));
        const bool oneFirst = one.get() < two.get();
        CefRefPtr<RecordingDelegate> first = oneFirst ? one : two;
        CefRefPtr<RecordingDelegate> second = oneFirst ? two : one;
        const QString firstName = oneFirst ? "x" : "y";
        const QString secondName = oneFirst ? "y" : "x";
        QStringList expectedOrder = {firstName, secondName};
        // The expected order is trimmed to the delegates actually asked. For example, "first
        // answers" keeps only firstName.
        expectedOrder = expectedOrder.mid(0, asked);

        CefRefPtr<CefLoadHandler> handlerA = new NullLoadHandler;
        CefRefPtr<CefLoadHandler> handlerB = new NullLoadHandler;
        first->loadHandler = firstAnswers ? handlerA : nullptr;
        second->loadHandler = secondAnswers ? handlerB : nullptr;
        // Answering means the same thing for all three callbacks with results, so one flag drives
        // all of them.
        first->cancelNavigation = first->handleMessages = firstAnswers;
        second->cancelNavigation = second->handleMessages = secondAnswers;

        // The log accumulates over every call in this row and is cleared per row by init. namesOf
        // picks out the delegates logged for one callback, in call order.
        auto namesOf = [this](const QString &what) {
            QStringList names;
            for (const QString &line : log) {
                if (line.endsWith(":" + what))
                    names << line.section(':', 0, 0);
            }
            return names;
        };
        CefRefPtr<CefLoadHandler> loadHandler = target->GetLoadHandler();
        QCOMPARE(loadHandler.get(),
                 firstAnswers ? handlerA.get() : (secondAnswers ? handlerB.get() : nullptr));
        QCOMPARE(namesOf("load"), expectedOrder);
        QCOMPARE(target->OnBeforeNavigation(nullptr, nullptr, nullptr, NAVIGATION_OTHER, false),
                 result);
        QCOMPARE(namesOf("navigation"), expectedOrder);
        QCOMPARE(
            target->OnProcessMessageReceived(nullptr, PID_BROWSER, CefProcessMessage::Create("x")),
            result);
        QCOMPARE(namesOf("message"), expectedOrder);
        // Callbacks without results visit every delegate, in the same order.
        target->OnWebKitInitialized();
        // OnWebKitInitialized visits both delegates regardless of the answer flags.
        QCOMPARE(namesOf("webkit"), (QStringList{firstName, secondName}));
    }

    // With the one page bridge delegate, a message is handled exactly when the page's
    // function says so.
    void pageBridgeAnswersForTheRenderer()
    {
        CefRefPtr<CefBrowser> page = CefTesting::browsers().value(0);
        QVERIFY(page);
        // The expected results show the pattern: onBrowserMsg is reported as handled, onDeviceData
        // as not handled, and a name nobody listens for as not handled either.
        evaluate(page, "window.listen('onBrowserMsg', true); window.listen('onDeviceData', false)");
        QList<bool> results;
        std::atomic<bool> done{false};
        CefRefPtr<ClientApp> application = app;
        // The messages are delivered on the renderer thread. results and done are captured by
        // reference, so the test must wait for done before reading results or leaving this frame.
        // application is captured by value to keep the app referenced while the task runs.
        CefPostTask(TID_RENDERER, [&results, &done, application, page] {
            for (const char *name : {"onBrowserMsg", "onDeviceData", "unknown"}) {
                CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
                m->GetArgumentList()->SetString(0, "x");
                // Each message carries a single string argument.
                results << application->OnProcessMessageReceived(page, PID_BROWSER, m);
            }
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(results, (QList<bool>{true, false, false}));
    }
};

int main(int argc, char **argv)
{
    // The environment must be prepared before QApplication is constructed.
    prepareEnvironment();
    QApplication application(argc, argv);
    tst_clientapp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientapp.moc"
