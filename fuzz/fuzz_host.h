#pragma once

// The start of the targets that drive the host as the program runs it: the browser runtime
// on the engine the environment names, the page client, then the application object.

#include "cef.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// name: the target's program name, kept for the process's lifetime (Qt holds on to argv).
inline cefApplication *startHost(char *name, const QString &logFile)
{
    static char *argv[] = {name, nullptr};
    static int argc = 1;
    CefMainArgs args(argc, argv);
    CefRefPtr<ClientApp> browserApp(new ClientApp);
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = logFile.toStdString();
    CefInitialize(args, settings, browserApp.get(), nullptr);
    g_clientHandler = new ClientHandler;
    auto *app = new cefApplication(argc, argv);
    // No network plugins: their threads would outlive the application object.
    QCoreApplication::setLibraryPaths(QStringList());
    return app;
}
