#pragma once

// The one browser client of the process: CEF's handler callbacks, the browser side of the
// page channel, and the browser state that the Qt side shares with the browser side.

#include <QEvent>
#include <QString>
#include <QVariantList>

#include "cef.h"
#include "win_types.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Set while the macro recorder's hooks are installed; read by the pre-key handling.
extern std::atomic<bool> recordHooksActive;

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDialogHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefGeolocationHandler,
                      public CefJSDialogHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRenderHandler,
                      public CefRequestHandler
{
public:
    // A view that receives page requests and the report that its browser exists. Both are
    // called on the browser UI thread with the client's state lock held.
    class Listener
    {
    public:
        virtual ~Listener();
        virtual void onBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void post(QEvent *event) = 0;
    };

    using PageEventSink = std::function<void(const QString &name, const QVariantList &args)>;

    ClientHandler();
    ~ClientHandler() override;

    CefRefPtr<CefBrowser> mainBrowser();

    // Qt main thread, at exit: closes every browser of this client and waits, delivering the
    // Qt main thread's events (the engine closes pages there), until the last one is gone or
    // timeoutMs has passed. True when none is left.
    bool closeAllBrowsers(int timeoutMs);

    // Applied on the browser UI thread, in the order of the calls.
    void setMainWindowHandle(HWND handle);
    HWND mainWindowHandle() const;

    Listener *listener() const;
    void setListener(Listener *listener);
    // Clears the listener when it is this one (a view going away).
    void clearListenerIf(Listener *listener);
    // Hands the event to the listener's post; without a listener the event is deleted.
    // True when a listener took it.
    bool postToListener(QEvent *event);

    QString currentViewUrl() const;
    void setCurrentViewUrl(const QString &url);

    std::string startUrl() const;
    void setStartUrl(const std::string &url);

    // Page events; any thread.
    void sendDevicesChanged(int code);
    void sendMacroItem(const QString &kind, const QString &value, const QString &param,
                       const QString &code, const QString &viewUrl);
    void sendCurrentPropChanged(int propIndex, int proMode);
    void sendNavStateChanged(bool canGoBack, bool canGoForward);
    void sendDeviceData(const QString &hex);
    void sendProcessChanged(const QString &index, bool running);
    void sendBrowserMsg(const QString &message);

    // Test seam: when set, called with every page event as it is sent (also when no
    // browser is there to receive it).
    static void setPageEventSink(PageEventSink sink);

    // For tests: the browsers under their view addresses, the number of browsers, the
    // router and its handlers (browser UI thread for the last three).
    std::map<QString, CefRefPtr<CefBrowser>> viewBrowserMap() const;
    static int browsers();
    CefRefPtr<CefMessageRouterBrowserSide> router() const { return messageRouter; }
    std::set<CefMessageRouterBrowserSide::Handler *> routerHandlers() const
    {
        return messageHandlers;
    }

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return nullptr; }
    CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefContextMenuHandler
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id,
                              EventFlags event_flags) override;
    void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;

    // CefDialogHandler
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString &title,
                      const CefString &default_file_name,
                      const std::vector<CefString> &accept_types,
                      CefRefPtr<CefFileDialogCallback> callback) override;

    // CefDownloadHandler
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                          const CefString &suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // CefDragHandler
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     CefDragHandler::DragOperationsMask mask) override;

    // CefGeolocationHandler
    bool OnRequestGeolocationPermission(CefRefPtr<CefBrowser> browser,
                                        const CefString &requesting_url, int request_id,
                                        CefRefPtr<CefGeolocationCallback> callback) override;

    // CefJSDialogHandler
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString &origin_url,
                    const CefString &accept_lang, JSDialogType dialog_type,
                    const CefString &message_text, const CefString &default_prompt_text,
                    CefRefPtr<CefJSDialogCallback> callback, bool &suppress_message) override;
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString &message_text,
                              bool is_reload, CefRefPtr<CefJSDialogCallback> callback) override;
    void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;

    // CefKeyboardHandler
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event,
                       CefEventHandle os_event, bool *is_keyboard_shortcut) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString &target_url, const CefString &target_frame_name,
                       const CefPopupFeatures &popupFeatures, CefWindowInfo &windowInfo,
                       CefRefPtr<CefClient> &client, CefBrowserSettings &settings,
                       bool *no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString &errorText, const CefString &failedUrl) override;

    // CefRenderHandler: no browser here renders without a window of its own.
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect &rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int &screenX,
                        int &screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo &screen_info) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect &rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList &dirtyRects,
                 const void *buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                       CefRenderHandler::DragOperationsMask allowed_ops, int x, int y) override;
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, DragOperation operation) override;
    void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser) override;

    // CefRequestHandler
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool is_redirect) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                     CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString &origin_url, int64 new_size,
                        CefRefPtr<CefQuotaCallback> callback) override;
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString &url,
                             bool &allow_os_execution) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                   TerminationStatus status) override;

private:
    void sendToMainBrowser(CefRefPtr<CefProcessMessage> message);

    const bool mouseCursorChangeDisabled;

    // Guards listenerView, viewUrl, viewBrowsers, startAddress and openBrowsers. Listener::post and
    // Listener::onBrowserCreated are called with it held.
    mutable std::mutex stateLock;
    Listener *listenerView = nullptr;                      // guarded by stateLock
    QString viewUrl;                                       // guarded by stateLock
    std::map<QString, CefRefPtr<CefBrowser>> viewBrowsers; // guarded by stateLock
    std::string startAddress;                              // guarded by stateLock
    std::vector<CefRefPtr<CefBrowser>> openBrowsers;       // guarded by stateLock

    std::mutex browserLock;               // guards mainBrowserRef and mainBrowserId
    CefRefPtr<CefBrowser> mainBrowserRef; // guarded by browserLock
    int mainBrowserId = 0;                // guarded by browserLock

    // Browser UI thread only (atomic so that a read elsewhere is no data race).
    std::atomic<HWND> windowHandle{nullptr};
    CefRefPtr<CefMessageRouterBrowserSide> messageRouter;             // browser UI thread only
    std::set<CefMessageRouterBrowserSide::Handler *> messageHandlers; // browser UI thread only

    IMPLEMENT_REFCOUNTING(ClientHandler);
};

extern CefRefPtr<ClientHandler> g_clientHandler; // set by main, cleared at exit

// What the browser and the view show where no page is drawn (opaque, red 0x22, green 0x25,
// blue 0x29); main gives it to CefInitialize.
constexpr cef_color_t browserBackgroundColor = 0xFF222529;
