/*
 * Declares drag data as a ref-counted set of link, fragment and file fields, with getters, setters
 * and Clone. It also declares a handler whose one callback, OnDragEnter, can refuse a drag by
 * returning true. The default returns false, accepting every drag.
 */
#pragma once

#include "cef_browser.h"

#include <vector>

class CefDragData : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefDragData> Create();

    virtual CefRefPtr<CefDragData> Clone() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetLinkTitle() = 0;
    virtual CefString GetFragmentText() = 0;
    virtual CefString GetFragmentHtml() = 0;
    virtual CefString GetFileName() = 0;
    // Fills a vector the caller owns with the file names; the bool result is the call's success.
    virtual bool GetFileNames(std::vector<CefString> &names) = 0;
    virtual void SetLinkURL(const CefString &url) = 0;
    virtual void SetLinkTitle(const CefString &title) = 0;
    virtual void SetFragmentText(const CefString &text) = 0;
    virtual void SetFragmentHtml(const CefString &html) = 0;
    virtual void AddFile(const CefString &path, const CefString &display_name) = 0;
};

// Browser UI thread.
class CefDragHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_drag_operations_mask_t DragOperationsMask;

    // True refuses the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/,
                             DragOperationsMask /*mask*/)
    {
        // False lets the drag proceed.
        return false;
    }
};
