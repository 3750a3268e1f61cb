#pragma once

#include "cef_frame.h"
#include "cef_process_message.h"
#include "cef_types.h"

#include <vector>

class CefBrowserHost;
class CefClient;

class CefRequestContext : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();

    virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsGlobal() = 0;
};

// One browser (a page with its frames). Usable from any thread; identifiers count from 1.
class CefBrowser : public virtual CefBaseRefCounted
{
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    // Created by the library for a page's own popup.
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
    virtual CefRefPtr<CefFrame> GetFrame(const CefString &name) = 0;
    virtual size_t GetFrameCount() = 0;
    virtual void GetFrameIdentifiers(std::vector<int64> &identifiers) = 0;
    virtual void GetFrameNames(std::vector<CefString> &names) = 0;
    // Queues the message (copied) for the other side: PID_RENDERER from the browser side,
    // PID_BROWSER from the renderer side. False when the target is not reachable.
    virtual bool SendProcessMessage(CefProcessId target_process,
                                    CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted
{
public:
    // Requests a browser; it is reported through CefLifeSpanHandler::OnAfterCreated on the
    // UI thread. windowInfo.parent_window is the winId of the Qt widget to show it in.
    static bool CreateBrowser(const CefWindowInfo &windowInfo, CefRefPtr<CefClient> client,
                              const CefString &url, const CefBrowserSettings &settings,
                              CefRefPtr<CefRequestContext> request_context);
    // UI thread only.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo &windowInfo,
                                                   CefRefPtr<CefClient> client,
                                                   const CefString &url,
                                                   const CefBrowserSettings &settings,
                                                   CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Without force_close the close goes through CefLifeSpanHandler::DoClose first.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void SetWindowVisibility(bool visible) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void StartDownload(const CefString &url) = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual bool IsMouseCursorChangeDisabled() = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void SendKeyEvent(const CefKeyEvent &event) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
};
