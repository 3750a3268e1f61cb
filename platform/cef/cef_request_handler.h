#pragma once

#include "cef_browser.h"

class CefQuotaCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefAllowCertificateErrorCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Continue(bool allow) = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Continue(const CefString &username, const CefString &password) = 0;
    virtual void Cancel() = 0;
};

// Supplies a resource's bytes in place of the library; none is used here.
class CefResourceHandler : public virtual CefBaseRefCounted
{
public:
    virtual void Cancel() = 0;
};

class CefWebPluginInfo : public virtual CefBaseRefCounted
{
public:
    virtual CefString GetName() = 0;
    virtual CefString GetPath() = 0;
    virtual CefString GetVersion() = 0;
    virtual CefString GetDescription() = 0;
};

class CefRequestHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_termination_status_t TerminationStatus;

    // Browser UI thread, before each navigation of a frame: true cancels it.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefRequest> /*request*/, bool /*is_redirect*/)
    {
        return false;
    }
    // IO thread.
    virtual bool OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefRequest> /*request*/)
    {
        return false;
    }
    // IO thread.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                             CefRefPtr<CefFrame> /*frame*/,
                                                             CefRefPtr<CefRequest> /*request*/)
    {
        return nullptr;
    }
    // IO thread.
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    const CefString &/*old_url*/, CefString &/*new_url*/)
    {
    }
    // IO thread.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    bool /*isProxy*/, const CefString &/*host*/, int /*port*/,
                                    const CefString &/*realm*/, const CefString &/*scheme*/,
                                    CefRefPtr<CefAuthCallback> /*callback*/)
    {
        return false;
    }
    // IO thread. True when the callback will be answered; false refuses at once.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*origin_url*/,
                                int64 /*new_size*/, CefRefPtr<CefQuotaCallback> /*callback*/)
    {
        return false;
    }
    // Browser UI thread, for an address of a scheme the library does not handle: set
    // allow_os_execution to hand it to the operating system.
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*url*/,
                                     bool &/*allow_os_execution*/)
    {
    }
    // Browser UI thread.
    virtual bool OnCertificateError(cef_errorcode_t /*cert_error*/, const CefString &/*request_url*/,
                                    CefRefPtr<CefAllowCertificateErrorCallback> /*callback*/)
    {
        return false;
    }
    // Browser UI thread.
    virtual bool OnBeforePluginLoad(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*url*/,
                                    const CefString &/*policy_url*/, CefRefPtr<CefWebPluginInfo> /*info*/)
    {
        return false;
    }
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> /*browser*/, const CefString &/*plugin_path*/) {}
    // Browser UI thread.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/, TerminationStatus /*status*/)
    {
    }
};
