// Page requests: from a page's cefQuery through the browser side to the window requests and
// to the listener view on the Qt main thread, and the answers back into the page.

#include <QWidget>
#include <QtTest>

#include "browser/messageevent.h"
#include "browser/pagerequesthandler.h"
#include "browser/qcefwebview.h"
#include "recordingcallback.h"
#include "hostfixture.h"

#include <thread>

using namespace HostFixture;

namespace {

// One forwarded request as the jsMessage slot saw it: the text, the callback that answers the
// page, and whether that slot ran on the application thread. The thread is checked inside the
// slot, so it reports where the slot ran, which may differ from where the signal was emitted.
struct Request
{
    QString text;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
    bool onMainThread = false;
};

} // namespace

class tst_pagerequest : public QObject
{
    Q_OBJECT

private:
    CefRefPtr<ClientApp> app;
    CefRefPtr<CefBrowser> page;
    QWidget *window = nullptr;
    QCefWebView *view = nullptr; // the listener; never creates a browser (never shown)
    // Filled only by the connection made in listenWith. Tests that expect a request to be handled
    // locally or dropped check that it stays empty. init and cleanup both clear it, so each test
    // starts with no records and holds no callbacks from an earlier test.
    QList<Request> requests;

    // Connects before registering the listener, so any request forwarded once the handler knows
    // the view already has a recorder attached.
    void listenWith(QCefWebView *listener)
    {
        connect(listener, &QCefWebView::jsMessage, this,
                [this](const QString &text,
                       const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
                    requests << Request{text, callback, QThread::currentThread() == qApp->thread()};
                });
        g_clientHandler->setListener(listener);
    }
    // Runs window.ask in the page and then waits for idle, so locally handled window requests have
    // finished before the caller checks them. Forwarded requests can still arrive later, which is
    // why those tests use QTRY.
    void ask(const QString &request)
    {
        evaluate(page, QString("window.ask(%1)").arg(jsString(request)));
        CefTesting::waitForIdle();
    }
    // Builds a single-quoted JavaScript literal. Backslashes are doubled before quotes are
    // escaped, because the other order would double the backslash added for each quote. Example:
    // a'b\c becomes 'a\'b\\c'.
    static QString jsString(const QString &text)
    {
        QString quoted = text;
        quoted.replace("\\", "\\\\").replace("'", "\\'");
        return "'" + quoted + "'";
    }
    // Answers are compared as strings of the form success:payload or failure:code:message, as the
    // test rows below show.
    QStringList pageAnswers() { return answers(page->GetMainFrame()); }

private slots:
    // Starts the runtime once and reuses one browser on page.js for every test. The window.loaded
    // check confirms the page script ran before any test calls window.ask.
    void initTestCase()
    {
        app = new ClientApp;
        QVERIFY(startRuntime(app));
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        QCOMPARE(evaluate(page, "window.loaded").toBool(), true);
    }
    void cleanupTestCase()
    {
        page = nullptr;
        stopRuntime();
    }
    void init()
    {
        // A new frameless window at (100,100) sized 400x300 for each test. The move tests compare
        // frameGeometry against exactly this rectangle.
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        window->setGeometry(100, 100, 400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The page's window requests act on the root of this handle.
        auto *child = new QWidget(window);
        // A native child with no native ancestors forced, whose handle differs from the
        // top-level's. Because requests act on the root of this handle, moves and minimises must
        // reach the top-level window through the child.
        child->setAttribute(Qt::WA_NativeWindow);
        child->setAttribute(Qt::WA_DontCreateNativeAncestors);
        g_clientHandler->setMainWindowHandle(reinterpret_cast<HWND>(child->winId()));
        // A new view each test, so a test may delete it without affecting the others.
        view = new QCefWebView;
        listenWith(view);
        requests.clear();
        // The reload gives each test a fresh page. The empty comparison confirms that answers from
        // the previous test did not carry over.
        QVERIFY(CefTesting::reload(page));
        QCOMPARE(pageAnswers(), QStringList());
    }
    void cleanup()
    {
        // Recorded callbacks are released first. The window handle is reset before the window
        // whose child supplied it is deleted, so the handler is not left holding the handle of a
        // destroyed window.
        requests.clear();
        delete view;
        view = nullptr;
        g_clientHandler->setMainWindowHandle(nullptr);
        delete window;
        window = nullptr;
        CefTesting::waitForIdle();
    }

    // Success delivers success: plus the payload. Failure delivers failure:, the code, a colon and
    // the message, so Failure(0, "no device") gives failure:0:no device.
    void requestReachesListenerOnMainThreadAndIsAnswered_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success") << true << "success:[{\"DeviceID\":\"x\"}]";
        QTest::newRow("failure") << false << "failure:0:no device";
    }
    void requestReachesListenerOnMainThreadAndIsAnswered()
    {
        QFETCH(bool, success);
        QFETCH(QString, expected);
        const QString request = "{\"funcname\":\"getDevicesList\"}";
        ask(request);
        // The request reaches the listener asynchronously after ask returns, hence the retrying
        // comparison.
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests[0].text, request);
        QVERIFY(requests[0].onMainThread);
        QVERIFY(requests[0].callback);
        QCOMPARE(pageAnswers(), QStringList()); // pending until answered
        if (success)
            requests[0].callback->Success("[{\"DeviceID\":\"x\"}]");
        else
            requests[0].callback->Failure(0, "no device");
        QTRY_COMPARE(pageAnswers(), QStringList{expected});
        // A second answer to the same request is not delivered.
        requests[0].callback->Success("again");
        QCOMPARE(pageAnswers(), QStringList{expected});
    }

    // The callback is copied out and the records are cleared, so the local reference is the only
    // one this test keeps. The callback is then answered from a plain std::thread, and the page
    // still receives the answer.
    void answerFromAnotherThreadLater()
    {
        ask("{\"funcname\":\"readDevicesProp\",\"HardwareID\":\"h\"}");
        QTRY_COMPARE(requests.size(), 1);
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = requests[0].callback;
        requests.clear();
        std::thread worker([callback] { callback->Success("0x01,0x02"); });
        worker.join();
        QTRY_COMPARE(pageAnswers(), QStringList{"success:0x01,0x02"});
    }

    // With no listener registered the request is neither recorded nor answered.
    void requestWithoutListenerGetsNoAnswer()
    {
        g_clientHandler->setListener(nullptr);
        ask("{\"funcname\":\"getDevicesList\"}");
        QCOMPARE(pageAnswers(), QStringList());
        QVERIFY(requests.isEmpty());
    }

    // Deleting the view alone clears the handler's listener, as the following comparison requires.
    // A request after that is dropped in the same way as with no listener.
    void requestAfterListenerViewDestroyedGetsNoAnswer()
    {
        delete view;
        view = nullptr;
        QCOMPARE(g_clientHandler->listener(), nullptr);
        ask("{\"funcname\":\"getDevicesList\"}");
        QCOMPARE(pageAnswers(), QStringList());
        QVERIFY(requests.isEmpty());
    }

    // The four integers are x offset, y offset, width and height. The offsets are applied to the
    // current position (100,100), so 10,20,800,600 gives (110,120,800,600). Blanks around numbers
    // and trailing letters are tolerated. The character right after the name is skipped whatever
    // it is: in moveWindow10,20,... the 1 is skipped, leaving 0,20, which gives x 100. Wrong
    // counts, semicolons, numbers out of int range and an empty argument list all leave the window
    // at the start position.
    void moveRequest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QRect>("expected");
        const QRect start(100, 100, 400, 300);
        QTest::newRow("four numbers")
            << "moveWindow:10,20,800,600" << true << QRect(110, 120, 800, 600);
        QTest::newRow("blanks") << "moveWindow 10, 20, 800, 600" << true
                                << QRect(110, 120, 800, 600);
        QTest::newRow("digit as separator")
            << "moveWindow10,20,800,600" << true << QRect(100, 120, 800, 600);
        QTest::newRow("negative offsets")
            << "moveWindow:-10,-20,300,200" << true << QRect(90, 80, 300, 200);
        QTest::newRow("trailing letter")
            << "moveWindow:10,20,800,600x" << true << QRect(110, 120, 800, 600);
        QTest::newRow("three numbers") << "moveWindow:10,20,800" << false << start;
        QTest::newRow("five numbers") << "moveWindow:10,20,800,600,5" << false << start;
        QTest::newRow("semicolons") << "moveWindow:10;20;800;600" << false << start;
        QTest::newRow("out of range") << "moveWindow:10,20,800,99999999999" << false << start;
        QTest::newRow("nothing after name") << "moveWindow" << false << start;
        QTest::newRow("separator only") << "moveWindow:" << false << start;
    }
    // An accepted move is answered at once with an empty success. A rejected one gets no answer.
    // Neither is forwarded to the listener.
    void moveRequest()
    {
        QFETCH(QString, request);
        QFETCH(bool, moves);
        QFETCH(QRect, expected);
        ask(request);
        QCOMPARE(pageAnswers(), moves ? QStringList{"success:"} : QStringList());
        QCOMPARE(window->frameGeometry(), expected);
        QVERIFY(requests.isEmpty()); // never forwarded
    }

    // For a maximised window the move restores it. The offsets are not applied: the window keeps
    // the maximised top-left corner and takes the requested 800x600 size.
    void moveRequestRestoresMaximisedWindowAtItsCorner()
    {
        window->showMaximized();
        QVERIFY(window->isMaximized());
        QCoreApplication::processEvents(); // the platform's maximised geometry
        const QPoint corner = window->frameGeometry().topLeft();
        ask("moveWindow:10,20,800,600");
        QCOMPARE(pageAnswers(), QStringList{"success:"});
        QVERIFY(!window->isMaximized());
        // The restore takes effect asynchronously, so the geometry is polled.
        QTRY_COMPARE(window->frameGeometry(), QRect(corner, QSize(800, 600)));
    }

    // Only this exact text is handled locally. Each request appends its own success: answer, and a
    // repeat while already minimised still succeeds and leaves the window minimised.
    void minimiseRequestMinimisesAndStaysMinimised()
    {
        ask("{\"funcname\":\"minisizeWindow\"}");
        QCOMPARE(pageAnswers(), QStringList{"success:"});
        QVERIFY(window->isMinimized());
        ask("{\"funcname\":\"minisizeWindow\"}");
        QCOMPARE(pageAnswers(), (QStringList{"success:", "success:"}));
        QVERIFY(window->isMinimized());
        QVERIFY(requests.isEmpty());
    }

    // A blank after the colon means the text does not match the minimise request. It is forwarded
    // like any other request and stays unanswered until the listener answers.
    void minimiseRequestWithBlankIsForwarded()
    {
        const QString request = "{\"funcname\": \"minisizeWindow\"}";
        ask(request);
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests[0].text, request);
        QVERIFY(!window->isMinimized());
        QCOMPARE(pageAnswers(), QStringList());
    }

    // After the handle is switched to a second window's own handle, moves act on that window:
    // (300,300) plus (1,2) gives (301,302) at 250x260. The per-test window stays where it was.
    void windowRequestsFollowTheLastHandle()
    {
        QWidget other(nullptr, Qt::FramelessWindowHint);
        other.setGeometry(300, 300, 200, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        g_clientHandler->setMainWindowHandle(reinterpret_cast<HWND>(other.winId()));
        ask("moveWindow:1,2,250,260");
        QCOMPARE(other.frameGeometry(), QRect(301, 302, 250, 260));
        QCOMPARE(window->frameGeometry(), QRect(100, 100, 400, 300));
    }

    // Only our own pages reach the channel: a page outside view/ has no page functions, and
    // a request arriving from such a frame is dropped unanswered.
    void foreignPageHasNoChannel()
    {
        CefRefPtr<CefBrowser> foreign = createBrowser(outsideUrl("page.js"));
        QVERIFY(foreign);
        QCOMPARE(evaluate(foreign, "window.loaded").toBool(), true);
        QCOMPARE(evaluate(foreign, "typeof window.cefQuery").toString(), QString("undefined"));
        QCOMPARE(evaluate(foreign, "typeof window.cefQueryCancel").toString(),
                 QString("undefined"));
        QCOMPARE(evaluate(foreign, "typeof window.setMessageCallback").toString(),
                 QString("undefined"));
        QCOMPARE(evaluate(page, "typeof window.cefQuery").toString(), QString("function"));

        // OnQuery is called directly with the foreign frame. It returns true for each text, so the
        // query is claimed, yet nothing is answered, moved, minimised or forwarded.
        PageRequestHandler handler;
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        for (const QString &text :
             {QString("{\"funcname\":\"getDevicesList\"}"), QString("moveWindow:10,20,800,600"),
              QString("{\"funcname\":\"minisizeWindow\"}")}) {
            QVERIFY(
                handler.OnQuery(foreign, foreign->GetMainFrame(), 1, text, false, callback.get()));
        }
        // Gives any queued main-thread work a chance to run, so the empty checks that follow are
        // meaningful.
        QCoreApplication::processEvents();
        QVERIFY(callback->answers.isEmpty());
        QVERIFY(requests.isEmpty());
        QCOMPARE(window->frameGeometry(), QRect(100, 100, 400, 300));
        QVERIFY(!window->isMinimized());
        QVERIFY(closeBrowser(foreign));
    }

    // A handler that has just served our page still drops a request from another address:
    // another page, or the same frame after it followed a link elsewhere.
    void requestFromElsewhereAfterOwnPageIsDropped_data()
    {
        QTest::addColumn<bool>("sameFrame");
        QTest::newRow("another page") << false;
        QTest::newRow("same frame navigated away") << true;
    }
    void requestFromElsewhereAfterOwnPageIsDropped()
    {
        QFETCH(bool, sameFrame);
        CefRefPtr<CefBrowser> own = createBrowser(pageUrl("page.js"));
        QVERIFY(own);
        PageRequestHandler handler;
        CefRefPtr<RecordingCallback> served = new RecordingCallback;
        // The same handler instance first serves our page: the move takes the window from
        // (100,100) to (110,120).
        QVERIFY(handler.OnQuery(own, own->GetMainFrame(), 1, "moveWindow:10,20,400,300", false,
                                served.get()));
        QCOMPARE(served->answers, QStringList{"success:"});
        QCOMPARE(window->frameGeometry(), QRect(110, 120, 400, 300));

        // In the same-frame row foreign aliases own, so only a separate browser is closed on its
        // own.
        CefRefPtr<CefBrowser> foreign = own;
        if (sameFrame)
            QVERIFY(CefTesting::navigate(own->GetMainFrame(), outsideUrl("page.js")));
        else
            foreign = createBrowser(outsideUrl("page.js"));
        QVERIFY(foreign);
        CefRefPtr<RecordingCallback> dropped = new RecordingCallback;
        for (const QString &text :
             {QString("moveWindow:10,20,400,300"), QString("{\"funcname\":\"getDevicesList\"}")})
            QVERIFY(handler.OnQuery(foreign, foreign->GetMainFrame(), 2, text, false,
                                    dropped.get()));
        QCoreApplication::processEvents();
        QVERIFY(dropped->answers.isEmpty());
        QVERIFY(requests.isEmpty());
        QCOMPARE(window->frameGeometry(), QRect(110, 120, 400, 300));
        if (foreign != own)
            QVERIFY(closeBrowser(foreign));
        QVERIFY(closeBrowser(own));
    }

    // The channel follows the frame's own address: a foreign sub-frame of our page, our page
    // after it followed a link elsewhere, and our page's popup to elsewhere get none.
    void framesReachingElsewhereHaveNoChannel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("foreign sub-frame") << "subframe";
        QTest::newRow("followed link") << "navigate";
        QTest::newRow("popup to elsewhere") << "popup";
    }
    void framesReachingElsewhereHaveNoChannel()
    {
        QFETCH(QString, how);
        CefRefPtr<CefBrowser> own = createBrowser(pageUrl("page.js"));
        QVERIFY(own);
        CefRefPtr<CefBrowser> popup;
        CefRefPtr<CefFrame> frame;
        if (how == "subframe") {
            frame = CefTesting::addSubFrame(own->GetMainFrame(), "inner", outsideUrl("page.js"));
        } else if (how == "navigate") {
            QVERIFY(CefTesting::navigate(own->GetMainFrame(), outsideUrl("page.js")));
            frame = own->GetMainFrame();
        } else {
            popup = CefTesting::openPopup(own->GetMainFrame(), outsideUrl("page.js"));
            QVERIFY(popup);
            frame = popup->GetMainFrame();
        }
        QVERIFY(frame);
        QCOMPARE(evaluate(frame, "window.loaded").toBool(), true);
        for (const char *name : {"cefQuery", "cefQueryCancel", "setMessageCallback"})
            QCOMPARE(evaluate(frame, QString("typeof window.%1").arg(name)).toString(),
                     QString("undefined"));
        // Only a sub-frame leaves the main frame on our page. The main frame must keep cefQuery
        // while its foreign child has none.
        if (how == "subframe")
            QCOMPARE(evaluate(own->GetMainFrame(), "typeof window.cefQuery").toString(),
                     QString("function"));
        if (popup)
            QVERIFY(closeBrowser(popup));
        QVERIFY(closeBrowser(own));
    }

    // An address counts as our own only if it is an existing local file under the view folder
    // after resolving dot-dot segments and symbolic links. A query and fragment do not matter. A
    // sibling folder whose name starts with view, the view folder itself, a missing file, a file
    // URL with a host, other schemes and an empty string are all rejected.
    void ownPageAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("own");
        const QString dir = QCoreApplication::applicationDirPath();
        QTest::newRow("page in view") << pageUrl("page.js") << true;
        QTest::newRow("with query and fragment") << pageUrl("page.js") + "?a=1#top" << true;
        QTest::newRow("outside") << outsideUrl("page.js") << false;
        QTest::newRow("dot dot out of view")
            << QUrl::fromLocalFile(dir + "/view/pages/../../outside/page.js").toString() << false;
        QTest::newRow("dot dot within view")
            << QUrl::fromLocalFile(dir + "/view/pages/../pages/page.js").toString() << true;
        QTest::newRow("symbolic link out of view")
            << QUrl::fromLocalFile(dir + "/view/linked/page.js").toString() << false;
        QTest::newRow("folder starting like view")
            << QUrl::fromLocalFile(dir + "/view2/page.js").toString() << false;
        QTest::newRow("missing file") << pageUrl("missing.js") << false;
        QTest::newRow("view folder itself")
            << QUrl::fromLocalFile(dir + "/view").toString() << false;
        QTest::newRow("remote") << "http://example.com/view/page.js" << false;
        QTest::newRow("file with host") << "file://server/view/pages/page.js" << false;
        QTest::newRow("about blank") << "about:blank" << false;
        QTest::newRow("empty") << "" << false;
    }
    // The symbolic link is removed before it is created, because QFile::link does not replace an
    // existing entry and would fail on later rows. The copy into view2 makes that row test an
    // existing file, not a missing one.
    void ownPageAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, own);
        const QString dir = QCoreApplication::applicationDirPath();
        QFile::remove(dir + "/view/linked");
        QVERIFY(QFile::link(dir + "/outside", dir + "/view/linked"));
        QDir().mkpath(dir + "/view2");
        QFile::copy(dir + "/outside/page.js", dir + "/view2/page.js");
        QCOMPARE(isOwnPageAddress(address), own);
    }
};

// prepareEnvironment runs before the QApplication is constructed. qExec returns nonzero when any
// test fails, and that becomes the process exit code.
int main(int argc, char **argv)
{
    prepareEnvironment();
    QApplication application(argc, argv);
    tst_pagerequest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagerequest.moc"
