#pragma once

#include "cef_browser.h"

class CefDownloadItem : public virtual CefBaseRefCounted
{
public:
    virtual bool IsValid() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    virtual int64 GetCurrentSpeed() = 0;
    virtual int GetPercentComplete() = 0;
    virtual int64 GetTotalBytes() = 0;
    virtual int64 GetReceivedBytes() = 0;
    virtual CefString GetFullPath() = 0;
    virtual uint32 GetId() = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetSuggestedFileName() = 0;
    virtual CefString GetContentDisposition() = 0;
    virtual CefString GetMimeType() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted
{
public:
    // download_path: full path proposed (empty: the suggested name in the default folder);
    // show_dialog: let the user choose.
    virtual void Continue(const CefString &download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted
{
public:
    virtual void Cancel() = 0;
};

// Browser UI thread.
class CefDownloadHandler : public virtual CefBaseRefCounted
{
public:
    // The download is cancelled unless the callback's Continue is called.
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDownloadItem> download_item,
                                  const CefString &suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefDownloadItem> /*download_item*/,
                                   CefRefPtr<CefDownloadItemCallback> /*callback*/)
    {
    }
};
