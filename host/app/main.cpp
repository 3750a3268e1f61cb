// Entry point of Varnok: the browser process and each of the browser's sub-processes.

#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "pspecific_wnd.h"
#include "app/quit.h"
#include "winapi.h"

#include <memory>

int main(int argc, char *argv[])
{
    // Fault dialogs do not exist here (fatal signals go to the crash handler); the mode is
    // still set as on Windows.
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    // The browser library takes the arguments themselves; the module handle names the
    // executable only.
    const HMODULE module = GetModuleHandleW(nullptr);
    Q_UNUSED(module)
    CefMainArgs mainArgs(argc, argv);
    CefRefPtr<ClientApp> app(new ClientApp);

    const int processResult = CefExecuteProcess(mainArgs, app.get(), nullptr);
    if (processResult >= 0)
        return processResult;

    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    settings.persist_session_cookies = 1;
    settings.context_safety_implementation = -1;
    settings.background_color = browserBackgroundColor;
    CefString(&settings.log_file) = "web.log";
    // The cache and the cookies are the user's own, as the temporary folder is on Windows;
    // here that folder is shared by every user of the machine.
    QString cacheRefused;
    const QString cacheFolder = WinUserFolders::privateFolder(
        WinUserFolders::cacheHome(), {QStringLiteral("Varnok"), QStringLiteral("Cache")},
        &cacheRefused);
    CefString(&settings.cache_path) = cacheFolder.toStdString();
    if (!CefInitialize(mainArgs, settings, app.get(), nullptr))
        LOG(INFO) << "CefInitialize failed";
    if (cacheFolder.isEmpty())
        LOG(WARNING) << "browser cache: " << cacheRefused
                     << "; the cache and the cookies are kept in memory only";

    g_clientHandler = new ClientHandler;

    int result = processResult;
    // The version the settings were read with: a staged update rewrote it in conf.xml.
    QString startedVersion;
    QString confPath;
    std::shared_ptr<const ClientHandOff> handOff;
    {
        cefApplication application(argc, argv);
        application.initApplication();
        if (!quitRequested)
            result = application.exec();
        startedVersion = application.confValue(QStringLiteral("version"));
        confPath =
            QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/profiles/conf.xml");
        // The application's destruction deletes its update check: take what the exit needs.
        handOff = application.clientHandOff();
    }

    CefShutdown();

    if (handOff->clientUpdatePending)
        handOffClientUpdate(*handOff, confPath, startedVersion);

    {
        // The device library may still call back: release the client under the lock.
        QMutexLocker locker(&appInstanceLock());
        g_clientHandler = nullptr;
    }
    app = nullptr;
    return result;
}
