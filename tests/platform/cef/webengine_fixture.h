#pragma once

// What the webengine suites share: the engine started before the QApplication exists (as in
// the program) around one suite, pages written to the application directory, and a native
// window holding a child browser.

#include "cef.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace WebEngineFixture {

const int pageTimeoutMs = 20000;

// The size of the window created by showNativeWindow() and of the browser in it.
const QSize browserSize(320, 240);

// Writes html to name in the application directory; its file address, or an empty text when
// the file cannot be written.
inline QString writePage(const QString &name, const QByteArray &html)
{
    const QString path = QCoreApplication::applicationDirPath() + '/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(html);
    return QUrl::fromLocalFile(path).toString();
}

// A shown top-level widget with a native window of its own, to parent a browser.
inline QWidget *showNativeWindow()
{
    auto *window = new QWidget;
    window->setAttribute(Qt::WA_NativeWindow);
    window->resize(browserSize);
    window->show();
    return window;
}

// Asks for a browser of client showing url as a visible child filling window.
inline bool createChildBrowser(QWidget *window, CefRefPtr<CefClient> client, const QString &url)
{
    CefWindowInfo info;
    info.parent_window = CefWindowHandle(window->winId());
    info.style = 0x50000000; // child, visible
    info.width = browserSize.width();
    info.height = browserSize.height();
    return CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(), nullptr);
}

// The main of a webengine suite: starts the engine with a new App and a cache of its own,
// runs Suite inside a QApplication and shuts the engine down. started runs once the
// QApplication exists, before Suite is made; stopped runs after the shutdown. background is
// the browsers' colour (CefSettings::background_color), none by default.
template <typename Suite, typename App>
int runSuite(int argc, char **argv, const std::function<void()> &started = {},
             const std::function<void()> &stopped = {}, cef_color_t background = 0)
{
    qputenv("VARNOK_CEF_ENGINE", "webengine");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cache;
    CefRefPtr<App> app = new App;
    CefMainArgs mainArgs(argc, argv);
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    settings.background_color = background;
    CefString(&settings.log_file) = "web.log";
    CefString(&settings.cache_path) = cache.path().toStdString();
    if (!CefInitialize(mainArgs, settings, app.get(), nullptr)) {
        qCritical("CefInitialize failed");
        return 1;
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        if (started)
            started();
        Suite test;
        result = QTest::qExec(&test, argc, argv);
        CefShutdown();
        if (stopped)
            stopped();
    }
    return result;
}

} // namespace WebEngineFixture
