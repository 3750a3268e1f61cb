// Creation of the main window by the application object.

#include "app/cefapplication.h"

#include "cef.h"
#include "browser/clienthandler.h"
#include "window/qcef.h"

void cefApplication::createMainWindow()
{
    mainWindow = new qcef;
    const HWND handle = reinterpret_cast<HWND>(mainWindow->winId());
    if (g_clientHandler)
        g_clientHandler->setMainWindowHandle(handle);
    mainWindow->createTrayIcon();
    // Started with "-autostart", Varnok sits in the tray only.
    if (!autostart)
        mainWindow->show();
    checkUpdate(false);
    // The line belongs to the application object's log source.
    cef_logging::writeLine("cefapplication.cpp", __LINE__, cef_logging::LOG_INFO,
                           "mainwindow show!");
}
