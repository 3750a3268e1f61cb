#pragma once

#include "cef_browser.h"

// Browser UI thread.
class CefKeyboardHandler : public virtual CefBaseRefCounted
{
public:
    // Before the page sees the key: true consumes it. Setting *is_keyboard_shortcut (with a
    // false result) sends the event on to OnKeyEvent when the page does not handle it.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent &/*event*/,
                               CefEventHandle /*os_event*/, bool */*is_keyboard_shortcut*/)
    {
        return false;
    }
    // After the page did not handle the key: true consumes it.
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent &/*event*/,
                            CefEventHandle /*os_event*/)
    {
        return false;
    }
};
