// The minimise request writes the main window's changed profile files first, on the Qt
// main thread, and does not wait for it once the application is quitting.

#include <QtTest>

#include "app/cefapplication.h"
#include "browser/pagerequesthandler.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "hostfixture.h"

using namespace HostFixture;

namespace {

// Notes, from any thread, that the request was answered.
class FlagCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &) override { answered = true; }
    void Failure(int, const CefString &) override { answered = true; }
    std::atomic<bool> answered{false};

    IMPLEMENT_REFCOUNTING(FlagCallback);
};

} // namespace

class tst_pagerequestflush : public QObject
{
    Q_OBJECT

private:
    qcef *window = nullptr;
    CefRefPtr<CefBrowser> page;
    QString profile;

    void writeProfile(const QByteArray &text)
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QByteArray profileOnDisk()
    {
        QFile file(profile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList minimise()
    {
        evaluate(page, "window.answers = []; window.ask('{\"funcname\":\"minisizeWindow\"}')");
        return answers(page->GetMainFrame());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startRuntime(new ClientApp));
        window = publishAndShowMainWindow();
        QVERIFY(window);
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        // The window requests act on the main window (createMainWindow registered it).
        CefTesting::waitForIdle();
        QCOMPARE(g_clientHandler->mainWindowHandle(), reinterpret_cast<HWND>(window->winId()));
        const QString dir = QCoreApplication::applicationDirPath() + "/view/xml";
        QVERIFY(QDir().mkpath(dir));
        profile = dir + "/flush.xml";
    }
    void cleanupTestCase()
    {
        page = nullptr;
        unpublishApplication();
        closeAllBrowsers();
    }

    void minimiseWritesChangedProfilesFirst()
    {
        writeProfile("<old/>");
        QVERIFY(window->profileCache().setCachedText(profile, "<new/>"));
        QCOMPARE(profileOnDisk(), QByteArray("<old/>"));
        QCOMPARE(minimise(), QStringList{"success:"});
        QVERIFY(window->isMinimized());
        QCOMPARE(profileOnDisk(), QByteArray("<new/>"));
        window->showNormal();
    }

    // The flush belongs to the Qt main thread: while that thread delivers no events, the
    // browser UI thread writes nothing and does not answer.
    void minimiseFlushWaitsForTheMainThread()
    {
        writeProfile("<old/>");
        QVERIFY(window->profileCache().setCachedText(profile, "<main/>"));
        CefRefPtr<FlagCallback> callback = new FlagCallback;
        CefRefPtr<CefBrowser> browser = page;
        QVERIFY(CefPostTask(TID_UI, [browser, callback] {
            PageRequestHandler handler;
            handler.OnQuery(browser, browser->GetMainFrame(), 1,
                            "{\"funcname\":\"minisizeWindow\"}", false, callback.get());
        }));
        QElapsedTimer busy; // the main thread busy, delivering nothing
        busy.start();
        while (busy.elapsed() < 300 && !callback->answered)
            QThread::msleep(5);
        QVERIFY(!callback->answered);
        QCOMPARE(profileOnDisk(), QByteArray("<old/>"));
        QTRY_VERIFY(callback->answered);
        QCOMPARE(profileOnDisk(), QByteArray("<main/>"));
        QVERIFY(window->isMinimized());
        window->showNormal();
    }

    void minimiseWhileQuittingSkipsTheFlush()
    {
        writeProfile("<old/>");
        QVERIFY(window->profileCache().setCachedText(profile, "<newer/>"));
        quitRequested = true;
        const QStringList got = minimise();
        quitRequested = false;
        QCOMPARE(got, QStringList{"success:"});
        QCOMPARE(profileOnDisk(), QByteArray("<old/>"));
    }
};

int main(int argc, char **argv)
{
    prepareEnvironment();
    cefApplication app(argc, argv);
    tst_pagerequestflush test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagerequestflush.moc"
