#pragma once

// One browser page of the webengine engine. The runtime calls the Page on the browser UI
// thread; every call is carried to the PageController, which owns the QtWebEngine objects
// and lives on the Qt main thread.

#include "cef_engine.h"
#include "webengine_v8.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWebEnginePage>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class QKeyEvent;
class QWebChannel;
class QWebEngineDownloadItem;
class QWebEngineProfile;
class QWebEngineView;

namespace WebEngine {

class Bridge;
class EngineImpl;
class PageController;
class PageImpl;

class EngineImpl : public BrowserEngine::Engine
{
public:
    QString name() const override { return QStringLiteral("webengine"); }
    bool start() override;
    void stop() override;
    BrowserEngine::Page *createPage(const BrowserEngine::PageParams &params,
                                    BrowserEngine::PageHost *host) override;
    bool isIdle() const override;

    // Qt main thread: the profile all pages share, made with the first page.
    QWebEngineProfile *profile();
    void addController(PageController *controller);
    void removeController(PageController *controller);

    // Any thread: work posted to the Qt main thread, and pages that load.
    std::shared_ptr<std::atomic<int>> pendingTasks() const { return posted; }
    void loadingChanged(bool loading) { loadingPages.fetch_add(loading ? 1 : -1); }
    // Work a page does on its own after we asked for it (a frame to add, a result).
    void pageWorkChanged(int delta) { pageWork.fetch_add(delta); }

private:
    void onDownload(QWebEngineDownloadItem *download);

    QWebEngineProfile *webProfile = nullptr;  // Qt main thread only
    std::mutex pagesLock;
    std::vector<PageImpl *> pages;             // guarded by pagesLock; freed at stop
    std::vector<PageController *> controllers; // Qt main thread only
    const std::shared_ptr<std::atomic<int>> posted = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> loadingPages{0};
    std::atomic<int> pageWork{0};
};

// Lets other threads post work to a controller for as long as it exists.
class ControllerLink
{
public:
    explicit ControllerLink(std::shared_ptr<std::atomic<int>> pendingTasks)
        : pendingTasks(std::move(pendingTasks))
    {
    }

    // Runs fn on the Qt main thread with the controller; dropped once it is gone.
    void post(std::function<void(PageController *)> fn);
    // A message for the page. Messages sent while the last one still waits for the Qt main
    // thread join it and reach the page in one delivery, in order with every posted task.
    void send(const QJsonObject &message);
    void attach(PageController *controller);
    void detach();

private:
    using Batch = std::shared_ptr<QJsonArray>;

    void postLocked(std::function<void(PageController *)> fn);

    const std::shared_ptr<std::atomic<int>> pendingTasks;
    std::mutex lock;
    PageController *target = nullptr;  // guarded by lock
    Batch openBatch;                   // guarded by lock; the posted batch still taking messages
};

class PageImpl : public BrowserEngine::Page
{
public:
    PageImpl(EngineImpl *engine, const BrowserEngine::PageParams &params,
             BrowserEngine::PageHost *host);

    void load(int64 frameId, const QString &url) override;
    void loadString(int64 frameId, const QString &html, const QString &url) override;
    void executeJavaScript(int64 frameId, const QString &code, const QString &scriptUrl,
                           int startLine) override;
    void evaluate(int64 frameId, const QString &code,
                  std::function<void(const QVariant &result, const QString &exception)> done)
        override;
    void reload(bool ignoreCache) override;
    void stopLoad() override;
    void stopFrame(int64 frameId) override;
    void goBack() override;
    void goForward() override;
    void setFocus(bool focus) override;
    void setVisible(bool visible) override;
    void setZoomLevel(double level) override;
    void close(std::function<void()> done) override;

    bool addSubFrame(int64 parentFrameId, const QString &name, const QString &url) override;
    bool removeSubFrame(int64 frameId) override;
    bool channelState(int64 frameId, std::function<void(const QVariantMap &)> done) override;

private:
    friend class EngineImpl;
    ~PageImpl() override = default;

    std::shared_ptr<ControllerLink> link;
};

// The QtWebEngine page with the hooks the runtime reports.
class WebPage : public QWebEnginePage
{
public:
    WebPage(QWebEngineProfile *profile, PageController *controller, QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceId) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    PageController *controller;
};

class PageController : public QObject
{
public:
    PageController(EngineImpl *engine, const BrowserEngine::PageParams &params,
                   BrowserEngine::PageHost *host, std::shared_ptr<ControllerLink> link);
    ~PageController() override;

    // Qt main thread, all of them.
    void create();
    void load(int64 frameId, const QString &url);
    void loadString(int64 frameId, const QString &html, const QString &url);
    void executeJavaScript(int64 frameId, const QString &code);
    void evaluate(int64 frameId, const QString &code,
                  std::function<void(const QVariant &, const QString &)> done);
    void reload(bool ignoreCache);
    void stopLoad();
    void stopFrame(int64 frameId);
    void goBack();
    void goForward();
    void setFocus(bool focus);
    void setVisible(bool visible);
    void setZoomLevel(double level);
    void close(std::function<void()> done);
    void addSubFrame(int64 parentFrameId, const QString &name, const QString &url);
    void removeSubFrame(int64 frameId);
    void channelState(int64 frameId, std::function<void(const QVariantMap &)> done);

    // To the page's glue.
    void deliver(const QJsonObject &message);
    // Several messages in one delivery; the glue takes them in order.
    void deliver(const QJsonArray &messages);

    // From WebPage.
    bool navigationRequested(const QUrl &url, bool isMainFrame);
    void consoleMessage(const QString &message, const QString &source, int line);
    void popupRequested(const QUrl &url);
    // From the engine (the profile's downloads).
    void downloadRequested(QWebEngineDownloadItem *download);

    QWebEnginePage *webPage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct ContextEntry
    {
        CefRefPtr<FrameContext> context;
        int64 frameId = 0;
    };
    struct SubFrame
    {
        int64 id = 0;
        int parentKey = 0;
    };

    void onPageMessage(const QJsonObject &message);
    void onOneMessage(const QJsonObject &message);
    void onOpen(const QJsonObject &message, const QString &token);
    void onClose(const QString &token);
    // A frame of the top document is to load a local file; one that cannot be read fails.
    void onFrameSource(const QJsonObject &message);
    void onFrameRemoved(int frameKey);
    void onResult(const QJsonObject &message, const QString &token);
    // The client decides whether the desktop opens an outside program's address.
    void askProtocolExecution(const QString &address);
    // ... and the frame, which keeps its document, reports the address as failed.
    void externalAddress(int64 frameId, const QString &address);
    void onLoadStarted();
    void onLoadFinished(bool ok);
    // The main frame's load ended and the runtime hears of it.
    void reportLoadEnd();
    void reportHistory();
    void releaseFrameContext(int64 frameId);
    // A sub-frame's document went before its load event: the load ends as aborted.
    void abortSubFrameLoad(int64 frameId);
    void releaseAll();
    void sendToFrame(int64 frameId, QJsonObject message);
    QString contextTokenOf(int64 frameId) const;
    int frameKeyOf(int64 frameId) const;
    bool ownDocument() const;
    void keyEvent(QKeyEvent *event, bool press);
    // Page work the test waits see; each item ends when the page reports it, or gives up.
    void beginWork(const QString &key);
    void endWork(const QString &key);
    void endFirstWork(const QString &prefix);
    void showContextMenu(const QPoint &position);
    void beginOwnNavigation(const QString &url);

    EngineImpl *const engine;
    const BrowserEngine::PageParams params;
    BrowserEngine::PageHost *const host;
    const std::shared_ptr<ControllerLink> link;

    QPointer<QWebEngineView> view;
    // The view as a plain object: events reach eventFilter also while the view is destroyed,
    // when it may no longer be cast to QWebEngineView.
    QObject *viewObject = nullptr;
    WebPage *page = nullptr;
    QWebChannel *channel = nullptr;
    Bridge *bridge = nullptr;

    std::map<QString, ContextEntry> contexts;  // by context token
    std::map<int64, QString> frameContexts;    // frame id -> its current context token
    std::map<int, SubFrame> subFrames;         // by the glue's frame key
    std::map<int, std::function<void(const QVariant &, const QString &)>> evaluations;
    int nextEvaluation = 1;
    std::set<QString> pendingWork;
    std::map<int64, QString> subFrameLoads;  // sub-frames whose document has not loaded yet
    int nextWork = 1;
    bool loading = false;
    bool stopRequested = false;
    bool ownNavigation = false;  // the next main-frame navigation is one we started
    bool refusedExternal = false; // a main-frame navigation to an outside program was refused
    bool topLoaded = false;       // the glue of the current top document said it loaded
    bool finishPending = false;   // the main frame loaded; its end waits for topLoaded
    int loadNumber = 0;           // main-frame load ends waited for so far
    QString navigationUrl;       // address of the main-frame navigation about to start
    QString loadingUrl;          // address of the main-frame load in progress
    bool closing = false;
};

} // namespace WebEngine
