/*
 * A frameless dialog that holds one web view loading the given URL at the given size. Each time
 * the dialog is activated, it makes itself the browser client's listener and window. It also tells
 * the main window it is the current popup, when the window type offers setCurrentPopup.
 */
#include "popwidget.h"

#include <QEvent>
#include <QMutexLocker>
#include <QUrl>

#include "cefapplication.h"
#include "clienthandler.h"
#include "qcef.h"
#include "qcefwebview.h"

#include <type_traits>

namespace {
// The main window learns its current popup once it offers setCurrentPopup.
template<class Window, class = void>
struct CurrentPopup
{
    static void set(Window *, PopWidget *) {}
};
// Chosen only when window->setCurrentPopup(popup) compiles; otherwise the empty set above makes
// the call do nothing.
template<class Window>
struct CurrentPopup<Window, std::void_t<decltype(std::declval<Window &>().setCurrentPopup(
                                std::declval<PopWidget *>()))>>
{
    static void set(Window *window, PopWidget *popup) { window->setCurrentPopup(popup); }
};
} // namespace

PopWidget::PopWidget(const QString &url, const QSize &size, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), url(url), size(size)
{
    resize(size);
    view = new QCefWebView(this);
    view->resize(size);
    view->load(QUrl(url, QUrl::TolerantMode));
    installEventFilter(this);
}

PopWidget::~PopWidget()
{
    if (view) {
        view->deleteLater();
        view = nullptr;
    }
}

bool PopWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::WindowActivate)
        return false;
    if (CefRefPtr<ClientHandler> handler = g_clientHandler) {
        handler->setListener(view);
        handler->setMainWindowHandle(reinterpret_cast<HWND>(winId()));
    }
    qcef *mainWindow = nullptr;
    {
        // The lock is held only to read the main window pointer, not while calling it.
        QMutexLocker lock(&appInstanceLock());
        if (appInstance)
            mainWindow = appInstance->mainWindowWidget();
    }
    if (mainWindow)
        CurrentPopup<qcef>::set(mainWindow, this);
    return true;
}
