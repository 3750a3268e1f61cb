#pragma once

#include "cef_command_line.h"
#include "cef_print_handler.h"
#include "cef_values.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted
{
public:
    // Browser UI thread, once, after CefInitialize.
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
    // IO thread, when the renderer side starts: extra_info reaches
    // CefRenderProcessHandler::OnRenderThreadCreated.
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
};
