/*
 * Drives the main window class qcef over a started browser runtime with emulated global shortcuts.
 * It checks how the clientSize setting becomes the window, minimum and view sizes, and the
 * window's fixed flags, title and start address. It also checks shortcut registration, hiding on
 * close, which view gets browser events after activation, whole replacement of the process
 * watcher, profile cache flushing and the autostart path through the application object.
 * initTestCase must come first, because every window needs the runtime and the shortcut emulation.
 * main gives '-autostart' only to the application object's arguments, so the autostart case sees
 * that flag while QtTest parses the untouched argv.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "app/cefapplication.h"
#include "browser/popwidget.h"
#include "watcher/process_moniter.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "qxtglobalshortcut.h"
#include "window/systemtray.h"
#include "hostfixture.h"

using Settings = QMap<QString, QString>;

// Each private slot is one Qt Test case, run in declaration order; each _data slot feeds rows to
// the slot of the same name without the suffix.
class tst_mainwindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void sizeFromClientSize_data();
    void sizeFromClientSize();
    void windowCannotBeMadeSmaller();
    void windowProperties();
    void shortcutFlags_data();
    void shortcutFlags();
    void closingOnlyHides();
    void activationAfterPopupRoutesToMainViewAgain();
    void watcherIsReplacedAsAWhole();
    void hidePathsFlushButDestructionDoesNot();
    void autostartCreatesHiddenWindowWithTray();
};

void tst_mainwindow::initTestCase()
{
    // Fails the whole run if the runtime does not start, since every qcef built below creates a
    // browser of its own.
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    // With emulation on, tests can take, press and query keys without the desktop's real global
    // key registration.
    QxtGlobalShortcutTesting::setEmulated(true);
}

void tst_mainwindow::cleanup()
{
    // Frees every emulated key, so a key taken for one shortcutFlags row is not still taken in the
    // next row.
    QxtGlobalShortcutTesting::releaseAllKeys();
}

void tst_mainwindow::cleanupTestCase()
{
    {
        // appInstance was set to the application object by the autostart case; it is cleared under
        // the same lock that guarded setting it.
        QMutexLocker locker(&appInstanceLock());
        appInstance = nullptr;
    }
    // Shut down with the browsers still open, as the program does at exit.
    CefShutdown();
    // The global handler pointer is cleared only once the runtime has been shut down.
    g_clientHandler = nullptr;
}

// Rows fix how clientSize is read: two comma-separated integers, width first. Fewer than two parts
// ('1024', empty text, or '1024x768' with no comma) fall back to 800 x 600, and parts after the
// second are ignored. A part that is not a number counts as 0. Each dimension is then raised to at
// least 136 x 39 and lowered to the available screen size, so '-5,500' gives 136 x 500.
void tst_mainwindow::sizeFromClientSize_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QSize>("expected");
    // The offscreen screen is 800 x 600: sizes below fit on it.
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    // The 800 x 600 fallback rows are only right if the screen holds that size; a smaller screen
    // would clamp them.
    QVERIFY(screen.width() >= 800 && screen.height() >= 600);
    QTest::newRow("absent") << Settings() << QSize(800, 600);
    QTest::newRow("width and height") << Settings{{"clientSize", "640,480"}} << QSize(640, 480);
    QTest::newRow("one number") << Settings{{"clientSize", "1024"}} << QSize(800, 600);
    QTest::newRow("empty") << Settings{{"clientSize", ""}} << QSize(800, 600);
    QTest::newRow("further parts ignored")
        << Settings{{"clientSize", "700,500,5"}} << QSize(700, 500);
    // A dimension below the smallest window, 136 x 39, is held to it.
    QTest::newRow("not a number is 0, held to the smallest")
        << Settings{{"clientSize", "abc,500"}} << QSize(136, 500);
    QTest::newRow("zero by zero") << Settings{{"clientSize", "0,0"}} << QSize(136, 39);
    QTest::newRow("zero high") << Settings{{"clientSize", "700,0"}} << QSize(700, 39);
    QTest::newRow("negative high") << Settings{{"clientSize", "700,-5"}} << QSize(700, 39);
    QTest::newRow("both negative") << Settings{{"clientSize", "-5,-5"}} << QSize(136, 39);
    QTest::newRow("not a number wide")
        << Settings{{"clientSize", "abc,600"}} << QSize(136, 600);
    QTest::newRow("smallest window") << Settings{{"clientSize", "136,39"}} << QSize(136, 39);
    QTest::newRow("just below the smallest")
        << Settings{{"clientSize", "135,38"}} << QSize(136, 39);
    QTest::newRow("other separator") << Settings{{"clientSize", "1024x768"}} << QSize(800, 600);
    // Expected sizes are taken from the screen itself, so these rows hold on any screen of at
    // least 800 x 600.
    QTest::newRow("larger than the screen")
        << Settings{{"clientSize", "99999,99999"}} << screen;
    QTest::newRow("wider than the screen")
        << Settings{{"clientSize", "99999,500"}} << QSize(screen.width(), 500);
    QTest::newRow("negative") << Settings{{"clientSize", "-5,500"}} << QSize(136, 500);
}

// The parsed size is applied three times over: to the window, to its minimum size and to the main
// view.
void tst_mainwindow::sizeFromClientSize()
{
    QFETCH(Settings, settings);
    QFETCH(QSize, expected);
    qcef window(settings);
    QCOMPARE(window.size(), expected);
    // The minimum equals the start size, which is why windowCannotBeMadeSmaller can never shrink
    // the window below it.
    QCOMPARE(window.minimumSize(), expected);
    QCOMPARE(window.mainView->size(), expected);
}

void tst_mainwindow::windowCannotBeMadeSmaller()
{
    qcef window(Settings{});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 400 x 300 is below the 800 x 600 minimum set at construction, so the size stays 800 x 600.
    window.resize(400, 300);
    QCOMPARE(window.size(), QSize(800, 600));
    window.resize(1000, 700);
    QCOMPARE(window.size(), QSize(1000, 700));
    // The view follows the window's resize later than the window itself does, hence the retrying
    // compare.
    QTRY_COMPARE(window.mainView->size(), QSize(1000, 700));
}

void tst_mainwindow::windowProperties()
{
    qcef window(Settings{});
    QCOMPARE(window.objectName(), QString("qcefClass"));
    // The flags are compared as one exact integer, so adding or dropping any single flag fails
    // this line.
    QCOMPARE(int(window.windowFlags()), 0x6801);
    QCOMPARE(window.windowTitle(), QString("Ostrel Varnok Config"));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.hasMouseTracking());
    // A newly built window stays hidden until something shows it.
    QVERIFY(!window.isVisible());
    QCOMPARE(window.mainView->parentWidget(), &window);

    const QString address =
        "file:///" + QCoreApplication::applicationDirPath() + "/view/index.html";
    QCOMPARE(qcef::pageAddress(), address);
    QCOMPARE(QString::fromStdString(g_clientHandler->startUrl()), address);
    // The view keeps a parsed QUrl, so the expected text is parsed in tolerant mode before
    // comparing.
    QCOMPARE(window.mainView->lastUrl(), QUrl(address, QUrl::TolerantMode));
    // Construction already requested a browser for the main view, so its state has left None.
    QVERIFY(window.mainView->browserState() != QCefWebView::None);
}

// taken names a key held elsewhere before the window is built, and the two flags say whether each
// shortcut registered. When both settings name the same key, showConf gets it and testTool fails;
// text that is not a key registers nothing.
void tst_mainwindow::shortcutFlags_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("showConf");
    QTest::addColumn<bool>("testTool");
    QTest::newRow("neither set") << Settings() << "" << false << false;
    QTest::newRow("both free") << Settings{{"showConf", "Ctrl+Alt+M"}, {"testTool", "Ctrl+Alt+T"}}
                               << "" << true << true;
    QTest::newRow("one taken") << Settings{{"showConf", "Ctrl+Alt+M"}, {"testTool", "Ctrl+Alt+T"}}
                               << "Ctrl+Alt+T" << true << false;
    QTest::newRow("same key twice")
        << Settings{{"showConf", "Ctrl+Alt+M"}, {"testTool", "Ctrl+Alt+M"}} << "" << true << false;
    QTest::newRow("not a key") << Settings{{"showConf", "nonsense+"}} << "" << false << false;
}

void tst_mainwindow::shortcutFlags()
{
    QFETCH(Settings, settings);
    QFETCH(QString, taken);
    QFETCH(bool, showConf);
    QFETCH(bool, testTool);
    // Holding the key beforehand makes the window's own registration of that key fail.
    if (!taken.isEmpty())
        QxtGlobalShortcutTesting::takeKey(QKeySequence(taken, QKeySequence::NativeText));
    {
        qcef window(settings);
        QCOMPARE(window.showConfShortcutRegistered(), showConf);
        QCOMPARE(window.testToolShortcutRegistered(), testTool);
        if (showConf) {
            // Pressing the key reaches the window's slot, which does nothing.
            QVERIFY(QxtGlobalShortcutTesting::press(
                QKeySequence(settings["showConf"], QKeySequence::NativeText)));
        }
    }
    // The window's shortcuts die with it.
    QVERIFY(!QxtGlobalShortcutTesting::isHeld(QKeySequence("Ctrl+Alt+M")));
}

void tst_mainwindow::closingOnlyHides()
{
    qcef window(Settings{});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // close() returns false because the close is refused; the window is only hidden, so show()
    // brings it back.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    window.show();
    QVERIFY(window.isVisible());
}

// The client handler passes browser events to one listener at a time, and activating a window
// makes its view that listener.
void tst_mainwindow::activationAfterPopupRoutesToMainViewAgain()
{
    qcef window(Settings{});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Activation arrives through the window system after the call returns, so the listener is
    // polled until it changes.
    QTRY_COMPARE(g_clientHandler->listener(),
                 static_cast<ClientHandler::Listener *>(window.mainView));

    // The popup is parented to the window, so it is deleted along with the window at the end of
    // the case.
    auto *popup = new PopWidget("about:blank", QSize(300, 200), &window);
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    popup->activateWindow();
    QTRY_COMPARE(g_clientHandler->listener(), static_cast<ClientHandler::Listener *>(popup->view));

    window.activateWindow();
    QTRY_COMPARE(g_clientHandler->listener(),
                 static_cast<ClientHandler::Listener *>(window.mainView));

    // The window's own activation is consumed by its filter; other events pass on.
    g_clientHandler->setListener(popup->view);
    // Sending the event directly tests the window's filter without the window system; sendEvent
    // returning true shows the filter consumed it.
    QEvent activate(QEvent::WindowActivate);
    QVERIFY(QCoreApplication::sendEvent(&window, &activate));
    // The listener was set to the popup just before, so only the synthetic activation can have
    // switched it back.
    QCOMPARE(g_clientHandler->listener(), static_cast<ClientHandler::Listener *>(window.mainView));
    g_clientHandler->setListener(popup->view);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    // Deactivation leaves the popup as listener, so it changes nothing in the routing.
    QCOMPARE(g_clientHandler->listener(), static_cast<ClientHandler::Listener *>(popup->view));
}

// Thirty restarts in a row, each of which must put a new watcher object in place. The loop waits
// 20 ms after rounds 0, 3, …, 27, so some old threads end during a restart and others end after
// it.
void tst_mainwindow::watcherIsReplacedAsAWhole()
{
    qcef window(Settings{});
    // Each QPointer turns null once its watcher object is deleted, which is how the final check
    // sees every old watcher gone.
    QList<QPointer<ProcessMoniter>> old;
    // Without bindings an old watcher's thread idles and ends at once when asked to quit,
    // often before the restart has returned: every old watcher must still go.
    for (int i = 0; i < 30; ++i) {
        QPointer<ProcessMoniter> previous = window.processWatcher();
        QVERIFY(previous);
        window.restartProcessMonitor();
        QVERIFY(window.processWatcher());
        QVERIFY(window.processWatcher() != previous.data());
        old.append(previous);
        if (i % 3 == 0)
            QTest::qWait(20);
    }
    // Waits up to 10 s; all_of is true only when every recorded old watcher has been deleted.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(old.cbegin(), old.cend(),
                                         [](const QPointer<ProcessMoniter> &watcher) {
                                             return watcher.isNull();
                                         }),
                             10000);
    QVERIFY(window.processWatcher());
}

// Three rounds on one profile file. Round 0 hides through hideAndFlush, round 1 through quitApp
// and round 2 only deletes the window. The cached '<new/>' reaches the file in rounds 0 and 1,
// while round 2 leaves '<old/>'.
void tst_mainwindow::hidePathsFlushButDestructionDoesNot()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/view/xml";
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + "/mainwindow.xml";
    for (int i = 0; i < 3; ++i) {
        // The file is reset to '<old/>' each round, so an earlier round's flush cannot make a
        // later round pass.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<old/>");
        file.close();
        auto *window = new qcef(Settings{});
        window->show();
        // The new text goes only into the window's cache here; the file still reads '<old/>' at
        // this point.
        QVERIFY(window->profileCache().setCachedText(path, "<new/>"));
        if (i == 0)
            window->hideAndFlush();
        else if (i == 1)
            window->quitApp();
        const bool flushed = i < 2;
        // Both flushing paths also hide the window, while round 2 leaves it shown; flushed is true
        // for i = 0 and i = 1.
        QCOMPARE(window->isVisible(), !flushed);
        // Destruction alone must not write the cache out, which round 2 checks by reading '<old/>'
        // back.
        delete window;
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), flushed ? QByteArray("<new/>") : QByteArray("<old/>"));
    }
}

// The application object got '-autostart' from main, so createMainWindow builds a window that
// shows its tray icon but stays hidden.
void tst_mainwindow::autostartCreatesHiddenWindowWithTray()
{
    auto *app = qobject_cast<cefApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(app->autostartRequested());
    {
        QMutexLocker locker(&appInstanceLock());
        // appInstance is set under its lock before the window is created; cleanupTestCase clears
        // it the same way.
        appInstance = app;
    }
    app->createMainWindow();
    qcef *window = app->mainWindowWidget();
    QVERIFY(window);
    QVERIFY(window->trayIcon());
    QVERIFY(window->trayIcon()->isVisible());
    // The short wait lets any queued show take effect, so the hidden check does not pass just
    // because of timing.
    QTest::qWait(100);
    QVERIFY(!window->isVisible());
    // The tray brings it back.
    window->onSystemtrayActive(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
}

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    // The application object sees "-autostart"; QtTest sees its own arguments.
    static char autostart[] = "-autostart";
    // Copies argv's pointers; the '-autostart' text is static, so it stays valid for the
    // application object's whole lifetime.
    QVector<char *> appArgs(argv, argv + argc);
    appArgs.append(autostart);
    int appArgc = appArgs.size();
    // The trailing null ends the array as argv arrays end, and appArgc was taken before it so the
    // null is not counted.
    appArgs.append(nullptr);
    cefApplication app(appArgc, appArgs.data());
    tst_mainwindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
