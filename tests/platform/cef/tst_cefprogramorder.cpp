// The program's own order: the layer starts before the Qt application object exists and
// shuts down after it is gone, with a browser still open.

#include "cef_testing.h"
#include "cefrecorder.h"

#include <QtTest>

#include <cstdio>

namespace {

// Both pointers are filled in by main before the test runs and point at main's locals, which
// outlive QTest::qExec; the test slot reaches the log and client through them because QTest builds
// the test object without arguments.
EventLog *events = nullptr;
CefRefPtr<RecordingClient> *sharedClient = nullptr;

} // namespace

class tst_cefprogramorder : public QObject
{
    Q_OBJECT

private slots:
    void browserWorksWhenLayerStartedFirst()
    {
        QVERIFY(events->waitFor("OnContextInitialized@ui"));
        CefRefPtr<CefBrowser> browser = openBrowser(sharedClient->get(), pageUrl("plain.html"));
        QVERIFY(browser);
        QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "order.length").toInt(), 3);
    }
};

int main(int argc, char **argv)
{
    EventLog log;
    events = &log;
    CefRefPtr<RecordingApp> app = new RecordingApp(log);
    CefRefPtr<RecordingClient> client = new RecordingClient(log);
    sharedClient = &client;
    // The layer is initialized here, before any QCoreApplication exists, which is the order under
    // test; on failure the program exits with 1 and runs no test.
    if (!initializeLayer(app.get())) {
        std::fprintf(stderr, "FAIL: CefInitialize without an application object\n");
        return 1;
    }
    int result;
    {
        // The inner scope destroys the application object before CefShutdown, so shutdown happens
        // with no Qt application present.
        QCoreApplication application(argc, argv);
        tst_cefprogramorder test;
        result = QTest::qExec(&test, argc, argv);
    }
    CefShutdown();
    // The browser opened in the test slot is never closed by the test, so exactly one
    // OnBeforeClose must have been logged by CefShutdown itself.
    if (log.only({"OnBeforeClose"}).size() != 1) {
        std::fprintf(stderr, "FAIL: the open browser was not closed at shutdown\n");
        return 1;
    }
    // References to the client and app are released only after CefShutdown has returned.
    client = nullptr;
    app = nullptr;
    return result;
}

#include "tst_cefprogramorder.moc"
