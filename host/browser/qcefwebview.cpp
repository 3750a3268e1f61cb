/*
 * Hosts a browser as a native child window that is created once the widget has a non-empty size,
 * whether through load, resizeEvent or showEvent. An atomic state moves from None to Creating here
 * and to Created in onBrowserCreated on the browser UI thread. Every browser action goes through
 * the global client handler's main browser, so the slots do nothing while no handler or browser
 * exists. Page requests arrive through post as MessageEvents and are re-emitted by customEvent as
 * jsMessage on the widget's thread.
 */
#include "browser/qcefwebview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPalette>
#include <QResizeEvent>
#include <QShowEvent>

#include "browser/messageevent.h"
#include "winapi.h"

namespace {
// Queued connections can only carry registered types, so jsMessage's callback argument needs this
// registration before any such connection delivers it.
const int metaTypeId = qRegisterMetaType<CefRefPtr<CefMessageRouterBrowserSide::Callback>>();
}

QCefWebView::QCefWebView(QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(metaTypeId)
    setAttribute(Qt::WA_NativeWindow);
    // Only this widget gets a native handle, so winId gives the browser a parent window without
    // turning the parent widgets native.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // The browser's colour also before its window exists and wherever it does not cover.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgba(browserBackgroundColor));
    setPalette(colours);
    // Without auto-fill, the palette's Window colour set above would not be painted.
    setAutoFillBackground(true);
}

QCefWebView::~QCefWebView()
{
    // Later page requests are dropped instead of reaching a destroyed view.
    if (CefRefPtr<ClientHandler> handler = g_clientHandler)
        handler->clearListenerIf(this);
}

bool QCefWebView::load(const QUrl &address)
{
    // Stored in every state, so lastUrl reports the latest request even when the Creating case
    // returns false without loading it.
    url = address;
    switch (browserState()) {
    case None:
        // A 0x0 widget makes createBrowser refuse; the next resizeEvent with a real size creates
        // the browser with the stored url.
        return createBrowser(size());
    case Creating:
        return false;
    case Created:
        return navigate(address);
    }
    // Reached only if the state holds a value outside the enum.
    return false;
}

bool QCefWebView::createBrowser(const QSize &size)
{
    // Refuses a second creation and empty sizes, so resize and show events can call this
    // repeatedly.
    if (browserState() != None || size.width() < 1 || size.height() < 1)
        return false;

    CefWindowInfo info;
    info.parent_window = reinterpret_cast<CefWindowHandle>(winId());
    info.style =
        0x56010000; // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP
    info.x = 0;
    info.y = 0;
    info.width = size.width();
    info.height = size.height();

    CefBrowserSettings settings;
    settings.universal_access_from_file_urls = STATE_ENABLED;
    settings.file_access_from_file_urls = STATE_ENABLED;
    settings.caret_browsing = STATE_DISABLED;
    settings.text_area_resize = STATE_DISABLED;
    settings.tab_to_links = STATE_DISABLED;

    CefRefPtr<ClientHandler> handler = g_clientHandler;
    // Before the request, so that the creation report reaches this view.
    if (handler)
        handler->setListener(this);

    // Before the request: the creation report may arrive on the browser UI thread before
    // CreateBrowser has returned here, and must not be overwritten.
    state = Creating;
    // An empty url opens about:blank, and a later load then navigates once the state is Created.
    const QString address = url.isEmpty() ? QStringLiteral("about:blank") : url.toString();
    CefBrowserHost::CreateBrowser(info, handler.get(), address, settings, nullptr);
    return true;
}

bool QCefWebView::navigate(const QUrl &address)
{
    // An empty address is refused, so load in the Created state returns false for it.
    if (address.isEmpty())
        return false;
    CefRefPtr<CefBrowser> browser = currentBrowser();
    if (!browser)
        return false;
    browser->GetMainFrame()->LoadURL(address.toString());
    return true;
}

CefRefPtr<CefBrowser> QCefWebView::currentBrowser() const
{
    CefRefPtr<ClientHandler> handler = g_clientHandler;
    return handler ? handler->mainBrowser() : nullptr;
}

void QCefWebView::resizeBrowser(const QSize &size)
{
    CefRefPtr<CefBrowser> browser = currentBrowser();
    if (!browser)
        return;
    const CefWindowHandle window = browser->GetHost()->GetWindowHandle();
    if (!window)
        return;
    // DeferWindowPos may return a different handle, which is why its result replaces positions
    // before EndDeferWindowPos applies the move.
    HDWP positions = BeginDeferWindowPos(1);
    positions =
        DeferWindowPos(positions, window, nullptr, 0, 0, size.width(), size.height(), SWP_NOZORDER);
    EndDeferWindowPos(positions);
}

void QCefWebView::onBrowserCreated(CefRefPtr<CefBrowser>)
{
    // Called on the browser UI thread; the atomic store is what browserState reads on the main
    // thread.
    state = Created;
}

void QCefWebView::post(QEvent *event)
{
    // postEvent queues the event on this widget's thread and Qt deletes it after delivery; high
    // priority puts it ahead of normal posted events.
    QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
}

void QCefWebView::back()
{
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->GoBack();
}

void QCefWebView::forward()
{
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->GoForward();
}

void QCefWebView::reload()
{
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->Reload();
}

void QCefWebView::stop()
{
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->StopLoad();
}

QVariant QCefWebView::evaluateJavaScript(const QString &scriptSource)
{
    CefRefPtr<CefBrowser> browser = currentBrowser();
    if (!browser)
        return QVariant(false);
    // ExecuteJavaScript gives back no script result: true only means a browser received the
    // script, false that none exists.
    browser->GetMainFrame()->ExecuteJavaScript(scriptSource, CefString(), 0);
    return QVariant(true);
}

void QCefWebView::customEvent(QEvent *event)
{
    if (event->type() != messageEventType)
        return;
    auto *message = static_cast<MessageEvent *>(event);
    // The copied ref pointer keeps the callback alive after Qt deletes the event, so receivers may
    // answer later.
    emit jsMessage(message->message(), message->callback());
}

void QCefWebView::resizeEvent(QResizeEvent *event)
{
    switch (browserState()) {
    case None:
        createBrowser(event->size());
        break;
    case Creating:
        break;
    case Created:
        // While Creating, size changes are not applied; the browser is created with the size given
        // at creation.
        resizeBrowser(event->size());
        break;
    }
    QWidget::resizeEvent(event);
}

void QCefWebView::closeEvent(QCloseEvent *event)
{
    if (CefRefPtr<CefBrowser> browser = currentBrowser())
        browser->GetHost()->CloseBrowser(false);
    event->accept();
}

void QCefWebView::showEvent(QShowEvent *event)
{
    // Harmless when the browser already exists or the size is empty, since createBrowser then
    // returns false.
    createBrowser(size());
    QWidget::showEvent(event);
}
