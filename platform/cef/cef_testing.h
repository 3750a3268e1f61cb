#pragma once

// Test controls of the browser layer, for QtTest suites on the Qt main thread. Each call
// waits (delivering Qt events meanwhile) until its effect has happened and every thread of
// the layer is idle, at most timeoutMs; it returns false (or an empty result) on timeout or
// when the engine in use cannot do it. The headless engine (VARNOK_CEF_ENGINE=headless, set
// before CefInitialize) does all of them.
//
// Headless pages: a file: address of an HTML file, whose inline <script> elements and
// <script src="..."> files (relative to the page) run in order, then whose
// <iframe src="..." name="..."> elements become sub-frames (loaded in order); or of a .js
// file, run as is. "about:blank" is an empty page. Every frame document gets its own script
// context (a QJSEngine) whose global object is `window`; there is no DOM. A missing file
// fails with ERR_FILE_NOT_FOUND (-6), an http(s) address with ERR_NAME_NOT_RESOLVED (-105),
// any other scheme goes to OnProtocolExecution and fails with ERR_UNKNOWN_URL_SCHEME (-302).
// Pages also get setTimeout(function, ms) and clearTimeout(id), run on the renderer thread.

#include "cef.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace CefTesting {

constexpr int defaultTimeoutMs = 10000;

// "headless" or "webengine"; empty before CefInitialize.
QString engineName();
// Absolute path of the log file in use.
QString logFilePath();
// What the browser side set with CefCookieManager::SetSupportedSchemes (last call; empty
// when it was not called since CefInitialize).
QStringList cookieSchemes();
// Schemes registered with CefSchemeRegistrar::AddCustomScheme, browser side.
QStringList customSchemes();

// Waits until no task is queued or running on the layer's threads, no page loads and the
// engine is idle.
bool waitForIdle(int timeoutMs = defaultTimeoutMs);

// Browsers that exist (created and not yet closed), by identifier.
QList<CefRefPtr<CefBrowser>> browsers();
CefRefPtr<CefBrowser> browser(int identifier);
// Waits until a browser with this identifier exists (reported through OnAfterCreated).
CefRefPtr<CefBrowser> waitForBrowser(int identifier, int timeoutMs = defaultTimeoutMs);

// Loads url into the frame (OnBeforeBrowse first) and waits until the load ended.
bool navigate(CefRefPtr<CefFrame> frame, const QString &url, int timeoutMs = defaultTimeoutMs);
bool reload(CefRefPtr<CefBrowser> browser, int timeoutMs = defaultTimeoutMs);
// A new sub-frame of parent that loads url; null on failure.
CefRefPtr<CefFrame> addSubFrame(CefRefPtr<CefFrame> parent, const QString &name, const QString &url,
                                int timeoutMs = defaultTimeoutMs);
bool removeSubFrame(CefRefPtr<CefFrame> frame, int timeoutMs = defaultTimeoutMs);
// The page of opener asks for a popup showing url: OnBeforePopup on the IO thread, then a
// popup browser (IsPopup). Null when refused.
CefRefPtr<CefBrowser> openPopup(CefRefPtr<CefFrame> opener, const QString &url,
                                const QString &targetName = QString(),
                                int timeoutMs = defaultTimeoutMs);
// The frame's navigation to url fails with the code (OnLoadError).
bool failLoad(CefRefPtr<CefFrame> frame, const QString &url, int errorCode,
              const QString &errorText = QString(), int timeoutMs = defaultTimeoutMs);
// The browser's renderer ends: its contexts are released, the router drops its queries,
// OnRenderProcessTerminated runs. The page shows nothing until it loads again.
bool terminateRenderer(CefRefPtr<CefBrowser> browser,
                       cef_termination_status_t status = TS_PROCESS_CRASHED,
                       int timeoutMs = defaultTimeoutMs);

// Runs script in the frame's current context; the value it ends with as a QVariant (as
// QJSValue::toVariant converts it). exception: the thrown message, else empty.
QVariant evaluate(CefRefPtr<CefFrame> frame, const QString &script, QString *exception = nullptr,
                  int timeoutMs = defaultTimeoutMs);

// What the page channel holds for the frame's queries (webengine): "functions" and
// "queries" the page keeps, "nativeResults" the renderer keeps. Empty when unsupported.
QVariantMap channelState(CefRefPtr<CefFrame> frame, int timeoutMs = defaultTimeoutMs);

struct KeyResult
{
    bool delivered = false;      // the callbacks ran
    bool preKeyConsumed = false; // OnPreKeyEvent returned true
    bool isShortcut = false;     // OnPreKeyEvent set is_keyboard_shortcut
    bool keyEventCalled = false; // OnKeyEvent ran
};
KeyResult sendKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent &event,
                       int timeoutMs = defaultTimeoutMs);

// How the client answered a request with a callback.
struct Decision
{
    bool delivered = false; // the callback ran
    bool handled = false;   // the handler's result (true: it will answer the callback)
    bool answered = false;  // the callback was answered (within the wait)
    bool allowed = false;   // the answer
};
Decision requestQuota(CefRefPtr<CefBrowser> browser, const QString &originUrl, int64 newSize,
                      int timeoutMs = defaultTimeoutMs);
Decision requestGeolocation(CefRefPtr<CefBrowser> browser, const QString &requestingUrl,
                            int timeoutMs = defaultTimeoutMs);
// OnDragEnter's result in handled (true: refused).
Decision dragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData, uint32 mask,
                   int timeoutMs = defaultTimeoutMs);
// OnProtocolExecution: allowed is the allow_os_execution flag afterwards.
Decision protocolExecution(CefRefPtr<CefBrowser> browser, const QString &url,
                           int timeoutMs = defaultTimeoutMs);

struct DownloadResult
{
    bool delivered = false;
    bool continued = false; // Continue was called
    QString path;
    bool showDialog = false;
};
DownloadResult beforeDownload(CefRefPtr<CefBrowser> browser, const QString &url,
                              const QString &suggestedName, int timeoutMs = defaultTimeoutMs);

struct ContextMenuResult
{
    bool delivered = false;
    int itemsBefore = 0; // the library's default menu
    int itemsAfter = 0;  // what would be shown
};
ContextMenuResult contextMenu(CefRefPtr<CefFrame> frame, int x = 10, int y = 10,
                              int timeoutMs = defaultTimeoutMs);

struct DialogResult
{
    bool delivered = false;
    bool handledByClient = false; // false: the library would show its own dialog
    bool suppressed = false;      // OnJSDialog set suppress_message
};
DialogResult jsDialog(CefRefPtr<CefBrowser> browser, cef_jsdialog_type_t type,
                      const QString &message, const QString &defaultPrompt = QString(),
                      int timeoutMs = defaultTimeoutMs);
DialogResult beforeUnloadDialog(CefRefPtr<CefBrowser> browser, const QString &message,
                                bool isReload, int timeoutMs = defaultTimeoutMs);
DialogResult fileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                        const QString &title, const QString &defaultFileName,
                        const QStringList &acceptTypes, int timeoutMs = defaultTimeoutMs);

} // namespace CefTesting
