/*
 * Carries out the Win32 window calls on Qt windows. Each public call does its work through
 * callOnGuiThread, which runs it at once on the Qt main thread, or queues it there and blocks the
 * caller until it has run, been dropped by Qt, or been given up at quit. Inside that work,
 * findTarget turns an HWND (a native window id) into a Target, which wraps a QWidget or a bare
 * QWindow and converts between Windows geometry, which includes the frame, and Qt's. A normal
 * rectangle set while a window is minimised or maximised waits in a dynamic property until restore
 * applies it. Deferred moves collect in an HDWP__ and are applied together by EndDeferWindowPos.
 */
#include "win_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// A call waiting for the Qt main thread. done is set by the main thread after running it, or
// by stopGuiThreadCalls when the wait is given up.
struct PendingCall
{
    // A copy of the caller's work. It runs on the main thread while the waiting thread keeps its
    // own reference to this PendingCall.
    std::function<void()> fn;
    // Both flags are read and written only under callLock. The waiter stops waiting as soon as
    // either one is set.
    bool done = false;
    bool abandoned = false;
};

// callDone wakes every waiter at once; each waiter then checks only its own call.
std::mutex callLock;
std::condition_variable callDone;
// Calls that are queued but not finished, kept so that stopGuiThreadCalls can release their
// waiters.
std::set<std::shared_ptr<PendingCall>> pendingCalls; // guarded by callLock
// Set only by stopGuiThreadCalls and never cleared. From then on, calls from other threads return
// false instead of queueing.
bool callsStopped = false;                           // guarded by callLock
std::once_flag quitHook;

// Releases the waiting thread when a queued call is destroyed without having run.
struct DropGuard
{
    explicit DropGuard(std::shared_ptr<PendingCall> call) : call(std::move(call)) {}
    // Runs when the last copy of the queued functor is destroyed. After a normal run, done is
    // already set and this does nothing. Otherwise the waiter is woken with abandoned set, and
    // callOnGuiThread returns false.
    ~DropGuard()
    {
        std::lock_guard<std::mutex> guard(callLock);
        if (call->done)
            return;
        call->abandoned = true;
        pendingCalls.erase(call);
        callDone.notify_all();
    }
    std::shared_ptr<PendingCall> call;
};

// Connects aboutToQuit to stopGuiThreadCalls once per process. Without it, threads calling in
// during shutdown would wait on an event loop that no longer runs.
void hookQuit()
{
    std::call_once(quitHook, [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { WinLayer::stopGuiThreadCalls(); });
    });
}

// The window behind a handle: a widget when one has that id, else a bare QWindow.
struct Target
{
    QWidget *widget = nullptr;
    QWindow *window = nullptr;

    // findTarget, rootOf and parentOf set at most one of widget and window. All other members
    // assume that one of them is set.
    explicit operator bool() const { return widget || window; }

    bool isTopLevel() const { return widget ? widget->isWindow() : window->parent() == nullptr; }
    Qt::WindowStates state() const
    {
        return widget ? widget->windowState() : window->windowStates();
    }
    bool isVisible() const { return widget ? widget->isVisible() : window->isVisible(); }
    // For a top-level window this is the screen rectangle including the frame. A child has no
    // frame, so its global position and plain size are used.
    QRect frame() const
    {
        if (widget) {
            if (widget->isWindow())
                return widget->frameGeometry();
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        }
        if (!window->parent())
            return window->frameGeometry();
        return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    QRect client() const { return widget ? widget->geometry() : window->geometry(); }
    QRect normal() const
    {
        if (widget && widget->isWindow()) {
            const QRect n = widget->normalGeometry();
            if (n.isValid())
                return n;
        }
        return isTopLevel() ? frame() : client();
    }
    // The size the frame adds around the client area, which is zero for children. Example: an
    // 810x630 frame around an 800x600 client gives 10x30.
    QSize frameExtra() const
    {
        if (!isTopLevel())
            return QSize(0, 0);
        return frame().size() - client().size();
    }
    void move(int x, int y) const
    {
        // The X server keeps positions in 16 bits: a farther one would wrap round there.
        x = qBound(-32768, x, 32767);
        y = qBound(-32768, y, 32767);
        if (widget)
            widget->move(x, y);
        else if (window->parent())
            window->setPosition(x, y);
        else
            window->setFramePosition(QPoint(x, y));
    }
    // Example: cx 810 and cy 630 with a 10x30 frame give a client size of 800x600. A top-level
    // window is first cut to the primary screen's available size. A frame larger than the request
    // gives 0, not a negative size.
    void resizeWindow(int cx, int cy) const
    {
        // Windows sizes include the frame; Qt's exclude it.
        QSize whole(cx, cy);
        if (isTopLevel())
            whole = WinLayer::boundedToDesktop(whole);
        const QSize extra = frameExtra();
        const QSize size(qMax(0, whole.width() - extra.width()),
                         qMax(0, whole.height() - extra.height()));
        if (widget)
            widget->resize(size);
        else
            window->resize(size);
    }
    void setState(Qt::WindowStates s) const
    {
        if (widget)
            widget->setWindowState(s);
        else
            window->setWindowStates(s);
    }
    void show() const { widget ? widget->show() : window->show(); }
    void hide() const { widget ? widget->hide() : window->hide(); }
    void activate() const
    {
        if (widget)
            widget->activateWindow();
        else
            window->requestActivate();
    }
    void raise() const { widget ? widget->raise() : window->raise(); }
    void lower() const { widget ? widget->lower() : window->lower(); }
    QObject *object() const
    {
        return widget ? static_cast<QObject *>(widget) : static_cast<QObject *>(window);
    }
    HWND handle() const
    {
        return reinterpret_cast<HWND>(widget ? widget->winId() : window->winId());
    }
};

// Holds a normal rectangle, in Windows form with the frame included, that SetWindowPlacement
// stored for a minimised or maximised window. restore applies and clears it, and
// GetWindowPlacement reports it while it is pending.
const char normalRectProperty[] = "winNormalRect";

// Main thread only.
Target findTarget(HWND hwnd)
{
    Target t;
    if (!hwnd)
        return t;
    const WId id = reinterpret_cast<WId>(hwnd);
    // QWidget::find needs a QApplication. With only a QGuiApplication, or when no widget has this
    // id, the bare windows are searched instead. Checking handle() first keeps winId() from
    // creating a platform window for a window that has none.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        t.widget = QWidget::find(id);
        if (t.widget)
            return t;
    }
    for (QWindow *w : QGuiApplication::allWindows()) {
        if (w->handle() && w->winId() == id) {
            t.window = w;
            return t;
        }
    }
    return t;
}

Target rootOf(const Target &t)
{
    Target root;
    if (t.widget) {
        root.widget = t.widget->window();
        return root;
    }
    QWindow *w = t.window;
    while (w->parent())
        w = w->parent();
    root.window = w;
    return root;
}

// A widget gets a parent only when it is a child; the parent is its nearest ancestor with a native
// window, and a top-level widget gives an empty Target. A QWindow gives its parent window, which
// is null for a top-level.
Target parentOf(const Target &t)
{
    Target parent;
    if (t.widget) {
        if (!t.widget->isWindow())
            parent.widget = t.widget->nativeParentWidget();
        return parent;
    }
    parent.window = t.window->parent();
    return parent;
}

// Restores a window to its normal state, at the normal position a placement asked for.
void restore(const Target &t)
{
    const Qt::WindowStates s = t.state();
    // Qt keeps both flags when a maximised window is minimised. Only the minimised flag is dropped
    // here, so the window comes back maximised, and any pending normal rectangle waits for a later
    // restore.
    if ((s & Qt::WindowMinimized) && (s & Qt::WindowMaximized)) {
        t.setState(Qt::WindowMaximized);
        t.show();
        return;
    }
    t.setState(s & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    t.show();
    const QVariant pending = t.object()->property(normalRectProperty);
    if (pending.isValid()) {
        const QRect r = pending.toRect();
        t.object()->setProperty(normalRectProperty, QVariant());
        // Told to the platform window directly: the widget still holds its maximised geometry,
        // which may equal the position asked for, and would then not pass it on while the
        // platform restores its own idea of the normal position.
        QWindow *native =
            t.widget ? (t.widget->isWindow() ? t.widget->windowHandle() : nullptr) : t.window;
        // Only a top-level platform window takes the rectangle directly, with its frame margins
        // removed. Children, and widgets without a window handle, go through move and resizeWindow
        // instead.
        if (native && !native->parent()) {
            native->setGeometry(r.marginsRemoved(native->frameMargins()));
        } else {
            t.move(r.left(), r.top());
            t.resizeWindow(r.width(), r.height());
        }
    }
}

// Maps a show command onto state, visibility and activation. An unknown command changes nothing
// and returns FALSE.
BOOL showWindow(const Target &t, int cmd)
{
    const bool wasVisible = t.isVisible();
    const Qt::WindowStates s = t.state();
    switch (cmd) {
    case SW_HIDE:
        t.hide();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        restore(t);
        t.activate();
        break;
    case SW_SHOWNOACTIVATE:
        restore(t);
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        // A maximised window keeps its maximised state for the next restore.
        t.setState(s | Qt::WindowMinimized);
        t.show();
        break;
    case SW_SHOWMAXIMIZED:
        t.setState((s & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        t.show();
        t.activate();
        break;
    case SW_SHOW:
        t.show();
        t.activate();
        break;
    case SW_SHOWNA:
        t.show();
        break;
    default:
        return FALSE;
    }
    // The result reports whether the window was visible before the call, not whether the command
    // worked.
    return wasVisible ? TRUE : FALSE;
}

// Applies the steps in order: move, size, stacking, then show or hide, each skipped by its SWP_NO
// flag. Only HWND_TOP and HWND_BOTTOM change the stacking. If both SWP_SHOWWINDOW and
// SWP_HIDEWINDOW are given, the window ends up hidden.
void setWindowPos(const Target &t, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    if (!(flags & SWP_NOMOVE))
        t.move(x, y);
    if (!(flags & SWP_NOSIZE))
        t.resizeWindow(cx, cy);
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOP)
            t.raise();
        else if (insertAfter == HWND_BOTTOM)
            t.lower();
    }
    if (flags & SWP_SHOWWINDOW) {
        t.show();
        if (!(flags & SWP_NOACTIVATE))
            t.activate();
    }
    if (flags & SWP_HIDEWINDOW)
        t.hide();
}

// One SetWindowPos call recorded by DeferWindowPos. The handle is looked up again when the call is
// applied, so a window closed in between is detected.
struct DeferredPos
{
    HWND hwnd;
    HWND insertAfter;
    int x, y, cx, cy;
    UINT flags;
};

} // namespace

// Allocated by BeginDeferWindowPos. DeferWindowPos deletes it when a deferral fails; otherwise
// EndDeferWindowPos deletes it.
struct HDWP__
{
    std::vector<DeferredPos> moves;
};

namespace WinLayer {

// Returns false when there is no application, when calls have been stopped, or when Qt dropped the
// queued call. Every caller here presets its result, so a false return leaves that failure value
// in place.
bool callOnGuiThread(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    hookQuit();
    // On the main thread, fn runs directly, since queueing it and then waiting would block the
    // very loop that has to run it.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    call->fn = fn;
    {
        std::lock_guard<std::mutex> guard(callLock);
        // After quit, no event loop will run the call, so it is refused instead of waited on.
        if (callsStopped)
            return false;
        pendingCalls.insert(call);
    }
    // Qt may drop the queued call unrun (its receiver or the application going away): the
    // wait then ends when the last copy of the functor is destroyed.
    auto dropped = std::make_shared<DropGuard>(call);
    // The functor checks abandoned before running, so a call that stopGuiThreadCalls gave up
    // before it started is skipped.
    QMetaObject::invokeMethod(
        app,
        [call, dropped = std::move(dropped)] {
            {
                std::lock_guard<std::mutex> guard(callLock);
                if (call->abandoned)
                    return;
            }
            call->fn();
            std::lock_guard<std::mutex> guard(callLock);
            call->done = true;
            pendingCalls.erase(call);
            callDone.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock<std::mutex> guard(callLock);
    // done means fn ran to the end. abandoned means Qt dropped the call or stopGuiThreadCalls gave
    // it up.
    callDone.wait(guard, [&] { return call->done || call->abandoned; });
    return call->done;
}

// Cuts a size to the primary screen's available area. Without a QGuiApplication or a screen, the
// size is returned unchanged. Example: 3000x900 on a 1920x1040 area gives 1920x900.
QSize boundedToDesktop(const QSize &size)
{
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (!screen)
        return size;
    const QSize desktop = screen->availableSize();
    return QSize(qMin(size.width(), desktop.width()), qMin(size.height(), desktop.height()));
}

// Marks every pending call abandoned and wakes all waiters. A queued functor that has not yet
// started sees the flag later and does nothing.
void stopGuiThreadCalls()
{
    std::lock_guard<std::mutex> guard(callLock);
    callsStopped = true;
    for (const auto &call : pendingCalls)
        call->abandoned = true;
    pendingCalls.clear();
    callDone.notify_all();
}

} // namespace WinLayer

HWND GetAncestor(HWND hwnd, UINT flags)
{
    HWND result = nullptr;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (!t)
            return;
        // Any flag other than GA_PARENT, GA_ROOT and GA_ROOTOWNER leaves the result null.
        switch (flags) {
        case GA_PARENT: {
            const Target p = parentOf(t);
            if (p)
                result = p.handle();
            break;
        }
        case GA_ROOT:
        // GA_ROOTOWNER gives the same top-level window as GA_ROOT.
        case GA_ROOTOWNER:
            result = rootOf(t).handle();
            break;
        default:
            break;
        }
    });
    return result;
}

BOOL GetWindowRect(HWND hwnd, RECT *rect)
{
    BOOL ok = FALSE;
    if (!rect)
        return FALSE;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (!t)
            return;
        // RECT stores right and bottom as the edges one past the last pixel. Example: left 100 and
        // width 800 give right 900, whereas QRect::right() would give 899.
        const QRect r = t.frame();
        *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        ok = TRUE;
    });
    return ok;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT *placement)
{
    BOOL ok = FALSE;
    if (!placement)
        return FALSE;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (!t)
            return;
        const Qt::WindowStates s = t.state();
        placement->length = sizeof(WINDOWPLACEMENT);
        placement->flags = 0;
        // Windows reports a minimised window as SW_SHOWMINIMIZED, whichever command made it so.
        if (s & Qt::WindowMinimized)
            placement->showCmd = SW_SHOWMINIMIZED;
        else if (s & Qt::WindowMaximized)
            placement->showCmd = SW_SHOWMAXIMIZED;
        else
            placement->showCmd = SW_SHOWNORMAL;
        // Minimised and maximised positions are not tracked, so both are reported as -1,-1.
        placement->ptMinPosition = POINT{-1, -1};
        placement->ptMaxPosition = POINT{-1, -1};
        const QVariant pending = t.object()->property(normalRectProperty);
        // A rectangle waiting for restore is reported in place of the window's own. A Set followed
        // by a Get on a minimised window therefore returns what was set.
        const QRect n = pending.isValid() ? pending.toRect() : t.normal();
        placement->rcNormalPosition =
            RECT{n.left(), n.top(), n.left() + n.width(), n.top() + n.height()};
        ok = TRUE;
    });
    return ok;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT *placement)
{
    BOOL ok = FALSE;
    if (!placement)
        return FALSE;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (!t)
            return;
        const RECT &r = placement->rcNormalPosition;
        // Converts the edges to a size. Example: left 100 and right 900 give a width of 800.
        QRect normal(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (t.isTopLevel())
            normal.setSize(WinLayer::boundedToDesktop(normal.size()));
        const Qt::WindowStates s = t.state();
        // Moving a minimised or maximised window now would change where it is, not where it
        // returns to. So the rectangle is stored and applied when the window is restored.
        if (s & (Qt::WindowMinimized | Qt::WindowMaximized)) {
            // Applied when the window is restored.
            t.object()->setProperty(normalRectProperty, normal);
        } else {
            t.move(normal.left(), normal.top());
            t.resizeWindow(normal.width(), normal.height());
        }
        // The show command's result is ignored; success depends only on finding the window.
        showWindow(t, static_cast<int>(placement->showCmd));
        ok = TRUE;
    });
    return ok;
}

BOOL ShowWindow(HWND hwnd, int cmdShow)
{
    BOOL result = FALSE;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (t)
            result = showWindow(t, cmdShow);
    });
    return result;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    BOOL ok = FALSE;
    WinLayer::callOnGuiThread([&] {
        const Target t = findTarget(hwnd);
        if (!t)
            return;
        setWindowPos(t, insertAfter, x, y, cx, cy, flags);
        ok = TRUE;
    });
    return ok;
}

HDWP BeginDeferWindowPos(int numWindows)
{
    if (numWindows < 0)
        return nullptr;
    HDWP info = new HDWP__;
    info->moves.reserve(static_cast<size_t>(numWindows));
    return info;
}

HDWP DeferWindowPos(HDWP posInfo, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy,
                    UINT flags)
{
    if (!posInfo)
        return nullptr;
    bool known = false;
    // Only checks that the handle is known now. Nothing moves until EndDeferWindowPos.
    WinLayer::callOnGuiThread([&] { known = bool(findTarget(hwnd)); });
    if (!known) {
        // As on Windows, a failed deferral gives up the whole set.
        delete posInfo;
        return nullptr;
    }
    posInfo->moves.push_back(DeferredPos{hwnd, insertAfter, x, y, cx, cy, flags});
    return posInfo;
}

BOOL EndDeferWindowPos(HDWP posInfo)
{
    if (!posInfo)
        return FALSE;
    // Taking ownership frees the set on every path, including when the call never runs.
    std::unique_ptr<HDWP__> owned(posInfo);
    BOOL ok = TRUE;
    const bool ran = WinLayer::callOnGuiThread([&] {
        // A window that has gone makes the result FALSE, but the remaining moves are still
        // applied.
        for (const DeferredPos &m : owned->moves) {
            const Target t = findTarget(m.hwnd);
            if (!t) {
                ok = FALSE;
                continue;
            }
            setWindowPos(t, m.insertAfter, m.x, m.y, m.cx, m.cy, m.flags);
        }
    });
    // If the work never ran on the main thread, nothing was applied, so the result is FALSE.
    return ran ? ok : FALSE;
}

HWND SetFocus(HWND hwnd)
{
    HWND previous = nullptr;
    WinLayer::callOnGuiThread([&] {
        // The previous focus comes from the application's focus window, whatever hwnd is. It is
        // returned even when the focus is only being cleared.
        if (QWindow *focused = QGuiApplication::focusWindow())
            previous = reinterpret_cast<HWND>(focused->winId());
        if (!hwnd) {
            // Keystrokes go nowhere until a window takes the focus again.
            if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
                if (QWidget *w = QApplication::focusWidget())
                    w->clearFocus();
            }
            return;
        }
        const Target t = findTarget(hwnd);
        // An unknown handle changes nothing and returns null, the same as a failure.
        if (!t) {
            previous = nullptr;
            return;
        }
        if (t.widget) {
            t.widget->activateWindow();
            t.widget->setFocus(Qt::OtherFocusReason);
        } else {
            t.window->requestActivate();
        }
    });
    return previous;
}
