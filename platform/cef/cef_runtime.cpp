#include "cef_runtime.h"
#include "cef_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstring>
#include <memory>

namespace cef_logging {
// minimum is the lowest severity that gets written; CefInitialize passes 1000 when logging is
// disabled.
void setLogFile(const std::string &absolutePath, int minimum);
}

namespace CefRuntime {

// Links a thread id to the TaskThread that serves it; stopThread passes nullptr before stopping
// the thread.
void setThread(CefThreadId id, TaskThread *thread);

namespace {

QMutex stateLock;
// Set only by a successful CefInitialize and cleared by CefShutdown or a failed engine start;
// while it is set, a second CefInitialize fails.
bool initialized = false;                         // guarded by stateLock
CefRefPtr<CefApp> app;                            // guarded by stateLock
std::unique_ptr<BrowserEngine::Engine> engine;    // guarded by stateLock
std::unique_ptr<TaskThread> uiThread;             // Qt main thread only
std::unique_ptr<TaskThread> ioThread;             // Qt main thread only
std::unique_ptr<TaskThread> rendererThread;       // Qt main thread only
QStringList supportedCookieSchemes;               // guarded by stateLock
QString cacheFolder;                              // guarded by stateLock
cef_color_t defaultBackground = 0;                // guarded by stateLock
QStringList registeredSchemes;                    // guarded by stateLock
// Holds a reference to each browser, so a browser lives at least until removeBrowser or
// CefShutdown drops it.
std::map<int, CefRefPtr<BrowserImpl>> browserMap; // guarded by stateLock
// Both counters are pre-incremented and never reset, so the first ids are 1 and an id is not
// reused after a restart.
std::atomic<int> lastBrowserId{0};
std::atomic<int64> lastFrameId{0};
// CefInitialize resets this, so the renderer side is started once per initialization, on the first
// browser creation.
bool rendererStarted = false; // UI thread only
// Set after the threads start and cleared before they stop; while false, CreateBrowser and
// CreateBrowserSync refuse.
std::atomic<bool> running{false};

// On the browser side, stores lowercased scheme names without duplicates, so "MyScheme" is kept as
// "myscheme". On the renderer side, accepts them without storing. An empty name is refused, and
// the three flags are ignored.
class SchemeRegistrar : public CefSchemeRegistrar
{
public:
    explicit SchemeRegistrar(bool browserSide) : browserSide(browserSide) {}
    bool AddCustomScheme(const CefString &name, bool, bool, bool) override
    {
        const QString scheme = name.ToQString().toLower();
        if (scheme.isEmpty())
            return false;
        if (browserSide) {
            QMutexLocker guard(&stateLock);
            if (!registeredSchemes.contains(scheme))
                registeredSchemes << scheme;
        }
        return true;
    }

private:
    const bool browserSide;
    IMPLEMENT_REFCOUNTING(SchemeRegistrar);
};

// Only replaces the whole stored list of cookie schemes with the one given.
class CookieManager : public CefCookieManager
{
public:
    void SetSupportedSchemes(const std::vector<CefString> &schemes) override
    {
        QStringList list;
        for (const CefString &scheme : schemes)
            list << scheme.ToQString();
        setCookieSchemes(list);
    }

private:
    IMPLEMENT_REFCOUNTING(CookieManager);
};

// There is one shared instance (see GetGlobalContext), and IsSame compares object identity.
class RequestContext : public CefRequestContext
{
public:
    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsGlobal() override { return true; }

private:
    IMPLEMENT_REFCOUNTING(RequestContext);
};

// Each field is read and written under the mutex, so different threads can use one request. It
// starts with an empty address and the method "GET".
class Request : public CefRequest
{
public:
    bool IsReadOnly() override { return false; }
    CefString GetURL() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return url;
    }
    void SetURL(const CefString &value) override
    {
        std::lock_guard<std::mutex> guard(lock);
        url = value;
    }
    CefString GetMethod() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return method;
    }
    void SetMethod(const CefString &value) override
    {
        std::lock_guard<std::mutex> guard(lock);
        method = value;
    }
    CefString GetFirstPartyForCookies() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return firstParty;
    }
    void SetFirstPartyForCookies(const CefString &value) override
    {
        std::lock_guard<std::mutex> guard(lock);
        firstParty = value;
    }

private:
    std::mutex lock;
    CefString url;            // guarded by lock
    CefString method = "GET"; // guarded by lock
    CefString firstParty;     // guarded by lock
    IMPLEMENT_REFCOUNTING(Request);
};

// Each Is* query comes from emptiness, so a link whose address is empty does not count as a link.
// Clone copies every field into a new object, so later changes to one do not reach the other.
class DragData : public CefDragData
{
public:
    CefRefPtr<CefDragData> Clone() override
    {
        CefRefPtr<DragData> copy = new DragData;
        copy->linkUrl = linkUrl;
        copy->linkTitle = linkTitle;
        copy->fragmentText = fragmentText;
        copy->fragmentHtml = fragmentHtml;
        copy->files = files;
        return copy.get();
    }
    bool IsReadOnly() override { return false; }
    bool IsLink() override { return !linkUrl.empty(); }
    bool IsFragment() override { return !fragmentText.empty() || !fragmentHtml.empty(); }
    bool IsFile() override { return !files.empty(); }
    CefString GetLinkURL() override { return linkUrl; }
    CefString GetLinkTitle() override { return linkTitle; }
    CefString GetFragmentText() override { return fragmentText; }
    CefString GetFragmentHtml() override { return fragmentHtml; }
    // The first file added, or an empty string when there is none.
    CefString GetFileName() override { return files.empty() ? CefString() : files.front(); }
    bool GetFileNames(std::vector<CefString> &names) override
    {
        names = files;
        return !files.empty();
    }
    void SetLinkURL(const CefString &url) override { linkUrl = url; }
    void SetLinkTitle(const CefString &title) override { linkTitle = title; }
    void SetFragmentText(const CefString &text) override { fragmentText = text; }
    void SetFragmentHtml(const CefString &html) override { fragmentHtml = html; }
    // The display name is dropped; only the path is kept.
    void AddFile(const CefString &path, const CefString &) override { files.push_back(path); }

private:
    CefString linkUrl;
    CefString linkTitle;
    CefString fragmentText;
    CefString fragmentHtml;
    std::vector<CefString> files;
    IMPLEMENT_REFCOUNTING(DragData);
};

// True when an argument after the program name starts with "--type=", so "app --type=renderer"
// gives true. Without argv, the arguments are read from /proc/self/cmdline, where they are
// NUL-separated, and an unreadable file counts as no switch.
bool hasTypeSwitch(const CefMainArgs &args)
{
    auto isType = [](const QByteArray &arg) { return arg.startsWith("--type="); };
    if (args.argv) {
        for (int i = 1; i < args.argc; ++i) {
            if (args.argv[i] && isType(QByteArray(args.argv[i])))
                return true;
        }
        return false;
    }
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Entry 0 is the program name, so it is skipped like argv[0]; the empty piece after the final
    // NUL never matches.
    const QList<QByteArray> parts = file.readAll().split('\0');
    for (int i = 1; i < parts.size(); ++i) {
        if (isType(parts.at(i)))
            return true;
    }
    return false;
}

// The environment variable wins over the built-in default, and it is trimmed and lowercased first,
// so " Foo " asks for "foo". error is written only when nullptr is returned.
std::unique_ptr<BrowserEngine::Engine> makeEngine(QString *error)
{
    QString name = qEnvironmentVariable("VARNOK_CEF_ENGINE").trimmed().toLower();
    if (name.isEmpty())
        name = BrowserEngine::defaultEngineName();
    if (name.isEmpty()) {
        *error = QStringLiteral("no browser engine is built in");
        return nullptr;
    }
    std::unique_ptr<BrowserEngine::Engine> made(BrowserEngine::createEngine(name));
    if (!made)
        *error = QStringLiteral("unknown browser engine \"%1\"").arg(name);
    return made;
}

// Unregisters the thread id first so that nothing more is routed to it, then asks the thread to
// stop and polls every 10 ms until it ends.
void stopThread(std::unique_ptr<TaskThread> &thread)
{
    if (!thread)
        return;
    setThread(thread->threadId(), nullptr);
    thread->requestStop();
    // The thread may wait on a blocking queued call into this thread: keep delivering.
    // Without an application object nothing can deliver it; the wait is bounded then.
    QElapsedTimer timer;
    timer.start();
    while (!thread->wait(10)) {
        if (QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents();
        } else if (timer.elapsed() > 5000) {
            LOG(ERROR) << "CefShutdown: thread " << thread->objectName()
                       << " does not end; left running";
            thread.release(); // deleting a running QThread aborts the process
            return;
        }
    }
    // Reached only once the thread has ended.
    thread.reset();
}

} // namespace

bool isRunning()
{
    return running.load();
}

CefRefPtr<CefApp> application()
{
    QMutexLocker guard(&stateLock);
    return app;
}

// Null when there is no application or it supplies no handler.
CefRefPtr<CefRenderProcessHandler> renderProcessHandler()
{
    CefRefPtr<CefApp> current = application();
    return current ? current->GetRenderProcessHandler() : nullptr;
}

void setCookieSchemes(const QStringList &schemes)
{
    QMutexLocker guard(&stateLock);
    supportedCookieSchemes = schemes;
}

QStringList cookieSchemes()
{
    QMutexLocker guard(&stateLock);
    return supportedCookieSchemes;
}

QStringList customSchemes()
{
    QMutexLocker guard(&stateLock);
    return registeredSchemes;
}

// Atomic increments give distinct ids even when callers are on different threads.
int64 newFrameId()
{
    return ++lastFrameId;
}

int newBrowserId()
{
    return ++lastBrowserId;
}

void addBrowser(CefRefPtr<BrowserImpl> browser)
{
    QMutexLocker guard(&stateLock);
    browserMap[browser->GetIdentifier()] = browser;
}

// The removed reference is held in gone until the function returns, so if it was the last one, the
// browser is released after stateLock is unlocked rather than inside it.
void removeBrowser(int id)
{
    CefRefPtr<BrowserImpl> gone;
    QMutexLocker guard(&stateLock);
    auto it = browserMap.find(id);
    if (it != browserMap.end()) {
        gone = it->second;
        browserMap.erase(it);
    }
    guard.unlock();
}

// Returns a snapshot, so callers iterate without holding the lock while browsers are added or
// removed.
QList<CefRefPtr<BrowserImpl>> allBrowsers()
{
    QMutexLocker guard(&stateLock);
    QList<CefRefPtr<BrowserImpl>> out;
    for (const auto &entry : browserMap)
        out << entry.second;
    return out;
}

CefRefPtr<BrowserImpl> findBrowser(int id)
{
    QMutexLocker guard(&stateLock);
    auto it = browserMap.find(id);
    return it == browserMap.end() ? nullptr : it->second;
}

// Runs on the UI thread (createBrowserNow is reached only there). The flag is set before the
// application check, so a missing application is not checked again until the next initialization.
// The function blocks for up to 10 s while the IO thread fills the extra information.
void ensureRendererStarted()
{
    if (rendererStarted)
        return;
    rendererStarted = true;
    CefRefPtr<CefApp> current = application();
    if (!current)
        return;
    CefRefPtr<CefListValue> extraInfo = CefListValue::Create();
    // The browser side fills the extra information on the IO thread before the renderer
    // side starts; the IO thread never waits on this one.
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    // If posting fails, done stays false and the renderer side gets an empty list.
    const bool posted = CefPostTask(TID_IO, [&] {
        if (CefRefPtr<CefBrowserProcessHandler> handler = current->GetBrowserProcessHandler())
            handler->OnRenderProcessThreadCreated(extraInfo);
        std::lock_guard<std::mutex> guard(doneLock);
        done = true;
        doneWake.notify_all();
    });
    if (posted) {
        std::unique_lock<std::mutex> guard(doneLock);
        doneWake.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
        if (!done)
            LOG(ERROR) << "IO thread did not answer; renderer starts without extra information";
    }
    // The renderer side gets a copy, separate from the list the IO thread filled.
    CefRefPtr<CefListValue> rendererInfo = done ? extraInfo->Copy() : CefListValue::Create();
    // On the renderer thread, schemes are registered first (renderer side, not stored), then
    // OnRenderThreadCreated is called, then OnWebKitInitialized.
    CefPostTask(TID_RENDERER, [current, rendererInfo] {
        current->OnRegisterCustomSchemes(new SchemeRegistrar(false));
        if (CefRefPtr<CefRenderProcessHandler> handler = current->GetRenderProcessHandler()) {
            handler->OnRenderThreadCreated(rendererInfo);
            handler->OnWebKitInitialized();
        }
    });
}

// Must run on the UI thread. The browser is added to the map before start, so it can already be
// found by id while it starts.
CefRefPtr<BrowserImpl> createBrowserNow(const CefWindowInfo &windowInfo,
                                        CefRefPtr<CefClient> client, const QString &url,
                                        const CefBrowserSettings &settings, bool popup,
                                        CefWindowHandle opener)
{
    ensureRendererStarted();
    CefRefPtr<BrowserImpl> browser =
        new BrowserImpl(newBrowserId(), windowInfo, client, settings, popup, opener);
    addBrowser(browser);
    browser->start(url);
    return browser;
}

} // namespace CefRuntime

using namespace CefRuntime;

namespace BrowserEngine {

Engine *currentEngine()
{
    QMutexLocker guard(&stateLock);
    return engine.get();
}

QString cachePath()
{
    QMutexLocker guard(&stateLock);
    return cacheFolder;
}

cef_color_t backgroundColor()
{
    QMutexLocker guard(&stateLock);
    return defaultBackground;
}

} // namespace BrowserEngine

void CefWindowInfo::SetAsPopup(CefWindowHandle parent, const CefString &windowName)
{
    parent_window = parent;
    CefString(&this->window_name) = windowName;
    style = 0x80000000u | 0x10000000u | 0x00CF0000u; // popup, visible, overlapped window
    x = y = width = height = 0;
}

// 0 when the arguments carry a type switch; -1 otherwise, which tells the caller to go on as the
// main process.
int CefExecuteProcess(const CefMainArgs &args, CefRefPtr<CefApp>, void *)
{
    return hasTypeSwitch(args) ? 0 : -1;
}

// The order matters. Logging is set up first so every later failure is logged. The checks that can
// fail cheaply come before any thread starts. The engine is started only once the threads are
// running, and a failed start stops them again and resets the shared state.
bool CefInitialize(const CefMainArgs &args, const CefSettings &settings,
                   CefRefPtr<CefApp> application, void *)
{
    {
        QMutexLocker guard(&stateLock);
        if (initialized) {
            guard.unlock();
            LOG(ERROR) << "CefInitialize called twice";
            return false;
        }
    }

    QString logFile = CefString(&settings.log_file).ToQString();
    if (logFile.isEmpty())
        logFile = QStringLiteral("debug.log");
    // Disable maps to 1000, above every level; verbose and warning map directly; error and
    // anything ordered after it map to error; any other value, such as info or the default, maps
    // to info.
    const int minimum = settings.log_severity == LOGSEVERITY_DISABLE   ? 1000
                        : settings.log_severity == LOGSEVERITY_VERBOSE ? cef_logging::LOG_VERBOSE
                        : settings.log_severity == LOGSEVERITY_WARNING ? cef_logging::LOG_WARNING
                        : settings.log_severity >= LOGSEVERITY_ERROR   ? cef_logging::LOG_ERROR
                                                                       : cef_logging::LOG_INFO;
    // A relative name is resolved against the working directory, so the default "debug.log"
    // becomes a file there.
    cef_logging::setLogFile(QFileInfo(logFile).absoluteFilePath().toStdString(), minimum);

    if (!settings.multi_threaded_message_loop) {
        LOG(ERROR) << "CefInitialize: only multi_threaded_message_loop is supported";
        return false;
    }
    QString error;
    std::unique_ptr<BrowserEngine::Engine> chosen = makeEngine(&error);
    if (!chosen) {
        LOG(ERROR) << "CefInitialize: " << error;
        return false;
    }

    // Without argv, the global command line is built with no arguments.
    setGlobalCommandLine(args.argv ? args.argc : 0, args.argv);
    {
        QMutexLocker guard(&stateLock);
        // Cleared before the application registers its schemes, so a later initialization does not
        // keep schemes from an earlier one.
        registeredSchemes.clear();
    }
    if (application) {
        application->OnBeforeCommandLineProcessing(CefString(),
                                                   CefCommandLine::GetGlobalCommandLine());
        application->OnRegisterCustomSchemes(new SchemeRegistrar(true));
    }

    const QString cache = CefString(&settings.cache_path).ToQString();
    // A folder that cannot be created is only logged; its path is still recorded below.
    if (!cache.isEmpty() && !QDir().mkpath(cache))
        LOG(WARNING) << "cache folder not created: " << cache;

    {
        QMutexLocker guard(&stateLock);
        initialized = true;
        app = application;
        supportedCookieSchemes.clear();
        // Stored as an absolute path; an empty setting stays empty.
        cacheFolder = cache.isEmpty() ? QString() : QFileInfo(cache).absoluteFilePath();
        defaultBackground = settings.background_color;
    }
    rendererStarted = false;
    uiThread.reset(new TaskThread(TID_UI, "CefUI"));
    ioThread.reset(new TaskThread(TID_IO, "CefIO"));
    rendererThread.reset(new TaskThread(TID_RENDERER, "CefRenderer"));
    // Each thread is registered under its id before it starts, and all three run before the engine
    // is started.
    for (TaskThread *thread : {uiThread.get(), ioThread.get(), rendererThread.get()}) {
        setThread(thread->threadId(), thread);
        thread->start();
    }
    running = true;

    if (!chosen->start()) {
        LOG(ERROR) << "CefInitialize: the " << chosen->name() << " engine did not start";
        // Cleared first, so no new browser is created while the threads stop, in the reverse order
        // of their start.
        running = false;
        stopThread(rendererThread);
        stopThread(ioThread);
        stopThread(uiThread);
        QMutexLocker guard(&stateLock);
        initialized = false;
        app = nullptr;
        return false;
    }
    {
        // Published only after a successful start, so currentEngine never returns an engine that
        // failed to start.
        QMutexLocker guard(&stateLock);
        engine = std::move(chosen);
    }

    if (application) {
        // OnContextInitialized runs on the UI thread, not on the calling thread.
        CefPostTask(TID_UI, [application] {
            if (CefRefPtr<CefBrowserProcessHandler> handler =
                    application->GetBrowserProcessHandler())
                handler->OnContextInitialized();
        });
    }
    return true;
}

// Does nothing unless initialized, and must run on the Qt main thread when an application object
// exists. Open browsers are closed first, then the threads are stopped, then the engine, the
// browsers and the application are released.
void CefShutdown()
{
    {
        QMutexLocker guard(&stateLock);
        if (!initialized)
            return;
    }
    if (QCoreApplication::instance() &&
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        LOG(ERROR) << "CefShutdown must be called on the Qt main thread";
        return;
    }

    // Close what is left, as if each browser's window went away.
    for (const CefRefPtr<BrowserImpl> &browser : allBrowsers())
        CefPostTask(TID_UI, [browser] { browser->closeNow(); });
    QElapsedTimer timer;
    timer.start();
    while (!allBrowsers().isEmpty() && timer.elapsed() < 5000) {
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents();
        QThread::msleep(2);
    }
    if (!allBrowsers().isEmpty())
        LOG(WARNING) << "CefShutdown: browsers left open";

    running = false;
    // Only this thread replaces the engine, so the pointer stays valid after the lock.
    BrowserEngine::Engine *current = BrowserEngine::currentEngine();
    if (current)
        current->interruptScripts();
    // Reverse order of the start in CefInitialize.
    stopThread(rendererThread);
    stopThread(ioThread);
    stopThread(uiThread);

    std::unique_ptr<BrowserEngine::Engine> old;
    CefRefPtr<CefApp> oldApp;
    std::map<int, CefRefPtr<BrowserImpl>> leftBrowsers;
    {
        QMutexLocker guard(&stateLock);
        old = std::move(engine);
        oldApp = app;
        app = nullptr;
        leftBrowsers.swap(browserMap);
        initialized = false;
    }
    // The engine is stopped only after all three threads have ended.
    if (old)
        old->stop();
    old.reset();
    leftBrowsers.clear();
    oldApp = nullptr;
}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager()
{
    // Created on the first call and shared by every caller after that; GetGlobalContext works the
    // same way.
    static CefRefPtr<CefCookieManager> manager = new CookieManager;
    return manager;
}

CefRefPtr<CefRequest> CefRequest::Create()
{
    return new Request;
}

CefRefPtr<CefDragData> CefDragData::Create()
{
    return new DragData;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext()
{
    static CefRefPtr<CefRequestContext> context = new RequestContext;
    return context;
}

// Returns whether the creation task was posted, not whether a browser came of it; the address is
// converted before posting so the task owns its copy.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo &windowInfo, CefRefPtr<CefClient> client,
                                   const CefString &url, const CefBrowserSettings &settings,
                                   CefRefPtr<CefRequestContext>)
{
    if (!isRunning())
        return false;
    const QString address = url.ToQString();
    return CefPostTask(TID_UI, [windowInfo, client, address, settings] {
        createBrowserNow(windowInfo, client, address, settings, false, nullptr);
    });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo &windowInfo,
                                                        CefRefPtr<CefClient> client,
                                                        const CefString &url,
                                                        const CefBrowserSettings &settings,
                                                        CefRefPtr<CefRequestContext>)
{
    // Only on the UI thread while running; otherwise nothing is created and null is returned.
    if (!isRunning() || !CefCurrentlyOn(TID_UI))
        return nullptr;
    return createBrowserNow(windowInfo, client, url.ToQString(), settings, false, nullptr).get();
}

namespace BrowserEngine {

// Null for an id that is not in the map.
CefRefPtr<CefBrowser> findBrowser(int browserId)
{
    return CefRuntime::findBrowser(browserId).get();
}

} // namespace BrowserEngine
