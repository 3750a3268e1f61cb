#pragma once

// Inside the browser runtime: its threads and the objects behind CefBrowser and CefFrame.

#include "cef.h"
#include "cef_engine.h"

#include <QStringList>
#include <QThread>

#include <atomic>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace CefRuntime {

// A thread that runs posted tasks in order (delayed ones when due).
class TaskThread : public QThread
{
public:
    TaskThread(CefThreadId id, const char *name);
    ~TaskThread() override;

    CefThreadId threadId() const { return id; }
    bool post(CefRefPtr<CefTask> task, int64 delayMs);
    // Nothing queued (also no delayed task) and nothing running.
    bool isIdle();
    // Ends after the task that runs now; queued tasks are dropped.
    void requestStop();

protected:
    void run() override;

private:
    struct Entry
    {
        qint64 due;
        quint64 order;
        CefRefPtr<CefTask> task;
    };

    // Waits a short while for the next task without sleeping; true when one came.
    bool awaitTask();

    CefThreadId id;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Entry> queue;        // guarded by lock, sorted by (due, order)
    quint64 nextOrder = 0;          // guarded by lock
    bool running = false;           // guarded by lock: a task executes
    bool stopping = false;          // guarded by lock
    bool sleeping = false;          // guarded by lock: run() waits on wake
    std::atomic<int> queued{0};     // atomic; the queue's length as last set under lock
};

bool isRunning();
// No task queued or running on any of the threads.
bool threadsIdle();
// Runs fn on the thread: at once when already there, else posted. False when not running.
bool runOn(CefThreadId id, std::function<void()> fn);

void setGlobalCommandLine(int argc, const char *const *argv);
CefRefPtr<CefProcessMessage> copyForDelivery(CefRefPtr<CefProcessMessage> message);

CefRefPtr<CefApp> application();
CefRefPtr<CefRenderProcessHandler> renderProcessHandler();
void setCookieSchemes(const QStringList &schemes);
QStringList cookieSchemes();
QStringList customSchemes();
int64 newFrameId();

class BrowserImpl;

class FrameImpl : public CefFrame
{
public:
    FrameImpl(BrowserImpl *browser, int64 id, int64 parentId, const QString &name);

    bool IsValid() override;
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString &url) override;
    void LoadString(const CefString &string_val, const CefString &url) override;
    void ExecuteJavaScript(const CefString &code, const CefString &script_url,
                           int start_line) override;
    bool IsMain() override;
    bool IsFocused() override;
    CefString GetName() override;
    int64 GetIdentifier() override { return id; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override;

    int64 parentId() const { return parent; }
    void setUrl(const QString &url);
    void invalidate();
    // Renderer thread only.
    CefRefPtr<CefV8Context> context;

private:
    CefRefPtr<BrowserImpl> browser; // cleared when the frame is invalidated
    const int64 id;
    const int64 parent;
    const QString name;
    std::mutex lock;
    QString url;       // guarded by lock
    bool valid = true; // guarded by lock

    IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost, public BrowserEngine::PageHost
{
public:
    enum class State { Creating, Created, Closing, Closed };

    BrowserImpl(int id, const CefWindowInfo &windowInfo, CefRefPtr<CefClient> client,
                const CefBrowserSettings &settings, bool popup, CefWindowHandle opener);
    ~BrowserImpl() override;

    // UI thread: asks the engine for the page; the first address loads once it exists.
    void start(const QString &url);
    State state();
    bool isBusy();
    CefRefPtr<FrameImpl> frame(int64 id);
    QList<CefRefPtr<FrameImpl>> frames();
    BrowserEngine::Page *enginePage();
    // UI thread: OnBeforeBrowse, then the engine loads (html: a string document).
    void navigate(int64 frameId, const QString &url, const QString *html);
    // UI thread: closes without DoClose.
    void closeNow();

    // Client decisions (also used by the test controls). Called on any thread; each runs
    // the handler on CEF's thread for it and reports through done on that thread.
    struct KeyOutcome
    {
        bool preKeyConsumed = false;
        bool isShortcut = false;
        bool keyEventCalled = false;
        bool keyEventConsumed = false;
    };
    void runKeyEvent(const CefKeyEvent &event, std::function<void(const KeyOutcome &)> done);
    struct Decision
    {
        bool handled = false;
        bool answered = false;
        bool allowed = false;
    };
    // done runs when the handler returned; answered/allowed as far as known then. The
    // callback's later answer goes to answer.
    void runQuota(const QString &origin, int64 size, std::function<void(const Decision &)> done,
                  std::function<void(bool)> answer);
    void runGeolocation(const QString &url, std::function<void(const Decision &)> done,
                        std::function<void(bool)> answer);
    void runDrag(CefRefPtr<CefDragData> data, uint32 mask, std::function<void(bool refused)> done);
    void runProtocolExecution(const QString &url, std::function<void(bool allow)> done);
    void runDownload(const QString &url, const QString &suggestedName,
                     std::function<void(bool delivered)> done,
                     std::function<void(const QString &, bool)> answer);
    void runContextMenu(int64 frameId, int x, int y,
                        std::function<void(int before, const QList<int> &after)> done);
    void runJsDialog(cef_jsdialog_type_t type, const QString &origin, const QString &message,
                     const QString &defaultPrompt,
                     std::function<void(bool handled, bool suppressed)> done,
                     std::function<void(bool, const QString &)> answer);
    void runBeforeUnload(const QString &message, bool isReload,
                         std::function<void(bool handled)> done,
                         std::function<void(bool, const QString &)> answer);
    void runFileDialog(cef_file_dialog_mode_t mode, const QString &title, const QString &name,
                       const QStringList &acceptTypes, std::function<void(bool handled)> done,
                       std::function<void(bool, const QStringList &)> answer);
    // IO thread OnBeforePopup, then a popup browser; done(identifier or 0) on the UI thread
    // once the popup exists.
    void runPopup(int64 openerFrameId, const QString &url, const QString &frameName,
                  std::function<void(int)> done);

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override;
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return id; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return popup; }
    bool HasDocument() override;
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFocusedFrame() override;
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString &name) override;
    size_t GetFrameCount() override;
    void GetFrameIdentifiers(std::vector<int64> &identifiers) override;
    void GetFrameNames(std::vector<CefString> &names) override;
    bool SendProcessMessage(CefProcessId target_process,
                            CefRefPtr<CefProcessMessage> message) override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    void SetFocus(bool focus) override;
    void SetWindowVisibility(bool visible) override;
    CefWindowHandle GetWindowHandle() override;
    CefWindowHandle GetOpenerWindowHandle() override { return opener; }
    CefRefPtr<CefClient> GetClient() override;
    CefRefPtr<CefRequestContext> GetRequestContext() override;
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void StartDownload(const CefString &url) override;
    void SetMouseCursorChangeDisabled(bool disabled) override;
    bool IsMouseCursorChangeDisabled() override;
    bool IsWindowRenderingDisabled() override;
    void WasResized() override;
    void WasHidden(bool hidden) override;
    void SendKeyEvent(const CefKeyEvent &event) override;
    void SendFocusEvent(bool setFocus) override;

    // PageHost
    void pageCreated(CefWindowHandle window) override;
    void pageDestroyed() override;
    int64 frameCreated(int64 parentFrameId, const QString &name) override;
    void frameRemoved(int64 frameId) override;
    void navigationRequested(int64 frameId, const QString &url, bool isRedirect) override;
    void loadStarted(int64 frameId, const QString &url) override;
    void contextCreated(int64 frameId, CefRefPtr<CefV8Context> context) override;
    void contextReleased(int64 frameId) override;
    void loadFinished(int64 frameId, int httpStatusCode) override;
    void loadFailed(int64 frameId, int errorCode, const QString &errorText,
                    const QString &failedUrl, bool keepsDocument = false) override;
    void historyChanged(bool canGoBack, bool canGoForward) override;
    void titleChanged(const QString &title) override;
    void consoleMessage(const QString &message, const QString &source, int line) override;
    void popupRequested(int64 openerFrameId, const QString &url, const QString &frameName,
                        std::function<void(int browserId)> done) override;
    void rendererTerminated(cef_termination_status_t status) override;
    void keyEvent(const CefKeyEvent &event, std::function<void(bool consumed)> done) override;
    void quotaRequested(const QString &originUrl, int64 newSize,
                        std::function<void(bool granted)> done) override;
    void geolocationRequested(const QString &requestingUrl,
                              std::function<void(bool allowed)> done) override;
    void downloadRequested(const QString &url, const QString &suggestedName,
                           std::function<void(const QString &path, bool showDialog)> done) override;
    void dragEntered(CefRefPtr<CefDragData> dragData, uint32 operationMask,
                     std::function<void(bool refused)> done) override;
    void contextMenuRequested(int64 frameId, int x, int y,
                              std::function<void(const QList<int> &commandIds)> done) override;
    void jsDialogRequested(
        cef_jsdialog_type_t type, const QString &originUrl, const QString &message,
        const QString &defaultPrompt,
        std::function<void(bool handledByClient, bool success, const QString &userInput)> done)
        override;
    void fileDialogRequested(
        cef_file_dialog_mode_t mode, const QString &title, const QString &defaultFileName,
        const QStringList &acceptTypes,
        std::function<void(bool handledByClient, const QStringList &paths)> done) override;
    void protocolExecution(const QString &url, std::function<void(bool allowOs)> done) override;

private:
    void releaseContextNow(int64 frameId);
    void removeFrameNow(int64 frameId);
    void beginFrameLoad(int64 frameId);
    void endFrameLoad(int64 frameId);
    void postLoadingState(bool loading);
    void finishClose();
    void watchParentWindow();

    const int id;
    const CefWindowInfo windowInfo;
    const CefBrowserSettings settings;
    const bool popup;
    const CefWindowHandle opener;
    const int64 mainFrameId;

    std::recursive_mutex lock;
    CefRefPtr<CefClient> client;                    // guarded by lock; null after close
    State currentState = State::Creating;           // guarded by lock
    BrowserEngine::Page *page = nullptr;            // guarded by lock; null after close
    CefWindowHandle window = nullptr;               // guarded by lock
    std::map<int64, CefRefPtr<FrameImpl>> frameMap; // guarded by lock
    std::map<int64, bool> loadingFrames;            // guarded by lock
    bool loading = false;                           // guarded by lock
    bool canGoBack = false;                         // guarded by lock
    bool canGoForward = false;                      // guarded by lock
    bool cursorChangeDisabled = false;              // guarded by lock
    double zoomLevel = 0.0;                         // guarded by lock
    bool hasDocument = false;                       // guarded by lock
    bool reported = false;                          // guarded by lock: OnAfterCreated ran
    QString startUrl;                               // guarded by lock: loaded once created
    std::vector<std::function<void()>> onCreated;   // guarded by lock

    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Browsers that exist, by identifier (UI thread writes, any thread reads).
void addBrowser(CefRefPtr<BrowserImpl> browser);
void removeBrowser(int id);
QList<CefRefPtr<BrowserImpl>> allBrowsers();
CefRefPtr<BrowserImpl> findBrowser(int id);
int newBrowserId();
// UI thread: the renderer side starts with the first browser.
void ensureRendererStarted();
// UI thread: a new browser, created on the UI thread.
CefRefPtr<BrowserImpl> createBrowserNow(const CefWindowInfo &windowInfo,
                                        CefRefPtr<CefClient> client, const QString &url,
                                        const CefBrowserSettings &settings, bool popup,
                                        CefWindowHandle opener);

} // namespace CefRuntime
