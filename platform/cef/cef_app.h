#pragma once

#include "cef_browser_process_handler.h"
#include "cef_command_line.h"
#include "cef_render_process_handler.h"
#include "cef_resource_bundle_handler.h"
#include "cef_scheme.h"
#include "cef_types.h"

class CefApp;

// The process's arguments.
class CefMainArgs
{
public:
    CefMainArgs() = default;
    CefMainArgs(int argc, char **argv) : argc(argc), argv(argv) {}
    // The module handle form: the arguments are read from the process itself.
    explicit CefMainArgs(HINSTANCE instance) : instance(instance) {}

    int argc = 0;
    char **argv = nullptr;
    HINSTANCE instance = nullptr;
};

class CefApp : public virtual CefBaseRefCounted
{
public:
    // process_type is empty in the browser process.
    virtual void OnBeforeCommandLineProcessing(const CefString &/*process_type*/,
                                               CefRefPtr<CefCommandLine> /*command_line*/)
    {
    }
    // Called once on the browser side (during CefInitialize) and once on the renderer side.
    virtual void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> /*registrar*/) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// A process whose command line has a "--type=" switch is one of the library's
// sub-processes: returns its exit code (0) at once. Otherwise -1.
int CefExecuteProcess(const CefMainArgs &args, CefRefPtr<CefApp> application,
                      void *windows_sandbox_info);

// Starts the library's threads (multi_threaded_message_loop must be set). Qt main thread,
// after the QApplication exists or before it. False, and a log line, on failure.
bool CefInitialize(const CefMainArgs &args, const CefSettings &settings,
                   CefRefPtr<CefApp> application, void *windows_sandbox_info);

// Qt main thread: closes the browsers that are left and stops the threads. Keeps
// delivering Qt's posted events while it waits.
void CefShutdown();
