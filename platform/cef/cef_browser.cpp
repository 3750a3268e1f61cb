/*
 * Implements browser and frame objects over a BrowserEngine page and turns page events into calls
 * on the client's handlers. FrameImpl keeps one frame's address, validity and V8 context, and
 * holds a reference to its browser. BrowserImpl keeps a frame map, a Creating, Created, Closing,
 * Closed state, the set of loading frames and the history flags under a recursive mutex. Public
 * calls post to TID_UI, page callbacks post client notifications to TID_UI and render-process ones
 * to TID_RENDERER, and quota and popup decisions start on TID_IO. Values are copied out under the
 * lock and handlers run with it released.
 */
#include "cef_browser_callbacks.h"
#include "cef_runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <atomic>

namespace CefRuntime {

namespace {

// Shared by geolocation requests and download items; the pre-increment makes the first id 1.
std::atomic<int> lastRequestId{0};

// The request carries only the address; it is built for OnBeforeBrowse.
CefRefPtr<CefRequest> makeRequest(const QString &url)
{
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return request;
}

} // namespace

// ---- FrameImpl

FrameImpl::FrameImpl(BrowserImpl *browser, int64 id, int64 parentId, const QString &name)
    : browser(browser), id(id), parent(parentId), name(name)
{
}

// Turns false only through invalidate, once the frame leaves its browser.
bool FrameImpl::IsValid()
{
    std::lock_guard<std::mutex> guard(lock);
    return valid;
}

// Only the request's address is used; a null request is ignored.
void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request)
{
    if (request)
        LoadURL(request->GetURL());
}

void FrameImpl::LoadURL(const CefString &url)
{
    // A reference is taken first so the browser outlives the posted task even if the frame is
    // invalidated meanwhile; navigate repeats the state checks on the UI thread.
    CefRefPtr<BrowserImpl> owner = browser;
    if (!owner || !IsValid())
        return;
    const QString address = url.ToQString();
    const int64 frameId = id;
    CefPostTask(TID_UI, [owner, frameId, address] { owner->navigate(frameId, address, nullptr); });
}

void FrameImpl::LoadString(const CefString &text, const CefString &url)
{
    CefRefPtr<BrowserImpl> owner = browser;
    if (!owner || !IsValid())
        return;
    const QString address = url.ToQString();
    const QString html = text.ToQString();
    const int64 frameId = id;
    // The task passes a pointer to its own copy of the markup; a non-null html tells navigate to
    // load a string instead of an address.
    CefPostTask(TID_UI,
                [owner, frameId, address, html] { owner->navigate(frameId, address, &html); });
}

void FrameImpl::ExecuteJavaScript(const CefString &code, const CefString &scriptUrl, int startLine)
{
    CefRefPtr<BrowserImpl> owner = browser;
    if (!owner || !IsValid())
        return;
    const QString script = code.ToQString();
    const QString source = scriptUrl.ToQString();
    const int64 frameId = id;
    // Dropped without notice if the page is gone when the task runs.
    CefPostTask(TID_UI, [owner, frameId, script, source, startLine] {
        if (BrowserEngine::Page *page = owner->enginePage())
            page->executeJavaScript(frameId, script, source, startLine);
    });
}

bool FrameImpl::IsMain()
{
    // Parent id 0 marks the main frame, the one the browser constructor makes.
    return parent == 0;
}

bool FrameImpl::IsFocused()
{
    // Focus is not tracked per frame, so only the main frame answers true.
    return IsMain();
}

CefString FrameImpl::GetName()
{
    return name;
}

CefRefPtr<CefFrame> FrameImpl::GetParent()
{
    CefRefPtr<BrowserImpl> owner = browser;
    // Null for the main frame, after the frame has left its browser, or when the parent has been
    // removed.
    if (!owner || parent == 0)
        return nullptr;
    return owner->frame(parent).get();
}

CefString FrameImpl::GetURL()
{
    std::lock_guard<std::mutex> guard(lock);
    return url;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser()
{
    std::lock_guard<std::mutex> guard(lock);
    // Null once invalidate has run.
    return browser.get();
}

CefRefPtr<CefV8Context> FrameImpl::GetV8Context()
{
    // The context is handed out only on the renderer thread; any other thread gets null even when
    // one is set.
    return CefCurrentlyOn(TID_RENDERER) ? context : nullptr;
}

void FrameImpl::setUrl(const QString &value)
{
    std::lock_guard<std::mutex> guard(lock);
    url = value;
}

void FrameImpl::invalidate()
{
    // Declared before the guard so it is destroyed after the lock is released: if it held the last
    // browser reference, the browser is deleted without this frame's mutex held.
    CefRefPtr<BrowserImpl> old;
    std::lock_guard<std::mutex> guard(lock);
    valid = false;
    old = browser;
    browser = nullptr;
}

// ---- BrowserImpl

BrowserImpl::BrowserImpl(int id, const CefWindowInfo &windowInfo, CefRefPtr<CefClient> client,
                         const CefBrowserSettings &settings, bool popup, CefWindowHandle opener)
    : id(id), windowInfo(windowInfo), settings(settings), popup(popup), opener(opener),
      mainFrameId(newFrameId()), client(client)
{
    // Each frame holds a reference to the browser and the map holds the frames, so the two keep
    // each other alive until the frames are invalidated in removeFrameNow or finishClose. The main
    // frame exists from construction, so GetMainFrame works before any page does.
    frameMap[mainFrameId] = new FrameImpl(this, mainFrameId, 0, QString());
}

BrowserImpl::~BrowserImpl() = default;

void BrowserImpl::start(const QString &url)
{
    BrowserEngine::Engine *engine = BrowserEngine::currentEngine();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Stored before the engine check; pageCreated loads it once the page reports itself
        // created.
        startUrl = url;
    }
    if (!engine) {
        LOG(ERROR) << "no browser engine; browser " << id << " is not created";
        return;
    }
    BrowserEngine::PageParams params;
    params.browserId = id;
    params.mainFrameId = mainFrameId;
    params.windowInfo = windowInfo;
    params.settings = settings;
    params.isPopup = popup;
    // Called with the lock released; the page pointer is published only after createPage returns.
    BrowserEngine::Page *created = engine->createPage(params, this);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        page = created;
    }
    watchParentWindow();
}

void BrowserImpl::watchParentWindow()
{
    // Nothing is watched when there is no parent window or no Qt application.
    const CefWindowHandle parent = windowInfo.parent_window;
    QCoreApplication *qtApp = QCoreApplication::instance();
    if (!parent || !qtApp)
        return;
    const int browserId = id;
    // Queued to the application object so QWidget::find runs on the Qt main thread.
    QMetaObject::invokeMethod(
        qtApp,
        [parent, browserId] {
            QWidget *widget = QWidget::find(reinterpret_cast<WId>(parent));
            if (!widget)
                return;
            // Like a native child window, the browser goes when its parent window goes.
            QObject::connect(widget, &QObject::destroyed, [browserId] {
                // The browser is looked up by id when the widget is destroyed, so the connection
                // holds no reference and does nothing once the browser is gone.
                if (CefRefPtr<BrowserImpl> browser = findBrowser(browserId))
                    CefPostTask(TID_UI, [browser] { browser->closeNow(); });
            });
        },
        Qt::QueuedConnection);
}

BrowserImpl::State BrowserImpl::state()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return currentState;
}

bool BrowserImpl::isBusy()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Busy while being created or closed, or while any frame loads.
    return currentState == State::Creating || currentState == State::Closing || loading;
}

CefRefPtr<FrameImpl> BrowserImpl::frame(int64 frameId)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = frameMap.find(frameId);
    // Null for an unknown id, including removed frames and every frame after finishClose.
    return it == frameMap.end() ? nullptr : it->second;
}

QList<CefRefPtr<FrameImpl>> BrowserImpl::frames()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Returns a copy so callers can iterate without the lock and even remove frames while they do.
    QList<CefRefPtr<FrameImpl>> out;
    for (const auto &entry : frameMap)
        out << entry.second;
    return out;
}

BrowserEngine::Page *BrowserImpl::enginePage()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return page;
}

void BrowserImpl::navigate(int64 frameId, const QString &url, const QString *html)
{
    // Like the library, an empty address loads nothing (a string document may have none).
    if (url.isEmpty() && !html)
        return;
    // Runs on the UI thread. Client and page are copied under the lock, and the handler is called
    // without it.
    CefRefPtr<FrameImpl> target = frame(frameId);
    CefRefPtr<CefClient> c;
    BrowserEngine::Page *p = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (currentState != State::Created || !target)
            return;
        c = client;
        p = page;
    }
    if (!p)
        return;
    if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr) {
        // True from OnBeforeBrowse cancels the navigation before anything loads.
        if (handler->OnBeforeBrowse(this, target.get(), makeRequest(url), false))
            return;
    }
    // Checked again because the handler may close the browser, or the frame may be removed, during
    // the call.
    if (state() != State::Created || !target->IsValid())
        return;
    // The load is marked before the engine starts it, so the loading-state report comes first.
    beginFrameLoad(frameId);
    if (html)
        p->loadString(frameId, *html, url);
    else
        p->load(frameId, url);
}

// loadingFrames serves as the set of frames in progress, and only the move from idle to loading is
// reported. Example: frames 1 and 5 begin, giving one report of true; frame 1 ends, giving
// nothing; frame 5 ends, and endFrameLoad reports false.
void BrowserImpl::beginFrameLoad(int64 frameId)
{
    bool changed = false;
    bool back = false;
    bool forward = false;
    CefRefPtr<CefClient> c;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Beginning a frame already listed changes nothing.
        loadingFrames[frameId] = true;
        if (!loading) {
            loading = true;
            changed = true;
            back = canGoBack;
            forward = canGoForward;
            c = client;
        }
    }
    if (changed && c) {
        if (CefRefPtr<CefLoadHandler> handler = c->GetLoadHandler())
            handler->OnLoadingStateChange(this, true, back, forward);
    }
}

// Ending an unknown id, or ending twice, reports nothing because loading is already false or other
// frames remain.
void BrowserImpl::endFrameLoad(int64 frameId)
{
    bool changed = false;
    bool back = false;
    bool forward = false;
    CefRefPtr<CefClient> c;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        loadingFrames.erase(frameId);
        if (loading && loadingFrames.empty()) {
            loading = false;
            changed = true;
            back = canGoBack;
            forward = canGoForward;
            c = client;
        }
    }
    if (changed && c) {
        if (CefRefPtr<CefLoadHandler> handler = c->GetLoadHandler())
            handler->OnLoadingStateChange(this, false, back, forward);
    }
}

// The field is cleared before the handler runs, so a nested call finds no context and
// OnContextReleased fires once per context; the handler runs with the context entered.
void BrowserImpl::releaseContextNow(int64 frameId)
{
    CefRefPtr<FrameImpl> target = frame(frameId);
    if (!target || !target->context)
        return;
    CefRefPtr<CefV8Context> context = target->context;
    target->context = nullptr;
    if (CefRefPtr<CefRenderProcessHandler> handler = renderProcessHandler()) {
        context->Enter();
        handler->OnContextReleased(this, target.get(), context);
        context->Exit();
    }
}

void BrowserImpl::removeFrameNow(int64 frameId)
{
    // Children first, each releasing its context.
    for (const CefRefPtr<FrameImpl> &child : frames()) {
        if (child->parentId() == frameId)
            removeFrameNow(child->GetIdentifier());
    }
    releaseContextNow(frameId);
    CefRefPtr<FrameImpl> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto it = frameMap.find(frameId);
        // The main frame keeps its entry: its context is released, but the frame stays until the
        // browser closes.
        if (it == frameMap.end() || frameId == mainFrameId)
            return;
        gone = it->second;
        frameMap.erase(it);
    }
    // Invalidating drops the frame's reference to the browser.
    gone->invalidate();
    CefRefPtr<BrowserImpl> self(this);
    // Posted so a frame removed mid-load leaves the loading set and the loading state can end.
    CefPostTask(TID_UI, [self, frameId] { self->endFrameLoad(frameId); });
}

void BrowserImpl::closeNow()
{
    BrowserEngine::Page *p = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // A second call while closing or closed does nothing.
        if (currentState == State::Closing || currentState == State::Closed)
            return;
        currentState = State::Closing;
        p = page;
    }
    CefRefPtr<BrowserImpl> self(this);
    // The page closes asynchronously, and its completion posts finishClose to the UI thread; with
    // no page, the close finishes at once.
    if (p)
        p->close([self] { CefPostTask(TID_UI, [self] { self->finishClose(); }); });
    else
        finishClose();
}

// Works in two phases: the renderer thread first releases every context and reports
// OnBrowserDestroyed, then last runs on the UI thread. When a thread cannot take its task, last
// runs on the calling thread instead.
void BrowserImpl::finishClose()
{
    CefRefPtr<BrowserImpl> self(this);
    auto last = [self] {
        CefRefPtr<CefClient> c;
        bool wasReported = false;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            // Guards against a second run.
            if (self->currentState == State::Closed)
                return;
            self->currentState = State::Closed;
            self->page = nullptr;
            self->loading = false;
            self->loadingFrames.clear();
            c = self->client;
            wasReported = self->reported;
        }
        // A browser that never was reported as created is not reported as closing either.
        if (c && wasReported) {
            if (CefRefPtr<CefLifeSpanHandler> handler = c->GetLifeSpanHandler())
                handler->OnBeforeClose(self.get());
        }
        // The map is swapped out under the lock and the frames are invalidated outside it, which
        // drops each frame's reference to the browser. Clearing onCreated drops queued closures
        // that hold references to the browser.
        std::map<int64, CefRefPtr<FrameImpl>> left;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            left.swap(self->frameMap);
            self->client = nullptr;
            self->onCreated.clear();
        }
        for (auto &entry : left)
            entry.second->invalidate();
        removeBrowser(self->id);
    };
    const bool posted = CefPostTask(TID_RENDERER, [self, last] {
        for (const CefRefPtr<FrameImpl> &f : self->frames())
            self->releaseContextNow(f->GetIdentifier());
        bool wasReported;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            wasReported = self->reported;
        }
        CefRefPtr<CefRenderProcessHandler> handler = renderProcessHandler();
        if (handler && wasReported)
            handler->OnBrowserDestroyed(self.get());
        if (!CefPostTask(TID_UI, last))
            last();
    });
    if (!posted)
        last();
}

// ---- CefBrowser

CefRefPtr<CefBrowserHost> BrowserImpl::GetHost()
{
    // The browser object is also its own host.
    return this;
}

bool BrowserImpl::CanGoBack()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return canGoBack;
}

void BrowserImpl::GoBack()
{
    CefRefPtr<BrowserImpl> self(this);
    // Whether going back is possible is judged when the task runs, not at the call.
    CefPostTask(TID_UI, [self] {
        if (self->CanGoBack() && self->state() == State::Created) {
            if (BrowserEngine::Page *p = self->enginePage())
                p->goBack();
        }
    });
}

bool BrowserImpl::CanGoForward()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return canGoForward;
}

void BrowserImpl::GoForward()
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self] {
        if (self->CanGoForward() && self->state() == State::Created) {
            if (BrowserEngine::Page *p = self->enginePage())
                p->goForward();
        }
    });
}

bool BrowserImpl::IsLoading()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loading;
}

// A reload goes through OnBeforeBrowse with the main frame's current address, like a navigation,
// and is cancelled when the handler returns true.
void BrowserImpl::Reload()
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self] {
        CefRefPtr<FrameImpl> main = self->frame(self->mainFrameId);
        BrowserEngine::Page *p = self->enginePage();
        CefRefPtr<CefClient> c = self->GetClient();
        if (!main || !p || self->state() != State::Created)
            return;
        if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr) {
            if (handler->OnBeforeBrowse(self.get(), main.get(),
                                        makeRequest(main->GetURL().ToQString()), false))
                return;
        }
        self->beginFrameLoad(self->mainFrameId);
        p->reload(false);
    });
}

void BrowserImpl::ReloadIgnoreCache()
{
    // Takes the same path as Reload; no cache bypass is passed on.
    Reload();
}

void BrowserImpl::StopLoad()
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self] {
        if (BrowserEngine::Page *p = self->enginePage())
            p->stopLoad();
    });
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that)
{
    // Compares ids, so two objects with one id count as the same browser.
    return that && that->GetIdentifier() == id;
}

bool BrowserImpl::HasDocument()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return hasDocument;
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame()
{
    return frame(mainFrameId).get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFocusedFrame()
{
    return GetMainFrame();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64 identifier)
{
    return frame(identifier).get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString &name)
{
    // An empty name means the main frame; otherwise the first match in id order, since frameMap is
    // a std::map.
    if (name.empty())
        return GetMainFrame();
    for (const CefRefPtr<FrameImpl> &f : frames()) {
        if (f->GetName() == name)
            return f.get();
    }
    return nullptr;
}

size_t BrowserImpl::GetFrameCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Includes the main frame; zero once finishClose has emptied the map.
    return frameMap.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64> &identifiers)
{
    identifiers.clear();
    for (const CefRefPtr<FrameImpl> &f : frames())
        identifiers.push_back(f->GetIdentifier());
}

void BrowserImpl::GetFrameNames(std::vector<CefString> &names)
{
    names.clear();
    for (const CefRefPtr<FrameImpl> &f : frames())
        names.push_back(f->GetName());
}

bool BrowserImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    // A null or invalid message, or a closed browser, returns false; otherwise the return only
    // says whether the task was posted.
    if (!message || !message->IsValid() || state() == State::Closed)
        return false;
    // What copyForDelivery returns is delivered, not the caller's message.
    CefRefPtr<CefProcessMessage> copy = copyForDelivery(message);
    CefRefPtr<BrowserImpl> self(this);
    // Messages for the renderer go to the render-process handler on TID_RENDERER, marked as coming
    // from the browser. Every other target goes to the client on TID_UI, marked as coming from the
    // renderer. The closed state is checked again at delivery.
    if (target == PID_RENDERER) {
        return CefPostTask(TID_RENDERER, [self, copy] {
            if (self->state() == State::Closed)
                return;
            if (CefRefPtr<CefRenderProcessHandler> handler = renderProcessHandler())
                handler->OnProcessMessageReceived(self.get(), PID_BROWSER, copy);
        });
    }
    return CefPostTask(TID_UI, [self, copy] {
        CefRefPtr<CefClient> c = self->GetClient();
        if (c && self->state() != State::Closed)
            c->OnProcessMessageReceived(self.get(), PID_RENDERER, copy);
    });
}

// ---- CefBrowserHost

void BrowserImpl::CloseBrowser(bool forceClose)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, forceClose] {
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            // A close requested during creation waits in onCreated and is replayed by pageCreated.
            if (self->currentState == State::Creating) {
                self->onCreated.push_back([self, forceClose] { self->CloseBrowser(forceClose); });
                return;
            }
            // Closing and closed browsers ignore further requests.
            if (self->currentState != State::Created)
                return;
        }
        // A forced close skips DoClose.
        if (!forceClose) {
            CefRefPtr<CefClient> c = self->GetClient();
            if (CefRefPtr<CefLifeSpanHandler> handler = c ? c->GetLifeSpanHandler() : nullptr) {
                // True would mean the client closes the window itself; there is no window
                // of ours to wait for, so the close goes on either way.
                handler->DoClose(self.get());
            }
        }
        self->closeNow();
    });
}

void BrowserImpl::SetFocus(bool focus)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, focus] {
        if (BrowserEngine::Page *p = self->enginePage())
            p->setFocus(focus);
    });
}

void BrowserImpl::SetWindowVisibility(bool visible)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, visible] {
        if (BrowserEngine::Page *p = self->enginePage())
            p->setVisible(visible);
    });
}

CefWindowHandle BrowserImpl::GetWindowHandle()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Null until pageCreated stores the page's window.
    return window;
}

CefRefPtr<CefClient> BrowserImpl::GetClient()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return client;
}

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext()
{
    // Every browser shares the global context.
    return CefRequestContext::GetGlobalContext();
}

double BrowserImpl::GetZoomLevel()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return zoomLevel;
}

void BrowserImpl::SetZoomLevel(double level)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Stored at once so GetZoomLevel reports the new level before the page has applied it.
        zoomLevel = level;
    }
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, level] {
        if (BrowserEngine::Page *p = self->enginePage())
            p->setZoomLevel(level);
    });
}

void BrowserImpl::StartDownload(const CefString &url)
{
    const QString address = url.ToQString();
    runDownload(address, QFileInfo(QUrl(address).path()).fileName(), nullptr, nullptr);
}

void BrowserImpl::SetMouseCursorChangeDisabled(bool disabled)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    cursorChangeDisabled = disabled;
}

bool BrowserImpl::IsMouseCursorChangeDisabled()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return cursorChangeDisabled;
}

bool BrowserImpl::IsWindowRenderingDisabled()
{
    return windowInfo.window_rendering_disabled != 0;
}

void BrowserImpl::WasResized() {}

void BrowserImpl::WasHidden(bool hidden)
{
    SetWindowVisibility(!hidden);
}

void BrowserImpl::SendKeyEvent(const CefKeyEvent &event)
{
    // Only the client's keyboard handler sees the key, and the result is dropped.
    runKeyEvent(event, nullptr);
}

void BrowserImpl::SendFocusEvent(bool setFocus)
{
    SetFocus(setFocus);
}

// ---- PageHost

void BrowserImpl::pageCreated(CefWindowHandle handle)
{
    CefRefPtr<BrowserImpl> self(this);
    // Only the first run while Creating has effect, and it sets reported so close notifications
    // fire later. The order is OnAfterCreated, then OnBrowserCreated posted to the renderer
    // thread, then the start address, then the queued closures, so a close deferred during
    // creation runs after the first navigation has begun.
    CefPostTask(TID_UI, [self, handle] {
        CefRefPtr<CefClient> c;
        QString url;
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            if (self->currentState != State::Creating)
                return;
            self->currentState = State::Created;
            self->reported = true;
            self->window = handle;
            c = self->client;
            url = self->startUrl;
            // Taken out under the lock and run after it is released.
            waiting.swap(self->onCreated);
        }
        if (CefRefPtr<CefLifeSpanHandler> handler = c ? c->GetLifeSpanHandler() : nullptr)
            handler->OnAfterCreated(self.get());
        CefPostTask(TID_RENDERER, [self] {
            if (CefRefPtr<CefRenderProcessHandler> handler = renderProcessHandler())
                handler->OnBrowserCreated(self.get());
        });
        if (!url.isEmpty())
            self->navigate(self->mainFrameId, url, nullptr);
        for (auto &fn : waiting)
            fn();
    });
}

void BrowserImpl::pageDestroyed()
{
    CefRefPtr<BrowserImpl> self(this);
    // A page lost by the engine closes the browser; closeNow ignores this if a close is already
    // under way.
    CefPostTask(TID_UI, [self] { self->closeNow(); });
}

// Returns the new frame's id, or 0 when the browser is closed or the parent is unknown; the frame
// is registered on the calling thread.
int64 BrowserImpl::frameCreated(int64 parentFrameId, const QString &name)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (currentState == State::Closed || !frameMap.count(parentFrameId))
        return 0;
    const int64 frameId = newFrameId();
    frameMap[frameId] = new FrameImpl(this, frameId, parentFrameId, name);
    return frameId;
}

void BrowserImpl::frameRemoved(int64 frameId)
{
    CefRefPtr<BrowserImpl> self(this);
    // When runOn returns false, the removal runs on the calling thread.
    if (!runOn(TID_RENDERER, [self, frameId] { self->removeFrameNow(frameId); }))
        removeFrameNow(frameId);
}

void BrowserImpl::navigationRequested(int64 frameId, const QString &url, bool isRedirect)
{
    CefRefPtr<FrameImpl> target = frame(frameId);
    if (!target)
        return;
    CefRefPtr<BrowserImpl> self(this);
    // The frame is captured so its validity is checked when the task runs; a cancelled navigation
    // stops that frame in the page.
    CefPostTask(TID_UI, [self, target, frameId, url, isRedirect] {
        if (!target->IsValid())
            return;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr) {
            if (handler->OnBeforeBrowse(self.get(), target.get(), makeRequest(url), isRedirect)) {
                if (BrowserEngine::Page *p = self->enginePage())
                    p->stopFrame(frameId);
                return;
            }
        }
        self->beginFrameLoad(frameId);
    });
}

void BrowserImpl::loadStarted(int64 frameId, const QString &url)
{
    CefRefPtr<FrameImpl> target = frame(frameId);
    if (!target)
        return;
    CefRefPtr<BrowserImpl> self(this);
    // The old document's context goes first (with the old address), then the address changes.
    runOn(TID_RENDERER, [self, frameId] { self->releaseContextNow(frameId); });
    // Set on the calling thread so GetURL shows the new address before the UI task runs.
    target->setUrl(url);
    CefPostTask(TID_UI, [self, target, frameId] {
        if (!target->IsValid())
            return;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            self->hasDocument = true;
        }
        // Adds to a load already begun by navigate without a second report.
        self->beginFrameLoad(frameId);
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefLoadHandler> handler = c ? c->GetLoadHandler() : nullptr)
            handler->OnLoadStart(self.get(), target.get());
    });
}

void BrowserImpl::contextCreated(int64 frameId, CefRefPtr<CefV8Context> context)
{
    CefRefPtr<BrowserImpl> self(this);
    runOn(TID_RENDERER, [self, frameId, context] {
        CefRefPtr<FrameImpl> target = self->frame(frameId);
        if (!target || !target->IsValid() || !context)
            return;
        // Any older context is released first, so OnContextReleased comes before OnContextCreated
        // for the same frame.
        self->releaseContextNow(frameId);
        target->context = context;
        if (CefRefPtr<CefRenderProcessHandler> handler = renderProcessHandler()) {
            context->Enter();
            handler->OnContextCreated(self.get(), target.get(), context);
            context->Exit();
        }
    });
}

void BrowserImpl::contextReleased(int64 frameId)
{
    CefRefPtr<BrowserImpl> self(this);
    runOn(TID_RENDERER, [self, frameId] { self->releaseContextNow(frameId); });
}

void BrowserImpl::loadFinished(int64 frameId, int httpStatusCode)
{
    CefRefPtr<FrameImpl> target = frame(frameId);
    if (!target)
        return;
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, target, frameId, httpStatusCode] {
        if (target->IsValid()) {
            CefRefPtr<CefClient> c = self->GetClient();
            if (CefRefPtr<CefLoadHandler> handler = c ? c->GetLoadHandler() : nullptr)
                handler->OnLoadEnd(self.get(), target.get(), httpStatusCode);
        }
        // Runs even for an invalid frame, so the loading set empties and the loading state can
        // end.
        self->endFrameLoad(frameId);
    });
}

void BrowserImpl::loadFailed(int64 frameId, int errorCode, const QString &errorText,
                             const QString &failedUrl, bool keepsDocument)
{
    CefRefPtr<FrameImpl> target = frame(frameId);
    if (!target)
        return;
    // The frame shows the address that failed (a sub-frame of an unknown scheme keeps it).
    const QString shown = target->GetURL().ToQString();
    // Example: a frame showing "a.html" fails on "b.html". The address becomes "b.html" at once,
    // and OnLoadError sees it. If the document is kept and nothing set a new address meanwhile,
    // the address goes back to "a.html". An error page loaded by the handler starts with its own
    // address and keeps it.
    target->setUrl(failedUrl);
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, target, frameId, errorCode, errorText, failedUrl, keepsDocument,
                         shown] {
        if (target->IsValid()) {
            CefRefPtr<CefClient> c = self->GetClient();
            if (CefRefPtr<CefLoadHandler> handler = c ? c->GetLoadHandler() : nullptr)
                handler->OnLoadError(self.get(), target.get(),
                                     static_cast<cef_errorcode_t>(errorCode), errorText, failedUrl);
            // An error page the client loads sets the address again when it starts.
            if (keepsDocument && target->GetURL().ToQString() == failedUrl)
                target->setUrl(shown);
        }
        self->endFrameLoad(frameId);
    });
}

void BrowserImpl::historyChanged(bool back, bool forward)
{
    // Applied in order with the load events, so each loading state reports its own moment.
    // A change while nothing loads has no load end to carry it: it is reported on its own.
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, back, forward] {
        CefRefPtr<CefClient> c;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            // Unchanged flags are dropped.
            if (self->canGoBack == back && self->canGoForward == forward)
                return;
            self->canGoBack = back;
            self->canGoForward = forward;
            if (self->loading)
                return;
            c = self->client;
        }
        if (CefRefPtr<CefLoadHandler> handler = c ? c->GetLoadHandler() : nullptr)
            handler->OnLoadingStateChange(self.get(), false, back, forward);
    });
}

void BrowserImpl::titleChanged(const QString &title)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, title] {
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefDisplayHandler> handler = c ? c->GetDisplayHandler() : nullptr)
            handler->OnTitleChange(self.get(), title);
    });
}

void BrowserImpl::consoleMessage(const QString &message, const QString &source, int line)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, message, source, line] {
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<CefDisplayHandler> handler = c ? c->GetDisplayHandler() : nullptr;
        // A handler returning true keeps the message out of the log.
        if (handler && handler->OnConsoleMessage(self.get(), message, source, line))
            return;
        // Logged as "text", source: page.js (12).
        const std::string text = "\"" + message.toStdString() +
                                 "\", source: " + source.toStdString() + " (" +
                                 std::to_string(line) + ")";
        cef_logging::writeLine("CONSOLE", line, cef_logging::LOG_INFO, text);
    });
}

void BrowserImpl::popupRequested(int64 openerFrameId, const QString &url, const QString &frameName,
                                 std::function<void(int browserId)> done)
{
    runPopup(openerFrameId, url, frameName, std::move(done));
}

void BrowserImpl::rendererTerminated(cef_termination_status_t status)
{
    CefRefPtr<BrowserImpl> self(this);
    // On the UI thread, every frame still loading is ended so the client sees loading stop, and
    // then OnRenderProcessTerminated is reported.
    auto onUi = [self, status] {
        std::vector<int64> wasLoading;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock);
            for (const auto &entry : self->loadingFrames)
                wasLoading.push_back(entry.first);
        }
        for (int64 frameId : wasLoading)
            self->endFrameLoad(frameId);
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr)
            handler->OnRenderProcessTerminated(self.get(), status);
    };
    // Whatever context is left goes first, on the renderer thread.
    runOn(TID_RENDERER, [self, onUi] {
        // Sub-frames are removed with their children; the main frame stays and only loses its
        // context.
        for (const CefRefPtr<FrameImpl> &f : self->frames()) {
            if (!f->IsMain())
                self->removeFrameNow(f->GetIdentifier());
            else
                self->releaseContextNow(f->GetIdentifier());
        }
        CefPostTask(TID_UI, onUi);
    });
}

void BrowserImpl::keyEvent(const CefKeyEvent &event, std::function<void(bool consumed)> done)
{
    // Counts as consumed when either the pre-key handler or the key handler consumed the event.
    runKeyEvent(event, [done](const KeyOutcome &outcome) {
        if (done)
            done(outcome.preKeyConsumed || outcome.keyEventConsumed);
    });
}

void BrowserImpl::quotaRequested(const QString &originUrl, int64 newSize,
                                 std::function<void(bool granted)> done)
{
    runQuota(originUrl, newSize, nullptr, std::move(done));
}

void BrowserImpl::geolocationRequested(const QString &requestingUrl,
                                       std::function<void(bool allowed)> done)
{
    runGeolocation(requestingUrl, nullptr, std::move(done));
}

void BrowserImpl::downloadRequested(const QString &url, const QString &suggestedName,
                                    std::function<void(const QString &path, bool showDialog)> done)
{
    runDownload(url, suggestedName, nullptr, std::move(done));
}

void BrowserImpl::dragEntered(CefRefPtr<CefDragData> dragData, uint32 operationMask,
                              std::function<void(bool refused)> done)
{
    runDrag(dragData, operationMask, std::move(done));
}

void BrowserImpl::contextMenuRequested(int64 frameId, int x, int y,
                                       std::function<void(const QList<int> &commandIds)> done)
{
    runContextMenu(frameId, x, y, [done](int, const QList<int> &after) {
        if (done)
            done(after);
    });
}

void BrowserImpl::jsDialogRequested(
    cef_jsdialog_type_t type, const QString &originUrl, const QString &message,
    const QString &defaultPrompt,
    std::function<void(bool handledByClient, bool success, const QString &userInput)> done)
{
    // The flag carries the first callback's handled value to the answer callback; runJsDialog
    // calls the first one before it continues an unhandled dialog itself.
    auto handled = std::make_shared<bool>(false);
    runJsDialog(
        type, originUrl, message, defaultPrompt, [handled](bool h, bool) { *handled = h; },
        [handled, done](bool success, const QString &input) {
            if (done)
                done(*handled, success, input);
        });
}

void BrowserImpl::fileDialogRequested(
    cef_file_dialog_mode_t mode, const QString &title, const QString &defaultFileName,
    const QStringList &acceptTypes,
    std::function<void(bool handledByClient, const QStringList &paths)> done)
{
    // Same arrangement as for JavaScript dialogs: runFileDialog reports handled before it cancels
    // an unhandled dialog.
    auto handled = std::make_shared<bool>(false);
    runFileDialog(
        mode, title, defaultFileName, acceptTypes, [handled](bool h) { *handled = h; },
        [handled, done](bool, const QStringList &paths) {
            if (done)
                done(*handled, paths);
        });
}

void BrowserImpl::protocolExecution(const QString &url, std::function<void(bool allowOs)> done)
{
    runProtocolExecution(url, std::move(done));
}

// ---- Client decisions

void BrowserImpl::runKeyEvent(const CefKeyEvent &event,
                              std::function<void(const KeyOutcome &)> done)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, event, done] {
        KeyOutcome outcome;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefKeyboardHandler> handler = c ? c->GetKeyboardHandler() : nullptr) {
            // isShortcut is filled by the handler; without a handler every field keeps its
            // default.
            outcome.preKeyConsumed =
                handler->OnPreKeyEvent(self.get(), event, nullptr, &outcome.isShortcut);
            // The page has no key handling of its own: every key not consumed goes on.
            if (!outcome.preKeyConsumed) {
                outcome.keyEventCalled = true;
                outcome.keyEventConsumed = handler->OnKeyEvent(self.get(), event, nullptr);
            }
        }
        if (done)
            done(outcome);
    });
}

void BrowserImpl::runQuota(const QString &origin, int64 size,
                           std::function<void(const Decision &)> done,
                           std::function<void(bool)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    // Runs on the IO thread. The allowed flag is atomic and shared because the client may answer
    // later from another thread.
    CefPostTask(TID_IO, [self, origin, size, done, answer] {
        auto allowed = std::make_shared<std::atomic<bool>>(false);
        CefRefPtr<QuotaCallback> callback = new QuotaCallback([allowed, answer](bool allow) {
            *allowed = allow;
            if (answer)
                answer(allow);
        });
        Decision decision;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr)
            decision.handled = handler->OnQuotaRequest(self.get(), origin, size, callback.get());
        // An unhandled request is cancelled at once.
        if (!decision.handled)
            callback->Cancel();
        // answered and allowed only show what happened before the handler returned; a later answer
        // reaches answer alone.
        decision.answered = callback->answered();
        decision.allowed = *allowed;
        if (done)
            done(decision);
    });
}

void BrowserImpl::runGeolocation(const QString &url, std::function<void(const Decision &)> done,
                                 std::function<void(bool)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, url, done, answer] {
        auto allowed = std::make_shared<std::atomic<bool>>(false);
        CefRefPtr<GeolocationCallback> callback =
            new GeolocationCallback([allowed, answer](bool allow) {
                *allowed = allow;
                if (answer)
                    answer(allow);
            });
        Decision decision;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefGeolocationHandler> handler = c ? c->GetGeolocationHandler() : nullptr)
            decision.handled = handler->OnRequestGeolocationPermission(
                self.get(), url, ++lastRequestId, callback.get());
        // Unhandled requests are denied.
        if (!decision.handled)
            callback->Continue(false);
        decision.answered = callback->answered();
        decision.allowed = *allowed;
        if (done)
            done(decision);
    });
}

void BrowserImpl::runDrag(CefRefPtr<CefDragData> data, uint32 mask,
                          std::function<void(bool refused)> done)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, data, mask, done] {
        bool refused = false;
        CefRefPtr<CefClient> c = self->GetClient();
        // True from OnDragEnter means refused; without a handler the drag is accepted.
        if (CefRefPtr<CefDragHandler> handler = c ? c->GetDragHandler() : nullptr)
            refused = handler->OnDragEnter(self.get(), data,
                                           static_cast<cef_drag_operations_mask_t>(mask));
        if (done)
            done(refused);
    });
}

void BrowserImpl::runProtocolExecution(const QString &url, std::function<void(bool allow)> done)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, url, done] {
        // Denied unless the handler sets allow through its reference parameter.
        bool allow = false;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefRequestHandler> handler = c ? c->GetRequestHandler() : nullptr)
            handler->OnProtocolExecution(self.get(), url, allow);
        if (done)
            done(allow);
    });
}

void BrowserImpl::runDownload(const QString &url, const QString &suggestedName,
                              std::function<void(bool delivered)> done,
                              std::function<void(const QString &, bool)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, url, suggestedName, done, answer] {
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<CefDownloadHandler> handler = c ? c->GetDownloadHandler() : nullptr;
        // With a handler, the answer waits for the client through BeforeDownloadCallback; without
        // one, it gets an empty path and no dialog at once. done only reports whether a handler
        // existed.
        if (handler) {
            // Uses the same counter as geolocation ids, narrowed to 32 bits.
            CefRefPtr<DownloadItem> item =
                new DownloadItem(static_cast<uint32>(++lastRequestId), url, suggestedName);
            handler->OnBeforeDownload(self.get(), item.get(), suggestedName,
                                      new BeforeDownloadCallback(answer));
        } else if (answer) {
            answer(QString(), false);
        }
        if (done)
            done(handler != nullptr);
    });
}

void BrowserImpl::runContextMenu(int64 frameId, int x, int y,
                                 std::function<void(int before, const QList<int> &after)> done)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, frameId, x, y, done] {
        CefRefPtr<FrameImpl> target = self->frame(frameId);
        CefRefPtr<MenuModel> model = new MenuModel;
        model->AddItem(MENU_ID_BACK, "&Back");
        model->AddItem(MENU_ID_FORWARD, "&Forward");
        model->AddSeparator();
        model->AddItem(MENU_ID_PRINT, "&Print...");
        model->AddItem(MENU_ID_VIEW_SOURCE, "View s&ource");
        // Counted before the client edits the menu; done gets that count and the command ids left
        // afterwards.
        const int before = model->GetCount();
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<CefContextMenuHandler> handler = c ? c->GetContextMenuHandler() : nullptr;
        // With no handler or no frame, the default entries are passed back unchanged.
        if (handler && target) {
            CefRefPtr<CefFrame> main = self->GetMainFrame();
            CefRefPtr<ContextMenuParams> params = new ContextMenuParams(
                x, y, main ? main->GetURL().ToQString() : QString(), target->GetURL().ToQString());
            handler->OnBeforeContextMenu(self.get(), target.get(), params.get(), model.get());
            // A menu that would show is dismissed at once: nobody picks an item here.
            if (model->GetCount() > 0)
                handler->OnContextMenuDismissed(self.get(), target.get());
        }
        if (done)
            done(before, model->commandIds());
    });
}

void BrowserImpl::runJsDialog(cef_jsdialog_type_t type, const QString &origin,
                              const QString &message, const QString &defaultPrompt,
                              std::function<void(bool handled, bool suppressed)> done,
                              std::function<void(bool, const QString &)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, type, origin, message, defaultPrompt, done, answer] {
        CefRefPtr<JSDialogCallback> callback = new JSDialogCallback(answer);
        bool handled = false;
        bool suppress = false;
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<CefJSDialogHandler> handler = c ? c->GetJSDialogHandler() : nullptr;
        if (handler)
            handled = handler->OnJSDialog(self.get(), origin, CefString(), type, message,
                                          defaultPrompt, callback.get(), suppress);
        // The first callback learns handled before an unhandled dialog is answered below.
        if (done)
            done(handled, suppress);
        if (!handled) {
            // The library's own dialog is dismissed at once (nobody to answer it here).
            callback->Continue(false, CefString());
            // OnDialogClosed is skipped when the handler asked to suppress the dialog.
            if (handler && !suppress)
                handler->OnDialogClosed(self.get());
        }
    });
}

void BrowserImpl::runBeforeUnload(const QString &message, bool isReload,
                                  std::function<void(bool handled)> done,
                                  std::function<void(bool, const QString &)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, message, isReload, done, answer] {
        CefRefPtr<JSDialogCallback> callback = new JSDialogCallback(answer);
        bool handled = false;
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<CefJSDialogHandler> handler = c ? c->GetJSDialogHandler() : nullptr;
        if (handler)
            handled = handler->OnBeforeUnloadDialog(self.get(), message, isReload, callback.get());
        if (done)
            done(handled);
        if (!handled) {
            // The library's own dialog: leaving the page is confirmed.
            callback->Continue(true, CefString());
            if (handler)
                handler->OnDialogClosed(self.get());
        }
    });
}

void BrowserImpl::runFileDialog(cef_file_dialog_mode_t mode, const QString &title,
                                const QString &name, const QStringList &acceptTypes,
                                std::function<void(bool handled)> done,
                                std::function<void(bool, const QStringList &)> answer)
{
    CefRefPtr<BrowserImpl> self(this);
    CefPostTask(TID_UI, [self, mode, title, name, acceptTypes, done, answer] {
        CefRefPtr<FileDialogCallback> callback = new FileDialogCallback(answer);
        bool handled = false;
        CefRefPtr<CefClient> c = self->GetClient();
        if (CefRefPtr<CefDialogHandler> handler = c ? c->GetDialogHandler() : nullptr) {
            std::vector<CefString> types;
            for (const QString &type : acceptTypes)
                types.push_back(type);
            handled = handler->OnFileDialog(self.get(), mode, title, name, types, callback.get());
        }
        if (done)
            done(handled);
        if (!handled)
            callback->Cancel(); // the library's own dialog, cancelled: nobody picks a file
    });
}

void BrowserImpl::runPopup(int64 openerFrameId, const QString &url, const QString &frameName,
                           std::function<void(int)> done)
{
    CefRefPtr<BrowserImpl> self(this);
    // Runs on the IO thread. The popup is cancelled without a client or an opener frame.
    // OnBeforePopup may change the window info, client and settings, which the new browser then
    // uses.
    CefPostTask(TID_IO, [self, openerFrameId, url, frameName, done] {
        CefRefPtr<CefClient> c = self->GetClient();
        CefRefPtr<FrameImpl> opener = self->frame(openerFrameId);
        CefWindowInfo popupInfo;
        popupInfo.SetAsPopup(nullptr, frameName);
        CefRefPtr<CefClient> popupClient = c;
        CefBrowserSettings popupSettings = self->settings;
        CefPopupFeatures features;
        bool noJavascriptAccess = false;
        bool cancelled = !c || !opener;
        if (!cancelled) {
            if (CefRefPtr<CefLifeSpanHandler> handler = c->GetLifeSpanHandler())
                cancelled = handler->OnBeforePopup(self.get(), opener.get(), url, frameName,
                                                   features, popupInfo, popupClient, popupSettings,
                                                   &noJavascriptAccess);
        }
        if (cancelled) {
            // done gets 0 on the UI thread when nothing is created.
            if (done)
                CefPostTask(TID_UI, [done] { done(0); });
            return;
        }
        const CefWindowHandle openerWindow = self->GetWindowHandle();
        // Created on the UI thread with the opener's window.
        CefPostTask(TID_UI, [popupInfo, popupClient, url, popupSettings, openerWindow, done] {
            CefRefPtr<BrowserImpl> created =
                createBrowserNow(popupInfo, popupClient, url, popupSettings, true, openerWindow);
            if (!done)
                return;
            // The check and the push happen under the same lock pageCreated uses to swap onCreated
            // out, so done cannot be lost between them; either way, done gets the new browser's id
            // once it is created.
            std::lock_guard<std::recursive_mutex> guard(created->lock);
            if (created->currentState == State::Creating)
                created->onCreated.push_back([done, created] { done(created->GetIdentifier()); });
            else
                done(created->GetIdentifier());
        });
    });
}

} // namespace CefRuntime
