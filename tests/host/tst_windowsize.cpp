// Windows holds a window to the size of the desktop: the page's move request and its popups
// ask for any size, and a window beyond the display's limits cannot even be drawn. Runs on
// the X server when there is one, where such a window used to end the program.

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "browser/pagerequesthandler.h"
#include "browser/popwidget.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "hostfixture.h"
#include "winapi.h"

// Each test asks for a window size by a different route, then checks that the size was held to the
// desktop and that the window still draws.
class tst_windowsize : public QObject
{
    Q_OBJECT

private:
    // The primary screen's available size, which leaves out areas the system reserves; any request
    // larger than it is expected to end up at this size.
    static QSize desktop() { return QGuiApplication::primaryScreen()->availableSize(); }
    // Paints the window at its size, as the user would see it.
    static bool drawn(QWidget *window)
    {
        // update queues a repaint and processEvents delivers it, so the exposure check runs after
        // a paint at the final size.
        window->update();
        QCoreApplication::processEvents();
        return QTest::qWaitForWindowExposed(window);
    }

private slots:
    // The browser runtime is started once for all tests; cleanupTestCase closes every browser and
    // shuts it down.
    void initTestCase() { QVERIFY(HostFixture::startRuntime(new ClientApp)); }
    void cleanupTestCase() { HostFixture::stopRuntime(); }

    void moveRequestHoldsWindowToTheDesktop_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("expected");
        // Expected sizes are built from the real desktop, so the rows hold on any screen. Only the
        // side that is too large is clamped: 40000 by 200 becomes the desktop width by 200.
        const QSize d = desktop();
        QTest::newRow("both too large") << false << QSize(40000, 40000) << d;
        QTest::newRow("too wide") << false << QSize(40000, 200) << QSize(d.width(), 200);
        QTest::newRow("too high") << false << QSize(300, 40000) << QSize(300, d.height());
        QTest::newRow("desktop size") << false << d << d;
        QTest::newRow("maximised, both too large") << true << QSize(40000, 40000) << d;
        QTest::newRow("maximised, too wide") << true << QSize(40000, 200) << QSize(d.width(), 200);
    }
    void moveRequestHoldsWindowToTheDesktop()
    {
        QFETCH(bool, maximised);
        QFETCH(QSize, asked);
        QFETCH(QSize, expected);
        // Frameless, so frameGeometry is the client area and the expected sizes need no allowance
        // for a border.
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.setGeometry(0, 0, 400, 300);
        if (maximised)
            window.showMaximized();
        else
            window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const HWND handle = reinterpret_cast<HWND>(window.winId());

        // The asked size goes straight to moveBrowserWindow; the window has to come out clamped.
        moveBrowserWindow(handle, 0, 0, asked.width(), asked.height());
        // A maximised window must leave that state, so the clamped size applies rather than the
        // maximised one.
        QVERIFY(!window.isMaximized());
        // QTRY_COMPARE is used because the new geometry reaches Qt through window-system events,
        // not at once.
        QTRY_COMPARE(window.frameGeometry().size(), expected);
        // The restored placement is checked too, so a later restore cannot bring back a rectangle
        // larger than the desktop.
        WINDOWPLACEMENT placement = {};
        QVERIFY(GetWindowPlacement(handle, &placement));
        const RECT &normal = placement.rcNormalPosition;
        QCOMPARE(QSize(normal.right - normal.left, normal.bottom - normal.top), expected);
        QVERIFY(drawn(&window));
    }

    // The setting is held at both ends: a degenerate size still gives a window the user sees.
    void mainWindowFromClientSizeIsDrawn_data()
    {
        QTest::addColumn<QString>("clientSize");
        QTest::addColumn<QSize>("expected");
        const QSize d = desktop();
        // Each side that is zero, negative or not a number falls to its own floor, 136 wide or 39
        // high, independently of the other side: "1024,0" keeps 1024 and takes 39 for the height.
        QTest::newRow("zero by zero") << "0,0" << QSize(136, 39);
        QTest::newRow("zero high") << "1024,0" << QSize(1024, 39);
        QTest::newRow("negative high") << "1024,-5" << QSize(1024, 39);
        QTest::newRow("both negative") << "-5,-5" << QSize(136, 39);
        QTest::newRow("not a number") << "abc,600" << QSize(136, 600);
        QTest::newRow("too large") << "40000,40000" << d;
    }
    void mainWindowFromClientSizeIsDrawn()
    {
        QFETCH(QString, clientSize);
        QFETCH(QSize, expected);
        // clientSize is given in the settings map as "width,height".
        qcef window(QMap<QString, QString>{{QStringLiteral("clientSize"), clientSize}});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.geometry().size(), expected);
        // The minimum size must also be the clamped size, so a too-large request cannot leave a
        // minimum larger than the desktop.
        QCOMPARE(window.minimumSize(), expected);
        QCOMPARE(window.mainView->size(), expected);
        QVERIFY(drawn(&window));
        // Lets the browser layer go idle before the window goes out of scope and takes its view
        // with it.
        CefTesting::waitForIdle();
    }

    void openViewHoldsPopupToTheDesktop_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QSize>("expected");
        const QSize d = desktop();
        QTest::newRow("both too large") << "40000,40000" << d;
        QTest::newRow("too wide") << "40000,240" << QSize(d.width(), 240);
        QTest::newRow("too high") << "320,40000" << QSize(320, d.height());
        QTest::newRow("fits") << "320,240" << QSize(320, 240);
    }
    void openViewHoldsPopupToTheDesktop()
    {
        QFETCH(QString, size);
        QFETCH(QSize, expected);
        qcef window(QMap<QString, QString>{});
        // A path relative to the application folder, where the fixture pages are copied.
        const QString relative = QStringLiteral("/view/pages/popup.html");
        // size uses the same "width,height" form as clientSize.
        window.dispatchJsCommand(
            QStringLiteral("openView"),
            {{QStringLiteral("relativeUrl"), relative}, {QStringLiteral("size"), size}}, nullptr);
        // The popup exists and is visible right after the call returns, so no waiting is needed.
        QCOMPARE(window.popupWindows().size(), 1);
        PopWidget *popup = window.popupWindows().first();
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->geometry().size(), expected);
        // The popup's view is held to the clamped size as well, not only its window.
        QCOMPARE(popup->view->size(), expected);
        QVERIFY(drawn(popup));
        CefTesting::waitForIdle();
    }
};

int main(int argc, char **argv)
{
    // The X server is where a window too large for it fails; offscreen only without one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // prepareEnvironment sets QT_QPA_PLATFORM only when it is still empty, so the xcb choice above
    // wins; it also selects the headless engine.
    HostFixture::prepareEnvironment();
    QApplication app(argc, argv);
    tst_windowsize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsize.moc"
