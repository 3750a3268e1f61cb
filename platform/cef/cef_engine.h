#pragma once

// The seam between the browser runtime (threads, browsers, frames, load events, process
// messages, router) and an engine that shows pages and runs their scripts. Two engines:
// "headless" (QJSEngine contexts, no window; headless/) and "webengine" (QtWebEngine;
// webengine/). Each plugs in with an EngineRegistration of its own library; the runtime knows
// none of them. VARNOK_CEF_ENGINE=<name> selects one; without it the registered engine of the
// highest preference whose needs this machine meets (a display, DISPLAY set).
//
// Threads: the runtime calls Engine and Page methods on the browser UI thread unless noted;
// they must return promptly (do the work on the engine's own thread, e.g. the Qt main thread
// or TID_RENDERER). PageHost methods may be called from any thread; the runtime puts each
// callback on the thread where CEF makes it.

#include "cef_drag_handler.h"
#include "cef_types.h"
#include "cef_v8.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace BrowserEngine {

class Page;
class PageHost;

struct PageParams
{
    int browserId = 0;
    int64 mainFrameId = 0;
    // parent_window: winId of the Qt widget to show the page in (may be null).
    CefWindowInfo windowInfo;
    CefBrowserSettings settings;
    bool isPopup = false;
};

// The script context an engine gives to contextCreated. CefV8Value::Create* of the current
// context come here, so values belong to the engine that runs the context. A value made by
// another engine (or outside every context) is taken by its Is*/Get* accessors.
class ScriptContext : public CefV8Context
{
public:
    virtual CefRefPtr<CefV8Value> createUndefined() = 0;
    virtual CefRefPtr<CefV8Value> createNull() = 0;
    virtual CefRefPtr<CefV8Value> createBool(bool value) = 0;
    virtual CefRefPtr<CefV8Value> createInt(int32 value) = 0;
    virtual CefRefPtr<CefV8Value> createUInt(uint32 value) = 0;
    virtual CefRefPtr<CefV8Value> createDouble(double value) = 0;
    virtual CefRefPtr<CefV8Value> createString(const CefString &value) = 0;
    virtual CefRefPtr<CefV8Value> createObject(CefRefPtr<CefV8Accessor> accessor) = 0;
    virtual CefRefPtr<CefV8Value> createArray(int length) = 0;
    virtual CefRefPtr<CefV8Value> createFunction(const CefString &name,
                                                 CefRefPtr<CefV8Handler> handler) = 0;
    // Renderer thread: calls a function of this context whose result nobody reads; calls
    // made this way reach the page in their order. An engine whose page runs elsewhere
    // need not wait for it.
    virtual void postFunctionCall(CefRefPtr<CefV8Value> function, const CefV8ValueList &arguments)
    {
        function->ExecuteFunction(nullptr, arguments);
    }
};

// Enter/Exit of a ScriptContext (and the engine around script it runs and native functions
// it calls) keep the renderer thread's stack of current contexts with these.
void pushCurrentContext(CefRefPtr<CefV8Context> context);
void popCurrentContext();

class Engine
{
public:
    virtual ~Engine() = default;
    virtual QString name() const = 0;
    // At CefInitialize (calling thread: the Qt main thread), after the threads started.
    // False fails the initialisation.
    virtual bool start() = 0;
    // At CefShutdown (Qt main thread), after every page was closed.
    virtual void stop() = 0;
    // A new page; the engine reports PageHost::pageCreated when its window exists. The
    // engine owns the page until Page::close has run.
    virtual Page *createPage(const PageParams &params, PageHost *host) = 0;
    // Any thread: no work of the engine is queued or running (used by the test waits).
    virtual bool isIdle() const { return true; }
    // At CefShutdown (Qt main thread), before the renderer thread stops: end page scripts
    // that are still running (a page stuck in a loop must not hold that thread).
    virtual void interruptScripts() {}
};

using EngineFactory = Engine *(*)();

// A static object of an engine's library: adds the engine to the runtime's choice. Made
// during static initialisation, before CefInitialize.
class EngineRegistration
{
public:
    EngineRegistration(const char *name, EngineFactory factory, int preference,
                       bool needsDisplay);
};

// Names of the registered engines, most preferred first.
QStringList registeredEngines();
// A new engine of that name (case-insensitive), or null when none is registered under it.
Engine *createEngine(const QString &name);
// The name of the engine to use without VARNOK_CEF_ENGINE; empty when none fits.
QString defaultEngineName();

// What a page reports. Frame identifiers are the runtime's; the main frame's is given in
// PageParams, a sub-frame's is returned by frameCreated.
class PageHost
{
public:
    virtual ~PageHost() = default;

    // The page's window exists (null for an engine without windows): the browser is
    // reported as created after this, and the first address is loaded.
    virtual void pageCreated(CefWindowHandle window) = 0;
    // The page's window was destroyed without CloseBrowser: the browser closes.
    virtual void pageDestroyed() = 0;

    // A sub-frame appeared (e.g. an <iframe>); returns its identifier.
    virtual int64 frameCreated(int64 parentFrameId, const QString &name) = 0;
    // A frame went away; the runtime releases its context (and its sub-frames') first.
    virtual void frameRemoved(int64 frameId) = 0;

    // A navigation the page began by itself (link, script, its own sub-frame): the runtime
    // calls OnBeforeBrowse and, when the client cancels, Page::stopFrame. Loads the runtime
    // asked for with Page::load or Page::loadString are not reported here.
    virtual void navigationRequested(int64 frameId, const QString &url, bool isRedirect) = 0;
    // A load of the frame began; the frame's address is now url. Release the frame's old
    // context before this (contextReleased) or the runtime does it.
    virtual void loadStarted(int64 frameId, const QString &url) = 0;
    // The frame's new script context, before the page's own scripts run. On the renderer
    // thread the render-process callback runs before this returns; from another thread it
    // is queued to the renderer thread.
    virtual void contextCreated(int64 frameId, CefRefPtr<CefV8Context> context) = 0;
    // The frame's current context goes away (navigation, reload, removal, close).
    virtual void contextReleased(int64 frameId) = 0;
    virtual void loadFinished(int64 frameId, int httpStatusCode) = 0;
    // keepsDocument: nothing replaced the frame's document (an outside program's address was
    // refused); the frame shows the failed address only while the client hears of it.
    virtual void loadFailed(int64 frameId, int errorCode, const QString &errorText,
                            const QString &failedUrl, bool keepsDocument = false) = 0;
    virtual void historyChanged(bool canGoBack, bool canGoForward) = 0;
    virtual void titleChanged(const QString &title) = 0;
    virtual void consoleMessage(const QString &message, const QString &source, int line) = 0;

    // The page opens a popup (window.open, target=_blank): the runtime asks OnBeforePopup
    // and, unless refused, creates a popup browser that loads url. done(browserId or 0).
    virtual void popupRequested(int64 openerFrameId, const QString &url, const QString &frameName,
                                std::function<void(int browserId)> done) = 0;
    // The page's renderer ended: every context of the page is released.
    virtual void rendererTerminated(cef_termination_status_t status) = 0;
    // A key event before and after the page: OnPreKeyEvent, then OnKeyEvent. done(consumed).
    virtual void keyEvent(const CefKeyEvent &event, std::function<void(bool consumed)> done) = 0;

    // The client's decisions on what a page asks for. done is called once, on some thread.
    virtual void quotaRequested(const QString &originUrl, int64 newSize,
                                std::function<void(bool granted)> done) = 0;
    virtual void geolocationRequested(const QString &requestingUrl,
                                      std::function<void(bool allowed)> done) = 0;
    // done(path, showDialog), or done with an empty path and false when not continued.
    virtual void
    downloadRequested(const QString &url, const QString &suggestedName,
                      std::function<void(const QString &path, bool showDialog)> done) = 0;
    // done(refused)
    virtual void dragEntered(CefRefPtr<CefDragData> dragData, uint32 operationMask,
                             std::function<void(bool refused)> done) = 0;
    // done(command ids of the menu to show; empty: no menu)
    virtual void contextMenuRequested(int64 frameId, int x, int y,
                                      std::function<void(const QList<int> &commandIds)> done) = 0;
    // done(handledByClient, success, userInput): handledByClient false means the library
    // shows its own dialog.
    virtual void jsDialogRequested(
        cef_jsdialog_type_t type, const QString &originUrl, const QString &message,
        const QString &defaultPrompt,
        std::function<void(bool handledByClient, bool success, const QString &userInput)> done) = 0;
    virtual void fileDialogRequested(
        cef_file_dialog_mode_t mode, const QString &title, const QString &defaultFileName,
        const QStringList &acceptTypes,
        std::function<void(bool handledByClient, const QStringList &paths)> done) = 0;
    // An address of a scheme the engine does not load: OnProtocolExecution. done(allowOs).
    virtual void protocolExecution(const QString &url, std::function<void(bool allowOs)> done) = 0;
};

// The engine owns the page. The runtime may still call a page after close (ignore those
// calls): free pages no earlier than Engine::stop.
class Page
{
public:
    virtual void load(int64 frameId, const QString &url) = 0;
    virtual void loadString(int64 frameId, const QString &html, const QString &url) = 0;
    virtual void executeJavaScript(int64 frameId, const QString &code, const QString &scriptUrl,
                                   int startLine) = 0;
    // Runs code in the frame's context; done(result, exceptionText) on any thread. The
    // result is what the script's value converts to (QJSValue::toVariant rules).
    virtual void
    evaluate(int64 frameId, const QString &code,
             std::function<void(const QVariant &result, const QString &exception)> done) = 0;
    virtual void reload(bool ignoreCache) = 0;
    virtual void stopLoad() = 0;
    virtual void stopFrame(int64 frameId) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void setFocus(bool focus) = 0;
    virtual void setVisible(bool /*visible*/) {}
    virtual void setZoomLevel(double /*level*/) {}
    // The last call: release every context (contextReleased for each), then done() and
    // free the page; report nothing after done.
    virtual void close(std::function<void()> done) = 0;

    // Test controls; an engine that cannot do one returns false.
    virtual bool addSubFrame(int64 /*parentFrameId*/, const QString &/*name*/, const QString &/*url*/)
    {
        return false;
    }
    virtual bool removeSubFrame(int64 /*frameId*/) { return false; }
    virtual bool failLoad(int64 /*frameId*/, const QString &/*url*/, int /*errorCode*/,
                          const QString &/*errorText*/)
    {
        return false;
    }
    virtual bool terminateRenderer(cef_termination_status_t /*status*/) { return false; }
    // What the page channel holds for the frame's queries; done(counts) on any thread.
    virtual bool channelState(int64 /*frameId*/, std::function<void(const QVariantMap &)> /*done*/)
    {
        return false;
    }

protected:
    virtual ~Page() = default;
};

// The engine the runtime uses (null before CefInitialize and after CefShutdown).
Engine *currentEngine();
// The absolute cache folder CefInitialize was given (CefSettings::cache_path); empty when none.
QString cachePath();
// The colour CefInitialize was given (CefSettings::background_color) for browsers whose own
// settings name none; 0 when none.
cef_color_t backgroundColor();
// A browser that exists (created, not yet closed), for contexts' GetBrowser/GetFrame.
CefRefPtr<CefBrowser> findBrowser(int browserId);

} // namespace BrowserEngine
