/*
 * Holds the browser client's state that the Qt side and the browser side share, each field read
 * and written under stateLock, and turns page events into calls of one process-wide sink. Every
 * send method packs its arguments into a named event and passes it to notifySink. notifySink
 * copies the sink under sinkLock and calls the copy after the lock is released, so a sink may
 * replace the sink without deadlocking. The window handle is atomic and takes no lock.
 */
#include "clienthandler.h"

std::atomic<bool> recordHooksActive{false};
CefRefPtr<ClientHandler> g_clientHandler;

namespace {
std::mutex sinkLock;
ClientHandler::PageEventSink pageEventSink; // guarded by sinkLock

void notifySink(const QString &name, const QVariantList &args)
{
    ClientHandler::PageEventSink sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock);
        sink = pageEventSink;
    }
    // With no sink set, the event is dropped.
    if (sink)
        sink(name, args);
}
} // namespace

ClientHandler::Listener::~Listener() = default;

ClientHandler::ClientHandler() = default;

ClientHandler::~ClientHandler() = default;

CefRefPtr<CefBrowser> ClientHandler::mainBrowser()
{
    return nullptr;
}

void ClientHandler::setMainWindowHandle(HWND handle)
{
    windowHandle = handle;
}

HWND ClientHandler::mainWindowHandle() const
{
    return windowHandle;
}

// Only the read of the field is guarded; the pointer is used after the lock is released.
ClientHandler::Listener *ClientHandler::listener() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return listenerView;
}

void ClientHandler::setListener(Listener *listener)
{
    std::lock_guard<std::mutex> guard(stateLock);
    listenerView = listener;
}

// Clears the listener only if it is still the given one, so a view that goes away cannot remove a
// listener that another view installed after it.
void ClientHandler::clearListenerIf(Listener *listener)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (listenerView == listener)
        listenerView = nullptr;
}

QString ClientHandler::currentViewUrl() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return viewUrl;
}

void ClientHandler::setCurrentViewUrl(const QString &url)
{
    std::lock_guard<std::mutex> guard(stateLock);
    viewUrl = url;
}

std::string ClientHandler::startUrl() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return startAddress;
}

void ClientHandler::setStartUrl(const std::string &url)
{
    std::lock_guard<std::mutex> guard(stateLock);
    startAddress = url;
}

void ClientHandler::sendDevicesChanged(int code)
{
    notifySink(QStringLiteral("devicesChanged"), {code});
}

void ClientHandler::sendMacroItem(const QString &kind, const QString &value, const QString &param,
                                  const QString &code, const QString &viewUrl)
{
    Q_UNUSED(viewUrl)
    notifySink(QStringLiteral("macroItem"), {kind, value, param, code});
}

void ClientHandler::sendCurrentPropChanged(int propIndex, int proMode)
{
    notifySink(QStringLiteral("currentPropChanged"), {propIndex, proMode});
}

void ClientHandler::sendNavStateChanged(bool canGoBack, bool canGoForward)
{
    notifySink(QStringLiteral("navStateChanged"), {canGoBack, canGoForward});
}

void ClientHandler::sendDeviceData(const QString &hex)
{
    notifySink(QStringLiteral("onDeviceData"), {hex});
}

void ClientHandler::sendProcessChanged(const QString &index, bool running)
{
    notifySink(QStringLiteral("onProcessChanged"), {index, running});
}

void ClientHandler::sendBrowserMsg(const QString &message)
{
    notifySink(QStringLiteral("onBrowserMsg"), {message});
}

// Static, so it replaces the sink for every handler; an empty function turns forwarding off,
// because notifySink tests it before calling.
void ClientHandler::setPageEventSink(PageEventSink sink)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    pageEventSink = std::move(sink);
}
