/*
 * Declares focus callbacks with do-nothing defaults; OnSetFocus returns false unless overridden,
 * and FocusSource tells navigation-caused focus from system focus.
 */
#pragma once

#include "cef_browser.h"

enum cef_focus_source_t {
    FOCUS_SOURCE_NAVIGATION = 0,
    FOCUS_SOURCE_SYSTEM,
};

// Browser UI thread.
class CefFocusHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_focus_source_t FocusSource;

    virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
    virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser> /*browser*/) {}
};
