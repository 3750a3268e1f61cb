/*
 * Checks the tray icon and its menu, both on their own and as the qcef window creates them. A
 * SystemTray built on an owner widget carries a three-entry menu parented to that widget, and
 * retranslateMenu sets the menu's texts from a language code. The window then acts on activation
 * reasons and on the two entries: the open entry and some reasons show it, and the exit entry
 * writes the window's cached profile files and sets the quit flag. The CEF runtime is started once
 * for the suite and shut down at its end. Before the application object is built, main writes a
 * settings file whose language is empty.
 */
#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QtTest>

#include "app/cefapplication.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "window/systemtray.h"
#include "hostfixture.h"

class tst_tray : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconAndMenuLayout();
    void entriesFollowTheLanguage_data();
    void entriesFollowTheLanguage();
    void menuIsPlacedForTheTextsOfTheCurrentLanguage();
    void activationReasons_data();
    void activationReasons();
    void openEntryShowsWithoutChangingState();
    void exitEntryFlushesThenQuits();
};

void tst_tray::initTestCase()
{
    // The ClientApp is handed to the fixture, which starts the runtime shared by every test in the
    // suite.
    QVERIFY(HostFixture::startRuntime(new ClientApp));
}

void tst_tray::cleanupTestCase()
{
    // Shut down with the browsers still open, as the program does at exit.
    CefShutdown();
    // Cleared after shutdown, so nothing refers to the handler once the runtime is gone.
    g_clientHandler = nullptr;
}

void tst_tray::iconAndMenuLayout()
{
    // The owner only parents the menu. No language has been applied yet, hence the default texts
    // checked below.
    QWidget owner;
    SystemTray tray(&owner);
    QVERIFY(tray.isVisible());
    QVERIFY(!tray.icon().isNull());
    QCOMPARE(tray.toolTip(), QString());
    QCOMPARE(tray.contextMenu(), tray.contextMenuWidget());
    QCOMPARE(tray.contextMenuWidget()->parentWidget(), &owner);
    QCOMPARE(tray.contextMenuWidget()->objectName(), QString());
    const QList<QAction *> actions = tray.contextMenuWidget()->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0], tray.openEntry());
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2], tray.exitEntry());
    QCOMPARE(tray.openEntry()->text(), QString::fromUtf8("開く"));
    QCOMPARE(tray.exitEntry()->text(), QString::fromUtf8("終了"));

    // Open only emits showWidget and exit only emits closeApp. Nothing is connected to them here,
    // so the triggers act on no window.
    QSignalSpy show(&tray, &SystemTray::showWidget);
    QSignalSpy close(&tray, &SystemTray::closeApp);
    tray.openEntry()->trigger();
    QCOMPARE(show.count(), 1);
    QCOMPARE(close.count(), 0);
    tray.exitEntry()->trigger();
    QCOMPARE(close.count(), 1);
}

void tst_tray::entriesFollowTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("exit");
    // An empty code, an unknown one, or one that does not match a listed code exactly all fall
    // back to the English texts.
    QTest::newRow("none") << "" << "open" << "exit";
    QTest::newRow("en") << "en" << "open" << "exit";
    QTest::newRow("unknown") << "xx" << "open" << "exit";
    QTest::newRow("zh") << "zh" << "打开" << "关闭";
    QTest::newRow("zh-TW") << "zh-TW" << "打開" << "關閉";
    QTest::newRow("zh-HK") << "zh-HK" << "打開" << "關閉";
    QTest::newRow("de-DE") << "de-DE" << "Geöffnet" << "in der Nähe";
    QTest::newRow("ja") << "ja" << "オープン" << "クローズ";
    QTest::newRow("ru") << "ru" << "открытым" << "близко";
    QTest::newRow("ko") << "ko" << "열린" << "가까운";
    // Codes are compared whole and case-sensitively.
    QTest::newRow("de without region") << "de" << "open" << "exit";
    QTest::newRow("ZH") << "ZH" << "open" << "exit";
    QTest::newRow("ja-JP") << "ja-JP" << "open" << "exit";
}

void tst_tray::entriesFollowTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, open);
    QFETCH(QString, exit);
    QWidget owner;
    SystemTray tray(&owner);
    tray.retranslateMenu(language);
    QCOMPARE(tray.openEntry()->text(), open);
    QCOMPARE(tray.exitEntry()->text(), exit);
    // A second language replaces the first.
    tray.retranslateMenu("ja");
    QCOMPARE(tray.openEntry()->text(), QString::fromUtf8("オープン"));
    // Switching back must bring back the row's texts rather than keep the Japanese ones.
    tray.retranslateMenu(language);
    QCOMPARE(tray.exitEntry()->text(), exit);
}

void tst_tray::menuIsPlacedForTheTextsOfTheCurrentLanguage()
{
    // The application built in main, published as appInstance for the test's duration. Unpublish
    // clears it on every way out of the test.
    auto *app = qobject_cast<cefApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = app;
    }
    struct Unpublish
    {
        ~Unpublish()
        {
            QMutexLocker locker(&appInstanceLock());
            appInstance = nullptr;
        }
    } unpublish;
    // English is set before the window exists, so the tray starts with the shorter texts.
    QVERIFY(app->setConf("language", "en"));
    qcef window(QMap<QString, QString>{});
    window.createTrayIcon();
    SystemTray *tray = window.trayIcon();
    QMenu *menu = tray->contextMenuWidget();
    // The available area of the primary screen, which the menu must stay within.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A right-click at the screen's right edge, as the icon handles it: the menu is placed
    // first, then the click is reported.
    const auto rightClick = [&] {
        menu->popup(QPoint(screen.right(), screen.center().y()));
        emit tray->activated(QSystemTrayIcon::Context);
    };
    rightClick();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(tray->openEntry()->text(), QString("open"));
    menu->hide();

    // Longer texts after the language changes: the menu is placed for them, on the screen.
    QVERIFY(app->setConf("language", "de-DE"));
    // With de-DE now set, the popup at the same right-edge point is made before the report. By
    // then the entries already read German, so the placement has to account for their width.
    menu->popup(QPoint(screen.right(), screen.center().y()));
    QCOMPARE(tray->openEntry()->text(), QString::fromUtf8("Geöffnet"));
    QCOMPARE(tray->exitEntry()->text(), QString::fromUtf8("in der Nähe"));
    emit tray->activated(QSystemTrayIcon::Context);
    QTRY_VERIFY(menu->isVisible());
    // Lets the menu's move and resize take effect before its geometry is read.
    QCoreApplication::processEvents();
    QVERIFY2(screen.contains(menu->geometry()),
             qPrintable(QString("menu %1,%2 %3x%4")
                            .arg(menu->x())
                            .arg(menu->y())
                            .arg(menu->width())
                            .arg(menu->height())));
    // The size matches the hint for the current texts, so the menu was laid out again after the
    // language change.
    QCOMPARE(menu->size(), menu->sizeHint());
    menu->hide();
}

void tst_tray::activationReasons_data()
{
    // Values of QSystemTrayIcon::ActivationReason: 0 Unknown, 1 Context, 2 DoubleClick, 3 Trigger
    // and 4 MiddleClick. Context and middle click leave the window untouched; the others show it
    // in the normal state.
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("before"); // hidden, minimised, maximised
    QTest::addColumn<bool>("shown");
    for (const QString before : {"hidden", "minimised", "maximised"}) {
        QTest::addRow("%s, unknown", qPrintable(before)) << 0 << before << true;
        QTest::addRow("%s, context", qPrintable(before)) << 1 << before << false;
        QTest::addRow("%s, double click", qPrintable(before)) << 2 << before << true;
        QTest::addRow("%s, single click", qPrintable(before)) << 3 << before << true;
        QTest::addRow("%s, middle click", qPrintable(before)) << 4 << before << false;
    }
}

void tst_tray::activationReasons()
{
    QFETCH(int, reason);
    QFETCH(QString, before);
    QFETCH(bool, shown);
    qcef window(QMap<QString, QString>{});
    window.createTrayIcon();
    // The hidden rows leave the window never shown.
    if (before == "minimised")
        window.showMinimized();
    else if (before == "maximised")
        window.showMaximized();
    // Saved so the rows that show nothing can prove the state and visibility unchanged.
    const Qt::WindowStates state = window.windowState();
    const bool visible = window.isVisible();

    emit window.trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
    // Even from maximised, a shown window must be neither minimised nor maximised.
    if (shown) {
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(!window.isMaximized());
    } else {
        QCOMPARE(window.isVisible(), visible);
        QCOMPARE(window.windowState(), state);
    }
}

void tst_tray::openEntryShowsWithoutChangingState()
{
    qcef window(QMap<QString, QString>{});
    window.createTrayIcon();
    // The first trigger acts on a window never shown. The second acts on one hidden while
    // minimised: it becomes visible but stays minimised.
    window.trayIcon()->openEntry()->trigger();
    QVERIFY(window.isVisible());
    window.showMinimized();
    window.hide();
    window.trayIcon()->openEntry()->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
}

void tst_tray::exitEntryFlushesThenQuits()
{
    // Removed first, so the read below sees only this run's write.
    const QString path = QCoreApplication::applicationDirPath() + "/tray.xml";
    QFile::remove(path);
    qcef window(QMap<QString, QString>{});
    window.createTrayIcon();
    // Cached with an LF line end and not yet written to disk.
    QVERIFY(window.profileCache().setCachedText(path, "<a>\n</a>"));
    // In iconAndMenuLayout the standalone tray's exit entry only emitted closeApp, so the flag is
    // still clear here.
    QVERIFY(!quitRequested);
    window.trayIcon()->exitEntry()->trigger();
    QVERIFY(quitRequested);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file has CRLF line ends: the cached "\n" became "\r\n".
    QCOMPARE(file.readAll(), QByteArray("<a>\r\n</a>"));
    QVERIFY(window.profileCache().dirtyFiles().isEmpty());
}

int main(int argc, char **argv)
{
    // The settings land beside argv[0], the test binary's folder, and are written before
    // cefApplication is built. Any failure to write them ends main with 1 before any test runs.
    HostFixture::prepareEnvironment();
    // Settings of the suite's own, with a language the tests change.
    const QString profiles = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() +
                             QStringLiteral("/Resources/profiles");
    QDir().mkpath(profiles);
    QFile conf(profiles + QStringLiteral("/conf.xml"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        conf.write("<root><client language=\"\"/></root>") < 0)
        return 1;
    conf.close();
    cefApplication app(argc, argv);
    tst_tray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
