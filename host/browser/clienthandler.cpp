/*
 * Implements a browser client whose handler getters return the object itself, so one instance
 * receives the lifespan, load, request, keyboard, download and other callbacks for every browser
 * it serves. OnAfterCreated builds the message router when none exists, makes the first browser
 * the main one, and counts and lists each browser. OnBeforeClose undoes each of these steps and
 * tears the router down when the count reaches zero. Page events from any thread go first to the
 * optional test sink, then as process messages to a renderer. State shared with the Qt side sits
 * under stateLock, and the main browser sits under browserLock.
 */
#include "browser/clienthandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "browser/pagerequesthandler.h"
#include "winapi.h"

#include <cctype>

// Atomic so that the key handler, on the browser UI thread, can read it without a lock.
std::atomic<bool> recordHooksActive{false};
// Holding a CefRefPtr keeps the handler alive until this global is reset.
CefRefPtr<ClientHandler> g_clientHandler;

namespace {

// At namespace scope, so every ClientHandler instance shares this one count. It is atomic so that
// browsers() can read it from any thread.
std::atomic<int> browserCount{0}; // written on the browser UI thread only

std::mutex sinkLock;
ClientHandler::PageEventSink pageEventSink; // guarded by sinkLock

// 20 * 1024 * 1024 = 20,971,520 bytes; OnQuotaRequest grants requests up to and including this
// size.
const int64 maximumQuota = 20 * 1024 * 1024;
// Matched case-sensitively as a prefix by startsWith. It lets the operating system open such
// links, and it suppresses the error page for them.
const char externalScheme[] = "spotify:";

// Copies the sink under the lock and calls the copy after releasing it. A sink that calls
// setPageEventSink therefore doesn't deadlock, and a concurrent replacement can't destroy the
// function while it runs.
void notifySink(const QString &name, const QVariantList &args)
{
    ClientHandler::PageEventSink sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock);
        sink = pageEventSink;
    }
    if (sink)
        sink(name, args);
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    // When text is shorter than prefix, the whole text is compared and can't match ("ab" against
    // "abc" is false); an empty prefix matches every text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The proposal for a download: the user's documents folder and the suggested name.
std::string downloadPath(const CefString &suggestedName)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath creates the folder and any missing parents. An unknown or uncreatable documents
    // folder yields an empty proposal.
    if (documents.isEmpty() || !QDir().mkpath(documents))
        return std::string();
    // Only the name: a suggestion must not point the proposal at another folder.
    const QString name = QFileInfo(suggestedName.ToQString()).fileName();
    // For example, with documents "C:/Docs" and the suggestion "../x/report.pdf", fileName gives
    // "report.pdf" and the result is "C:\Docs\report.pdf".
    return QDir::toNativeSeparators(documents + QLatin1Char('/') + name).toStdString();
}

} // namespace

ClientHandler::Listener::~Listener() = default;

static bool commandLineDisablesCursorChange()
{
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    // The null check keeps a missing command line from counting as the switch.
    return commandLine && commandLine->HasSwitch("mouse-cursor-change-disabled");
}

// Read once at construction; later changes to the command line have no effect on this handler.
ClientHandler::ClientHandler() : mouseCursorChangeDisabled(commandLineDisablesCursorChange()) {}

// messageHandlers owns its raw pointers. OnBeforeClose deletes them and clears the set, so
// anything still in it here is deleted only once.
ClientHandler::~ClientHandler()
{
    for (CefMessageRouterBrowserSide::Handler *handler : messageHandlers) {
        if (messageRouter)
            messageRouter->RemoveHandler(handler);
        delete handler;
    }
}

// Null before the first browser exists and after the main browser has closed.
CefRefPtr<CefBrowser> ClientHandler::mainBrowser()
{
    std::lock_guard<std::mutex> guard(browserLock);
    return mainBrowserRef;
}

bool ClientHandler::closeAllBrowsers(int timeoutMs)
{
    // The list is copied and the browsers are closed outside stateLock, so that OnBeforeClose,
    // which takes the same lock, can run meanwhile.
    std::vector<CefRefPtr<CefBrowser>> closing;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        closing = openBrowsers;
    }
    for (const CefRefPtr<CefBrowser> &browser : closing)
        browser->GetHost()->CloseBrowser(true);

    const auto allClosed = [this] {
        std::lock_guard<std::mutex> guard(stateLock);
        return openBrowsers.empty();
    };
    // Returns at once when every close has already completed, without starting an event loop.
    if (allClosed())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    // Checks every 5 ms. With timeoutMs 2000 the wait ends at the first tick after 2 s at the
    // latest; hasExpired never reports a negative timeout as expired, so a negative timeoutMs
    // waits until every browser is gone.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (allClosed() || elapsed.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start();
    // User input is held back until a later round of event processing, so a click can't act on a
    // window that is closing.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Checked again because the loop may have ended by timeout; the result describes the state at
    // return.
    return allClosed();
}

void ClientHandler::setMainWindowHandle(HWND handle)
{
    // On the UI thread the write is direct. Otherwise a task carries the value, holding a
    // reference so that the handler outlives the task; because tasks run in order, the last call
    // wins.
    if (CefCurrentlyOn(TID_UI)) {
        windowHandle = handle;
        return;
    }
    CefRefPtr<ClientHandler> self(this);
    if (!CefPostTask(TID_UI, [self, handle] { self->setMainWindowHandle(handle); })) {
        // No browser UI thread is running, so nobody reads the handle concurrently.
        windowHandle = handle;
    }
}

// An atomic load, so it may run on any thread; off the UI thread it can still return the value
// from before a pending set.
HWND ClientHandler::mainWindowHandle() const
{
    return windowHandle;
}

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

void ClientHandler::clearListenerIf(Listener *listener)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (listenerView == listener)
        listenerView = nullptr;
}

// The post happens with stateLock held, so clearListenerIf can't clear the listener between the
// check and the call. The event then belongs to the listener; without one it is deleted here and
// never leaks.
bool ClientHandler::postToListener(QEvent *event)
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        if (listenerView) {
            listenerView->post(event);
            return true;
        }
    }
    delete event;
    return false;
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

// Returns a copy, so the caller can iterate it without the lock.
std::map<QString, CefRefPtr<CefBrowser>> ClientHandler::viewBrowserMap() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return viewBrowsers;
}

int ClientHandler::browsers()
{
    return browserCount;
}

// Page events

void ClientHandler::sendToMainBrowser(CefRefPtr<CefProcessMessage> message)
{
    // Without a main browser the message is dropped; the callers have already notified the sink.
    if (CefRefPtr<CefBrowser> browser = mainBrowser())
        browser->SendProcessMessage(PID_RENDERER, message);
}

void ClientHandler::sendDevicesChanged(int code)
{
    notifySink(QStringLiteral("devicesChanged"), {code});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("devicesChanged");
    message->GetArgumentList()->SetInt(0, code);
    sendToMainBrowser(message);
}

// Unlike the other events, this one goes to the browser registered under the given view address in
// OnLoadEnd, not to the main browser. An unknown address drops the message, and the sink gets the
// four values without the address.
void ClientHandler::sendMacroItem(const QString &kind, const QString &value, const QString &param,
                                  const QString &code, const QString &viewUrl)
{
    notifySink(QStringLiteral("macroItem"), {kind, value, param, code});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("macroItem");
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, kind);
    args->SetString(1, value);
    args->SetString(2, param);
    args->SetString(3, code);
    CefRefPtr<CefBrowser> target;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // The parameter viewUrl hides the member of the same name, so the lookup uses the caller's
        // address.
        const auto it = viewBrowsers.find(viewUrl);
        if (it != viewBrowsers.end())
            target = it->second;
    }
    if (target)
        target->SendProcessMessage(PID_RENDERER, message);
}

void ClientHandler::sendCurrentPropChanged(int propIndex, int proMode)
{
    notifySink(QStringLiteral("currentPropChanged"), {propIndex, proMode});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("currentPropChanged");
    message->GetArgumentList()->SetInt(0, propIndex);
    message->GetArgumentList()->SetInt(1, proMode);
    sendToMainBrowser(message);
}

void ClientHandler::sendNavStateChanged(bool canGoBack, bool canGoForward)
{
    notifySink(QStringLiteral("navStateChanged"), {canGoBack, canGoForward});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("navStateChanged");
    message->GetArgumentList()->SetBool(0, canGoBack);
    message->GetArgumentList()->SetBool(1, canGoForward);
    sendToMainBrowser(message);
}

void ClientHandler::sendDeviceData(const QString &hex)
{
    notifySink(QStringLiteral("onDeviceData"), {hex});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("onDeviceData");
    message->GetArgumentList()->SetString(0, hex);
    sendToMainBrowser(message);
}

void ClientHandler::sendProcessChanged(const QString &index, bool running)
{
    notifySink(QStringLiteral("onProcessChanged"), {index, running});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("onProcessChanged");
    message->GetArgumentList()->SetString(0, index);
    message->GetArgumentList()->SetBool(1, running);
    sendToMainBrowser(message);
}

void ClientHandler::sendBrowserMsg(const QString &text)
{
    notifySink(QStringLiteral("onBrowserMsg"), {text});
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("onBrowserMsg");
    message->GetArgumentList()->SetString(0, text);
    sendToMainBrowser(message);
}

// Static, so it affects every instance; an empty function turns the sink off.
void ClientHandler::setPageEventSink(PageEventSink sink)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    pageEventSink = std::move(sink);
}

// CefClient

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                             CefProcessId source_process,
                                             CefRefPtr<CefProcessMessage> message)
{
    // Before the first browser and after the last has closed, there is no router and messages
    // count as unhandled.
    if (!messageRouter)
        return false;
    return messageRouter->OnProcessMessageReceived(browser, source_process, message);
}

// CefContextMenuHandler: no menu is ever shown.

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams>,
                                        CefRefPtr<CefMenuModel> model)
{
    // An empty model shows nothing; the count check only skips clearing a model that is already
    // empty.
    if (model && model->GetCount() > 0)
        model->Clear();
}

bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefContextMenuParams>, int, EventFlags)
{
    return false;
}

void ClientHandler::OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}

// CefDialogHandler

bool ClientHandler::OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode, const CefString &,
                                 const CefString &, const std::vector<CefString> &,
                                 CefRefPtr<CefFileDialogCallback>)
{
    // False lets CEF show its default file dialog.
    return false;
}

// CefDownloadHandler

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                     const CefString &suggested_name,
                                     CefRefPtr<CefBeforeDownloadCallback> callback)
{
    // Shows the save dialog pre-filled with the proposal, so the user can still change the
    // location; an empty proposal comes from downloadPath when the documents folder is
    // unavailable.
    callback->Continue(downloadPath(suggested_name), true);
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                      CefRefPtr<CefDownloadItemCallback>)
{
}

// CefDragHandler

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>,
                                CefDragHandler::DragOperationsMask mask)
{
    // In CEF, true cancels the drag. Any drag whose allowed operations include linking is
    // therefore refused, and the others proceed normally.
    return (mask & DRAG_OPERATION_LINK) != 0;
}

// CefGeolocationHandler

bool ClientHandler::OnRequestGeolocationPermission(CefRefPtr<CefBrowser>,
                                                   const CefString &requesting_url, int,
                                                   CefRefPtr<CefGeolocationCallback> callback)
{
    // Returning true means the callback gives the answer: permission is granted only when
    // isOwnPageAddress accepts the requesting address.
    callback->Continue(isOwnPageAddress(requesting_url.ToQString()));
    return true;
}

// CefJSDialogHandler: the library's own dialogs.

bool ClientHandler::OnJSDialog(CefRefPtr<CefBrowser>, const CefString &, const CefString &,
                               JSDialogType, const CefString &, const CefString &,
                               CefRefPtr<CefJSDialogCallback>, bool &)
{
    // False lets CEF show its default dialogs, here and for the unload prompt below.
    return false;
}

bool ClientHandler::OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString &, bool,
                                         CefRefPtr<CefJSDialogCallback>)
{
    return false;
}

void ClientHandler::OnResetDialogState(CefRefPtr<CefBrowser>) {}

// CefKeyboardHandler

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &event, CefEventHandle,
                                  bool *)
{
    const int f10 = 121;
    const int alt = 18;
    // Alt and F10 would move the focus to the (absent) menu and swallow the recorded keys.
    if (recordHooksActive && event.is_system_key &&
        (event.windows_key_code == f10 || event.windows_key_code == alt))
        SetFocus(nullptr);
    return false;
}

// CefLifeSpanHandler

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                  const CefString &, const CefString &, const CefPopupFeatures &,
                                  CefWindowInfo &, CefRefPtr<CefClient> &, CefBrowserSettings &,
                                  bool *)
{
    // True cancels the popup, so only browsers without windows of their own have popups refused;
    // windowed browsers get the default popup window.
    return browser && browser->GetHost()->IsWindowRenderingDisabled();
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    // The router exists from the first browser until the last one closes. Each time it is rebuilt
    // it gets one new PageRequestHandler, added after any handlers already registered (false means
    // not first).
    if (!messageRouter) {
        CefMessageRouterConfig config;
        messageRouter = CefMessageRouterBrowserSide::Create(config);
        messageHandlers.insert(new PageRequestHandler);
        for (CefMessageRouterBrowserSide::Handler *handler : messageHandlers)
            messageRouter->AddHandler(handler, false);
    }

    if (mouseCursorChangeDisabled)
        browser->GetHost()->SetMouseCursorChangeDisabled(true);

    {
        std::lock_guard<std::mutex> guard(browserLock);
        // Only a browser created while no main browser exists becomes main. After the main browser
        // closes, the next browser created takes its place.
        if (!mainBrowserRef) {
            mainBrowserRef = browser;
            mainBrowserId = browser->GetIdentifier();
        }
    }

    if (browser->IsPopup()) {
        // Posted as a separate task, so the focus is set after creation has finished.
        CefPostTask(TID_UI, [browser] { browser->GetHost()->SetFocus(true); });
    }

    ++browserCount;

    std::lock_guard<std::mutex> guard(stateLock);
    // closeAllBrowsers closes and waits on this list.
    openBrowsers.push_back(browser);
    if (listenerView)
        listenerView->onBrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser>)
{
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    // The router is told first, so that it can drop pending queries from this browser before the
    // browser is forgotten.
    if (messageRouter)
        messageRouter->OnBeforeClose(browser);

    {
        std::lock_guard<std::mutex> guard(stateLock);
        for (auto it = viewBrowsers.begin(); it != viewBrowsers.end(); ++it) {
            // Only the first matching entry is removed; the break is needed because erase
            // invalidates the iterator.
            if (it->second->IsSame(browser)) {
                viewBrowsers.erase(it);
                break;
            }
        }
        for (auto it = openBrowsers.begin(); it != openBrowsers.end(); ++it) {
            if ((*it)->IsSame(browser)) {
                openBrowsers.erase(it);
                break;
            }
        }
    }

    {
        std::lock_guard<std::mutex> guard(browserLock);
        // Compared by identifier, so the main reference is cleared only when the main browser
        // itself closes.
        if (browser->GetIdentifier() == mainBrowserId)
            mainBrowserRef = nullptr;
    }

    // Closing the last browser deletes the handlers and drops the router; the next OnAfterCreated
    // builds both again.
    if (--browserCount == 0) {
        for (CefMessageRouterBrowserSide::Handler *handler : messageHandlers) {
            if (messageRouter)
                messageRouter->RemoveHandler(handler);
            delete handler;
        }
        messageHandlers.clear();
        messageRouter = nullptr;
    }
}

// CefLoadHandler

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool canGoBack,
                                         bool canGoForward)
{
    // Every browser's navigation state is reported to the main browser.
    sendNavStateChanged(canGoBack, canGoForward);
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int)
{
    std::lock_guard<std::mutex> guard(stateLock);
    // The first browser registered under an address keeps it.
    viewBrowsers.emplace(viewUrl, browser);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode, const CefString &errorText,
                                const CefString &failedUrl)
{
    // An aborted load shows no error page.
    if (errorCode == ERR_ABORTED)
        return;
    // Checks the frame's current address, not failedUrl, against the external scheme.
    if (errorCode == ERR_UNKNOWN_URL_SCHEME &&
        startsWith(frame->GetURL().ToString(), externalScheme))
        return;
    // The address and the text come from outside: escaped, they show as they are.
    const QString page = QStringLiteral("<html><body bgcolor=\"white\"><h2>Failed to load URL ") +
                         failedUrl.ToQString().toHtmlEscaped() + QStringLiteral(" with error ") +
                         errorText.ToQString().toHtmlEscaped() + QStringLiteral(" (") +
                         QString::number(static_cast<int>(errorCode)) +
                         QStringLiteral(").</h2></body></html>");
    // For example, a failed address "a<b" shows as "a&lt;b". The page loads under the failed
    // address, so it takes that page's place.
    frame->LoadString(page, failedUrl);
}

// CefRenderHandler

bool ClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect &)
{
    return false;
}

bool ClientHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect &)
{
    return false;
}

bool ClientHandler::GetScreenPoint(CefRefPtr<CefBrowser>, int, int, int &, int &)
{
    return false;
}

bool ClientHandler::GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo &)
{
    return false;
}

void ClientHandler::OnPopupShow(CefRefPtr<CefBrowser>, bool) {}

void ClientHandler::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect &) {}

void ClientHandler::OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList &, const void *,
                            int, int)
{
}

void ClientHandler::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle) {}

bool ClientHandler::StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>,
                                  CefRenderHandler::DragOperationsMask, int, int)
{
    return false;
}

void ClientHandler::UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation) {}

void ClientHandler::OnScrollOffsetChanged(CefRefPtr<CefBrowser>) {}

// CefRequestHandler

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest>, bool)
{
    // Lets the router drop pending queries for the frame that is leaving; false allows the
    // navigation.
    if (messageRouter)
        messageRouter->OnBeforeBrowse(browser, frame);
    return false;
}

CefRefPtr<CefResourceHandler>
ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>)
{
    // Null leaves every request to CEF's default loading.
    return nullptr;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString &, int64 new_size,
                                   CefRefPtr<CefQuotaCallback> callback)
{
    // A request for 20,971,520 bytes is granted and one for 20,971,521 is refused; true means the
    // callback answers.
    callback->Continue(new_size <= maximumQuota);
    return true;
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString &url,
                                        bool &allow_os_execution)
{
    // Other addresses keep whatever value CEF passed in.
    if (startsWith(url.ToString(), externalScheme))
        allow_os_execution = true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus)
{
    if (messageRouter)
        messageRouter->OnRenderProcessTerminated(browser);

    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame)
        return;
    std::string address = frame->GetURL().ToString();
    for (char &c : address)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string start = startUrl();
    // An empty start address matches every page, so nothing is reloaded; an empty page address is
    // never redirected either.
    if (start == "chrome://crash" || address.empty() || startsWith(address, start))
        return;
    // Otherwise the crashed page is replaced by the start address.
    frame->LoadURL(start);
}
