#pragma once

// The application-command suites: a main window on the headless engine whose page
// (view/index.html of the suite's application directory) sends real page requests, and a
// macro page (view/macro.html) for popups and recorded items.

#include <QtTest>

#include "browser/clienthandler.h"
#include "tst_webview_fixture.h"

namespace AppPage {

// Records answers in window.answers and, once registered with listen(), events in
// window.received as "<name>:<JSON of the argument array>".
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

// view/index.html (the main page) and view/macro.html (listening for "macroItem").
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
    while (!HostFixture::evaluate(frame, "window.loaded === true").toBool()) {
        if (timer.elapsed() > 10000)
            return nullptr;
        QTest::qWait(10);
    }
    return frame;
}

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

inline QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace("\\", "\\\\").replace("'", "\\'");
    return "'" + escaped + "'";
}

// Sends the request from the page; the answers so far (waits until there are `expected`).
inline QStringList ask(CefRefPtr<CefFrame> frame, const QString &request, int expected = 1)
{
    HostFixture::evaluate(frame, "window.answers = []");
    HostFixture::evaluate(frame, "window.ask(" + quoted(request) + ")");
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

// Sends a request that must stay unanswered; true when nothing came within a while.
inline bool askUnanswered(CefRefPtr<CefFrame> frame, const QString &request)
{
    HostFixture::evaluate(frame, "window.answers = []");
    HostFixture::evaluate(frame, "window.ask(" + quoted(request) + ")");
    CefTesting::waitForIdle();
    QTest::qWait(200);
    return HostFixture::answers(frame).isEmpty();
}

} // namespace AppPage
