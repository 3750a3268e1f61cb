#pragma once

#include "cef_browser.h"

class CefGeolocationCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Continue(bool allow) = 0;
};

// Browser UI thread.
class CefGeolocationHandler : public virtual CefBaseRefCounted
{
public:
    // True when the callback will be answered (now or later); false refuses at once.
    virtual bool OnRequestGeolocationPermission(CefRefPtr<CefBrowser> /*browser*/,
                                                const CefString &/*requesting_url*/, int /*request_id*/,
                                                CefRefPtr<CefGeolocationCallback> /*callback*/)
    {
        return false;
    }
    virtual void OnCancelGeolocationPermission(CefRefPtr<CefBrowser> /*browser*/,
                                               const CefString &/*requesting_url*/, int /*request_id*/)
    {
    }
};
