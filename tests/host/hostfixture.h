#pragma once

// The shared set-up of the host suites: the headless browser runtime started with the
// application object and the global client, browsers on fixture pages copied to
// <application dir>/view/pages/ (and the same pages outside view/, in outside/), the
// application object published with its main window shown, and the main window's own page
// (view/index.html of the suite's application directory, with view/macro.html for popups)
// whose window.ask(text) sends one page request and keeps every answer in order.

#include <QtTest>

#include <utility>

#include "cef.h"
#include "cef_testing.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "window/qcef.h"

namespace HostFixture {


inline void prepareEnvironment()
{
    qputenv("VARNOK_CEF_ENGINE", "headless");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline QString pageUrl(const QString &name)
{
    return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/view/pages/" + name)
        .toString();
}

inline QString outsideUrl(const QString &name)
{
    return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/outside/" + name)
        .toString();
}

// switches: extra command-line arguments the browser layer sees ("--name").
inline bool startRuntime(CefRefPtr<ClientApp> app, const QList<QByteArray> &switches = {})
{
    static QList<QByteArray> arguments;
    static QVector<char *> argv;
    arguments = QList<QByteArray>{"tst"} + switches;
    argv.clear();
    for (QByteArray &argument : arguments)
        argv << argument.data();
    argv << nullptr;
    CefMainArgs args(arguments.size(), argv.data());
    if (CefExecuteProcess(args, app, nullptr) >= 0)
        return false;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = "web.log";
    if (!CefInitialize(args, settings, app, nullptr))
        return false;
    g_clientHandler = new ClientHandler;
    return true;
}

inline bool contains(const QList<CefRefPtr<CefBrowser>> &list, CefRefPtr<CefBrowser> browser)
{
    for (const auto &b : list) {
        if (b->GetIdentifier() == browser->GetIdentifier())
            return true;
    }
    return false;
}

// Creates a browser with the global client on the address and waits until it loaded.
inline CefRefPtr<CefBrowser> createBrowser(const QString &url, QWidget *parent = nullptr)
{
    const QList<CefRefPtr<CefBrowser>> before = CefTesting::browsers();
    CefWindowInfo info;
    info.parent_window = parent ? reinterpret_cast<CefWindowHandle>(parent->winId()) : nullptr;
    info.width = 400;
    info.height = 300;
    CefBrowserSettings settings;
    CefBrowserHost::CreateBrowser(info, g_clientHandler.get(), url, settings, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < CefTesting::defaultTimeoutMs) {
        CefTesting::waitForIdle();
        for (const auto &browser : CefTesting::browsers()) {
            if (!contains(before, browser))
                return browser;
        }
        QTest::qWait(5);
    }
    return nullptr;
}

// Closes the browser and waits until the client has seen it close.
inline bool closeBrowser(CefRefPtr<CefBrowser> browser)
{
    const int before = ClientHandler::browsers();
    browser->GetHost()->CloseBrowser(true);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < CefTesting::defaultTimeoutMs) {
        CefTesting::waitForIdle();
        if (!contains(CefTesting::browsers(), browser) && ClientHandler::browsers() < before)
            return true;
        QTest::qWait(5);
    }
    return false;
}

// Also waits for browsers already closing (a destroyed view takes its browser with it).
inline bool closeAllBrowsers()
{
    for (const auto &browser : CefTesting::browsers()) {
        if (!closeBrowser(browser))
            return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (ClientHandler::browsers() > 0 && timer.elapsed() < CefTesting::defaultTimeoutMs) {
        CefTesting::waitForIdle();
        QTest::qWait(5);
    }
    return ClientHandler::browsers() == 0;
}

inline void stopRuntime()
{
    closeAllBrowsers();
    CefShutdown();
    g_clientHandler = nullptr;
}

// Runs script in the browser's main frame (or the given frame) and returns its value.
inline QVariant evaluate(CefRefPtr<CefFrame> frame, const QString &script)
{
    QString exception;
    const QVariant value = CefTesting::evaluate(frame, script, &exception);
    if (!exception.isEmpty())
        qWarning() << "script threw:" << exception;
    return value;
}

inline QVariant evaluate(CefRefPtr<CefBrowser> browser, const QString &script)
{
    return evaluate(browser->GetMainFrame(), script);
}

inline QStringList answers(CefRefPtr<CefFrame> frame)
{
    CefTesting::waitForIdle();
    return evaluate(frame, "window.answers").toStringList();
}

inline QStringList received(CefRefPtr<CefFrame> frame)
{
    CefTesting::waitForIdle();
    return evaluate(frame, "window.received").toStringList();
}


inline qcef *publishAndShowMainWindow()
{
    auto *app = qobject_cast<cefApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = app;
    }
    app->createMainWindow();
    qcef *window = app->mainWindowWidget();
    if (!window)
        return nullptr;
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

inline void unpublishApplication()
{
    QMutexLocker locker(&appInstanceLock());
    appInstance = nullptr;
}

// The suite's main: runs a Suite made of args with the application object published as main
// publishes it, and takes it back once the suite is gone.
template <typename Suite, typename... Args>
int execPublished(cefApplication &app, int argc, char **argv, Args &&...args)
{
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = &app;
    }
    int result = 0;
    {
        Suite test(std::forward<Args>(args)...);
        result = QTest::qExec(&test, argc, argv);
    }
    unpublishApplication();
    return result;
}

// The page's script: answers go to window.answers and, once registered with listen(), events
// to window.received as "<name>:<JSON of the argument array>".
inline QByteArray pageScript()
{
    return "window.answers = [];\n"
           "window.ask = function (text) {\n"
           "  window.cefQuery({request: text, persistent: false,\n"
           "    onSuccess: function (r) { window.answers.push('success:' + r); },\n"
           "    onFailure: function (c, m) { window.answers.push('failure:' + c + ':' + m); }});\n"
           "};\n"
           "window.received = [];\n"
           "window.listen = function (name) {\n"
           "  window.setMessageCallback(name, function (args) {\n"
           "    window.received.push(name + ':' + JSON.stringify(args)); return true; });\n"
           "};\n";
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// view/index.html (the main page, listening for "onBrowserMsg") and view/macro.html
// (listening for "macroItem").
inline bool writePages()
{
    const QString view = QCoreApplication::applicationDirPath() + "/view/";
    return writeFile(view + "index.html", "<html><body><script>\n" + pageScript() +
                                              "window.listen('onBrowserMsg');\n"
                                              "window.loaded = true;\n</script></body></html>\n") &&
           writeFile(view + "macro.html", "<html><body><script>\n" + pageScript() +
                                              "window.listen('macroItem');\n"
                                              "window.loaded = true;\n</script></body></html>\n");
}

inline CefRefPtr<CefFrame> loadedFrame(CefRefPtr<CefBrowser> browser)
{
    if (!browser)
        return nullptr;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    QElapsedTimer timer;
    timer.start();
    while (!evaluate(frame, "window.loaded === true").toBool()) {
        if (timer.elapsed() > 10000)
            return nullptr;
        QTest::qWait(10);
    }
    return frame;
}

// The main browser's page once it has loaded, or null.
inline CefRefPtr<CefFrame> mainPage()
{
    CefRefPtr<CefBrowser> browser;
    QElapsedTimer timer;
    timer.start();
    while (!(browser = g_clientHandler->mainBrowser()) && timer.elapsed() < 10000)
        QTest::qWait(10);
    return loadedFrame(browser);
}

// The page registered under the view address, once it has loaded.
inline CefRefPtr<CefFrame> viewPage(const QString &viewUrl)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const auto browsers = g_clientHandler->viewBrowserMap();
        const auto it = browsers.find(viewUrl);
        if (it != browsers.end())
            return loadedFrame(it->second);
        QTest::qWait(10);
    }
    return nullptr;
}

// The text as a script string literal.
inline QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Sends the request from the page; the answers so far (waits until there are `expected`).
inline QStringList ask(CefRefPtr<CefFrame> frame, const QString &request, int expected = 1)
{
    evaluate(frame, "window.answers = []");
    evaluate(frame, "window.ask(" + quoted(request) + ")");
    QElapsedTimer timer;
    timer.start();
    QStringList answers;
    do {
        answers = HostFixture::answers(frame);
        if (answers.size() >= expected)
            break;
        QTest::qWait(10);
    } while (timer.elapsed() < 10000);
    return answers;
}

// "success:<text>", "failure:<code>:<text>", or "none". Requests are served one at a time in
// order, so once a marker request sent after it is answered, an unanswered one stays so.
inline QString answer(CefRefPtr<CefFrame> frame, const QString &request,
                      const QString &marker = QStringLiteral(R"({"funcname":"setIME"})"),
                      const QString &markerAnswer = QStringLiteral("success:setIME success!"))
{
    const int before = answers(frame).size();
    evaluate(frame, "window.ask(" + quoted(request) + ")");
    evaluate(frame, "window.ask(" + quoted(marker) + ")");
    QStringList received;
    QElapsedTimer timer;
    timer.start();
    do {
        QTest::qWait(5);
        received = answers(frame).mid(before);
    } while ((received.isEmpty() || received.last() != markerAnswer) && timer.elapsed() < 20000);
    if (received.isEmpty() || received.last() != markerAnswer)
        return QStringLiteral("marker unanswered");
    received.removeLast();
    return received.isEmpty() ? QStringLiteral("none") : received.join(QLatin1Char('|'));
}

// Sends a request that must stay unanswered: true once a marker request sent after it is
// answered and it is not.
inline bool askUnanswered(CefRefPtr<CefFrame> frame, const QString &request)
{
    return answer(frame, request) == QLatin1String("none");
}

// A request text from a map: JSON numbers stay numbers, texts stay texts.
inline QString request(const QString &name, const QVariantMap &args = {})
{
    QJsonObject object = QJsonObject::fromVariantMap(args);
    object.insert(QStringLiteral("funcname"), name);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace HostFixture
