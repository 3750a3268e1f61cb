/*
 * Routes the browser library's browser-process and render-process callbacks through one ClientApp
 * object, which returns itself as both handlers. When the render thread starts,
 * createRenderDelegates is given renderDelegates to fill. Each later render callback then goes to
 * those delegates in list order: notifications reach all of them, while queries stop at the first
 * delegate that answers. The RenderDelegate defaults keep a delegate that overrides nothing
 * neutral in every chain. The schemes gathered by OnRegisterCustomSchemes are handed to the global
 * cookie manager once the browser context is initialized.
 */
#include "browser/clientapp.h"

#include "browser/renderer/pagebridge.h"

// Defaults of the render delegate: nothing, no load handler, navigation allowed, not handled.
void ClientApp::RenderDelegate::OnRenderThreadCreated(CefRefPtr<ClientApp>, CefRefPtr<CefListValue>)
{
}

void ClientApp::RenderDelegate::OnWebKitInitialized(CefRefPtr<ClientApp>) {}

void ClientApp::RenderDelegate::OnBrowserCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>) {}

void ClientApp::RenderDelegate::OnBrowserDestroyed(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>) {}

CefRefPtr<CefLoadHandler> ClientApp::RenderDelegate::GetLoadHandler(CefRefPtr<ClientApp>)
{
    // A null handler makes ClientApp::GetLoadHandler go on to the next delegate.
    return nullptr;
}

bool ClientApp::RenderDelegate::OnBeforeNavigation(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                                   cef_navigation_type_t, bool)
{
    // False lets the navigation go on unless a later delegate cancels it.
    return false;
}

void ClientApp::RenderDelegate::OnContextCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>,
                                                 CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>)
{
}

void ClientApp::RenderDelegate::OnContextReleased(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>,
                                                  CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>)
{
}

void ClientApp::RenderDelegate::OnUncaughtException(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>,
                                                    CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                                                    CefRefPtr<CefV8Exception>,
                                                    CefRefPtr<CefV8StackTrace>)
{
}

void ClientApp::RenderDelegate::OnFocusedNodeChanged(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>,
                                                     CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>)
{
}

bool ClientApp::RenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientApp>,
                                                         CefRefPtr<CefBrowser>, CefProcessId,
                                                         CefRefPtr<CefProcessMessage>)
{
    // False passes the message on to the next delegate, or leaves it unhandled when none is left.
    return false;
}

ClientApp::ClientApp() = default;

ClientApp::~ClientApp() = default;

void ClientApp::OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar>)
{
    // Once per process: here the renderer side runs in the browser process and calls this a
    // second time, later and on its own thread, while the list may be read.
    std::call_once(schemesRegistered, [this] {
        // Only these two schemes reach the cookie manager in OnContextInitialized.
        cookieableSchemes.push_back("http");
        cookieableSchemes.push_back("https");
    });
}

CefRefPtr<CefBrowserProcessHandler> ClientApp::GetBrowserProcessHandler()
{
    // The same object also serves as the render-process handler below.
    return this;
}

CefRefPtr<CefRenderProcessHandler> ClientApp::GetRenderProcessHandler()
{
    return this;
}

void ClientApp::OnContextInitialized()
{
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager();
    // With no global manager the supported schemes are left as the library has them.
    if (manager)
        manager->SetSupportedSchemes(cookieableSchemes);
}

void ClientApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info)
{
    // The delegates are created here, before the loop hands them this first notification.
    createRenderDelegates(renderDelegates);
    for (const auto &delegate : renderDelegates)
        delegate->OnRenderThreadCreated(this, extra_info);
}

void ClientApp::OnWebKitInitialized()
{
    // Notifications such as this one go to every delegate in list order, with no result to stop
    // the loop.
    for (const auto &delegate : renderDelegates)
        delegate->OnWebKitInitialized(this);
}

void ClientApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnBrowserCreated(this, browser);
}

void ClientApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnBrowserDestroyed(this, browser);
}

CefRefPtr<CefLoadHandler> ClientApp::GetLoadHandler()
{
    // The first non-null handler wins and later delegates are not asked; when there are no
    // delegates or none answers, no load handler is used.
    for (const auto &delegate : renderDelegates) {
        CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this);
        if (handler)
            return handler;
    }
    return nullptr;
}

bool ClientApp::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                   bool is_redirect)
{
    // A delegate returning true cancels the navigation and ends the loop, so delegates earlier in
    // the list decide first.
    for (const auto &delegate : renderDelegates) {
        if (delegate->OnBeforeNavigation(this, browser, frame, request, navigation_type,
                                         is_redirect))
            return true;
    }
    return false;
}

void ClientApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnContextCreated(this, browser, frame, context);
}

void ClientApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnContextReleased(this, browser, frame, context);
}

void ClientApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context,
                                    CefRefPtr<CefV8Exception> exception,
                                    CefRefPtr<CefV8StackTrace> stackTrace)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void ClientApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefDOMNode> node)
{
    for (const auto &delegate : renderDelegates)
        delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

bool ClientApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                         CefRefPtr<CefProcessMessage> message)
{
    // The first delegate that claims the message ends the search; true tells the library that the
    // message was handled.
    for (const auto &delegate : renderDelegates) {
        if (delegate->OnProcessMessageReceived(this, browser, source_process, message))
            return true;
    }
    return false;
}
