#pragma once

#include "cef_browser.h"

// Browser UI thread.
class CefDisplayHandler : public virtual CefBaseRefCounted
{
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 const CefString &/*url*/)
    {
    }
    virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*title*/) {}
    virtual bool OnTooltip(CefRefPtr<CefBrowser> /*browser*/, CefString &/*text*/) { return false; }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*value*/) {}
    // True stops the message from reaching the log.
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*message*/,
                                  const CefString &/*source*/, int /*line*/)
    {
        return false;
    }
};
