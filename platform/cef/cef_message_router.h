#pragma once

// The page channel: the page calls
//     var id = window.cefQuery({request: 'text', persistent: false,
//                               onSuccess: function(response) {},
//                               onFailure: function(error_code, error_message) {}});
//     window.cefQueryCancel(id);
// The renderer side sends the request to the browser side, whose handlers answer it
// through a Callback from any thread; the answer reaches the page on the renderer thread.

#include "cef_browser.h"
#include "cef_v8.h"

struct CefMessageRouterConfig
{
    CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel")
    {
    }

    CefString js_query_function;
    CefString js_cancel_function;
};

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted
{
public:
    // One pending query. Answered at most once (a persistent query: any number of Success
    // until a Failure); later answers and answers after the query was cancelled or dropped
    // are ignored. Any thread.
    class Callback : public virtual CefBaseRefCounted
    {
    public:
        virtual void Success(const CefString &response) = 0;
        virtual void Failure(int error_code, const CefString &error_message) = 0;
    };

    // Browser UI thread. Not reference counted: the owner removes it before deleting it.
    class Handler
    {
    public:
        typedef CefMessageRouterBrowserSide::Callback Callback;

        // True takes the query (answer it through the callback, now or later); false lets
        // the next handler see it. A query no handler takes fails with -1 "Unhandled
        // request".
        virtual bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             int64 /*query_id*/, const CefString &/*request*/, bool /*persistent*/,
                             CefRefPtr<Callback> /*callback*/)
        {
            return false;
        }
        // The page cancelled the query, or its frame navigated or its context went away.
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     int64 /*query_id*/)
        {
        }
        virtual ~Handler() {}
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig &config);

    // UI thread (as all below). first: ask this handler before the others.
    virtual bool AddHandler(Handler *handler, bool first) = 0;
    virtual bool RemoveHandler(Handler *handler) = 0;
    // Cancels the pending queries of the browser (null: all) of the handler (null: all).
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler *handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler *handler) = 0;

    // Drops the browser's pending queries.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    // Cancels the queries of the navigating frame (all of the browser's for the main frame).
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};

// Renderer thread, all of it.
class CefMessageRouterRendererSide : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig &config);

    // Pending queries of the browser (and context, when not null).
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;

    // Installs the two page functions on the context's window object.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    // Cancels the context's pending queries.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
