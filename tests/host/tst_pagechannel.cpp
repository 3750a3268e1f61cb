/*
 * Checks the page channel of qcef with the command table swapped for an empty one, so requests are
 * parsed and dispatched but no command runs. A request comes through onJsMessage or from the main
 * page via window.cefQuery, and must be a JSON object whose name exactly matches one of 51 fixed
 * command names. The observer then gets that name's index, the name itself and the remaining keys,
 * and no answer is ever sent back. maxsizeWindow and restoreWindow act on the window only when the
 * request text matches exactly. initTestCase writes the page file, starts the runtime and builds
 * pageWindow, whose browser stays main; init builds a fresh 640 x 480 window for each test, and
 * cleanup deletes it.
 */
#include <QScreen>
#include <QtTest>

#include "childprocess.h"
#include "commands/commands.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "recordingcallback.h"
#include "hostfixture.h"

// One observer call: the index in qcef::commandNames(), the name, and the request's keys other
// than the one that supplied the name.
struct Dispatch
{
    int index;
    QString name;
    QVariantMap args;
};

class tst_pagechannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void pageRequestReachesDispatcherUnanswered();
    void boundProgramStartReachesPage();
    void commandNameRouting_data();
    void commandNameRouting();
    void everyIndexNameReachesItsOwnEntry();
    void everyCommandOfTheTableIsAnIndexName();
    void commandIndexInCompareOrder_data();
    void commandIndexInCompareOrder();
    void argumentsKeepTheirJsonTypes();
    void maximiseThenRestore();
    void restoreBeforeMaximiseAppliesStartingRectangle();
    void windowRequestsMustBeExactText_data();
    void windowRequestsMustBeExactText();

private:
    CefRefPtr<CefFrame> mainPage();

    // Filled by the observer in arrival order and emptied in init, so each test sees only its own
    // dispatches.
    QList<Dispatch> dispatched;
    qcef *window = nullptr;     // a fresh window per test
    qcef *pageWindow = nullptr; // the first window, whose browser stays the main browser
};

// The page file has to exist before the first qcef, since each window loads view/index.html from
// the application directory.
void tst_pagechannel::initTestCase()
{
    // The main window's page: the fixture page as view/index.html of this application dir.
    const QString viewDir = QCoreApplication::applicationDirPath() + "/view";
    QVERIFY(QDir().mkpath(viewDir));
    QFile::remove(viewDir + "/index.html");
    QFile page(viewDir + "/index.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    // ask sends the text through cefQuery and pushes 'success:' or 'failure:code:message' into
    // window.answers; window.loaded tells mainPage that the script has run.
    page.write(
        "<html><body><script>\n"
        "window.answers = [];\n"
        "window.ask = function (text) {\n"
        "  window.cefQuery({request: text, persistent: false,\n"
        "    onSuccess: function (r) { window.answers.push('success:' + r); },\n"
        "    onFailure: function (c, m) { window.answers.push('failure:' + c + ':' + m); }});\n"
        "};\n"
        "window.loaded = true;\n"
        "</script></body></html>\n");
    page.close();
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    // The channel alone: requests reach the dispatcher but no command runs.
    static const PageCommandTable noCommands;
    // The table is static so it outlives every window; while it is empty, dispatching reaches the
    // observer but runs nothing.
    PageCommands::setTableOverride(&noCommands);
    // Built before any other window so its browser becomes and stays the main browser.
    pageWindow = new qcef(QMap<QString, QString>{});
    // One observer for the whole run; windowRequestsMustBeExactText swaps it for a while and then
    // installs this same lambda again.
    qcef::setCommandObserver([this](int index, const QString &name, const QVariantMap &args) {
        dispatched.append({index, name, args});
    });
}

void tst_pagechannel::init()
{
    dispatched.clear();
    // 640 x 480 becomes this window's minimum size, which
    // restoreBeforeMaximiseAppliesStartingRectangle relies on.
    window = new qcef(QMap<QString, QString>{{"clientSize", "640,480"}});
}

void tst_pagechannel::cleanup()
{
    delete window;
    window = nullptr;
}

void tst_pagechannel::cleanupTestCase()
{
    // The observer captures this, so it is removed before the runtime and windows go.
    qcef::setCommandObserver(nullptr);
    delete pageWindow;
    // Shut down with the browsers still open, as the program does at exit.
    CefShutdown();
    g_clientHandler = nullptr;
}

// The window's process watcher tells the main page when a bound program starts.
void tst_pagechannel::boundProgramStartReachesPage()
{
    // The first window's main frame, once its page script has set window.loaded.
    CefRefPtr<CefFrame> frame = mainPage();
    QVERIFY(frame);
    // The callback stores each event's arguments joined with ':', so mode 5 with true reads
    // '5:true'.
    HostFixture::evaluate(frame,
                          "window.events = []; window.setMessageCallback('onProcessChanged',"
                          " function (args) { window.events.push(args.join(':')); return true; })");

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString program = appDir + "/bound/game.exe";
    QVERIFY(QDir().mkpath(appDir + "/bound") && QDir().mkpath(appDir + "/view/xml"));
    QFile::remove(program);
    // Copying the sleep executable to bound/game.exe gives a running process whose path matches
    // the binding written below.
    QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
    const QString modeFile = appDir + "/view/xml/configuration.xml";
    {
        QFile file(modeFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The binding is written as a drive path: 'C:\' followed by the absolute path without its
        // leading slash and with slashes as backslashes, so /tmp/a/bound/game.exe becomes
        // C:\tmp\a\bound\game.exe. It is then escaped for XML.
        const QString binding = "C:\\" + program.mid(1).replace('/', '\\');
        file.write(QString("<conf><modeSetting><modes><mode index=\"5\" bindingProcess=\"%1\"/>"
                           "</modes></modeSetting></conf>")
                       .arg(binding.toHtmlEscaped())
                       .toUtf8());
    }
    pageWindow->restartProcessMonitor(); // reads the mode file afresh
    ChildProcess game;
    // Runs for 30 seconds, well past the 10 s the page is given to report the start.
    game.start(program, {"30"});
    QVERIFY(game.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(HostFixture::evaluate(frame, "window.events.join(',')").toString(),
                              QString("5:true"), 10000);
    game.kill();
    game.waitForFinished();
    // Removes the mode file so later watcher restarts do not read this binding.
    QFile::remove(modeFile);
}

// funcname supplies the name when it is a non-empty string, otherwise FuncName does. The funcname
// key is always dropped from the arguments, while FuncName is dropped only when it supplied the
// name. The name must equal a command name exactly. Non-objects, broken JSON and non-string names
// dispatch nothing.
void tst_pagechannel::commandNameRouting_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("command"); // empty: no command runs
    QTest::addColumn<QVariantMap>("args");
    QTest::newRow("funcname") << R"({"funcname":"getDevicesList"})"
                              << "getDevicesList" << QVariantMap();
    QTest::newRow("FuncName alone") << R"({"FuncName":"getDevicesList","a":"1"})"
                                    << "getDevicesList" << QVariantMap{{"a", "1"}};
    QTest::newRow("empty funcname falls back") << R"({"funcname":"","FuncName":"readByAddr"})"
                                               << "readByAddr" << QVariantMap();
    QTest::newRow("null funcname falls back") << R"({"funcname":null,"FuncName":"getConf"})"
                                              << "getConf" << QVariantMap();
    QTest::newRow("unneeded FuncName stays") << R"({"funcname":"readByAddr","FuncName":"x"})"
                                             << "readByAddr" << QVariantMap{{"FuncName", "x"}};
    QTest::newRow("lower-case name") << R"({"funcname":"getdeviceslist"})"
                                     << "" << QVariantMap();
    QTest::newRow("name with blank") << R"({"funcname":"getDevicesList "})"
                                     << "" << QVariantMap();
    QTest::newRow("number as name") << R"({"funcname":5})"
                                    << "" << QVariantMap();
    QTest::newRow("no name key") << R"({"name":"getDevicesList"})"
                                 << "" << QVariantMap();
    QTest::newRow("both names empty") << R"({"funcname":"","FuncName":""})"
                                      << "" << QVariantMap();
    QTest::newRow("array") << R"([{"funcname":"getDevicesList"}])"
                           << "" << QVariantMap();
    QTest::newRow("bare string") << R"("getDevicesList")"
                                 << "" << QVariantMap();
    QTest::newRow("broken JSON") << R"({"funcname":"getDevicesList")"
                                 << "" << QVariantMap();
    QTest::newRow("empty text") << ""
                                << "" << QVariantMap();
    QTest::newRow("minimise request is no command") << R"({"funcname":"minisizeWindow"})"
                                                    << "" << QVariantMap();
}

void tst_pagechannel::commandNameRouting()
{
    QFETCH(QString, request);
    QFETCH(QString, command);
    QFETCH(QVariantMap, args);
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    window->onJsMessage(request, callback.get());
    // An empty command column means the request must not reach the observer at all.
    if (command.isEmpty()) {
        QCOMPARE(dispatched.size(), 0);
    } else {
        QCOMPARE(dispatched.size(), 1);
        QCOMPARE(dispatched[0].name, command);
        // The dispatched index is the name's position in the fixed name list.
        QCOMPARE(dispatched[0].index, qcef::commandNames().indexOf(command));
        QCOMPARE(dispatched[0].args, args);
    }
    // No command is built yet and the channel itself never answers.
    QCOMPARE(callback->answers, QStringList());
}

// Pins the list's size and some fixed positions; then sending each name alone must give back its
// own position, so a repeated name would show as a wrong index.
void tst_pagechannel::everyIndexNameReachesItsOwnEntry()
{
    const QStringList names = qcef::commandNames();
    QCOMPARE(names.size(), 51);
    QCOMPARE(names.first(), QString("ExecuteUpdateFirmware"));
    QCOMPARE(names.at(16), QString("modifyProfile"));
    QCOMPARE(names.at(21), QString("modifyReplaceProfileEx"));
    QCOMPARE(names.last(), QString("LoadCommand"));
    for (int i = 0; i < names.size(); ++i) {
        dispatched.clear();
        // A null callback is accepted, since the channel never answers anyway.
        window->onJsMessage(QString(R"({"funcname":"%1"})").arg(names.at(i)), nullptr);
        QCOMPARE(dispatched.size(), 1);
        QCOMPARE(dispatched[0].index, i);
    }
}

// The override is lifted only to read the real table's names, then an empty table is put back so
// later tests still run no command.
void tst_pagechannel::everyCommandOfTheTableIsAnIndexName()
{
    PageCommands::setTableOverride(nullptr);
    const QStringList tableNames = PageCommands::table().keys();
    static const PageCommandTable noCommands;
    PageCommands::setTableOverride(&noCommands);
    for (const QString &name : tableNames)
        QVERIFY2(qcef::commandIndex(name) >= 0, qPrintable(name));
}

void tst_pagechannel::commandIndexInCompareOrder_data()
{
    // The names exactly as the page sends them, in the order they are compared.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("ExecuteUpdateFirmware") << 0 << "ExecuteUpdateFirmware";
    QTest::newRow("initJY") << 1 << "initJY";
    QTest::newRow("ReadFileToStr") << 2 << "ReadFileToStr";
    QTest::newRow("ModifyFileFromStr") << 3 << "ModifyFileFromStr";
    QTest::newRow("getDevicesList") << 4 << "getDevicesList";
    QTest::newRow("readDevicesProp") << 5 << "readDevicesProp";
    QTest::newRow("writeDevicesProp") << 6 << "writeDevicesProp";
    QTest::newRow("readByAddr") << 7 << "readByAddr";
    QTest::newRow("writeByAddr") << 8 << "writeByAddr";
    QTest::newRow("notifyDevice") << 9 << "notifyDevice";
    QTest::newRow("isPropEmpty") << 10 << "isPropEmpty";
    QTest::newRow("cleanMacroByAddr") << 11 << "cleanMacroByAddr";
    QTest::newRow("writeMacroByAddr") << 12 << "writeMacroByAddr";
    QTest::newRow("loadurl") << 13 << "loadurl";
    QTest::newRow("queryProfile") << 14 << "queryProfile";
    QTest::newRow("nodeCounterProfile") << 15 << "nodeCounterProfile";
    QTest::newRow("modifyProfile") << 16 << "modifyProfile";
    QTest::newRow("modifyProfileEx") << 17 << "modifyProfileEx";
    QTest::newRow("modifyRemoveProfile") << 18 << "modifyRemoveProfile";
    QTest::newRow("modifyAddProfile") << 19 << "modifyAddProfile";
    QTest::newRow("modifyReplaceProfile") << 20 << "modifyReplaceProfile";
    QTest::newRow("modifyReplaceProfileEx") << 21 << "modifyReplaceProfileEx";
    QTest::newRow("loadApp") << 22 << "loadApp";
    QTest::newRow("resetProfile") << 23 << "resetProfile";
    QTest::newRow("queryHexByte") << 24 << "queryHexByte";
    QTest::newRow("goback") << 25 << "goback";
    QTest::newRow("goforward") << 26 << "goforward";
    QTest::newRow("getConf") << 27 << "getConf";
    QTest::newRow("setConf") << 28 << "setConf";
    QTest::newRow("checkUpdate") << 29 << "checkUpdate";
    QTest::newRow("savexml") << 30 << "savexml";
    QTest::newRow("saveXmlAs") << 31 << "saveXmlAs";
    QTest::newRow("modifyMouseSpeed") << 32 << "modifyMouseSpeed";
    QTest::newRow("modifyMouseScrollLines") << 33 << "modifyMouseScrollLines";
    QTest::newRow("modifyMouseDoubleClick") << 34 << "modifyMouseDoubleClick";
    QTest::newRow("closeApp") << 35 << "closeApp";
    QTest::newRow("closeClient") << 36 << "closeClient";
    QTest::newRow("startRecord") << 37 << "startRecord";
    QTest::newRow("stopRecord") << 38 << "stopRecord";
    QTest::newRow("setIME") << 39 << "setIME";
    QTest::newRow("saveFileDialog") << 40 << "saveFileDialog";
    QTest::newRow("openFileDialog") << 41 << "openFileDialog";
    QTest::newRow("openUrl") << 42 << "openUrl";
    QTest::newRow("openFileDialogExe") << 43 << "openFileDialogExe";
    QTest::newRow("confChanged") << 44 << "confChanged";
    QTest::newRow("openView") << 45 << "openView";
    QTest::newRow("showDevTools") << 46 << "showDevTools";
    QTest::newRow("closeView") << 47 << "closeView";
    QTest::newRow("sendMsgToMainBrowser") << 48 << "sendMsgToMainBrowser";
    QTest::newRow("SaveCommand") << 49 << "SaveCommand";
    QTest::newRow("LoadCommand") << 50 << "LoadCommand";
}

void tst_pagechannel::commandIndexInCompareOrder()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    // The list must keep exactly 51 names for every row's index to hold.
    QCOMPARE(qcef::commandNames().size(), 51);
    QCOMPARE(qcef::commandNames().value(index), name);
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    window->onJsMessage(QString(R"({"funcname":"%1"})").arg(name), callback.get());
    QCOMPARE(dispatched.size(), 1);
    QCOMPARE(dispatched[0].index, index);
    QCOMPARE(dispatched[0].name, name);
    QCOMPARE(callback->answers, QStringList());
}

// JSON numbers arrive as doubles (5 reads back as 5.0, and the 1 in the array as 1.0), null as a
// null variant, and arrays and objects as lists and maps. The funcname key is gone, and the map's
// keys come out sorted.
void tst_pagechannel::argumentsKeepTheirJsonTypes()
{
    window->onJsMessage(R"({"funcname":"readByAddr","s":"x","n":5,"f":1.5,"b":true,)"
                        R"("z":null,"a":[1,"y"],"o":{"k":"v"}})",
                        nullptr);
    QCOMPARE(dispatched.size(), 1);
    const QVariantMap args = dispatched[0].args;
    QCOMPARE(args.keys(), (QStringList{"a", "b", "f", "n", "o", "s", "z"}));
    QCOMPARE(args["s"], QVariant("x"));
    QCOMPARE(args["n"].toDouble(), 5.0);
    QCOMPARE(args["f"], QVariant(1.5));
    QCOMPARE(args["b"], QVariant(true));
    QVERIFY(args["z"].isNull());
    QCOMPARE(args["a"], QVariant(QVariantList{1.0, "y"}));
    QCOMPARE(args["o"], QVariant(QVariantMap{{"k", "v"}}));
}

// maxsizeWindow saves the current geometry and fills the available screen area; restoreWindow puts
// the saved rectangle back. Neither is dispatched or answered.
void tst_pagechannel::maximiseThenRestore()
{
    window->setGeometry(50, 60, 640, 480);
    const QRect before = window->geometry();
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    window->onJsMessage(R"({"funcname":"maxsizeWindow"})", callback.get());
    QCOMPARE(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    QCOMPARE(window->savedWindowGeometry(), before);
    window->onJsMessage(R"({"funcname":"restoreWindow"})", callback.get());
    QCOMPARE(window->geometry(), before);
    QCOMPARE(callback->answers, QStringList());
    QCOMPARE(dispatched.size(), 0);
}

void tst_pagechannel::restoreBeforeMaximiseAppliesStartingRectangle()
{
    // setGeometry alone saves nothing; only maxsizeWindow stores a geometry.
    window->setGeometry(50, 60, 700, 500);
    QCOMPARE(window->savedWindowGeometry(), QRect());
    window->onJsMessage(R"({"funcname":"restoreWindow"})", nullptr);
    // The null rectangle at (0, 0), held at the window's minimum size.
    QCOMPARE(window->geometry(), QRect(QPoint(0, 0), window->minimumSize()));
}

// Each request parses to a window action's name but differs from the exact expected text by a
// blank or by the key's case.
void tst_pagechannel::windowRequestsMustBeExactText_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("dispatchedName");
    QTest::newRow("blank after colon") << R"({"funcname": "maxsizeWindow"})"
                                       << "maxsizeWindow";
    QTest::newRow("FuncName key") << R"({"FuncName":"maxsizeWindow"})"
                                  << "maxsizeWindow";
    QTest::newRow("restore with blank") << R"({ "funcname":"restoreWindow"})"
                                        << "restoreWindow";
}

void tst_pagechannel::windowRequestsMustBeExactText()
{
    QFETCH(QString, request);
    QFETCH(QString, dispatchedName);
    window->setGeometry(50, 60, 640, 480);
    const QRect before = window->geometry();
    // Parsed and dispatched under a name that matches no command: nothing happens.
    QString seen;
    // A temporary observer records any name that reaches it, and the collecting observer is
    // installed again right after the call.
    qcef::setCommandObserver(
        [&seen](int, const QString &name, const QVariantMap &) { seen = name; });
    window->onJsMessage(request, nullptr);
    qcef::setCommandObserver([this](int index, const QString &name, const QVariantMap &args) {
        dispatched.append({index, name, args});
    });
    // The parsed name is no command, so the observer is never called and seen stays empty.
    QCOMPARE(qcef::commandIndex(dispatchedName), -1);
    QCOMPARE(seen, QString());
    QCOMPARE(window->geometry(), before);
    // The saved geometry stays null, which shows no maximise happened.
    QCOMPARE(window->savedWindowGeometry(), QRect());
}

// The page of the first window, whose browser is the main browser.
CefRefPtr<CefFrame> tst_pagechannel::mainPage()
{
    CefRefPtr<CefBrowser> browser;
    QElapsedTimer timer;
    timer.start();
    // Both loops share one 10 s budget: first for a main browser, then for the page script to set
    // window.loaded. The frame is returned even if the second wait runs out.
    while (!(browser = g_clientHandler->mainBrowser()) && timer.elapsed() < 10000)
        QTest::qWait(10);
    if (!browser)
        return nullptr;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    while (!HostFixture::evaluate(frame, "window.loaded === true").toBool() &&
           timer.elapsed() < 10000)
        QTest::qWait(10);
    return frame;
}

void tst_pagechannel::pageRequestReachesDispatcherUnanswered()
{
    CefRefPtr<CefFrame> frame = mainPage();
    QVERIFY(frame);
    QCOMPARE(frame->GetURL().ToQString(), qcef::pageAddress());

    // Only the first request names a command; 'nothing' matches none and dispatches nothing.
    HostFixture::evaluate(frame, R"(window.ask('{"FuncName":"getDevicesList","x":"1"}'))");
    HostFixture::evaluate(frame, R"(window.ask('{"funcname":"nothing"}'))");
    QTRY_COMPARE_WITH_TIMEOUT(dispatched.size(), 1, 5000);
    QCOMPARE(dispatched[0].name, QString("getDevicesList"));
    QCOMPARE(dispatched[0].args, (QVariantMap{{"x", "1"}}));
    // Waiting for idle and then 100 ms more gives any late answer time to arrive before checking
    // that none did.
    CefTesting::waitForIdle();
    QTest::qWait(100);
    QCOMPARE(HostFixture::answers(frame), QStringList());
}

// prepareEnvironment runs before the QApplication object is built.
int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    QApplication app(argc, argv);
    tst_pagechannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagechannel.moc"
