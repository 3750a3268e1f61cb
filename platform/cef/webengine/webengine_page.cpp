/*
 * Runs each browser page in QtWebEngine on the Qt main thread while its callers stay on the
 * browser UI thread. PageImpl is the caller's handle: every call becomes a task that
 * ControllerLink queues to the page's PageController, and create is posted first, so every later
 * task finds the view built. PageController owns the view, its WebPage, the Bridge and the web
 * channel. It turns QtWebEngine signals and glue messages into PageHost calls and sends messages
 * back through the Bridge. EngineImpl keeps the shared profile, the page list and the counters
 * behind isIdle: queued tasks, loading pages and outstanding page work.
 */
#include "webengine_page.h"

#include "cef.h"
#include "webengine_bridge.h"
#include "webengine_engine.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace WebEngine {

namespace {

// The name the bridge is registered under on the web channel in create.
const char bridgeName[] = "varnokBridge";
// How long the engine counts as busy with a page's own work at most.
constexpr int pageWorkTimeoutMs = 5000;
// Window styles and positions of CefWindowInfo, as Windows numbers them.
constexpr uint32 windowVisible = 0x10000000u;
constexpr uint32 windowPopup = 0x80000000u;
// The conversion gives the lowest int. create skips moving a top-level view when either coordinate
// has this value.
constexpr int defaultPosition = int(0x80000000u);

// A JavaScript string literal of the text.
QString jsString(const QString &text)
{
    // The text becomes a one-element JSON array whose brackets are cut off. Example: the text a"b
    // gives ["a\"b"], and so "a\"b", a quoted and escaped literal.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QJsonObject glueMessage(const char *type)
{
    // A seq of 0 marks a message that expects no answer; evaluate and channelState replace it with
    // their own number.
    return QJsonObject{{QLatin1String("type"), QLatin1String(type)}, {QLatin1String("seq"), 0}};
}

// The wire form as plain QVariants, as QJSValue::toVariant would give them.
QVariant plainValue(const QJsonValue &wire, int depth = 0)
{
    // A value that is not an object, or an empty object, yields an invalid QVariant, as does
    // nesting deeper than 32 levels.
    const QJsonObject map = wire.toObject();
    if (depth > 32 || map.isEmpty())
        return QVariant();
    // The tag keys are tried in the order b, i, d, s, a, o, and the first one present decides.
    // Example: {"a":[{"i":1},{"s":"x"}]} gives the list (1, "x").
    if (map.contains(QLatin1String("b")))
        return map.value(QLatin1String("b")).toBool();
    if (map.contains(QLatin1String("i")))
        return map.value(QLatin1String("i")).toInt();
    if (map.contains(QLatin1String("d")))
        return map.value(QLatin1String("d")).toDouble();
    if (map.contains(QLatin1String("s")))
        return map.value(QLatin1String("s")).toString();
    if (map.contains(QLatin1String("a"))) {
        QVariantList items;
        for (const QJsonValue &item : map.value(QLatin1String("a")).toArray())
            items.append(plainValue(item, depth + 1));
        return items;
    }
    if (map.contains(QLatin1String("o"))) {
        QVariantMap fields;
        const QJsonObject wireFields = map.value(QLatin1String("o")).toObject();
        for (auto it = wireFields.constBegin(); it != wireFields.constEnd(); ++it)
            fields.insert(it.key(), plainValue(it.value(), depth + 1));
        return fields;
    }
    return QVariant();
}

void applyState(QWebEngineSettings *settings, QWebEngineSettings::WebAttribute attribute,
                cef_state_t state)
{
    // Any state other than enabled or disabled leaves the attribute at the value it already has.
    if (state == STATE_ENABLED)
        settings->setAttribute(attribute, true);
    else if (state == STATE_DISABLED)
        settings->setAttribute(attribute, false);
}

bool knownScheme(const QString &scheme)
{
    // These are the schemes that QtWebEngine handles itself. navigationRequested and the glue's
    // external message treat any other scheme as an outside program's address. Callers lowercase
    // the scheme first.
    static const std::set<QString> schemes = {
        QStringLiteral("file"), QStringLiteral("http"),  QStringLiteral("https"),
        QStringLiteral("about"), QStringLiteral("data"), QStringLiteral("blob"),
        QStringLiteral("qrc"),  QStringLiteral("javascript"), QStringLiteral("chrome"),
        QStringLiteral("view-source"),
    };
    return schemes.count(scheme) > 0;
}

// Windows virtual-key codes of the keys the handlers look at, and the common ones.
int windowsKeyCode(const QKeyEvent *event)
{
    const int key = event->key();
    // Letters and digits map onto their ASCII codes, and function keys count up from 112. Example:
    // Qt::Key_F5 gives 112 + 4 = 116.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Meta: return 91;
    }
    // Any key not listed gets the virtual key code that Qt read from the platform event.
    return int(event->nativeVirtualKey());
}

cef_termination_status_t terminationStatus(QWebEnginePage::RenderProcessTerminationStatus status)
{
    // Normal and abnormal endings both map to TS_ABNORMAL_TERMINATION.
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return TS_PROCESS_CRASHED;
    case QWebEnginePage::KilledTerminationStatus:
        return TS_PROCESS_WAS_KILLED;
    default:
        return TS_ABNORMAL_TERMINATION;
    }
}

// Catches the address of a page's own popup (window.open, target=_blank): QtWebEngine wants
// a page at once, the runtime creates the popup browser itself.
class PopupCatcher : public QWebEnginePage
{
public:
    // A throwaway page, parented to the WebPage that asked for the window, so it never outlives
    // it. It never loads anything, because every navigation it is offered is refused.
    PopupCatcher(QWebEngineProfile *profile, PageController *controller, QObject *parent)
        : QWebEnginePage(profile, parent), controller(controller)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // caught keeps the address from being reported a second time before deleteLater takes
        // effect.
        if (isMainFrame && !caught) {
            caught = true;
            controller->popupRequested(url);
            deleteLater();
        }
        return false;
    }

private:
    PageController *controller;
    bool caught = false;
};

} // namespace

// ---- engine ---------------------------------------------------------------------------------

bool EngineImpl::start()
{
    // QtWebEngine reads these when it starts, with the first page.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The flag is added once. Example: "--foo" becomes "--foo --disable-gpu", and an empty value
    // becomes "--disable-gpu".
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu")) {
        flags += flags.isEmpty() ? "--disable-gpu" : " --disable-gpu";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        // With no application object yet, the attribute is set now, because Qt requires it before
        // the application is created. The engine is then taken as usable.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return true;
    }
    // Pages are widgets: a QCoreApplication alone cannot show them.
    return qobject_cast<QApplication *>(application) != nullptr;
}

void EngineImpl::stop()
{
    // The list is swapped out under the lock, and the pages are deleted after the lock is
    // released. Every page goes before the profile.
    std::vector<PageImpl *> closed;
    {
        std::lock_guard<std::mutex> guard(pagesLock);
        closed.swap(pages);
    }
    for (PageImpl *page : closed)
        delete page;
    delete webProfile;
    webProfile = nullptr;
}

BrowserEngine::Page *EngineImpl::createPage(const BrowserEngine::PageParams &params,
                                            BrowserEngine::PageHost *host)
{
    // The constructor already posts the controller's create task. The page joins the list only
    // afterwards, under the lock.
    auto *page = new PageImpl(this, params, host);
    std::lock_guard<std::mutex> guard(pagesLock);
    pages.push_back(page);
    return page;
}

bool EngineImpl::isIdle() const
{
    // Idle means three things: no posted controller task is waiting, no page is loading, and no
    // page work started by beginWork is outstanding.
    return posted->load() == 0 && loadingPages.load() == 0 && pageWork.load() == 0;
}

QWebEngineProfile *EngineImpl::profile()
{
    // The profile is made on first use, which is the first controller's create on the Qt main
    // thread. Every page then shares it.
    if (!webProfile) {
        // Cookies, storage and cache live in the browser's cache folder, under a named
        // profile; without a folder the profile keeps nothing on disk.
        const QString folder = BrowserEngine::cachePath();
        if (folder.isEmpty()) {
            // An unnamed QWebEngineProfile is off the record and writes nothing to disk.
            webProfile = new QWebEngineProfile;
        } else {
            QDir().mkpath(folder);
            webProfile = new QWebEngineProfile(QStringLiteral("Varnok"));
            webProfile->setPersistentStoragePath(folder);
            webProfile->setCachePath(folder);
            webProfile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        }
        // The connection uses the profile as its context object, so it ends when stop deletes the
        // profile.
        QObject::connect(webProfile, &QWebEngineProfile::downloadRequested, webProfile,
                         [this](QWebEngineDownloadItem *download) { onDownload(download); });
    }
    return webProfile;
}

void EngineImpl::addController(PageController *controller)
{
    controllers.push_back(controller);
}

void EngineImpl::removeController(PageController *controller)
{
    // Every entry of the controller is removed, so a doubled addController leaves no stale
    // pointer.
    controllers.erase(std::remove(controllers.begin(), controllers.end(), controller),
                      controllers.end());
}

void EngineImpl::onDownload(QWebEngineDownloadItem *download)
{
    for (PageController *controller : controllers) {
        // webPage() is null once a controller's view is gone, so a closed controller cannot claim
        // a download. The first matching controller takes it.
        if (controller->webPage() && controller->webPage() == download->page()) {
            controller->downloadRequested(download);
            return;
        }
    }
}

// ---- link -----------------------------------------------------------------------------------

void ControllerLink::post(std::function<void(PageController *)> fn)
{
    std::lock_guard<std::mutex> guard(lock);
    // What comes after this task must not join a delivery that runs before it.
    openBatch.reset();
    postLocked(std::move(fn));
}

void ControllerLink::send(const QJsonObject &message)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!target)
        return;
    // While a batch is queued and not yet delivered, later messages join it, so a burst of sends
    // crosses to the page as one delivery.
    if (openBatch) {
        openBatch->append(message);
        return;
    }
    Batch batch = std::make_shared<QJsonArray>(QJsonArray{message});
    openBatch = batch;
    postLocked([this, batch](PageController *c) {
        QJsonArray messages;
        {
            std::lock_guard<std::mutex> guard(lock);
            // A post in between may already have reset openBatch, and a newer batch may be open.
            // Only this batch's own entry is cleared.
            if (openBatch == batch)
                openBatch.reset();
            // Swapping the messages out under the lock empties the batch, so nothing can be
            // appended after it was taken. deliver runs after the lock is released.
            messages.swap(*batch);
        }
        c->deliver(messages);
    });
}

void ControllerLink::postLocked(std::function<void(PageController *)> fn)
{
    // The caller holds lock.
    if (!target)
        return;
    PageController *controller = target;
    // The count goes up before queuing, and the guard below brings it down exactly once.
    pendingTasks->fetch_add(1);
    // The count drops when the task ran or was dropped with its controller.
    std::shared_ptr<void> ended(nullptr, [pending = pendingTasks](void *) { pending->fetch_sub(1); });
    // The queued call with the controller as context runs the task on the controller's thread, in
    // posting order.
    QMetaObject::invokeMethod(
        controller, [controller, fn = std::move(fn), ended] { fn(controller); },
        Qt::QueuedConnection);
}

void ControllerLink::attach(PageController *controller)
{
    std::lock_guard<std::mutex> guard(lock);
    // Both send and post drop everything while no controller is attached.
    target = controller;
}

void ControllerLink::detach()
{
    std::lock_guard<std::mutex> guard(lock);
    target = nullptr;
}

// ---- page (browser UI thread side) ----------------------------------------------------------

PageImpl::PageImpl(EngineImpl *engine, const BrowserEngine::PageParams &params,
                   BrowserEngine::PageHost *host)
    : link(std::make_shared<ControllerLink>(engine->pendingTasks()))
{
    // The controller is built on the calling thread and moved to the application's thread, where
    // its queued tasks and timers then run. Without an application object it stays where it was
    // built.
    auto *controller = new PageController(engine, params, host, link);
    if (QCoreApplication::instance())
        controller->moveToThread(QCoreApplication::instance()->thread());
    // It is attached before the first post, because postLocked drops tasks while no target is set.
    link->attach(controller);
    // create is the first task queued. Every call below queues behind it, so it finds the view and
    // page built, unless create ended early.
    link->post([](PageController *c) { c->create(); });
}

void PageImpl::load(int64 frameId, const QString &url)
{
    // Like every call below, this returns at once. The work runs later on the controller's thread,
    // and any result arrives there through the callback.
    link->post([=](PageController *c) { c->load(frameId, url); });
}

void PageImpl::loadString(int64 frameId, const QString &html, const QString &url)
{
    link->post([=](PageController *c) { c->loadString(frameId, html, url); });
}

void PageImpl::executeJavaScript(int64 frameId, const QString &code, const QString &, int)
{
    // The script address and start line are not passed on.
    link->post([=](PageController *c) { c->executeJavaScript(frameId, code); });
}

void PageImpl::evaluate(int64 frameId, const QString &code,
                        std::function<void(const QVariant &, const QString &)> done)
{
    link->post([=](PageController *c) { c->evaluate(frameId, code, done); });
}

void PageImpl::reload(bool ignoreCache)
{
    link->post([=](PageController *c) { c->reload(ignoreCache); });
}

void PageImpl::stopLoad()
{
    link->post([](PageController *c) { c->stopLoad(); });
}

void PageImpl::stopFrame(int64 frameId)
{
    link->post([=](PageController *c) { c->stopFrame(frameId); });
}

void PageImpl::goBack()
{
    link->post([](PageController *c) { c->goBack(); });
}

void PageImpl::goForward()
{
    link->post([](PageController *c) { c->goForward(); });
}

void PageImpl::setFocus(bool focus)
{
    link->post([=](PageController *c) { c->setFocus(focus); });
}

void PageImpl::setVisible(bool visible)
{
    link->post([=](PageController *c) { c->setVisible(visible); });
}

void PageImpl::setZoomLevel(double level)
{
    link->post([=](PageController *c) { c->setZoomLevel(level); });
}

void PageImpl::close(std::function<void()> done)
{
    // The controller calls its callback without checking it, so the wrapper stands between it and
    // an empty done.
    link->post([done](PageController *c) {
        c->close([done] {
            if (done)
                done();
        });
    });
}

bool PageImpl::addSubFrame(int64 parentFrameId, const QString &name, const QString &url)
{
    // The true result only means the request was queued. The controller drops it when the parent
    // frame has no script context.
    link->post([=](PageController *c) { c->addSubFrame(parentFrameId, name, url); });
    return true;
}

bool PageImpl::removeSubFrame(int64 frameId)
{
    link->post([=](PageController *c) { c->removeSubFrame(frameId); });
    return true;
}

bool PageImpl::channelState(int64 frameId, std::function<void(const QVariantMap &)> done)
{
    // done may still be called with an empty map, when the frame turns out to have no context.
    link->post([=](PageController *c) { c->channelState(frameId, done); });
    return true;
}

// ---- the QtWebEngine page -------------------------------------------------------------------

WebPage::WebPage(QWebEngineProfile *profile, PageController *controller, QObject *parent)
    : QWebEnginePage(profile, parent), controller(controller)
{
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // The controller decides for main frames and subframes alike.
    return controller->navigationRequested(url, isMainFrame);
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message,
                                       int lineNumber, const QString &sourceId)
{
    controller->consoleMessage(message, sourceId, lineNumber);
}

QWebEnginePage *WebPage::createWindow(WebWindowType)
{
    // QtWebEngine loads the popup's address into this throwaway page. Its first main-frame
    // navigation tells the controller the address, and the runtime creates the popup browser.
    return new PopupCatcher(profile(), controller, this);
}

// ---- controller (Qt main thread) ------------------------------------------------------------

PageController::PageController(EngineImpl *engine, const BrowserEngine::PageParams &params,
                               BrowserEngine::PageHost *host, std::shared_ptr<ControllerLink> link)
    : engine(engine), params(params), host(host), link(std::move(link))
{
}

PageController::~PageController()
{
    // Detaching first drops any task posted from now on, including late host answers that go
    // through the link.
    link->detach();
    // Frame contexts handed to the host may outlive the controller; each one still held is marked
    // invalid.
    for (auto &entry : contexts)
        entry.second.context->invalidate();
}

QWebEnginePage *PageController::webPage() const
{
    // view is a guarded pointer that goes null when the view is destroyed. The page is the view's
    // child, so it counts only while the view lives.
    return view ? page : nullptr;
}

void PageController::create()
{
    // Registering lets onDownload find this controller by its page.
    engine->addController(this);
    // A popup's parent window is its owner: the popup is a window of its own.
    const bool child = !(params.windowInfo.style & windowPopup) && !params.isPopup;
    // QWidget::find gives null when no widget of this process has that handle. The check below
    // turns that case into an immediate close.
    QWidget *parent = child && params.windowInfo.parent_window
                          ? QWidget::find(WId(params.windowInfo.parent_window))
                          : nullptr;
    view = new QWebEngineView(parent);
    // A raw pointer kept for eventFilter, which compares the watched object against it.
    viewObject = view.data();
    // The page is the view's child and is deleted with it. The bridge and channel below are
    // children of the page.
    page = new WebPage(engine->profile(), this, view);

    QWebEngineSettings *settings = page->settings();
    // The client shows its own error page.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Every outside program's address comes to navigationRequested, where the client decides,
    // not only those of a click.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    const CefBrowserSettings &browser = params.settings;
    applyState(settings, QWebEngineSettings::LocalContentCanAccessRemoteUrls,
               browser.universal_access_from_file_urls);
    applyState(settings, QWebEngineSettings::LocalContentCanAccessFileUrls,
               browser.file_access_from_file_urls);
    applyState(settings, QWebEngineSettings::JavascriptEnabled, browser.javascript);
    applyState(settings, QWebEngineSettings::JavascriptCanOpenWindows,
               browser.javascript_open_windows);
    applyState(settings, QWebEngineSettings::JavascriptCanAccessClipboard,
               browser.javascript_access_clipboard);
    applyState(settings, QWebEngineSettings::LocalStorageEnabled, browser.local_storage);
    applyState(settings, QWebEngineSettings::AutoLoadImages, browser.image_loading);
    applyState(settings, QWebEngineSettings::PluginsEnabled, browser.plugins);
    applyState(settings, QWebEngineSettings::WebGLEnabled, browser.webgl);
    applyState(settings, QWebEngineSettings::LinksIncludedInFocusChain, browser.tab_to_links);
    // Shown wherever the page draws nothing, from before its first frame on: by the page
    // (and the render widget, which clears with it) and by the view around it.
    const cef_color_t background =
        browser.background_color != 0 ? browser.background_color : BrowserEngine::backgroundColor();
    if (background != 0) {
        const QColor color = QColor::fromRgba(background);
        page->setBackgroundColor(color);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, color);
        palette.setColor(QPalette::Base, color);
        view->setPalette(palette);
        view->setAutoFillBackground(true);
    }

    QWebEngineScript glue;
    glue.setName(QStringLiteral("varnok-glue"));
    glue.setSourceCode(glueScript());
    // Injected at document creation, in the page's main world, into every frame. It runs before
    // the document's own scripts, in the same world as runJavaScript below.
    glue.setInjectionPoint(QWebEngineScript::DocumentCreation);
    glue.setWorldId(QWebEngineScript::MainWorld);
    glue.setRunsOnSubFrames(true);
    page->scripts().insert(glue);

    bridge = new Bridge([this](const QJsonObject &message) { onPageMessage(message); },
                        [this] { return !closing && ownDocument(); }, page);
    channel = new QWebChannel(page);
    channel->registerObject(QString::fromLatin1(bridgeName), bridge);
    page->setWebChannel(channel);
    // The bridge, channel and settings are all in place before the view takes the page.
    view->setPage(page);

    connect(page, &QWebEnginePage::loadStarted, this, &PageController::onLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &PageController::onLoadFinished);
    connect(page, &QWebEnginePage::urlChanged, this, &PageController::reportHistory);
    connect(page, &QWebEnginePage::titleChanged, this,
            [this](const QString &title) { host->titleChanged(title); });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // A crashed renderer takes every document with it. The frame state is dropped
                // without the per-frame contextReleased and frameRemoved reports that releaseAll
                // would make. The engine's loading count still drops before the host hears of the
                // crash.
                for (auto &entry : contexts)
                    entry.second.context->invalidate();
                if (bridge)
                    bridge->dropParts();
                contexts.clear();
                frameContexts.clear();
                subFrames.clear();
                finishPending = false;
                subFrameLoads.clear();
                if (loading) {
                    loading = false;
                    engine->loadingChanged(false);
                }
                host->rendererTerminated(terminationStatus(status));
            });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        // window.close() ends the browser unless close is already tearing it down.
        if (!closing)
            host->pageDestroyed();
    });
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                // Every feature but geolocation is refused without asking the host.
                if (feature != QWebEnginePage::Geolocation) {
                    page->setFeaturePermission(origin, feature,
                                               QWebEnginePage::PermissionDeniedByUser);
                    return;
                }
                // QtWebEngine names only the origin, and every local file shares one
                // ("file:///"): the document's address is the best address there is.
                QString requesting = origin.toString();
                if (origin.isLocalFile() && page->url().isLocalFile())
                    requesting = page->url().toString();
                // The callback keeps the link, not the controller. The host may answer on any
                // thread and at any time: the answer is posted back, and it is dropped once the
                // link is detached or the page is gone.
                std::shared_ptr<ControllerLink> target = link;
                host->geolocationRequested(requesting, [target, origin](bool allowed) {
                    target->post([origin, allowed](PageController *c) {
                        if (QWebEnginePage *p = c->webPage())
                            p->setFeaturePermission(origin, QWebEnginePage::Geolocation,
                                                    allowed ? QWebEnginePage::PermissionGrantedByUser
                                                            : QWebEnginePage::PermissionDeniedByUser);
                    });
                });
            });
    connect(page, &QWebEnginePage::quotaRequested, this, [this](QWebEngineQuotaRequest request) {
        std::shared_ptr<ControllerLink> target = link;
        // The request is copied into the callback and answered on the controller's thread. The
        // controller passed to the task is not needed.
        host->quotaRequested(request.origin().toString(), request.requestedSize(),
                             [target, request](bool granted) {
                                 target->post([request, granted](PageController *) mutable {
                                     if (granted)
                                         request.accept();
                                     else
                                         request.reject();
                                 });
                             });
    });

    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        std::shared_ptr<ControllerLink> target = link;
        // The host sees the main frame and the position. An empty command list means no menu. Any
        // other list shows QtWebEngine's standard menu, whatever ids it holds.
        host->contextMenuRequested(params.mainFrameId, position.x(), position.y(),
                                   [target, position](const QList<int> &commandIds) {
                                       if (commandIds.isEmpty())
                                           return;
                                       target->post([position](PageController *c) {
                                           c->showContextMenu(position);
                                       });
                                   });
    });
    // The filter watches the view for its render widget arriving and for a Close of a top-level
    // view.
    view->installEventFilter(this);
    // The view can be destroyed from outside, for example with its parent window. The pointers are
    // cleared, and the host is told unless close is doing this.
    connect(view, &QObject::destroyed, this, [this] {
        page = nullptr;
        bridge = nullptr;
        channel = nullptr;
        if (!closing)
            host->pageDestroyed();
    });

    const CefWindowInfo &info = params.windowInfo;
    if (child && info.parent_window && !parent) {
        // The parent window is gone already: the browser closes at once.
        host->pageCreated(CefWindowHandle(view->winId()));
        host->pageDestroyed();
        return;
    }
    if (parent) {
        // A child view without a usable size fills its parent. Example: width 0 gives the parent's
        // whole rect.
        if (info.width > 0 && info.height > 0)
            view->setGeometry(info.x, info.y, info.width, info.height);
        else
            view->setGeometry(parent->rect());
        if (info.style & windowVisible)
            view->show();
    } else {
        // A top-level view defaults to 800×600. It is moved only when neither coordinate is the
        // default marker and they are not both 0.
        view->resize(info.width > 0 ? info.width : 800, info.height > 0 ? info.height : 600);
        if (info.x != defaultPosition && info.y != defaultPosition && (info.x || info.y))
            view->move(info.x, info.y);
        view->show();
    }
    // winId() makes the view a native window if it is not one yet, so the host always gets a real
    // handle.
    host->pageCreated(CefWindowHandle(view->winId()));
}

bool PageController::ownDocument() const
{
    // Only a local file at the top counts as the client's own document. Glue messages and long
    // messages from any other document are ignored.
    return page && page->url().scheme() == QLatin1String("file");
}

void PageController::beginOwnNavigation(const QString &url)
{
    // Marks the next main-frame navigation as asked for here, so navigationRequested accepts it
    // without reporting it to the host. An empty address is taken from the request itself.
    ownNavigation = true;
    navigationUrl = url;
}

void PageController::load(int64 frameId, const QString &url)
{
    if (!webPage())
        return;
    if (frameId == params.mainFrameId) {
        beginOwnNavigation(url);
        page->load(QUrl(url));
        return;
    }
    // A subframe navigates by script run through its glue. A frame without a script context drops
    // the message in sendToFrame.
    QJsonObject script = glueMessage("eval");
    script.insert(QStringLiteral("code"), QStringLiteral("location.href = %1;").arg(jsString(url)));
    sendToFrame(frameId, script);
}

void PageController::loadString(int64 frameId, const QString &html, const QString &url)
{
    if (!webPage())
        return;
    if (frameId == params.mainFrameId) {
        beginOwnNavigation(url);
        page->setHtml(html, QUrl(url));
        return;
    }
    // Subframe writes go through the frame's own glue, and the url argument is not used for them.
    if (contextTokenOf(frameId).isEmpty()) {
        // A frame whose document failed has no glue: the top frame gives it the document.
        const int key = frameKeyOf(frameId);
        // A key of 0 means the id belongs to no known subframe.
        if (key <= 0)
            return;
        QJsonObject request = glueMessage("frameDocument");
        request.insert(QStringLiteral("frame"), key);
        request.insert(QStringLiteral("html"), html);
        sendToFrame(params.mainFrameId, request);
        return;
    }
    QJsonObject script = glueMessage("eval");
    script.insert(QStringLiteral("code"),
                  QStringLiteral("document.open(); document.write(%1); document.close();")
                      .arg(jsString(html)));
    sendToFrame(frameId, script);
}

void PageController::executeJavaScript(int64 frameId, const QString &code)
{
    if (!webPage())
        return;
    if (frameId == params.mainFrameId) {
        // The main world is where the glue lives, so top-frame code sees what the glue set up.
        page->runJavaScript(code, QWebEngineScript::MainWorld);
        return;
    }
    QJsonObject script = glueMessage("eval");
    script.insert(QStringLiteral("code"), code);
    sendToFrame(frameId, script);
}

void PageController::evaluate(int64 frameId, const QString &code,
                              std::function<void(const QVariant &, const QString &)> done)
{
    if (!webPage()) {
        done(QVariant(), QStringLiteral("The page is gone"));
        return;
    }
    if (frameId == params.mainFrameId) {
        // The indirect (0, eval) runs the code in the global scope. Example: "1+1" gives {ok:
        // true, value: 2} and so done(2, empty). A thrown Error("x") gives done(invalid, "x"), and
        // a thrown value without a message is passed through String.
        const QString wrapped = QStringLiteral(
            "(function () { try { return { ok: true, value: (0, eval)(%1) }; }"
            " catch (e) { return { ok: false, error: String(e && e.message !== undefined"
            " ? e.message : e) }; } })()").arg(jsString(code));
        page->runJavaScript(wrapped, QWebEngineScript::MainWorld, [done](const QVariant &result) {
            const QVariantMap outcome = result.toMap();
            if (outcome.value(QStringLiteral("ok")).toBool())
                done(outcome.value(QStringLiteral("value")), QString());
            else
                done(QVariant(), outcome.value(QStringLiteral("error")).toString());
        });
        return;
    }
    if (contextTokenOf(frameId).isEmpty()) {
        done(QVariant(), QStringLiteral("The frame has no script context"));
        return;
    }
    // The number ties the frame's result message back to done. reply "page" sends it to
    // evaluations in onResult, not to a native call.
    const int seq = nextEvaluation++;
    evaluations[seq] = done;
    // The work counts toward the engine being busy until the result comes, or for at most
    // pageWorkTimeoutMs. done itself waits in evaluations until the result or close.
    beginWork(QStringLiteral("eval:%1").arg(seq));
    QJsonObject script = glueMessage("eval");
    script.insert(QStringLiteral("seq"), seq);
    script.insert(QStringLiteral("reply"), QStringLiteral("page"));
    script.insert(QStringLiteral("code"), code);
    sendToFrame(frameId, script);
}

void PageController::reload(bool ignoreCache)
{
    if (!webPage())
        return;
    // The reload is marked as asked for here, so it is not reported as the page's own navigation.
    beginOwnNavigation(page->url().toString());
    page->triggerAction(ignoreCache ? QWebEnginePage::ReloadAndBypassCache
                                    : QWebEnginePage::Reload);
}

void PageController::stopLoad()
{
    if (!webPage())
        return;
    // stopRequested is set only while a load runs, so that load's failure is reported as
    // ERR_ABORTED, not ERR_FAILED.
    stopRequested = loading;
    page->triggerAction(QWebEnginePage::Stop);
}

void PageController::stopFrame(int64 frameId)
{
    if (frameId == params.mainFrameId) {
        stopLoad();
        return;
    }
    QJsonObject script = glueMessage("eval");
    script.insert(QStringLiteral("code"), QStringLiteral("window.stop();"));
    sendToFrame(frameId, script);
}

void PageController::goBack()
{
    // The check comes first so that ownNavigation is set only when a navigation will follow. An
    // empty address lets navigationRequested take the one QtWebEngine asks for.
    if (!webPage() || !page->history()->canGoBack())
        return;
    beginOwnNavigation(QString());
    page->triggerAction(QWebEnginePage::Back);
}

void PageController::goForward()
{
    if (!webPage() || !page->history()->canGoForward())
        return;
    beginOwnNavigation(QString());
    page->triggerAction(QWebEnginePage::Forward);
}

void PageController::setFocus(bool focus)
{
    if (!view)
        return;
    if (focus)
        view->setFocus(Qt::OtherFocusReason);
    else
        view->clearFocus();
}

void PageController::setVisible(bool visible)
{
    if (view)
        view->setVisible(visible);
}

void PageController::setZoomLevel(double level)
{
    // Zoom levels are steps of 20 percent.
    if (webPage())
        page->setZoomFactor(qBound(0.25, std::pow(1.2, level), 5.0));
}

void PageController::close(std::function<void()> done)
{
    // Set first, so that signals fired during teardown (the view's destroyed, a window close) do
    // not report pageDestroyed a second time.
    closing = true;
    finishPending = false;
    // Tells the host of every context release and frame removal while the page is still there.
    releaseAll();
    engine->removeController(this);
    if (loading) {
        loading = false;
        engine->loadingChanged(false);
    }
    // Every evaluation still waiting is answered with an error, so no caller waits forever.
    for (auto &evaluation : evaluations)
        evaluation.second(QVariant(), QStringLiteral("The page is gone"));
    evaluations.clear();
    // Each endWork erases its key, so the loop ends with the engine's work count back down.
    while (!pendingWork.empty())
        endWork(*pendingWork.begin());
    // Deleting the view deletes the page, bridge and channel as its children.
    delete view.data();
    page = nullptr;
    bridge = nullptr;
    channel = nullptr;
    // Detaching before done drops any task queued behind this one, including late host answers.
    link->detach();
    done();
    deleteLater();
}

void PageController::addSubFrame(int64 parentFrameId, const QString &name, const QString &url)
{
    if (contextTokenOf(parentFrameId).isEmpty())
        return;
    QJsonObject request = glueMessage("addFrame");
    request.insert(QStringLiteral("name"), name);
    request.insert(QStringLiteral("url"), url);
    // Each request gets its own key, zero-padded to eight digits, as in add:00000003. onOpen or
    // onFrameSource ends one add: key when a new frame shows up.
    beginWork(QStringLiteral("add:%1").arg(nextWork++, 8, 10, QLatin1Char('0')));
    sendToFrame(parentFrameId, request);
}

void PageController::removeSubFrame(int64 frameId)
{
    const int key = frameKeyOf(frameId);
    if (key <= 0)
        return;
    if (contextTokenOf(params.mainFrameId).isEmpty())
        return;
    QJsonObject request = glueMessage("removeFrame");
    request.insert(QStringLiteral("frame"), key);
    // Ended by onFrameRemoved when the top frame's glue reports the removal, or by the timeout.
    beginWork(QStringLiteral("remove:%1").arg(key));
    sendToFrame(params.mainFrameId, request);
}

void PageController::channelState(int64 frameId,
                                  std::function<void(const QVariantMap &)> done)
{
    auto found = contexts.find(contextTokenOf(frameId));
    if (found == contexts.end()) {
        done(QVariantMap());
        return;
    }
    CefRefPtr<FrameContext> context = found->second.context;
    // This shares the evaluation numbers and the eval: work keys with evaluate, so onResult
    // answers it the same way.
    const int seq = nextEvaluation++;
    // The page's counts first, then the renderer's, which only the renderer thread reads.
    evaluations[seq] = [context, done](const QVariant &value, const QString &error) {
        if (!error.isEmpty()) {
            done(QVariantMap());
            return;
        }
        QVariantMap state = value.toMap();
        // callResultCount is read on the renderer thread, so done then runs there. If the task
        // cannot be posted, done gets an empty map at once.
        if (!CefPostTask(TID_RENDERER, [context, state, done]() mutable {
                state.insert(QStringLiteral("nativeResults"), context->callResultCount());
                done(state);
            }))
            done(QVariantMap());
    };
    beginWork(QStringLiteral("eval:%1").arg(seq));
    QJsonObject request = glueMessage("state");
    request.insert(QStringLiteral("seq"), seq);
    request.insert(QStringLiteral("reply"), QStringLiteral("page"));
    sendToFrame(frameId, request);
}

void PageController::beginWork(const QString &key)
{
    // A key that is already pending is not counted twice.
    if (!pendingWork.insert(key).second)
        return;
    engine->pageWorkChanged(1);
    // The timer ends the work after pageWorkTimeoutMs if no answer came. endWork does nothing for
    // a key already gone, so a timer after a normal end changes nothing.
    QTimer::singleShot(pageWorkTimeoutMs, this, [this, key] { endWork(key); });
}

void PageController::endWork(const QString &key)
{
    // Only a key that was pending lowers the engine's count.
    if (pendingWork.erase(key))
        engine->pageWorkChanged(-1);
}

void PageController::endFirstWork(const QString &prefix)
{
    // Ends a single pending key with the prefix: the first one met.
    for (const QString &key : pendingWork) {
        if (key.startsWith(prefix)) {
            endWork(key);
            return;
        }
    }
}

void PageController::deliver(const QJsonObject &message)
{
    // The bridge splits a long message into parts.
    if (bridge && !closing)
        bridge->send(QJsonDocument(message));
}

void PageController::deliver(const QJsonArray &messages)
{
    // A single message crosses as an object and several as an array. An empty array sends nothing.
    if (messages.size() == 1)
        deliver(messages.first().toObject());
    else if (bridge && !closing && !messages.isEmpty())
        bridge->send(QJsonDocument(messages));
}

void PageController::sendToFrame(int64 frameId, QJsonObject message)
{
    const QString token = contextTokenOf(frameId);
    if (token.isEmpty())
        return;
    // The token tells the glue which document the message is for. A frame without one drops the
    // message silently.
    message.insert(QStringLiteral("context"), token);
    deliver(message);
}

QString PageController::contextTokenOf(int64 frameId) const
{
    auto found = frameContexts.find(frameId);
    return found == frameContexts.end() ? QString() : found->second;
}

int PageController::frameKeyOf(int64 frameId) const
{
    // A linear search of the subframes. The main frame is never among them, so its id gives 0.
    for (const auto &frame : subFrames) {
        if (frame.second.id == frameId)
            return frame.first;
    }
    return 0;
}

void PageController::askProtocolExecution(const QString &address)
{
    // The host's answer may come on any thread. Opening the address is queued to the application
    // object's thread.
    host->protocolExecution(address, [address](bool allowOs) {
        if (allowOs)
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      [address] { QDesktopServices::openUrl(QUrl(address)); },
                                      Qt::QueuedConnection);
    });
}

void PageController::externalAddress(int64 frameId, const QString &address)
{
    askProtocolExecution(address);
    // Whatever the host answers, the frame's load is reported as failed with
    // ERR_UNKNOWN_URL_SCHEME.
    host->loadFailed(frameId, ERR_UNKNOWN_URL_SCHEME, QStringLiteral("ERR_UNKNOWN_URL_SCHEME"),
                     address, true);
}

bool PageController::navigationRequested(const QUrl &url, bool isMainFrame)
{
    // A closing controller refuses every navigation.
    if (closing)
        return false;
    if (!knownScheme(url.scheme().toLower())) {
        // An outside program's address: the client decides, the frame does not navigate.
        // QtWebEngine ends the refused navigation with a failed load of the page; that end
        // is no failure of the document, which stays.
        if (isMainFrame) {
            // Marks the failed load that QtWebEngine reports next, so onLoadFinished reports
            // ERR_ABORTED for it.
            refusedExternal = true;
            externalAddress(params.mainFrameId, url.toString());
        } else {
            askProtocolExecution(url.toString());
        }
        // The refused request used up any mark from beginOwnNavigation, so the next navigation
        // counts as the page's own.
        ownNavigation = false;
        return false;
    }
    // Subframe navigations on known schemes go ahead without being reported.
    if (!isMainFrame)
        return true;
    if (ownNavigation) {
        ownNavigation = false;
        if (navigationUrl.isEmpty())
            navigationUrl = url.toString();
        return true;
    }
    navigationUrl = url.toString();
    // The page's own navigation is reported and still accepted; nothing here waits for the host.
    host->navigationRequested(params.mainFrameId, navigationUrl, false);
    return true;
}

void PageController::consoleMessage(const QString &message, const QString &source, int line)
{
    host->consoleMessage(message, source, line);
}

void PageController::popupRequested(const QUrl &url)
{
    if (!closing)
        host->popupRequested(params.mainFrameId, url.toString(), QString(), [](int) {});
}

void PageController::downloadRequested(QWebEngineDownloadItem *download)
{
    // The item must be accepted before this returns; the client hears of it meanwhile.
    host->downloadRequested(download->url().toString(), download->downloadFileName(),
                            [](const QString &, bool) {});
    // The file goes to the documents folder when the platform has one, and otherwise to
    // QtWebEngine's default folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        download->setDownloadDirectory(documents);
    download->accept();
}

void PageController::showContextMenu(const QPoint &position)
{
    if (!view || !webPage())
        return;
    QMenu *menu = page->createStandardContextMenu();
    // The menu shows without blocking and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view->mapToGlobal(position));
}

bool PageController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewObject) {
        // Keys go to the view's render widget, which appears with the first page.
        if (event->type() == QEvent::ChildAdded) {
            // Every widget child of the view gets the filter, so key events from the render widget
            // reach keyEvent.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
        } else if (event->type() == QEvent::Close && view->isWindow() && !closing) {
            // A view that is its own window, such as a popup or one without a parent, closing ends
            // the browser. A child view is not asked this.
            host->pageDestroyed();
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        keyEvent(static_cast<QKeyEvent *>(event), true);
    else if (event->type() == QEvent::KeyRelease)
        keyEvent(static_cast<QKeyEvent *>(event), false);
    // Events are only watched and never consumed, so the page still gets every key.
    return false;
}

void PageController::keyEvent(QKeyEvent *event, bool press)
{
    CefKeyEvent key;
    // Example: Alt+F4 pressed gives KEYEVENT_RAWKEYDOWN, code 115, EVENTFLAG_ALT_DOWN, and
    // is_system_key true.
    key.type = press ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    key.windows_key_code = windowsKeyCode(event);
    key.native_key_code = int(event->nativeScanCode());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & Qt::ShiftModifier)
        key.modifiers |= EVENTFLAG_SHIFT_DOWN;
    if (modifiers & Qt::ControlModifier)
        key.modifiers |= EVENTFLAG_CONTROL_DOWN;
    if (modifiers & Qt::AltModifier)
        key.modifiers |= EVENTFLAG_ALT_DOWN;
    if (modifiers & Qt::KeypadModifier)
        key.modifiers |= EVENTFLAG_IS_KEY_PAD;
    // What Windows sends as system keys: F10 and keys pressed with Alt.
    key.is_system_key = (modifiers & Qt::AltModifier) || event->key() == Qt::Key_Alt
                        || event->key() == Qt::Key_F10;
    const QString text = event->text();
    if (!text.isEmpty()) {
        // Only the first UTF-16 unit of the key's text is passed on, for both fields.
        key.character = text.at(0).unicode();
        key.unmodified_character = text.at(0).unicode();
    }
    // The page has the key already: the handlers' answer cannot hold it back.
    host->keyEvent(key, [](bool) {});
}

// ---- messages from the page -----------------------------------------------------------------

void PageController::onPageMessage(const QJsonObject &message)
{
    if (closing || !webPage())
        return;
    // A batch is the array form of several glue messages. Anything else is one message.
    if (message.value(QLatin1String("type")).toString() != QLatin1String("batch")) {
        onOneMessage(message);
        return;
    }
    const QJsonArray items = message.value(QLatin1String("items")).toArray();
    for (const QJsonValue &item : items) {
        // A message may close the page or release the controller's state.
        if (closing || !webPage())
            return;
        const QJsonObject one = item.toObject();
        // Empty items and nested batches are skipped, so a batch is only ever one level deep.
        if (!one.isEmpty() && one.value(QLatin1String("type")) != QLatin1String("batch"))
            onOneMessage(one);
    }
}

void PageController::onOneMessage(const QJsonObject &message)
{
    if (closing || !webPage())
        return;
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString token = message.value(QStringLiteral("context")).toString();
    // Every message must name the document it comes from.
    if (token.isEmpty())
        return;
    // A remote top document reaches the channel too; it is not ours.
    if (!ownDocument())
        return;
    // Types are open, close, removed, result, external, frameSource, frameShown, loaded and call.
    // A message of any other type still has its ended list handled below.
    if (type == QLatin1String("open")) {
        onOpen(message, token);
    } else if (type == QLatin1String("close")) {
        onClose(token);
    } else if (type == QLatin1String("removed")) {
        onFrameRemoved(message.value(QStringLiteral("frame")).toInt());
    } else if (type == QLatin1String("result")) {
        onResult(message, token);
    } else if (type == QLatin1String("external")) {
        // A link to an outside program's address, held back by the glue: nothing navigated.
        auto found = contexts.find(token);
        const QUrl url(message.value(QStringLiteral("url")).toString());
        // The address is checked again here: only an unknown scheme from a known context reaches
        // the host.
        if (found != contexts.end() && url.isValid() && !knownScheme(url.scheme().toLower()))
            externalAddress(found->second.frameId, url.toString());
    } else if (type == QLatin1String("frameSource")) {
        // Only the top frame's current document speaks for its subframes' sources and shown state.
        if (contextTokenOf(params.mainFrameId) == token)
            onFrameSource(message);
    } else if (type == QLatin1String("frameShown")) {
        auto known = subFrames.find(message.value(QStringLiteral("frame")).toInt());
        if (contextTokenOf(params.mainFrameId) == token && known != subFrames.end())
            host->loadFinished(known->second.id, 200);
    } else if (type == QLatin1String("loaded")) {
        auto found = contexts.find(token);
        // The top document loading ends a main-frame load that onLoadFinished left waiting.
        if (found != contexts.end() && found->second.frameId == params.mainFrameId
            && contextTokenOf(params.mainFrameId) == token) {
            topLoaded = true;
            if (finishPending)
                reportLoadEnd();
        } else if (found != contexts.end() && found->second.frameId != params.mainFrameId
            && subFrameLoads.erase(found->second.frameId)) {
            host->loadFinished(found->second.frameId, 200);
            endWork(QStringLiteral("load:%1").arg(found->second.frameId));
        }
    } else if (type == QLatin1String("call")) {
        auto found = contexts.find(token);
        if (found == contexts.end())
            return;
        CefRefPtr<FrameContext> context = found->second.context;
        const QString name = message.value(QStringLiteral("name")).toString();
        const QJsonArray arguments = message.value(QLatin1String("args")).toArray();
        const int callId = message.value(QLatin1String("callId")).toInt();
        const QJsonArray ended = message.value(QLatin1String("ended")).toArray();
        // Ended queries are forgotten after the call, which may be the cancel of one.
        CefPostTask(TID_RENDERER, [context, name, arguments, callId, ended] {
            context->callNative(name, arguments, callId);
            if (!ended.isEmpty())
                context->forgetCallResults(ended);
        });
        // A call handles its own ended list, so it returns before the shared handling below.
        return;
    }
    const QJsonArray ended = message.value(QLatin1String("ended")).toArray();
    if (!ended.isEmpty()) {
        auto found = contexts.find(token);
        if (found != contexts.end()) {
            CefRefPtr<FrameContext> context = found->second.context;
            CefPostTask(TID_RENDERER, [context, ended] { context->forgetCallResults(ended); });
        }
    }
}

void PageController::onOpen(const QJsonObject &message, const QString &token)
{
    // A token seen before is ignored, so a repeated open creates nothing.
    if (contexts.count(token))
        return;
    const bool top = message.value(QStringLiteral("top")).toBool();
    const QString url = message.value(QStringLiteral("url")).toString();
    int64 frameId = params.mainFrameId;
    if (top) {
        // A new top document replaces everything of the old one.
        if (frameContexts.count(params.mainFrameId))
            releaseAll();
        topLoaded = false;
    } else {
        // A subframe opening before the top document has a context is ignored.
        if (!frameContexts.count(params.mainFrameId))
            return;
        const int key = message.value(QStringLiteral("frame")).toInt();
        if (key <= 0)
            return;
        auto known = subFrames.find(key);
        if (known == subFrames.end()) {
            const int parentKey = message.value(QStringLiteral("parentFrame")).toInt();
            auto parent = subFrames.find(parentKey);
            // An unknown parent key puts the frame under the main frame and stores parentKey 0, so
            // releaseAll treats it as a top-level subframe.
            const int64 parentId = parent == subFrames.end() ? params.mainFrameId : parent->second.id;
            frameId = host->frameCreated(parentId, message.value(QStringLiteral("name")).toString());
            // The host may refuse the frame with id 0, and then nothing is recorded.
            if (frameId == 0)
                return;
            subFrames[key] = SubFrame{frameId, parent == subFrames.end() ? 0 : parentKey};
            endFirstWork(QStringLiteral("add:"));
        } else {
            frameId = known->second.id;
            // A new document in a known frame first ends the old one: its outstanding load fails
            // with ERR_ABORTED and its context is released.
            abortSubFrameLoad(frameId);
            releaseFrameContext(frameId);
        }
        host->loadStarted(frameId, url);
        subFrameLoads[frameId] = url;
        // The load stays open until the frame's loaded message, a removal or the timeout.
        beginWork(QStringLiteral("load:%1").arg(frameId));
    }

    std::shared_ptr<ControllerLink> target = link;
    // The context sends through the link, which can be called from any thread and batches its
    // messages.
    auto sender = [target](const QJsonObject &out) { target->send(out); };
    const int browserId = params.browserId;
    // The browser is looked up by id each time it is needed, not held.
    auto browser = [browserId]() -> CefRefPtr<CefBrowser> {
        return BrowserEngine::findBrowser(browserId);
    };
    CefRefPtr<FrameContext> context = new FrameContext(token, frameId, sender, browser);
    // contexts maps every live token to its frame, and frameContexts maps each frame to its
    // current token. Both are needed by onClose to tell a current document from a replaced one.
    contexts[token] = ContextEntry{context, frameId};
    frameContexts[frameId] = token;
    host->contextCreated(frameId, context.get());
}

void PageController::onFrameSource(const QJsonObject &message)
{
    const int key = message.value(QStringLiteral("frame")).toInt();
    const QUrl url(message.value(QStringLiteral("url")).toString());
    // Only a local file is checked.
    if (key <= 0 || !url.isLocalFile())
        return;
    // Only a file that cannot be read: the frame's load fails.
    const QFileInfo file(url.toLocalFile());
    const bool missing = !file.exists();
    // A readable file loads in the frame by itself. Example: a missing path fails with
    // ERR_FILE_NOT_FOUND, while an existing folder or unreadable file fails with
    // ERR_ACCESS_DENIED.
    if (!missing && file.isFile() && file.isReadable())
        return;
    int64 frameId = 0;
    auto known = subFrames.find(key);
    if (known == subFrames.end()) {
        // A frame not yet known is created under the main frame so that the failure has a frame to
        // belong to.
        frameId = host->frameCreated(params.mainFrameId,
                                     message.value(QStringLiteral("name")).toString());
        if (frameId == 0)
            return;
        subFrames[key] = SubFrame{frameId, 0};
        endFirstWork(QStringLiteral("add:"));
    } else {
        frameId = known->second.id;
        abortSubFrameLoad(frameId);
        releaseFrameContext(frameId);
    }
    host->loadFailed(frameId, missing ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED,
                     missing ? QStringLiteral("ERR_FILE_NOT_FOUND")
                             : QStringLiteral("ERR_ACCESS_DENIED"),
                     url.toString());
}

void PageController::onClose(const QString &token)
{
    auto found = contexts.find(token);
    if (found == contexts.end())
        return;
    const int64 frameId = found->second.frameId;
    // A token that is still its frame's current one is released with a report to the host.
    if (contextTokenOf(frameId) == token) {
        abortSubFrameLoad(frameId);
        releaseFrameContext(frameId);
        return;
    }
    // A token already replaced by a newer document is dropped quietly.
    found->second.context->invalidate();
    contexts.erase(found);
}

void PageController::onFrameRemoved(int frameKey)
{
    auto found = subFrames.find(frameKey);
    if (found == subFrames.end())
        return;
    const int64 frameId = found->second.id;
    // The frame and every frame inside it.
    std::set<int> gone{frameKey};
    // Passes repeat until one adds nothing. Example: frames 1 (parent 0), 2 (parent 1) and 3
    // (parent 2), with 1 removed: the first pass adds 2 and then 3, and the second adds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &frame : subFrames) {
            if (!gone.count(frame.first) && gone.count(frame.second.parentKey)) {
                gone.insert(frame.first);
                grew = true;
            }
        }
    }
    for (int key : gone) {
        const int64 id = subFrames[key].id;
        const QString token = contextTokenOf(id);
        // Contexts of removed frames are invalidated without contextReleased. Their outstanding
        // loads are dropped without loadFailed.
        if (!token.isEmpty()) {
            contexts[token].context->invalidate();
            contexts.erase(token);
            frameContexts.erase(id);
        }
        endWork(QStringLiteral("remove:%1").arg(key));
        endWork(QStringLiteral("load:%1").arg(id));
        subFrameLoads.erase(id);
        subFrames.erase(key);
    }
    // The host hears of the removed frame only, not of each frame inside it.
    host->frameRemoved(frameId);
}

void PageController::onResult(const QJsonObject &message, const QString &token)
{
    const int seq = message.value(QStringLiteral("seq")).toInt();
    const bool ok = message.value(QStringLiteral("ok")).toBool();
    const QString error = message.value(QStringLiteral("error")).toString();
    // reply "page" answers evaluate or channelState. Any other result resolves a native call of
    // the context, and its value stays in wire form.
    if (message.value(QStringLiteral("reply")).toString() == QLatin1String("page")) {
        auto found = evaluations.find(seq);
        // A number no longer waiting, for example after close answered it, is ignored.
        if (found == evaluations.end())
            return;
        auto done = found->second;
        evaluations.erase(found);
        endWork(QStringLiteral("eval:%1").arg(seq));
        done(ok ? plainValue(message.value(QStringLiteral("value"))) : QVariant(),
             ok ? QString() : error);
        return;
    }
    auto found = contexts.find(token);
    if (found != contexts.end())
        found->second.context->resolve(seq, ok, message.value(QStringLiteral("value")), error);
}

void PageController::abortSubFrameLoad(int64 frameId)
{
    auto found = subFrameLoads.find(frameId);
    // Only an outstanding load is failed, so calling this for an idle frame reports nothing.
    if (found == subFrameLoads.end())
        return;
    const QString url = found->second;
    subFrameLoads.erase(found);
    endWork(QStringLiteral("load:%1").arg(frameId));
    host->loadFailed(frameId, ERR_ABORTED, QStringLiteral("ERR_ABORTED"), url);
}

void PageController::releaseFrameContext(int64 frameId)
{
    const QString token = contextTokenOf(frameId);
    if (token.isEmpty())
        return;
    auto found = contexts.find(token);
    if (found != contexts.end()) {
        found->second.context->invalidate();
        contexts.erase(found);
    }
    frameContexts.erase(frameId);
    // The host hears of a release only when the frame had a context.
    host->contextReleased(frameId);
}

void PageController::releaseAll()
{
    std::vector<int> topLevel;
    // Removing each top-level subframe also removes the frames inside it and reports frameRemoved
    // once per top-level subframe.
    for (const auto &frame : subFrames) {
        if (frame.second.parentKey == 0)
            topLevel.push_back(frame.first);
    }
    for (int key : topLevel)
        onFrameRemoved(key);
    subFrames.clear();
    releaseFrameContext(params.mainFrameId);
    // What is left are replaced documents' contexts, which were never reported, so they are only
    // invalidated.
    for (auto &entry : contexts)
        entry.second.context->invalidate();
    contexts.clear();
    frameContexts.clear();
}

void PageController::onLoadStarted()
{
    // The load before ends first.
    if (finishPending)
        reportLoadEnd();
    topLoaded = false;
    if (!loading) {
        loading = true;
        engine->loadingChanged(true);
    }
    stopRequested = false;
    ownNavigation = false;
    // The old document's frames and contexts are released before the new load is reported.
    releaseAll();
    // A long message that the old document did not finish sending never comes whole.
    if (bridge)
        bridge->dropParts();
    QString url = navigationUrl;
    // The page's own navigations leave navigationUrl empty only when no address was known. The
    // requested URL then stands in.
    if (url.isEmpty())
        url = page->requestedUrl().toString();
    // Kept for the failure reports of onLoadFinished.
    loadingUrl = url;
    navigationUrl.clear();
    host->loadStarted(params.mainFrameId, url);
    reportHistory();
}

void PageController::onLoadFinished(bool ok)
{
    // The history is complete once the load ends; the end of the load reports it.
    reportHistory();
    const bool refused = std::exchange(refusedExternal, false);
    if (ok && ownDocument() && !topLoaded) {
        // What the document's scripts asked for while it loaded (its event registrations)
        // is still on its way over the channel, ahead of the glue's word that the document
        // loaded: the end of the load waits for that word, so that the events sent at the
        // end find the registrations. A document that never says so ends all the same.
        finishPending = true;
        // The number lets a timer tell its own load from a later one. Example: load 3 waits and
        // its timer holds 3. Load 4 starts and onLoadStarted ends 3. Then 3's timer sees
        // loadNumber 4 and does nothing.
        const int load = ++loadNumber;
        QTimer::singleShot(pageWorkTimeoutMs, this, [this, load] {
            if (finishPending && load == loadNumber)
                reportLoadEnd();
        });
        return;
    }
    if (ok) {
        host->loadFinished(params.mainFrameId, 200);
    } else if (refused) {
        host->loadFailed(params.mainFrameId, ERR_ABORTED, QStringLiteral("ERR_ABORTED"),
                         loadingUrl, true);
    } else {
        const QUrl url(loadingUrl);
        int code = ERR_FAILED;
        QString text = QStringLiteral("ERR_FAILED");
        // A stop asked for while loading wins over the other causes. Next comes a local file that
        // does not exist, and any other failure is ERR_FAILED.
        if (stopRequested) {
            code = ERR_ABORTED;
            text = QStringLiteral("ERR_ABORTED");
        } else if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
            code = ERR_FILE_NOT_FOUND;
            text = QStringLiteral("ERR_FILE_NOT_FOUND");
        }
        host->loadFailed(params.mainFrameId, code, text, loadingUrl);
    }
    stopRequested = false;
    if (loading) {
        loading = false;
        engine->loadingChanged(false);
    }
}

void PageController::reportLoadEnd()
{
    // Used by the glue's loaded message, the timer and the next load's start, and cleared first so
    // the load ends only once.
    finishPending = false;
    host->loadFinished(params.mainFrameId, 200);
    stopRequested = false;
    if (loading) {
        loading = false;
        engine->loadingChanged(false);
    }
}

void PageController::reportHistory()
{
    // Reports nothing once the view is gone.
    if (webPage())
        host->historyChanged(page->history()->canGoBack(), page->history()->canGoForward());
}

} // namespace WebEngine

BrowserEngine::Engine *createWebEngineEngine()
{
    // The engine's work starts with start, and pages are made later by createPage.
    return new WebEngine::EngineImpl;
}
