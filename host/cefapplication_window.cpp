// Creation of the main window by the application object.

#include "cefapplication.h"

#include "clienthandler.h"
#include "qcef.h"

#if __has_include("cef.h")
#include "cef.h"
#define CEFAPP_LOG LOG(INFO)
#else
#include <QDebug>
#define CEFAPP_LOG qInfo().noquote()
#endif

// Creates the main window and hands its native handle to the browser client before the window is
// shown; the update check runs in either case.
void cefApplication::createMainWindow()
{
    mainWindow = new qcef;
    // winId() creates the native window if it does not exist yet, so the handle is valid even
    // while the window stays hidden.
    const HWND handle = reinterpret_cast<HWND>(mainWindow->winId());
    if (g_clientHandler)
        g_clientHandler->setMainWindowHandle(handle);
    // With autostart set, the window is created but not shown.
    if (!autostart)
        mainWindow->show();
    checkUpdate(false);
    CEFAPP_LOG << "mainwindow show!";
}
