/*
 * Records the browser layer's callbacks as lines of the form "callback@thread details" in an
 * EventLog, shared by a RecordingApp for app and renderer callbacks and a RecordingClient for
 * client callbacks. Callbacks arrive on several threads, so the log and the client's lists sit
 * behind mutexes and are read as copies. The wait helpers poll those copies while pumping Qt
 * events, until something appears or a timeout passes. Each side creates its message router lazily
 * and offers messages to it before its own onMessage hook. initializeLayer has to run before
 * openBrowser.
 */
#include "cefrecorder.h"

#include "cef_testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

// The browser layer's threads are tested before the Qt main thread, so a thread that is both is
// named by its browser role. Without an application object the main check is skipped and the
// answer is "other".
QString threadName()
{
    if (CefCurrentlyOn(TID_UI))
        return QStringLiteral("ui");
    if (CefCurrentlyOn(TID_IO))
        return QStringLiteral("io");
    if (CefCurrentlyOn(TID_RENDERER))
        return QStringLiteral("renderer");
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        return QStringLiteral("main");
    return QStringLiteral("other");
}

void EventLog::add(const QString &callback, const QString &details)
{
    // For example, add("OnLoadEnd", "main 200") called on the ui thread stores "OnLoadEnd@ui main
    // 200".
    QString line = callback + QLatin1Char('@') + threadName();
    if (!details.isEmpty())
        line += QLatin1Char(' ') + details;
    // The line is built outside the lock; only the append is guarded, because callbacks add lines
    // from several threads.
    std::lock_guard<std::mutex> guard(lock);
    entries << line;
}

QStringList EventLog::lines()
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy, so callers can iterate over it while other threads keep adding.
    return entries;
}

QStringList EventLog::only(const QStringList &names)
{
    QStringList out;
    for (const QString &line : lines()) {
        // Compares the whole callback name before '@', so asking for "OnLoad" does not pick up
        // "OnLoadEnd" lines.
        if (names.contains(line.section(QLatin1Char('@'), 0, 0)))
            out << line;
    }
    return out;
}

void EventLog::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
}

// Matches a prefix of the whole line, so "OnLoadEnd@ui main" waits for that callback on that
// thread and frame. Returns false once timeoutMs have passed.
bool EventLog::waitFor(const QString &prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                return true;
        }
        // Pumps Qt events for up to 5 ms between checks, so work that callbacks post to the main
        // thread still runs while waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

QString frameLabel(CefRefPtr<CefFrame> frame)
{
    if (!frame)
        return QStringLiteral("null");
    return frame->IsMain() ? QStringLiteral("main") : frame->GetName().ToQString();
}

QString pageUrl(const QString &name)
{
    // Pages come from the source tree's pages folder, whose location VARNOK_TEST_SOURCE_DIR fixes
    // at build time.
    return QUrl::fromLocalFile(QStringLiteral(VARNOK_TEST_SOURCE_DIR "/pages/") + name).toString();
}

bool initializeLayer(CefRefPtr<CefApp> app, const QString &logFile)
{
    // The engine is chosen through the environment, so it has to be set before CefInitialize.
    qputenv("VARNOK_CEF_ENGINE", "headless");
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = logFile;
    // Empty main arguments, so no command-line switches reach the layer.
    CefMainArgs args;
    return CefInitialize(args, settings, app, nullptr);
}

CefRefPtr<CefBrowser> openBrowser(RecordingClient *client, const QString &url)
{
    // Counting first tells a browser made by this call apart from ones already open. The newest
    // entry in created() is the one returned.
    const int before = client->created().size();
    CefWindowInfo info;
    CefBrowserSettings settings;
    if (!CefBrowserHost::CreateBrowser(info, client, url, settings, nullptr))
        return nullptr;
    QElapsedTimer timer;
    timer.start();
    // Waits up to 5000 ms, pumping events, until OnAfterCreated has added a browser to the
    // client's list.
    while (client->created().size() == before && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Null when no browser appeared in time or the layer did not go idle.
    if (client->created().size() == before || !CefTesting::waitForIdle())
        return nullptr;
    return client->created().last();
}

bool closeBrowser(CefRefPtr<CefBrowser> browser)
{
    if (!browser)
        return false;
    browser->GetHost()->CloseBrowser(true);
    // Counts as closed only when, once idle, the layer no longer finds the browser's identifier;
    // the client's created() list is updated separately, in OnBeforeClose.
    return CefTesting::waitForIdle() && !CefTesting::browser(browser->GetIdentifier());
}

// ---- RecordingApp

void RecordingApp::OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar)
{
    log.add(QStringLiteral("OnRegisterCustomSchemes"));
    registrar->AddCustomScheme("varnok", true, false, false);
}

void RecordingApp::OnContextInitialized()
{
    log.add(QStringLiteral("OnContextInitialized"));
}

void RecordingApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo)
{
    log.add(QStringLiteral("OnRenderProcessThreadCreated"));
    // Index 0 carries a marker to the renderer, where OnRenderThreadCreated logs it as the
    // details, so a test can see the extra info crossed over.
    extraInfo->SetString(0, "from the browser side");
}

void RecordingApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo)
{
    log.add(QStringLiteral("OnRenderThreadCreated"), extraInfo->GetString(0).ToQString());
}

void RecordingApp::OnWebKitInitialized()
{
    log.add(QStringLiteral("OnWebKitInitialized"));
    // The renderer-side router is made here, once WebKit is up; the context and message callbacks
    // below forward to it only after it exists.
    router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void RecordingApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser)
{
    log.add(QStringLiteral("OnBrowserCreated"), QString::number(browser->GetIdentifier()));
}

void RecordingApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser)
{
    log.add(QStringLiteral("OnBrowserDestroyed"), QString::number(browser->GetIdentifier()));
}

void RecordingApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context)
{
    // The details are the frame label and the page's file name, for example "main a.html".
    log.add(QStringLiteral("OnContextCreated"),
            frameLabel(frame) + QLatin1Char(' ') + QUrl(frame->GetURL().ToQString()).fileName());
    if (router)
        router->OnContextCreated(browser, frame, context);
}

void RecordingApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context)
{
    log.add(QStringLiteral("OnContextReleased"),
            frameLabel(frame) + QLatin1Char(' ') + QUrl(frame->GetURL().ToQString()).fileName());
    if (router)
        router->OnContextReleased(browser, frame, context);
}

bool RecordingApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                            CefRefPtr<CefProcessMessage> message)
{
    // The router gets the message first. Only messages it does not take are logged and passed to
    // onMessage, and the answer is false when no hook is set.
    if (router && router->OnProcessMessageReceived(browser, source, message))
        return true;
    log.add(QStringLiteral("RendererMessage"), message->GetName().ToQString());
    return onMessage ? onMessage(browser, message) : false;
}

// ---- RecordingClient

RecordingClient::RecordingClient(EventLog &log) : log(log) {}

RecordingClient::~RecordingClient() = default;

QList<CefRefPtr<CefBrowser>> RecordingClient::created()
{
    // Copies under the lock, because OnAfterCreated and OnBeforeClose change the list from the
    // browser layer's threads.
    std::lock_guard<std::mutex> guard(lock);
    return browsers;
}

QList<SeenQuery> RecordingClient::queries()
{
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

QList<int64> RecordingClient::canceledQueries()
{
    std::lock_guard<std::mutex> guard(lock);
    return canceled;
}

// Received and canceled queries are cleared together.
void RecordingClient::clearQueries()
{
    std::lock_guard<std::mutex> guard(lock);
    seen.clear();
    canceled.clear();
}

// Polls copies of the taken queries for an exact request string. On timeout it returns a
// default-built SeenQuery.
SeenQuery RecordingClient::waitForQuery(const QString &request, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const SeenQuery &query : queries()) {
            if (query.request == request)
                return query;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return SeenQuery();
}

bool RecordingClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                               CefRefPtr<CefProcessMessage> message)
{
    // beforeRouter sees every message first, so a test can keep messages from the router; after it
    // come the router, then the log and onMessage.
    if (beforeRouter && beforeRouter(message))
        return true;
    if (router && router->OnProcessMessageReceived(browser, source, message))
        return true;
    log.add(QStringLiteral("BrowserMessage"), message->GetName().ToQString());
    return onMessage ? onMessage(browser, message) : false;
}

void RecordingClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefContextMenuParams>,
                                          CefRefPtr<CefMenuModel> model)
{
    log.add(QStringLiteral("OnBeforeContextMenu"),
            frameLabel(frame) + QLatin1Char(' ') + QString::number(model->GetCount()));
    // The logged count is taken before Print is removed.
    model->Remove(MENU_ID_PRINT);
}

bool RecordingClient::OnFileDialog(CefRefPtr<CefBrowser>, FileDialogMode mode,
                                   const CefString &title, const CefString &,
                                   const std::vector<CefString> &, CefRefPtr<CefFileDialogCallback>)
{
    log.add(QStringLiteral("OnFileDialog"),
            QString::number(mode) + QLatin1Char(' ') + title.ToQString());
    // Returning false leaves the dialog to the default handling.
    return false;
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString &message,
                                       const CefString &, int)
{
    log.add(QStringLiteral("OnConsoleMessage"), message.ToQString());
    // Returning false lets the message still reach the console.
    return false;
}

void RecordingClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                       const CefString &suggestedName,
                                       CefRefPtr<CefBeforeDownloadCallback> callback)
{
    log.add(QStringLiteral("OnBeforeDownload"), item->GetURL().ToQString());
    // Saves under /downloads/ with the suggested name; true asks for the save dialog to be shown.
    callback->Continue("/downloads/" + suggestedName.ToString(), true);
}

bool RecordingClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData,
                                  DragOperationsMask mask)
{
    log.add(QStringLiteral("OnDragEnter"),
            QString::number(mask) + QLatin1Char(' ') + dragData->GetLinkURL().ToQString());
    // Returning true cancels the drag, so drags that allow linking are cancelled and all others
    // keep the default handling.
    return (mask & DRAG_OPERATION_LINK) != 0;
}

bool RecordingClient::OnRequestGeolocationPermission(CefRefPtr<CefBrowser>, const CefString &url,
                                                     int,
                                                     CefRefPtr<CefGeolocationCallback> callback)
{
    log.add(QStringLiteral("OnRequestGeolocationPermission"), url.ToQString());
    // Answered later, from another thread.
    CefPostTask(TID_IO, [callback] { callback->Continue(true); });
    // true tells the layer the request is taken; the posted task answers it through the callback.
    return true;
}

bool RecordingClient::OnJSDialog(CefRefPtr<CefBrowser>, const CefString &, const CefString &,
                                 JSDialogType type, const CefString &message, const CefString &,
                                 CefRefPtr<CefJSDialogCallback>, bool &suppress)
{
    log.add(QStringLiteral("OnJSDialog"),
            QString::number(type) + QLatin1Char(' ') + message.ToQString());
    // Alerts are suppressed; returning false leaves every other dialog to the default handling.
    suppress = type == JSDIALOGTYPE_ALERT;
    return false;
}

bool RecordingClient::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &event, CefEventHandle,
                                    bool *isShortcut)
{
    log.add(QStringLiteral("OnPreKeyEvent"), QString::number(event.windows_key_code));
    // Ctrl+S is only marked as a shortcut and not consumed here; the only key the method returns
    // true for is escape.
    if (event.windows_key_code == 'S' && (event.modifiers & EVENTFLAG_CONTROL_DOWN))
        *isShortcut = true;
    return event.windows_key_code == 0x1B; // escape is consumed
}

bool RecordingClient::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &event, CefEventHandle)
{
    log.add(QStringLiteral("OnKeyEvent"), QString::number(event.windows_key_code));
    return false;
}

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                    const CefString &targetUrl, const CefString &targetFrameName,
                                    const CefPopupFeatures &, CefWindowInfo &,
                                    CefRefPtr<CefClient> &, CefBrowserSettings &, bool *)
{
    log.add(QStringLiteral("OnBeforePopup"), frameLabel(frame) + QLatin1Char(' ') +
                                                 QUrl(targetUrl.ToQString()).fileName() +
                                                 QLatin1Char(' ') + targetFrameName.ToQString());
    // When refusePopups is true the popup is cancelled.
    return refusePopups;
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    log.add(QStringLiteral("OnAfterCreated"),
            QString::number(browser->GetIdentifier()) +
                (browser->IsPopup() ? QStringLiteral(" popup") : QString()));
    // The browser-side router is made on the first browser and shared by later ones. The client
    // registers itself as the handler, which is how OnQuery and OnQueryCanceled below receive
    // queries.
    if (!router) {
        router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
        router->AddHandler(this, false);
    }
    std::lock_guard<std::mutex> guard(lock);
    browsers << browser;
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser> browser)
{
    log.add(QStringLiteral("DoClose"), QString::number(browser->GetIdentifier()));
    // Returning false lets the close go ahead.
    return false;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    log.add(QStringLiteral("OnBeforeClose"), QString::number(browser->GetIdentifier()));
    if (router)
        router->OnBeforeClose(browser);
    std::lock_guard<std::mutex> guard(lock);
    // Removes the first entry that IsSame matches; a browser not in the list leaves it unchanged.
    for (int i = 0; i < browsers.size(); ++i) {
        if (browsers.at(i)->IsSame(browser)) {
            browsers.removeAt(i);
            break;
        }
    }
}

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack,
                                           bool canGoForward)
{
    log.add(QStringLiteral("OnLoadingStateChange"),
            QStringLiteral("%1 %2 %3").arg(isLoading).arg(canGoBack).arg(canGoForward));
}

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame)
{
    log.add(QStringLiteral("OnLoadStart"),
            frameLabel(frame) + QLatin1Char(' ') + QUrl(frame->GetURL().ToQString()).fileName());
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                int httpStatusCode)
{
    log.add(QStringLiteral("OnLoadEnd"),
            frameLabel(frame) + QLatin1Char(' ') + QString::number(httpStatusCode));
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                  ErrorCode errorCode, const CefString &errorText,
                                  const CefString &failedUrl)
{
    log.add(QStringLiteral("OnLoadError"),
            QStringLiteral("%1 %2 %3 %4")
                .arg(frameLabel(frame))
                .arg(errorCode)
                .arg(errorText.ToQString(), QUrl(failedUrl.ToQString()).fileName()));
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool)
{
    log.add(QStringLiteral("OnBeforeBrowse"),
            frameLabel(frame) + QLatin1Char(' ') + QUrl(request->GetURL().ToQString()).fileName());
    // The router hears of the navigation whichever answer cancelNavigations gives.
    if (router)
        router->OnBeforeBrowse(browser, frame);
    return cancelNavigations;
}

bool RecordingClient::OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString &, int64 newSize,
                                     CefRefPtr<CefQuotaCallback> callback)
{
    log.add(QStringLiteral("OnQuotaRequest"), QString::number(newSize));
    // A new size of 1024 is granted and 1025 is refused; returning true means the callback carries
    // the answer.
    callback->Continue(newSize <= 1024);
    return true;
}

void RecordingClient::OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString &url,
                                          bool &allowOsExecution)
{
    log.add(QStringLiteral("OnProtocolExecution"), url.ToQString());
    // rfind starting at 0 is a prefix test, so only addresses that begin with "mailto:" may be
    // handed to the system.
    allowOsExecution = url.ToString().rfind("mailto:", 0) == 0;
}

void RecordingClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                TerminationStatus status)
{
    log.add(QStringLiteral("OnRenderProcessTerminated"), QString::number(status));
    if (router)
        router->OnRenderProcessTerminated(browser);
}

bool RecordingClient::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int64 queryId,
                              const CefString &request, bool persistent,
                              CefRefPtr<Callback> callback)
{
    log.add(QStringLiteral("OnQuery"), frameLabel(frame) + QLatin1Char(' ') + request.ToQString());
    // With takeQueries off the query is declined, and only the log shows it.
    if (!takeQueries)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    // The callback is kept, so a test can answer the query later.
    seen << SeenQuery{queryId, request.ToQString(), persistent, frameLabel(frame), callback};
    return true;
}

void RecordingClient::OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                      int64 queryId)
{
    log.add(QStringLiteral("OnQueryCanceled"), frameLabel(frame));
    std::lock_guard<std::mutex> guard(lock);
    // Canceled ids are recorded whether or not the query was taken.
    canceled << queryId;
}
