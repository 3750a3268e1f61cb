// The window calls behind the page's move and minimise requests, acting on Qt windows from
// the Qt main thread and from other threads.

#include <QWidget>
#include <QWindow>
#include <QtTest>

#include "browser/pagerequesthandler.h"
#include "winapi.h"

#include <limits>
#include <thread>

class tst_pagerequestwindow : public QObject
{
    Q_OBJECT

private:
    QWidget *window = nullptr;
    HWND handle() const { return reinterpret_cast<HWND>(window->winId()); }

    // Runs fn on a thread of its own, as the browser UI thread does, and waits while the
    // Qt main thread keeps delivering events.
    template <class Fn> void onOtherThread(Fn fn)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fn();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        worker.join();
    }

    // A native child of the window, as the browser's view is, with the window brought into
    // the state the row names ("normal", "maximised" or "minimised").
    HWND nativeChildIn(const QString &state)
    {
        auto *child = new QWidget(window);
        child->setAttribute(Qt::WA_NativeWindow);
        child->setAttribute(Qt::WA_DontCreateNativeAncestors);
        if (state == "maximised") {
            window->showMaximized();
            QCoreApplication::processEvents(); // the platform's maximised geometry
        } else if (state == "minimised") {
            window->showMinimized();
        }
        return reinterpret_cast<HWND>(child->winId());
    }

private slots:
    void init()
    {
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        window->setGeometry(100, 100, 400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void ancestorOfChildIsTopLevelWindow()
    {
        auto *child = new QWidget(window);
        child->setAttribute(Qt::WA_NativeWindow);
        child->setAttribute(Qt::WA_DontCreateNativeAncestors);
        auto *grandChild = new QWidget(child);
        grandChild->setAttribute(Qt::WA_NativeWindow);
        const HWND grandChildHandle = reinterpret_cast<HWND>(grandChild->winId());
        QCOMPARE(GetAncestor(grandChildHandle, GA_ROOT), handle());
        QCOMPARE(GetAncestor(grandChildHandle, GA_PARENT), reinterpret_cast<HWND>(child->winId()));
        QCOMPARE(GetAncestor(handle(), GA_ROOT), handle());
        QCOMPARE(GetAncestor(reinterpret_cast<HWND>(0x7fff0001), GA_ROOT), HWND(nullptr));
        QCOMPARE(GetAncestor(nullptr, GA_ROOT), HWND(nullptr));
    }

    void rectAndPlacementOfNormalWindow()
    {
        RECT rect = {};
        QVERIFY(GetWindowRect(handle(), &rect));
        const QRect frame = window->frameGeometry();
        QCOMPARE(rect.left, frame.left());
        QCOMPARE(rect.top, frame.top());
        QCOMPARE(rect.right - rect.left, frame.width());
        QCOMPARE(rect.bottom - rect.top, frame.height());
        WINDOWPLACEMENT placement = {};
        QVERIFY(GetWindowPlacement(handle(), &placement));
        QCOMPARE(placement.showCmd, UINT(SW_SHOWNORMAL));
        QVERIFY(!GetWindowRect(reinterpret_cast<HWND>(0x7fff0001), &rect));
    }

    // Windows reports a minimised window as SW_SHOWMINIMIZED, never as the command used.
    void minimisedWindowReadsShowMinimized_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("SW_SHOWMINNOACTIVE") << SW_SHOWMINNOACTIVE;
        QTest::newRow("SW_MINIMIZE") << SW_MINIMIZE;
        QTest::newRow("SW_SHOWMINIMIZED") << SW_SHOWMINIMIZED;
    }
    void minimisedWindowReadsShowMinimized()
    {
        QFETCH(int, command);
        QVERIFY(ShowWindow(handle(), command)); // it was visible
        QVERIFY(window->isMinimized());
        WINDOWPLACEMENT placement = {};
        QVERIFY(GetWindowPlacement(handle(), &placement));
        QCOMPARE(placement.showCmd, UINT(SW_SHOWMINIMIZED));
        ShowWindow(handle(), SW_RESTORE);
        QVERIFY(!window->isMinimized());
        QVERIFY(GetWindowPlacement(handle(), &placement));
        QCOMPARE(placement.showCmd, UINT(SW_SHOWNORMAL));
    }

    void setWindowPosMovesAndSizes()
    {
        QVERIFY(SetWindowPos(handle(), nullptr, 30, 40, 500, 350, SWP_NOZORDER));
        QCOMPARE(window->frameGeometry().topLeft(), QPoint(30, 40));
        QCOMPARE(window->frameGeometry().size(), QSize(500, 350));
        QVERIFY(SetWindowPos(handle(), nullptr, 0, 0, 10, 10, SWP_NOZORDER | SWP_NOSIZE));
        QCOMPARE(window->frameGeometry(), QRect(0, 0, 500, 350));
        QVERIFY(SetWindowPos(handle(), nullptr, 7, 7, 200, 100, SWP_NOZORDER | SWP_NOMOVE));
        QCOMPARE(window->frameGeometry(), QRect(0, 0, 200, 100));
    }

    void deferredPositionsApplyAtEnd()
    {
        auto *child = new QWidget(window);
        child->setAttribute(Qt::WA_NativeWindow);
        child->setGeometry(0, 0, 50, 50);
        child->show();
        HDWP positions = BeginDeferWindowPos(1);
        QVERIFY(positions);
        positions = DeferWindowPos(positions, reinterpret_cast<HWND>(child->winId()), nullptr, 5, 6,
                                   70, 80, SWP_NOZORDER);
        QVERIFY(positions);
        QCOMPARE(child->geometry(), QRect(0, 0, 50, 50));
        QVERIFY(EndDeferWindowPos(positions));
        QCOMPARE(child->geometry(), QRect(5, 6, 70, 80));

        // An unknown window gives up the whole set.
        positions = BeginDeferWindowPos(2);
        positions = DeferWindowPos(positions, reinterpret_cast<HWND>(child->winId()), nullptr, 1, 1,
                                   10, 10, SWP_NOZORDER);
        positions = DeferWindowPos(positions, reinterpret_cast<HWND>(0x7fff0001), nullptr, 1, 1, 10,
                                   10, SWP_NOZORDER);
        QVERIFY(!positions);
        QVERIFY(!EndDeferWindowPos(positions));
        QCOMPARE(child->geometry(), QRect(5, 6, 70, 80));
    }

    void maximisedPlacementAppliesOnRestore()
    {
        ShowWindow(handle(), SW_SHOWMAXIMIZED);
        QVERIFY(window->isMaximized());
        WINDOWPLACEMENT placement = {};
        QVERIFY(GetWindowPlacement(handle(), &placement));
        QCOMPARE(placement.showCmd, UINT(SW_SHOWMAXIMIZED));
        placement.rcNormalPosition = RECT{20, 30, 20 + 640, 30 + 480};
        QVERIFY(SetWindowPlacement(handle(), &placement));
        QVERIFY(window->isMaximized());
        ShowWindow(handle(), SW_RESTORE);
        QVERIFY(!window->isMaximized());
        QTRY_COMPARE(window->frameGeometry(), QRect(20, 30, 640, 480));
    }

    void callsFromAnotherThreadRunOnMainThread()
    {
        auto *child = new QWidget(window);
        child->setAttribute(Qt::WA_NativeWindow);
        const HWND childHandle = reinterpret_cast<HWND>(child->winId());
        QThread *ranOn = nullptr;
        HWND root = nullptr;
        onOtherThread([&] {
            root = GetAncestor(childHandle, GA_ROOT);
            SetWindowPos(root, nullptr, 11, 12, 300, 200, SWP_NOZORDER);
            WinLayer::callOnGuiThread([&] { ranOn = QThread::currentThread(); });
        });
        QCOMPARE(root, handle());
        QCOMPARE(ranOn, qApp->thread());
        QCOMPARE(window->frameGeometry(), QRect(11, 12, 300, 200));
    }

    // The page's move request: offsets relative to the window, size absolute; a maximised
    // window comes back at its corner with the size; a minimised one moves like a normal one.
    void moveBrowserWindow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("minimisedAfter");
        QTest::newRow("normal") << "normal" << QRect(110, 120, 800, 600) << false;
        QTest::newRow("maximised") << "maximised" << QRect(0, 0, 800, 600) << false;
        QTest::newRow("minimised") << "minimised" << QRect(110, 120, 800, 600) << true;
    }
    void moveBrowserWindow()
    {
        QFETCH(QString, state);
        QFETCH(QRect, expected);
        QFETCH(bool, minimisedAfter);
        const HWND childHandle = nativeChildIn(state);
        if (state == "maximised") {
            QVERIFY(window->isMaximized());
            // The corner where the maximised window stands.
            expected.moveTopLeft(window->frameGeometry().topLeft());
        }
        onOtherThread([&] { ::moveBrowserWindow(childHandle, 10, 20, 800, 600); });
        QCOMPARE(window->isMaximized(), false);
        QCOMPARE(window->isMinimized(), minimisedAfter);
        if (!minimisedAfter)
            QTRY_COMPARE(window->frameGeometry(), expected);
        else
            QCOMPARE(window->geometry().size(), expected.size());
    }

    // Offsets and sizes at the ends of the int range: the sums saturate instead of wrapping
    // round to the other side (the checkers of the sanitized build see any overflow).
    void moveBrowserWindowAtTheEndsOfTheRange_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        const int most = std::numeric_limits<int>::max();
        const int least = std::numeric_limits<int>::min();
        QTest::newRow("far right and down") << "normal" << most << 300;
        QTest::newRow("far left and up") << "normal" << least << 300;
        QTest::newRow("maximised, largest size") << "maximised" << 0 << most;
    }
    void moveBrowserWindowAtTheEndsOfTheRange()
    {
        QFETCH(QString, state);
        QFETCH(int, offset);
        QFETCH(int, size);
        const HWND childHandle = nativeChildIn(state);
        QCOMPARE(window->isMaximized(), state == "maximised");
        const QPoint before = window->frameGeometry().topLeft();
        onOtherThread([&] { ::moveBrowserWindow(childHandle, offset, offset, size, size); });
        QCoreApplication::processEvents();
        const QPoint after = window->frameGeometry().topLeft();
        if (offset > 0)
            QVERIFY2(after.x() >= before.x() && after.y() >= before.y(), "wrapped round");
        if (offset < 0)
            QVERIFY2(after.x() <= before.x() && after.y() <= before.y(), "wrapped round");
    }

    // A queued call that Qt destroys without running it (its application going away) must
    // release the waiting thread, which else would hang the browser's shutdown.
    void droppedCallDoesNotWait()
    {
        struct DropMetaCalls : QObject
        {
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                return watched == qApp && event->type() == QEvent::MetaCall;
            }
        } filter;
        qApp->installEventFilter(&filter);
        auto state = std::make_shared<std::atomic<int>>(-1);
        std::thread worker([state] { *state = WinLayer::callOnGuiThread([] {}) ? 1 : 0; });
        QElapsedTimer timer;
        timer.start();
        while (*state < 0 && timer.elapsed() < 10000)
            QTest::qWait(10);
        qApp->removeEventFilter(&filter);
        if (*state < 0)
            worker.detach(); // still waiting: the fault under test
        else
            worker.join();
        QVERIFY(*state >= 0);
        QCOMPARE(int(*state), 0);
        bool ran = false;
        onOtherThread([&] { WinLayer::callOnGuiThread([&] { ran = true; }); });
        QVERIFY(ran);
    }

    // Once the application quits, calls from other threads fail instead of waiting on a
    // main thread that no longer delivers events. Last: it holds for the rest of the process.
    void callsAfterQuitDoNotWait()
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        bool ran = true;
        BOOL moved = TRUE;
        std::thread worker([&] {
            ran = WinLayer::callOnGuiThread([] {});
            moved = SetWindowPos(handle(), nullptr, 1, 1, 10, 10, SWP_NOZORDER);
        });
        worker.join(); // would hang if the calls waited
        QVERIFY(!ran);
        QVERIFY(!moved);
        QVERIFY(WinLayer::callOnGuiThread([] {})); // the main thread itself still runs them
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_pagerequestwindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagerequestwindow.moc"
