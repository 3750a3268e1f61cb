#pragma once

#include "cef_browser.h"

class CefClient;

class CefLifeSpanHandler : public virtual CefBaseRefCounted
{
public:
    // IO thread. A page asks for a popup; true cancels it. The window information, client
    // and settings of the popup may be changed.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString &/*target_url*/, const CefString &/*target_frame_name*/,
                               const CefPopupFeatures &/*popupFeatures*/, CefWindowInfo &/*windowInfo*/,
                               CefRefPtr<CefClient> &/*client*/, CefBrowserSettings &/*settings*/,
                               bool */*no_javascript_access*/)
    {
        return false;
    }
    // Browser UI thread, for every new browser.
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual bool RunModal(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    // Browser UI thread, when CloseBrowser(false) was called: false lets the close proceed.
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    // Browser UI thread, last callback for the browser: release every reference to it.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};
