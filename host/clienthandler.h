#pragma once

// The one browser client of the process: CEF's handler callbacks, the browser side of the
// page channel, and the browser state that the Qt side shares with the browser side.

#include <QEvent>
#include <QMap>
#include <QString>
#include <QVariantList>

#include "win_types.h"

#if __has_include("cef.h")
#include "cef.h"
#define VARNOK_HAVE_CEF 1
#else
// Until the browser layer's headers exist: just enough of its names to declare the contract.
template<class T>
class CefRefPtr
{
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T *p) : ptr(p) {}
    T *get() const { return ptr; }
    T *operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
private:
    T *ptr = nullptr;
};
class CefBrowser;
class CefMessageRouterBrowserSide
{
public:
    class Callback;
};
#endif

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

// Set while the macro recorder's hooks are installed; read by the pre-key handling.
extern std::atomic<bool> recordHooksActive;

class ClientHandler
#ifdef VARNOK_HAVE_CEF
    : public CefClient
#endif
{
public:
    // A view that receives page requests and the report that its browser exists.
    class Listener
    {
    public:
        virtual ~Listener();
        virtual void onBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void post(QEvent *event) = 0;
    };

    using PageEventSink = std::function<void(const QString &name, const QVariantList &args)>;

    ClientHandler();
    ~ClientHandler();

    CefRefPtr<CefBrowser> mainBrowser();

    void setMainWindowHandle(HWND handle);
    HWND mainWindowHandle() const;

    Listener *listener() const;
    void setListener(Listener *listener);
    void clearListenerIf(Listener *listener);

    QString currentViewUrl() const;
    void setCurrentViewUrl(const QString &url);

    std::string startUrl() const;
    void setStartUrl(const std::string &url);

    void sendDevicesChanged(int code);
    void sendMacroItem(const QString &kind, const QString &value, const QString &param,
                       const QString &code, const QString &viewUrl);
    void sendCurrentPropChanged(int propIndex, int proMode);
    void sendNavStateChanged(bool canGoBack, bool canGoForward);
    void sendDeviceData(const QString &hex);
    void sendProcessChanged(const QString &index, bool running);
    void sendBrowserMsg(const QString &message);

    // Test seam: when set, called with every page event as it is sent (also when no
    // browser is there to receive it).
    static void setPageEventSink(PageEventSink sink);

private:
    mutable std::mutex stateLock;           // guards listenerView, viewUrl, startAddress
    Listener *listenerView = nullptr;       // guarded by stateLock
    QString viewUrl;                        // guarded by stateLock
    std::string startAddress;               // guarded by stateLock
    std::atomic<HWND> windowHandle{nullptr}; // written on the browser UI thread only

#ifdef VARNOK_HAVE_CEF
    IMPLEMENT_REFCOUNTING(ClientHandler);
#endif
};

extern CefRefPtr<ClientHandler> g_clientHandler; // set by main, cleared at exit
