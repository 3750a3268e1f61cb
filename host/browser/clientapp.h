/*
 * Declares the application object that CEF asks for its process-level handlers; because the class
 * derives from both CefBrowserProcessHandler and CefRenderProcessHandler, one object can serve
 * either kind of process. The render callbacks it overrides mirror those of RenderDelegate, whose
 * versions take the app as an extra first argument so that a delegate can reach the shared state.
 * Delegates are held in a set ordered by object address, next to the cookieable scheme list, and
 * tests can read both.
 */
#pragma once

// The browser application object that every process of the executable hands to the
// browser library. In a renderer it owns the render delegates and forwards the render
// callbacks to them.

#include "cef.h"

#include <mutex>
#include <set>
#include <vector>

// Reference counted through IMPLEMENT_REFCOUNTING, so an instance must be held by CefRefPtr; a
// plain delete or an instance on the stack bypasses the count.
class ClientApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler
{
public:
    // One handler of the render callbacks; each does nothing unless overridden.
    class RenderDelegate : public virtual CefBaseRefCounted
    {
    public:
        virtual void OnRenderThreadCreated(CefRefPtr<ClientApp> app,
                                           CefRefPtr<CefListValue> extra_info);
        virtual void OnWebKitInitialized(CefRefPtr<ClientApp> app);
        virtual void OnBrowserCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser);
        virtual void OnBrowserDestroyed(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser);
        virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientApp> app);
        virtual bool OnBeforeNavigation(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                        cef_navigation_type_t navigation_type, bool is_redirect);
        virtual void OnContextCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
        virtual void OnContextReleased(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
        virtual void OnUncaughtException(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                                         CefRefPtr<CefV8Exception> exception,
                                         CefRefPtr<CefV8StackTrace> stackTrace);
        virtual void OnFocusedNodeChanged(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node);
        virtual bool OnProcessMessageReceived(CefRefPtr<ClientApp> app,
                                              CefRefPtr<CefBrowser> browser,
                                              CefProcessId source_process,
                                              CefRefPtr<CefProcessMessage> message);
    };

    // Orders delegates by the raw address of the object they point to, so the set compares
    // identity, not contents. Inserting a second CefRefPtr to an object already held changes
    // nothing, while two different objects of the same delegate class are both kept.
    struct ByAddress
    {
        bool operator()(const CefRefPtr<RenderDelegate> &a,
                        const CefRefPtr<RenderDelegate> &b) const
        {
            return a.get() < b.get();
        }
    };
    using RenderDelegateSet = std::set<CefRefPtr<RenderDelegate>, ByAddress>;

    ClientApp();
    ~ClientApp() override;

    // CefApp
    void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override;
    // CEF calls these to obtain the process handlers; because the class implements both
    // interfaces, it can hand out itself for either one.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

    // CefBrowserProcessHandler
    void OnContextInitialized() override;

    // CefRenderProcessHandler
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    // NavigationType is CefRenderProcessHandler's alias of cef_navigation_type_t, the type the
    // delegate method takes, so the value reaches delegates unchanged.
    bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request, NavigationType navigation_type,
                            bool is_redirect) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    // Under CEF's contract, true reports that the message was handled.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // For tests: the scheme list and the delegates of this process.
    const std::vector<CefString> &cookieSchemes() const { return cookieableSchemes; }
    // Returns a reference, not a copy: it stays valid only while this app lives and shows later
    // changes, so read it on the renderer main thread like the set itself.
    const RenderDelegateSet &delegates() const { return renderDelegates; }

private:
    // Gives the test class access to the private members, including the once flag and both
    // containers.
    friend class tst_clientapp;

    // Renderer main thread only.
    RenderDelegateSet renderDelegates;
    // Filled once, before initialisation (guarded by schemesRegistered); only read afterwards.
    std::vector<CefString> cookieableSchemes;
    // Used with std::call_once: the first call that finishes without throwing fills the list,
    // concurrent callers wait for it, and later calls do nothing; a call that throws leaves the
    // flag unset, so the next call retries.
    std::once_flag schemesRegistered;

    // Supplies AddRef and Release; the object deletes itself when the last reference is released.
    IMPLEMENT_REFCOUNTING(ClientApp);
};
