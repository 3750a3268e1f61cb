#pragma once

// A CefApp and a CefClient that record every callback as one line
// "<callback>@<thread> <details>" (thread: main, ui, io, renderer or other), for the suites
// of the browser layer.

#include "cef.h"

#include <QMap>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>

QString threadName();

class EventLog
{
public:
    void add(const QString &callback, const QString &details = QString());
    QStringList lines();
    // Lines whose callback name (before "@") is one of names.
    QStringList only(const QStringList &names);
    void clear();
    bool waitFor(const QString &prefix, int timeoutMs = 5000);

private:
    std::mutex lock;
    QStringList entries; // guarded by lock
};

// Renderer side: records the render-process callbacks and runs the renderer-side router.
class RecordingApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler
{
public:
    explicit RecordingApp(EventLog &log) : log(log) {}

    // Called on the renderer thread for each message the router did not take.
    std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)> onMessage;
    CefRefPtr<CefMessageRouterRendererSide> router;

    void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextInitialized() override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    EventLog &log;
    IMPLEMENT_REFCOUNTING(RecordingApp);
};

// One query as the browser-side handler saw it.
struct SeenQuery
{
    int64 id = 0;
    QString request;
    bool persistent = false;
    QString frameName;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
};

class RecordingClient : public CefClient,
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
                        public CefRequestHandler,
                        public CefMessageRouterBrowserSide::Handler
{
public:
    explicit RecordingClient(EventLog &log);
    ~RecordingClient() override;

    // What the handlers answer (set before use).
    bool refusePopups = false;
    bool cancelNavigations = false;
    bool takeQueries = true;

    QList<CefRefPtr<CefBrowser>> created();
    QList<SeenQuery> queries();
    QList<int64> canceledQueries();
    void clearQueries();
    SeenQuery waitForQuery(const QString &request, int timeoutMs = 5000);

    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override;
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString &title,
                      const CefString &defaultFileName, const std::vector<CefString> &acceptTypes,
                      CefRefPtr<CefFileDialogCallback> callback) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString &message,
                          const CefString &source, int line) override;
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString &suggestedName,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     DragOperationsMask mask) override;
    bool OnRequestGeolocationPermission(CefRefPtr<CefBrowser> browser, const CefString &url,
                                        int requestId,
                                        CefRefPtr<CefGeolocationCallback> callback) override;
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString &originUrl,
                    const CefString &acceptLang, JSDialogType type, const CefString &message,
                    const CefString &defaultPrompt, CefRefPtr<CefJSDialogCallback> callback,
                    bool &suppress) override;
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event,
                       CefEventHandle osEvent, bool *isShortcut) override;
    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event,
                    CefEventHandle osEvent) override;
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString &targetUrl, const CefString &targetFrameName,
                       const CefPopupFeatures &features, CefWindowInfo &windowInfo,
                       CefRefPtr<CefClient> &client, CefBrowserSettings &settings,
                       bool *noJavascriptAccess) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString &errorText, const CefString &failedUrl) override;
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool isRedirect) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString &originUrl, int64 newSize,
                        CefRefPtr<CefQuotaCallback> callback) override;
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString &url,
                             bool &allowOsExecution) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                   TerminationStatus status) override;

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId,
                 const CefString &request, bool persistent, CefRefPtr<Callback> callback) override;
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         int64 queryId) override;

    // Browser UI thread only.
    CefRefPtr<CefMessageRouterBrowserSide> router;
    // Called on the UI thread for each message the router did not take.
    std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)> onMessage;
    // Called on the UI thread for each message before the router sees it; true drops it.
    std::function<bool(CefRefPtr<CefProcessMessage>)> beforeRouter;

private:
    EventLog &log;
    std::mutex lock;
    QList<CefRefPtr<CefBrowser>> browsers; // guarded by lock
    QList<SeenQuery> seen;                 // guarded by lock
    QList<int64> canceled;                 // guarded by lock

    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// "name" for a frame: the main frame is "main", a sub-frame its name.
QString frameLabel(CefRefPtr<CefFrame> frame);
// file: address of a fixture page in tests/platform/cef/pages/.
QString pageUrl(const QString &name);
// Initialises the layer with the headless engine and a log file in the working directory.
bool initializeLayer(CefRefPtr<CefApp> app, const QString &logFile = QStringLiteral("web.log"));
// Creates a browser showing url and waits until it loaded; null on failure.
CefRefPtr<CefBrowser> openBrowser(RecordingClient *client, const QString &url);
// Closes the browser and waits for its OnBeforeClose.
bool closeBrowser(CefRefPtr<CefBrowser> browser);
