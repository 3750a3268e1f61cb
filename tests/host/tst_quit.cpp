// The quit path as main runs it: the suite re-launches itself with "--quit <way>"; the child
// starts the browser layer and the application object, opens the main window and a popup,
// quits one of the user's ways (the tray's exit entry, the page's "closeApp", the update
// check's close request) and reports what was left open before and after the browser layer
// shut down.

#include "childprocess.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/popwidget.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "app/quit.h"
#include "window/systemtray.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

const char dirtyProfile[] = "<profile>\n</profile>";

QString profilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/view/xml/quit.xml");
}

// Starts the quit the way names: "tray", "page" or "update".
void startQuit(const QString &way, cefApplication &app, qcef &window)
{
    if (way == QLatin1String("tray")) {
        window.trayIcon()->exitEntry()->trigger();
    } else if (way == QLatin1String("page")) {
        // The page may not have its cefQuery yet: ask again until the loop has ended.
        const auto ask = [] {
            if (CefRefPtr<CefBrowser> browser = g_clientHandler->mainBrowser())
                browser->GetMainFrame()->ExecuteJavaScript(
                    "window.cefQuery && cefQuery({request: '{\"funcname\":\"closeApp\"}'})",
                    CefString(), 0);
        };
        auto *again = new QTimer(&app);
        QObject::connect(again, &QTimer::timeout, &app, ask);
        again->start(200);
        ask();
    } else {
        app.on_closeApp();
    }
}

int quitChild(int argc, char **argv)
{
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<ClientApp> clientApp(new ClientApp);
    if (CefExecuteProcess(mainArgs, clientApp.get(), nullptr) >= 0)
        return 2;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = "web.log";
    if (!CefInitialize(mainArgs, settings, clientApp.get(), nullptr))
        return 3;
    g_clientHandler = new ClientHandler;

    const QString way = QString::fromLocal8Bit(argv[2]);
    int result = 1;
    {
        cefApplication app(argc, argv);
        app.initApplication();
        qcef *window = app.mainWindowWidget();
        if (!window)
            return 4;
        auto *popup = new PopWidget(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                        QStringLiteral("/view/popup.html"))
                                        .toString(),
                                    QSize(300, 200), window);
        // As "openView" does: the popup's requests reach the window's commands too.
        QObject::connect(popup->view, &QCefWebView::jsMessage, window, &qcef::onJsMessage);
        popup->show();
        window->profileCache().setCachedText(profilePath(), QString::fromUtf8(dirtyProfile));
        // Quit once both browsers exist (bounded: quit regardless after 20 seconds).
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (ClientHandler::browsers() >= 2 || waited.hasExpired(20000)) {
                poll.stop();
                std::printf("browsers %d\n", ClientHandler::browsers());
                startQuit(way, app, *window);
            }
        });
        poll.start(20);
        result = app.exec();
    }
    std::printf("open after the application %d\n", ClientHandler::browsers());
    std::fflush(stdout);
    CefShutdown();
    {
        QMutexLocker locker(&appInstanceLock());
        g_clientHandler = nullptr;
    }
    std::printf("quit %d %d\n", int(quitRequested), result);
    std::fflush(stdout);
    return 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class tst_quit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void quitClosesEveryBrowserBeforeShutdown_data();
    void quitClosesEveryBrowserBeforeShutdown();
};

void tst_quit::initTestCase()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/view/xml")));
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("popup.html")})
        QVERIFY(writeFile(dir + QStringLiteral("/view/") + name, "<html><body>page</body></html>"));
    // "closeApp" quits only with this setting; without it the page's request hides the window.
    QVERIFY(writeFile(dir + QStringLiteral("/Resources/profiles/conf.xml"),
                      "<root>\r\n<client closeFunc=\"closeapp\"/>\r\n</root>\r\n"));
}

void tst_quit::quitClosesEveryBrowserBeforeShutdown_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("way");
    QStringList engines{QStringLiteral("headless")};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        engines << QStringLiteral("webengine");
    for (const QString &engine : qAsConst(engines)) {
        for (const char *way : {"tray", "page", "update"})
            QTest::addRow("%s, %s", qPrintable(engine), way) << engine << QString::fromLatin1(way);
    }
}

void tst_quit::quitClosesEveryBrowserBeforeShutdown()
{
    QFETCH(QString, engine);
    QFETCH(QString, way);
    QFile::remove(profilePath());
    QTemporaryDir workDir;
    QTemporaryDir runtime;
    QTemporaryDir config;
    QVERIFY(workDir.isValid() && runtime.isValid() && config.isValid());
    // The update check at start-up asks a closed port on this machine, not the network.
    QVERIFY(writeFile(config.filePath(QStringLiteral("Varnok/update.ini")),
                      "[update]\nhost=127.0.0.1:9\n"));

    ChildProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNOK_CEF_ENGINE"), engine);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("VARNOK_REGISTRY_FILE"), config.filePath("registry.json"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               engine == QLatin1String("headless") ? QStringLiteral("offscreen")
                                                   : QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(workDir.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit"), way});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(output.contains(QLatin1String("browsers 2\n")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("open after the application 0\n")),
             qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("quit 1 0\n")), qPrintable(output));

    QFile log(workDir.filePath(QStringLiteral("web.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    QVERIFY2(!logText.contains("browsers left open"), logText.constData());
    QVERIFY2(!logText.contains("browsers still open"), logText.constData());

    // Every way writes the main window's changed profile file before it quits.
    QFile profile(profilePath());
    QVERIFY(profile.open(QIODevice::ReadOnly));
    QCOMPARE(profile.readAll(), QByteArray("<profile>\r\n</profile>"));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && !std::strcmp(argv[1], "--quit"))
        return quitChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_quit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
