#pragma once

#include "cef_browser.h"
#include "cef_dom.h"
#include "cef_load_handler.h"
#include "cef_process_message.h"
#include "cef_v8.h"

// Renderer thread, all of it.
class CefRenderProcessHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_navigation_type_t NavigationType;

    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // True cancels the navigation.
    virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefRequest> /*request*/, NavigationType /*navigation_type*/,
                                    bool /*is_redirect*/)
    {
        return false;
    }
    // The frame's new script context exists; the page's own scripts have not run yet.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/)
    {
    }
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/)
    {
    }
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/)
    {
    }
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/)
    {
    }
    // A message from the browser side; true when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          CefProcessId /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/)
    {
        return false;
    }
};
