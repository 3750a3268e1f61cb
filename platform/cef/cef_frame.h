#pragma once

#include "cef_request.h"
#include "cef_types.h"
#include "cef_v8.h"

class CefBrowser;

// A frame of a page. Its methods may be called from any thread; loads and scripts are
// carried out asynchronously.
class CefFrame : public virtual CefBaseRefCounted
{
public:
    // False once the frame was removed or its browser closed.
    virtual bool IsValid() = 0;
    virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
    virtual void LoadURL(const CefString &url) = 0;
    // Shows the HTML text as the document of the frame, under the given address.
    virtual void LoadString(const CefString &string_val, const CefString &url) = 0;
    virtual void ExecuteJavaScript(const CefString &code, const CefString &script_url,
                                   int start_line) = 0;
    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    // The address of the document shown, or of the navigation in progress.
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // The frame's current script context (renderer thread only); null when it has none.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};
