#pragma once

#include "cef_browser.h"

// Browser UI thread (also usable on the renderer side through GetLoadHandler). A frame's
// load: OnLoadStart, then OnLoadEnd, or OnLoadError alone when it fails; the browser's
// loading state brackets the loads of all its frames.
class CefLoadHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_errorcode_t ErrorCode;

    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/, bool /*canGoBack*/,
                                      bool /*canGoForward*/)
    {
    }
    virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           int /*httpStatusCode*/)
    {
    }
    virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             ErrorCode /*errorCode*/, const CefString &/*errorText*/,
                             const CefString &/*failedUrl*/)
    {
    }
};
