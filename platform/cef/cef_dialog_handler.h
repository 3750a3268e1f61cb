#pragma once

#include "cef_browser.h"

#include <vector>

class CefFileDialogCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Continue(const std::vector<CefString> &file_paths) = 0;
    virtual void Cancel() = 0;
};

// Browser UI thread.
class CefDialogHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_file_dialog_mode_t FileDialogMode;

    // True when the client shows the dialog itself (and answers the callback); false shows
    // the library's own dialog.
    virtual bool OnFileDialog(CefRefPtr<CefBrowser> /*browser*/, FileDialogMode /*mode*/,
                              const CefString &/*title*/, const CefString &/*default_file_name*/,
                              const std::vector<CefString> &/*accept_types*/,
                              CefRefPtr<CefFileDialogCallback> /*callback*/)
    {
        return false;
    }
};
