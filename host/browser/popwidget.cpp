#include "browser/popwidget.h"

#include <QEvent>
#include <QMutexLocker>
#include <QUrl>

#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "winapi.h"

PopWidget::PopWidget(const QString &url, const QSize &size, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), url(url),
      size(WinLayer::boundedToDesktop(size))
{
    // The page may ask for any size; Windows would hold the window to the desktop, and
    // beyond the display's limits it could not even be drawn.
    resize(this->size);
    view = new QCefWebView(this);
    view->resize(this->size);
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
        QMutexLocker lock(&appInstanceLock());
        if (appInstance)
            mainWindow = appInstance->mainWindowWidget();
    }
    if (mainWindow)
        mainWindow->setCurrentPopup(this);
    return true;
}
