#pragma once

// Shared set-up of the browser host suites: the headless browser runtime started with the
// application object and the global client, browsers on fixture pages copied to
// <application dir>/view/pages/ (and the same pages outside view/, in outside/).

#include <QtTest>

#include "cef.h"
#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"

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

} // namespace HostFixture
