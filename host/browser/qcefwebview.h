#pragma once

// A Qt widget hosting a browser as a native child window, and the listener that turns page
// requests posted from the browser UI thread into jsMessage on the Qt main thread.

#include <QUrl>
#include <QVariant>
#include <QWidget>

#include "browser/clienthandler.h"

#include <atomic>

Q_DECLARE_METATYPE(CefRefPtr<CefMessageRouterBrowserSide::Callback>)

class QCefWebView : public QWidget, public ClientHandler::Listener
{
    Q_OBJECT
public:
    enum BrowserState { None = 0, Creating = 1, Created = 2 };

    explicit QCefWebView(QWidget *parent = nullptr);
    ~QCefWebView() override;

    bool load(const QUrl &url);
    bool createBrowser(const QSize &size);
    bool navigate(const QUrl &url);
    CefRefPtr<CefBrowser> currentBrowser() const;
    void resizeBrowser(const QSize &size);

    BrowserState browserState() const { return static_cast<BrowserState>(state.load()); }
    QUrl lastUrl() const { return url; }

    // ClientHandler::Listener, browser UI thread.
    void onBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void post(QEvent *event) override;

signals:
    void jsMessage(const QString &name,
                   const CefRefPtr<CefMessageRouterBrowserSide::Callback> callbackPtr);

public slots:
    void back();
    void forward();
    void reload();
    void stop();
    QVariant evaluateJavaScript(const QString &scriptSource);

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::atomic<int> state{None}; // written on the browser UI thread, read on the Qt main thread
    QUrl url;
};
