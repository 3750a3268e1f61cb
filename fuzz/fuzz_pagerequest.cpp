// A page request's text as the main window reads it and hands it to the command table, on
// the headless engine. Only commands that stay inside a temporary application directory
// run: none starts a program, opens an address or a dialog, or quits.

#include "cef.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "commands/commands.h"
#include "window/qcef.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class RecordingCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &) override { ++answers; }
    void Failure(int, const CefString &) override { ++answers; }
    int answers = 0;

    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

const QByteArray
    sampleProfile("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<mode name=\"a\" key=\"01 02\">"
                  "\r\n\t\t<item v=\"1\"/>\r\n\t</mode>\r\n</root>\r\n");

struct Harness
{
    Harness()
    {
        qputenv("VARNOK_CEF_ENGINE", "headless");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The main window's update check goes to a closed loopback port, never outside.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
        QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
        {
            QSettings update(UpdateSettings::settingsFile(), QSettings::IniFormat);
            update.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1:1"));
        }
        static char name[] = "fuzz_pagerequest";
        static char *argv[] = {name, nullptr};
        static int argc = 1;
        CefMainArgs args(argc, argv);
        CefRefPtr<ClientApp> browserApp(new ClientApp);
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.multi_threaded_message_loop = 1;
        CefString(&settings.log_file) = "web.log";
        CefInitialize(args, settings, browserApp.get(), nullptr);
        g_clientHandler = new ClientHandler;
        app = new cefApplication(argc, argv);
        // No network plugins: their threads would outlive the application object.
        QCoreApplication::setLibraryPaths(QStringList());
        {
            QMutexLocker locker(&appInstanceLock());
            appInstance = app;
        }
        app->createMainWindow();
        window = app->mainWindowWidget();

        static const char *const allowed[] = {"ReadFileToStr",
                                              "queryProfile",
                                              "nodeCounterProfile",
                                              "queryHexByte",
                                              "ModifyFileFromStr",
                                              "modifyProfile",
                                              "modifyProfileEx",
                                              "modifyRemoveProfile",
                                              "modifyAddProfile",
                                              "modifyReplaceProfile",
                                              "resetProfile",
                                              "savexml",
                                              "getConf"};
        for (const char *command : allowed) {
            if (const PageCommand run = PageCommands::table().value(QLatin1String(command)))
                commands.insert(QLatin1String(command), run);
        }
        PageCommands::setTableOverride(&commands);
        QDir().mkpath(appDir.path() + "/view/xml");
    }

    // At exit, before the leak check: the application object closes the main window's
    // browser, then the runtime stops with the pages' script contexts.
    static void tearDown();

    cefApplication *app = nullptr;
    qcef *window = nullptr;
    PageCommandTable commands;
    QTemporaryDir configDir;
    QTemporaryDir appDir;
};

Harness *harness = nullptr;

void Harness::tearDown()
{
    PageCommands::setTableOverride(nullptr);
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = nullptr;
    }
    delete harness->app;
    harness->app = nullptr;
    CefShutdown();
    g_clientHandler = nullptr;
    delete harness;
    harness = nullptr;
}

void runRequest(const QByteArray &request)
{
    // Each input starts from the same files, cached nowhere yet.
    QFile profile(harness->appDir.path() + "/view/xml/p.xml");
    if (profile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        profile.write(sampleProfile);
    profile.close();
    harness->window->profileCache() = ProfileCache(harness->appDir.path());

    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    harness->window->onJsMessage(QString::fromUtf8(request), callback.get());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A request is answered at most once.
    if (callback->answers > 1)
        __builtin_trap();
}

} // namespace

// The program starts, and its page loads, before the first input: libFuzzer's leak check
// after an input that allocates more than it frees must not see the start-up as that input's.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    harness = new Harness;
    std::atexit(Harness::tearDown);
    if (!harness->window)
        __builtin_trap();
    // Meanwhile the main window's page loads on the renderer thread.
    QElapsedTimer started;
    started.start();
    while (started.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    runRequest(R"({"funcname":"getConf"})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    runRequest(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
