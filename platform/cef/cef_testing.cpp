/*
 * Implements the test controls by handing work to the browser layer, either as a task posted to
 * the UI thread or through a BrowserImpl run method with completion callbacks, then polling on the
 * calling thread until a result arrives or the timeout passes. Results cross threads in a
 * Shared<T> record held by shared_ptr; its mutex guards a done flag that the waiting thread polls.
 * Because each callback holds the shared_ptr, a callback that fires after a timeout still writes
 * to live memory. Most calls end by waiting for the whole layer to go quiet, and pump keeps Qt
 * events flowing meanwhile, so the engine's work on the Qt main thread can proceed.
 */
#include "cef_testing.h"

#include "cef_runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <memory>
#include <mutex>

using namespace CefRuntime;

namespace CefTesting {

namespace {

// Lets the waiting thread give way. With a QCoreApplication it delivers Qt events for up to 5 ms,
// so work queued for the Qt main thread can run during the wait. Without one it sleeps 2 ms, so
// the poll does not spin.
void pump()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    else
        QThread::msleep(2);
}

// done is tested before the clock, so a condition that already holds returns true even with a
// timeoutMs of 0. Otherwise the loop checks, compares the elapsed time with timeoutMs, and pumps,
// until one of them ends it.
template <class Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        pump();
    }
}

// Idle means that no layer thread has a queued or running task, the current engine (when there is
// one) reports idle, and no registered browser reports busy. The checks run in that order and stop
// at the first failure.
bool layerIdle()
{
    if (!threadsIdle())
        return false;
    BrowserEngine::Engine *engine = BrowserEngine::currentEngine();
    if (engine && !engine->isIdle())
        return false;
    for (const CefRefPtr<BrowserImpl> &browser : allBrowsers()) {
        if (browser->isBusy())
            return false;
    }
    return true;
}

// The dynamic_cast gives null for a null browser or for one that is not a BrowserImpl. Every
// public call below treats that null as its "no browser" failure.
CefRefPtr<BrowserImpl> implOf(CefRefPtr<CefBrowser> browser)
{
    return dynamic_cast<BrowserImpl *>(browser.get());
}

CefRefPtr<BrowserImpl> implOf(CefRefPtr<CefFrame> frame)
{
    return frame ? implOf(frame->GetBrowser()) : nullptr;
}

// Runs fn(page) on the UI thread; false when there is no page or the engine refused.
bool onPage(CefRefPtr<BrowserImpl> browser, std::function<bool(BrowserEngine::Page *)> fn,
            int timeoutMs)
{
    if (!browser)
        return false;
    // -1 means the task has not run yet, and the task stores 0 or 1. This lets the waiter tell
    // "not yet" from "refused". The value is shared so that a task running after a timeout still
    // writes to live memory.
    auto result = std::make_shared<std::atomic<int>>(-1);
    const bool posted = CefPostTask(TID_UI, [browser, fn, result] {
        BrowserEngine::Page *page = browser->enginePage();
        *result = page && browser->state() == BrowserImpl::State::Created && fn(page) ? 1 : 0;
    });
    // A failed post (UI thread not running) and a timeout both report false, the same as a
    // refusal.
    if (!posted || !waitUntil([result] { return *result >= 0; }, timeoutMs))
        return false;
    return *result == 1;
}

// A record passed between the waiting thread and the thread a callback runs on, with done and
// value guarded by lock. value is value-initialized, so fields that no callback sets keep their
// defaults.
template <class T> struct Shared
{
    std::mutex lock;
    bool done = false;
    T value{};
};

// Checks done under the lock on each poll. On a timeout the record stays alive for any callback
// that comes later.
template <class T> bool waitShared(const std::shared_ptr<Shared<T>> &shared, int timeoutMs)
{
    return waitUntil(
        [shared] {
            std::lock_guard<std::mutex> guard(shared->lock);
            return shared->done;
        },
        timeoutMs);
}

} // namespace

QString engineName()
{
    BrowserEngine::Engine *engine = BrowserEngine::currentEngine();
    return engine ? engine->name() : QString();
}

QString logFilePath()
{
    return QString::fromStdString(cef_logging::logFilePath());
}

QStringList cookieSchemes()
{
    return CefRuntime::cookieSchemes();
}

QStringList customSchemes()
{
    return CefRuntime::customSchemes();
}

// Succeeds only after three idle polls in a row. For example, the polls idle, idle, busy, idle
// give the counts 1, 2, 0, 1. This keeps a short gap between one task ending and its follow-up
// being posted from passing for quiet.
bool waitForIdle(int timeoutMs)
{
    int quiet = 0;
    return waitUntil(
        [&quiet] {
            quiet = layerIdle() ? quiet + 1 : 0;
            return quiet >= 3;
        },
        timeoutMs);
}

// Browsers still being created or already closing are not in the Created state, so they are left
// out.
QList<CefRefPtr<CefBrowser>> browsers()
{
    QList<CefRefPtr<CefBrowser>> out;
    for (const CefRefPtr<BrowserImpl> &browser : allBrowsers()) {
        if (browser->state() == BrowserImpl::State::Created)
            out << browser.get();
    }
    return out;
}

CefRefPtr<CefBrowser> browser(int identifier)
{
    CefRefPtr<BrowserImpl> found = findBrowser(identifier);
    return found && found->state() == BrowserImpl::State::Created ? found.get() : nullptr;
}

CefRefPtr<CefBrowser> waitForBrowser(int identifier, int timeoutMs)
{
    // The wait's result is ignored: the browser is looked up once more, so one that appears at the
    // very end is still returned, and otherwise the result is null.
    waitUntil([identifier] { return browser(identifier) != nullptr; }, timeoutMs);
    return browser(identifier);
}

bool navigate(CefRefPtr<CefFrame> frame, const QString &url, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    if (!owner)
        return false;
    // The identifier is read on the calling thread. The posted task holds a reference to owner,
    // which keeps the browser alive until the navigation starts on the UI thread.
    const int64 frameId = frame->GetIdentifier();
    if (!CefPostTask(TID_UI, [owner, frameId, url] { owner->navigate(frameId, url, nullptr); }))
        return false;
    // Once the layer is idle, IsValid tells a frame that is still there from one that went away
    // during the load.
    return waitForIdle(timeoutMs) && frame->IsValid();
}

bool reload(CefRefPtr<CefBrowser> target, int timeoutMs)
{
    if (!implOf(target))
        return false;
    // Unlike navigate, Reload is called directly on the calling thread, and only the idle wait
    // follows.
    target->Reload();
    return waitForIdle(timeoutMs);
}

CefRefPtr<CefFrame> addSubFrame(CefRefPtr<CefFrame> parent, const QString &name, const QString &url,
                                int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(parent);
    if (!owner)
        return nullptr;
    // A snapshot of the frames that exist now, so the new frame can be told apart from an older
    // sibling that has the same name.
    std::vector<int64> before;
    owner->GetFrameIdentifiers(before);
    const int64 parentId = parent->GetIdentifier();
    if (!onPage(
            owner,
            [parentId, name, url](BrowserEngine::Page *page) {
                return page->addSubFrame(parentId, name, url);
            },
            timeoutMs))
        return nullptr;
    if (!waitForIdle(timeoutMs))
        return nullptr;
    // Returns the first frame with this parent and name that is missing from the snapshot. If the
    // load already removed the new frame, the result is null.
    for (const CefRefPtr<FrameImpl> &frame : owner->frames()) {
        if (frame->parentId() == parentId && frame->GetName().ToQString() == name &&
            std::find(before.begin(), before.end(), frame->GetIdentifier()) == before.end())
            return frame.get();
    }
    return nullptr;
}

bool removeSubFrame(CefRefPtr<CefFrame> frame, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    // The main frame cannot be removed this way.
    if (!owner || frame->IsMain())
        return false;
    const int64 frameId = frame->GetIdentifier();
    if (!onPage(
            owner, [frameId](BrowserEngine::Page *page) { return page->removeSubFrame(frameId); },
            timeoutMs))
        return false;
    // Success requires the frame to report itself invalid once the layer is idle.
    return waitForIdle(timeoutMs) && !frame->IsValid();
}

CefRefPtr<CefBrowser> openPopup(CefRefPtr<CefFrame> opener, const QString &url,
                                const QString &targetName, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(opener);
    if (!owner)
        return nullptr;
    // The popup callback reports the new browser's identifier, where 0 stands for a refused popup.
    auto shared = std::make_shared<Shared<int>>();
    owner->runPopup(opener->GetIdentifier(), url, targetName, [shared](int id) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->done = true;
        shared->value = id;
    });
    if (!waitShared(shared, timeoutMs) || !waitForIdle(timeoutMs))
        return nullptr;
    // An id of 0 gives null. A nonzero id is looked up among Created browsers only, so a popup
    // that has already closed also gives null.
    return shared->value ? browser(shared->value) : nullptr;
}

bool failLoad(CefRefPtr<CefFrame> frame, const QString &url, int errorCode,
              const QString &errorText, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    if (!owner)
        return false;
    const int64 frameId = frame->GetIdentifier();
    // The && makes the idle wait run only after the engine accepted the failure.
    return onPage(
               owner,
               [frameId, url, errorCode, errorText](BrowserEngine::Page *page) {
                   return page->failLoad(frameId, url, errorCode, errorText);
               },
               timeoutMs) &&
           waitForIdle(timeoutMs);
}

bool terminateRenderer(CefRefPtr<CefBrowser> target, cef_termination_status_t status, int timeoutMs)
{
    // A null implOf result makes onPage return false without posting anything.
    return onPage(
               implOf(target),
               [status](BrowserEngine::Page *page) { return page->terminateRenderer(status); },
               timeoutMs) &&
           waitForIdle(timeoutMs);
}

QVariant evaluate(CefRefPtr<CefFrame> frame, const QString &script, QString *exception,
                  int timeoutMs)
{
    struct Result
    {
        QVariant value;
        QString exception;
    };
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    // Preset so that every early return (no browser, refused, timed out) leaves this text behind.
    // Only a delivered result overwrites it, and an empty string there means nothing was thrown.
    if (exception)
        *exception = QStringLiteral("no browser");
    if (!owner)
        return QVariant();
    auto shared = std::make_shared<Shared<Result>>();
    const int64 frameId = frame->GetIdentifier();
    const bool started = onPage(
        owner,
        [frameId, script, shared](BrowserEngine::Page *page) {
            page->evaluate(frameId, script, [shared](const QVariant &value, const QString &thrown) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->value = {value, thrown};
                shared->done = true;
            });
            return true;
        },
        timeoutMs);
    if (!started || !waitShared(shared, timeoutMs))
        return QVariant();
    std::lock_guard<std::mutex> guard(shared->lock);
    if (exception)
        *exception = shared->value.exception;
    return shared->value.value;
}

QVariantMap channelState(CefRefPtr<CefFrame> frame, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    if (!owner)
        return QVariantMap();
    auto shared = std::make_shared<Shared<QVariantMap>>();
    const int64 frameId = frame->GetIdentifier();
    const bool started = onPage(
        owner,
        [frameId, shared](BrowserEngine::Page *page) {
            // Here the page's own return value decides: false (unsupported) makes onPage fail,
            // which gives an empty map.
            return page->channelState(frameId, [shared](const QVariantMap &state) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->value = state;
                shared->done = true;
            });
        },
        timeoutMs);
    if (!started || !waitShared(shared, timeoutMs))
        return QVariantMap();
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->value;
}

KeyResult sendKeyEvent(CefRefPtr<CefBrowser> target, const CefKeyEvent &event, int timeoutMs)
{
    KeyResult result;
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return result;
    auto shared = std::make_shared<Shared<BrowserImpl::KeyOutcome>>();
    // runKeyEvent is called from the calling thread, and the outcome comes back through the
    // callback.
    owner->runKeyEvent(event, [shared](const BrowserImpl::KeyOutcome &outcome) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value = outcome;
        shared->done = true;
    });
    if (!waitShared(shared, timeoutMs))
        return result;
    std::lock_guard<std::mutex> guard(shared->lock);
    // delivered is set only here, after the callback has filled the record; every failure path
    // returns the default KeyResult.
    result.delivered = true;
    result.preKeyConsumed = shared->value.preKeyConsumed;
    result.isShortcut = shared->value.isShortcut;
    result.keyEventCalled = shared->value.keyEventCalled;
    return result;
}

namespace {

// handled comes from the decision callback, while answered and allowed come from the answer
// callback. The two can arrive separately, and only the decision sets done.
struct DecisionState
{
    bool handled = false;
    bool answered = false;
    bool allowed = false;
};

Decision finishDecision(const std::shared_ptr<Shared<DecisionState>> &shared, int timeoutMs)
{
    Decision decision;
    if (!waitShared(shared, timeoutMs))
        return decision;
    // The idle wait lets an answer given in a later task still be recorded. Its result is ignored,
    // so a timeout here still returns a delivered decision.
    waitForIdle(timeoutMs);
    std::lock_guard<std::mutex> guard(shared->lock);
    decision.delivered = true;
    decision.handled = shared->value.handled;
    decision.answered = shared->value.answered;
    decision.allowed = shared->value.allowed;
    return decision;
}

std::function<void(const BrowserImpl::Decision &)>
onDecided(const std::shared_ptr<Shared<DecisionState>> &shared)
{
    // Sets done as soon as the handler has returned, so a Decision completes even if the callback
    // is never answered.
    return [shared](const BrowserImpl::Decision &d) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value.handled = d.handled;
        shared->done = true;
    };
}

std::function<void(bool)> onAnswered(const std::shared_ptr<Shared<DecisionState>> &shared)
{
    // Does not set done. An answer given before the decision is kept, and finishDecision reports
    // it once the decision arrives.
    return [shared](bool allow) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value.answered = true;
        shared->value.allowed = allow;
    };
}

} // namespace

Decision requestQuota(CefRefPtr<CefBrowser> target, const QString &originUrl, int64 newSize,
                      int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return Decision();
    auto shared = std::make_shared<Shared<DecisionState>>();
    owner->runQuota(originUrl, newSize, onDecided(shared), onAnswered(shared));
    return finishDecision(shared, timeoutMs);
}

Decision requestGeolocation(CefRefPtr<CefBrowser> target, const QString &requestingUrl,
                            int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return Decision();
    auto shared = std::make_shared<Shared<DecisionState>>();
    owner->runGeolocation(requestingUrl, onDecided(shared), onAnswered(shared));
    return finishDecision(shared, timeoutMs);
}

Decision dragEnter(CefRefPtr<CefBrowser> target, CefRefPtr<CefDragData> dragData, uint32 mask,
                   int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return Decision();
    auto shared = std::make_shared<Shared<DecisionState>>();
    // A null dragData is replaced by an empty CefDragData::Create(). The refusal flag is stored in
    // handled.
    owner->runDrag(dragData ? dragData : CefDragData::Create(), mask, [shared](bool refused) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value.handled = refused;
        shared->done = true;
    });
    return finishDecision(shared, timeoutMs);
}

Decision protocolExecution(CefRefPtr<CefBrowser> target, const QString &url, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return Decision();
    auto shared = std::make_shared<Shared<DecisionState>>();
    // This single callback fills every field and marks the decision done at once.
    owner->runProtocolExecution(url, [shared](bool allow) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value.handled = true;
        shared->value.answered = true;
        shared->value.allowed = allow;
        shared->done = true;
    });
    return finishDecision(shared, timeoutMs);
}

DownloadResult beforeDownload(CefRefPtr<CefBrowser> target, const QString &url,
                              const QString &suggestedName, int timeoutMs)
{
    DownloadResult result;
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return result;
    auto shared = std::make_shared<Shared<DownloadResult>>();
    // The first callback reports delivery and ends the wait. The second records a Continue call
    // and may come later.
    owner->runDownload(
        url, suggestedName,
        [shared](bool delivered) {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->value.delivered = delivered;
            shared->done = true;
        },
        [shared](const QString &path, bool showDialog) {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->value.continued = true;
            shared->value.path = path;
            shared->value.showDialog = showDialog;
        });
    if (!waitShared(shared, timeoutMs))
        return result;
    waitForIdle(timeoutMs);
    std::lock_guard<std::mutex> guard(shared->lock);
    result = shared->value;
    // A Continue is reported only when delivery succeeded.
    if (!result.delivered)
        result.continued = false;
    return result;
}

ContextMenuResult contextMenu(CefRefPtr<CefFrame> frame, int x, int y, int timeoutMs)
{
    ContextMenuResult result;
    CefRefPtr<BrowserImpl> owner = implOf(frame);
    if (!owner)
        return result;
    auto shared = std::make_shared<Shared<ContextMenuResult>>();
    owner->runContextMenu(frame->GetIdentifier(), x, y,
                          [shared](int before, const QList<int> &after) {
                              std::lock_guard<std::mutex> guard(shared->lock);
                              shared->value.delivered = true;
                              shared->value.itemsBefore = before;
                              // Only the number of items in the final menu is kept, not the items
                              // themselves.
                              shared->value.itemsAfter = after.size();
                              shared->done = true;
                          });
    if (!waitShared(shared, timeoutMs))
        return result;
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->value;
}

namespace {

std::function<void(bool, bool)> onDialog(const std::shared_ptr<Shared<DialogResult>> &shared)
{
    // Fills every DialogResult field and marks the result done.
    return [shared](bool handled, bool suppressed) {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->value.delivered = true;
        shared->value.handledByClient = handled;
        shared->value.suppressed = suppressed;
        shared->done = true;
    };
}

DialogResult finishDialog(const std::shared_ptr<Shared<DialogResult>> &shared, int timeoutMs)
{
    if (!waitShared(shared, timeoutMs))
        return DialogResult();
    waitForIdle(timeoutMs);
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->value;
}

} // namespace

DialogResult jsDialog(CefRefPtr<CefBrowser> target, cef_jsdialog_type_t type,
                      const QString &message, const QString &defaultPrompt, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return DialogResult();
    auto shared = std::make_shared<Shared<DialogResult>>();
    CefRefPtr<CefFrame> main = owner->GetMainFrame();
    // The main frame's URL is passed as the dialog's origin, or an empty string when there is no
    // main frame.
    owner->runJsDialog(type, main ? main->GetURL().ToQString() : QString(), message, defaultPrompt,
                       onDialog(shared), nullptr);
    return finishDialog(shared, timeoutMs);
}

DialogResult beforeUnloadDialog(CefRefPtr<CefBrowser> target, const QString &message, bool isReload,
                                int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return DialogResult();
    auto shared = std::make_shared<Shared<DialogResult>>();
    auto report = onDialog(shared);
    // Before-unload and file dialogs report only handled, so suppressed is always false for them.
    owner->runBeforeUnload(
        message, isReload, [report](bool handled) { report(handled, false); }, nullptr);
    return finishDialog(shared, timeoutMs);
}

DialogResult fileDialog(CefRefPtr<CefBrowser> target, cef_file_dialog_mode_t mode,
                        const QString &title, const QString &defaultFileName,
                        const QStringList &acceptTypes, int timeoutMs)
{
    CefRefPtr<BrowserImpl> owner = implOf(target);
    if (!owner)
        return DialogResult();
    auto shared = std::make_shared<Shared<DialogResult>>();
    auto report = onDialog(shared);
    owner->runFileDialog(
        mode, title, defaultFileName, acceptTypes,
        [report](bool handled) { report(handled, false); }, nullptr);
    return finishDialog(shared, timeoutMs);
}

} // namespace CefTesting
