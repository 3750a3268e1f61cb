/*
 * Carries page queries from renderer script to browser-side handlers, and their answers back, over
 * two process messages named after the configured script functions plus "Msg". RendererRouter
 * installs the query and cancel functions in each script context, records each request under a
 * (context id, request id) pair and sends it to the browser. BrowserRouter gives each incoming
 * query a new id, stores it in pending and offers it to the handlers in order until one returns
 * true; the handler's CallbackImpl carries answers back through deliver. Both sides drop an entry
 * when it gets a final answer (persistent queries survive successes), is canceled, or its browser,
 * frame or context goes away.
 */
#include "cef_message_router.h"

#include "cef_engine.h"
#include "cef_task.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Failure code the page receives both for canceled queries and for queries that no handler
// accepted.
constexpr int canceledCode = -1;
const char canceledText[] = "The query has been canceled";
const char unhandledText[] = "Unhandled request";

// ---- Browser side

class BrowserRouter : public CefMessageRouterBrowserSide
{
public:
    // Message names come from the script function names, so this router and the renderer's must be
    // built from configs naming the same functions; for example, function "q" gives message
    // "qMsg".
    explicit BrowserRouter(const CefMessageRouterConfig &config)
        : queryMessage(config.js_query_function.ToString() + "Msg"),
          cancelMessage(config.js_cancel_function.ToString() + "Msg")
    {
    }

    // Answers come from any thread and go to the renderer from there: a trip through the UI
    // thread would carry nothing.
    class CallbackImpl : public Callback
    {
    public:
        // The callback holds a reference to the router while the router's pending entry holds the
        // callback; detach, called whenever an entry leaves pending, breaks that cycle.
        CallbackImpl(CefRefPtr<BrowserRouter> router, int64 queryId, bool persistent)
            : router(router), queryId(queryId), persistent(persistent)
        {
        }
        void Success(const CefString &response) override { answer(true, 0, response); }
        void Failure(int errorCode, const CefString &errorMessage) override
        {
            answer(false, errorCode, errorMessage);
        }
        // After detach, any later Success or Failure does nothing, because answer finds no router.
        void detach()
        {
            std::lock_guard<std::mutex> guard(lock);
            router = nullptr;
        }

    private:
        // The router is read and, for a final answer, cleared under the callback's own lock;
        // deliver runs after that lock is released, so pendingLock is never taken while it is
        // held. Example: a persistent query answered Success, Success, Failure delivers all three;
        // a fourth call goes nowhere.
        void answer(bool success, int code, const CefString &text)
        {
            CefRefPtr<BrowserRouter> target;
            {
                std::lock_guard<std::mutex> guard(lock);
                target = router;
                // One answer only, except a persistent query's successes.
                if (!persistent || !success)
                    router = nullptr;
            }
            if (target)
                target->deliver(queryId, success, code, text);
        }

        std::mutex lock;
        CefRefPtr<BrowserRouter> router; // guarded by lock; null once answered or dropped
        const int64 queryId;
        const bool persistent;
        IMPLEMENT_REFCOUNTING(CallbackImpl);
    };

    // Null or already registered handlers are refused with false. With first set, the handler goes
    // ahead of all others and is offered queries before them.
    bool AddHandler(Handler *handler, bool first) override
    {
        if (!handler || std::find(handlers.begin(), handlers.end(), handler) != handlers.end())
            return false;
        if (first)
            handlers.insert(handlers.begin(), handler);
        else
            handlers.push_back(handler);
        return true;
    }

    // The removed handler's pending queries are canceled: it gets OnQueryCanceled for each, and
    // the page gets a failure, so no query stays waiting on a handler that is gone.
    bool RemoveHandler(Handler *handler) override
    {
        auto it = std::find(handlers.begin(), handlers.end(), handler);
        if (it == handlers.end())
            return false;
        handlers.erase(it);
        cancelWhere([handler](const Query &q) { return q.handler == handler; }, true);
        return true;
    }

    void CancelPending(CefRefPtr<CefBrowser> browser, Handler *handler) override
    {
        // A null browser becomes id 0, which matches every browser; a null handler likewise
        // matches every handler.
        const int browserId = browser ? browser->GetIdentifier() : 0;
        cancelWhere(
            [browserId, handler](const Query &q) {
                return (!browserId || q.browserId == browserId) &&
                       (!handler || q.handler == handler);
            },
            true);
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler *handler) override
    {
        // Same filter as CancelPending: null browser or null handler counts all.
        const int browserId = browser ? browser->GetIdentifier() : 0;
        int count = 0;
        std::lock_guard<std::mutex> guard(pendingLock);
        for (const auto &entry : pending) {
            if ((!browserId || entry.second.browserId == browserId) &&
                (!handler || entry.second.handler == handler))
                ++count;
        }
        return count;
    }

    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { dropBrowser(browser); }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { dropBrowser(browser); }

    // Navigating the main frame ends every query of that browser; navigating a subframe ends only
    // that frame's queries. Handlers are told, but no answer is sent to the renderer.
    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override
    {
        if (!browser || !frame)
            return;
        const int browserId = browser->GetIdentifier();
        const bool main = frame->IsMain();
        const int64 frameId = frame->GetIdentifier();
        cancelWhere(
            [browserId, main, frameId](const Query &q) {
                return q.browserId == browserId && (main || q.frameId == frameId);
            },
            false);
    }

    // Either router message returns true, even when malformed or not handled, so no other message
    // handler sees it; any other name returns false.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        if (!browser || !message)
            return false;
        const std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (name == queryMessage) {
            // A query message with fewer than five arguments is consumed without any answer to the
            // page.
            if (args->GetSize() < 5)
                return true;
            Query query;
            query.browser = browser;
            query.browserId = browser->GetIdentifier();
            query.contextId = args->GetInt(0);
            query.requestId = args->GetInt(1);
            // The renderer sends the frame id with SetDouble, so it is read back as a double and
            // converted to int64.
            query.frameId = static_cast<int64>(args->GetDouble(2));
            query.persistent = args->GetBool(4);
            const CefString request = args->GetString(3);
            // Query ids start at 1 and grow per message; lastQueryId is touched only here, on the
            // UI thread, so it needs no lock.
            const int64 queryId = ++lastQueryId;
            CefRefPtr<CallbackImpl> callback = new CallbackImpl(this, queryId, query.persistent);
            query.callback = callback;
            {
                std::lock_guard<std::mutex> guard(pendingLock);
                // The query is stored before any handler sees it, so a handler that answers from
                // inside OnQuery finds it in deliver.
                pending[queryId] = query;
            }
            CefRefPtr<CefFrame> frame = browser->GetFrame(query.frameId);
            // A copy is iterated, so a handler that adds or removes handlers during OnQuery cannot
            // invalidate the loop.
            const std::vector<Handler *> current = handlers;
            for (Handler *handler : current) {
                {
                    // Before each handler the entry is checked again; if an answer or cancel
                    // already removed it, the loop stops. The handler is recorded first, so a
                    // cancel during OnQuery reaches it.
                    std::lock_guard<std::mutex> guard(pendingLock);
                    auto it = pending.find(queryId);
                    if (it == pending.end())
                        return true;
                    it->second.handler = handler;
                }
                if (handler->OnQuery(browser, frame, queryId, request, query.persistent,
                                     callback.get()))
                    return true;
                // A handler that declined is unrecorded, so a later cancel does not call its
                // OnQueryCanceled.
                std::lock_guard<std::mutex> guard(pendingLock);
                auto it = pending.find(queryId);
                if (it != pending.end())
                    it->second.handler = nullptr;
            }
            // If no handler accepted and the entry still exists, it is removed and the page gets a
            // failure with code -1 and the unhandled text; the message is sent outside the lock.
            bool unhandled = false;
            {
                std::lock_guard<std::mutex> guard(pendingLock);
                auto it = pending.find(queryId);
                if (it != pending.end()) {
                    it->second.callback->detach();
                    pending.erase(it);
                    unhandled = true;
                }
            }
            if (unhandled)
                sendAnswer(browser, query.contextId, query.requestId, false, canceledCode,
                           unhandledText);
            return true;
        }
        if (name == cancelMessage) {
            const int browserId = browser->GetIdentifier();
            const int contextId = args->GetInt(0);
            const int requestId = args->GetInt(1);
            cancelWhere(
                [browserId, contextId, requestId](const Query &q) {
                    return q.browserId == browserId && q.contextId == contextId &&
                           (requestId < 0 || q.requestId == requestId);
                },
                false);
            return true;
        }
        return false;
    }

    // Any thread: the answer goes to the renderer unless the query ended meanwhile.
    void deliver(int64 queryId, bool success, int code, const CefString &text)
    {
        CefRefPtr<CefBrowser> browser;
        int contextId = 0;
        int requestId = 0;
        {
            std::lock_guard<std::mutex> guard(pendingLock);
            auto it = pending.find(queryId);
            if (it == pending.end())
                return;
            browser = it->second.browser;
            contextId = it->second.contextId;
            requestId = it->second.requestId;
            if (!it->second.persistent || !success) {
                it->second.callback->detach();
                pending.erase(it);
            }
        }
        sendAnswer(browser, contextId, requestId, success, code, text);
    }

private:
    // What is needed to answer or cancel one query: the renderer's key (contextId, requestId), its
    // origin, and the handler holding it (null while unclaimed).
    struct Query
    {
        CefRefPtr<CefBrowser> browser;
        int browserId = 0;
        int64 frameId = 0;
        int contextId = 0;
        int requestId = 0;
        bool persistent = false;
        Handler *handler = nullptr;
        CefRefPtr<CallbackImpl> callback;
    };

    // Answer layout: [contextId, requestId, true, response] on success, or [contextId, requestId,
    // false, code, message] on failure. RendererRouter::OnProcessMessageReceived reads the same
    // indices.
    void sendAnswer(CefRefPtr<CefBrowser> browser, int contextId, int requestId, bool success,
                    int code, const CefString &text)
    {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessage);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetInt(0, contextId);
        args->SetInt(1, requestId);
        args->SetBool(2, success);
        if (success) {
            args->SetString(3, text);
        } else {
            args->SetInt(3, code);
            args->SetString(4, text);
        }
        browser->SendProcessMessage(PID_RENDERER, message);
    }

    // Matching entries are collected and their callbacks detached under the lock. OnQueryCanceled
    // and the optional page answer run after the lock is released, so handler code that calls back
    // into the router does not try to lock the non-recursive pendingLock twice.
    template <class Match> void cancelWhere(Match match, bool notifyRenderer)
    {
        std::vector<std::pair<int64, Query>> gone;
        {
            std::lock_guard<std::mutex> guard(pendingLock);
            for (auto it = pending.begin(); it != pending.end();) {
                if (match(it->second)) {
                    gone.emplace_back(it->first, it->second);
                    it->second.callback->detach();
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto &entry : gone) {
            const Query &q = entry.second;
            if (q.handler)
                q.handler->OnQueryCanceled(q.browser, q.browser->GetFrame(q.frameId), entry.first);
            if (notifyRenderer)
                sendAnswer(q.browser, q.contextId, q.requestId, false, canceledCode, canceledText);
        }
    }

    // When a browser closes or its renderer ends, all its queries end; handlers are told, and
    // nothing is sent to the renderer.
    void dropBrowser(CefRefPtr<CefBrowser> browser)
    {
        if (!browser)
            return;
        const int browserId = browser->GetIdentifier();
        cancelWhere([browserId](const Query &q) { return q.browserId == browserId; }, false);
    }

    const std::string queryMessage;
    const std::string cancelMessage;
    // Handlers are raw pointers that the router stores but never deletes.
    std::vector<Handler *> handlers; // UI thread only
    int64 lastQueryId = 0;           // UI thread only
    std::mutex pendingLock;
    // Keyed by increasing query id, so iteration visits older queries first.
    std::map<int64, Query> pending;  // guarded by pendingLock

    IMPLEMENT_REFCOUNTING(BrowserRouter);
};

// ---- Renderer side

class RendererRouter : public CefMessageRouterRendererSide
{
public:
    // Keeps the script function names to install and derives the message names exactly as
    // BrowserRouter does.
    explicit RendererRouter(const CefMessageRouterConfig &config)
        : queryFunction(config.js_query_function), cancelFunction(config.js_cancel_function),
          queryMessage(config.js_query_function.ToString() + "Msg"),
          cancelMessage(config.js_cancel_function.ToString() + "Msg")
    {
    }

    // One V8 handler per installed function, where isQuery chooses between query and cancel; each
    // holds a reference to the router.
    class Function : public CefV8Handler
    {
    public:
        Function(CefRefPtr<RendererRouter> router, bool isQuery) : router(router), isQuery(isQuery)
        {
        }
        bool Execute(const CefString &, CefRefPtr<CefV8Value>, const CefV8ValueList &arguments,
                     CefRefPtr<CefV8Value> &retval, CefString &exception) override
        {
            return isQuery ? router->query(arguments, retval, exception)
                           : router->cancel(arguments, retval, exception);
        }

    private:
        CefRefPtr<RendererRouter> router;
        const bool isQuery;
        IMPLEMENT_REFCOUNTING(Function);
    };

    // A context that was never registered gets id 0 and matches no entry, because context ids
    // start at 1.
    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override
    {
        const int browserId = browser ? browser->GetIdentifier() : 0;
        const int contextId = context ? idOf(context) : 0;
        int count = 0;
        for (const auto &entry : pending) {
            if ((!browserId || entry.second.browserId == browserId) &&
                (!context || entry.first.first == contextId))
                ++count;
        }
        return count;
    }

    // The context is registered first so it has an id. Both functions are then defined on the
    // global object as read-only, non-enumerable and non-deletable, so page script cannot replace
    // or delete them. Enter and Exit bracket the calls so the values are created in this context.
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                          CefRefPtr<CefV8Context> context) override
    {
        if (!context)
            return;
        contextIdFor(context);
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        if (!window)
            return;
        const auto attributes = static_cast<CefV8Value::PropertyAttribute>(
            V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
            V8_PROPERTY_ATTRIBUTE_DONTDELETE);
        context->Enter();
        window->SetValue(queryFunction,
                         CefV8Value::CreateFunction(queryFunction, new Function(this, true)),
                         attributes);
        window->SetValue(cancelFunction,
                         CefV8Value::CreateFunction(cancelFunction, new Function(this, false)),
                         attributes);
        context->Exit();
    }

    // Drops the context's requests and, if there were any, sends one cancel with request id -1,
    // which BrowserRouter treats as every request of that context. The context's entry is removed
    // last; a context that was never registered does nothing here.
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                           CefRefPtr<CefV8Context> context) override
    {
        const int contextId = context ? idOf(context) : 0;
        if (!contextId)
            return;
        bool any = false;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->first.first == contextId) {
                any = true;
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (any && browser)
            sendCancel(browser, contextId, -1);
        contexts.erase(
            std::remove_if(contexts.begin(), contexts.end(),
                           [contextId](const ContextEntry &e) { return e.id == contextId; }),
            contexts.end());
    }

    // Answers for unknown keys, such as canceled requests or a second answer to a non-persistent
    // one, are consumed with true.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        if (!message || message->GetName().ToString() != queryMessage)
            return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        const std::pair<int, int> key(args->GetInt(0), args->GetInt(1));
        auto it = pending.find(key);
        if (it == pending.end())
            return true;
        const Request request = it->second;
        const bool success = args->GetBool(2);
        // Mirrors deliver: a persistent request stays until a failure arrives.
        if (!request.persistent || !success)
            pending.erase(it);
        CefRefPtr<CefV8Context> context = contextOf(key.first);
        // The entry is removed before this check, so an answer for a released or invalid context
        // still clears its request.
        if (!context || !context->IsValid())
            return true;
        context->Enter();
        // A success without onSuccess, or a failure without onFailure, calls nothing.
        if (success && request.onSuccess) {
            callPage(context, request.onSuccess, {CefV8Value::CreateString(args->GetString(3))});
        } else if (!success && request.onFailure) {
            callPage(context, request.onFailure,
                     {CefV8Value::CreateInt(args->GetInt(3)),
                      CefV8Value::CreateString(args->GetString(4))});
        }
        context->Exit();
        return true;
    }

    // Each malformed argument sets exception and returns true, so the script sees a thrown error;
    // false is returned only when the current context has no browser or frame. For example,
    // {request: "x", persistent: true} with no callbacks is accepted.
    bool query(const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &retval, CefString &exception)
    {
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
            exception = "Invalid arguments; expecting a single object";
            return true;
        }
        CefRefPtr<CefV8Value> object = arguments[0];
        CefRefPtr<CefV8Value> request = object->GetValue("request");
        if (!request || !request->IsString()) {
            exception =
                "Invalid arguments; object member 'request' is required and must have type string";
            return true;
        }
        CefRefPtr<CefV8Value> onSuccess = optionalMember(object, "onSuccess");
        CefRefPtr<CefV8Value> onFailure = optionalMember(object, "onFailure");
        CefRefPtr<CefV8Value> persistent = optionalMember(object, "persistent");
        if (onSuccess && !onSuccess->IsFunction()) {
            exception = "Invalid arguments; object member 'onSuccess' must have type function";
            return true;
        }
        if (onFailure && !onFailure->IsFunction()) {
            exception = "Invalid arguments; object member 'onFailure' must have type function";
            return true;
        }
        if (persistent && !persistent->IsBool()) {
            exception = "Invalid arguments; object member 'persistent' must have type boolean";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
        CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
        if (!browser || !frame)
            return false;
        const int contextId = contextIdFor(context);
        // Request ids are counted across all contexts of this router, starting at 1; the id is
        // returned to the script for use with the cancel function.
        const int requestId = ++lastRequestId;
        Request entry;
        entry.browserId = browser->GetIdentifier();
        entry.persistent = persistent && persistent->GetBoolValue();
        entry.onSuccess = onSuccess;
        entry.onFailure = onFailure;
        pending[{contextId, requestId}] = entry;

        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessage);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetInt(0, contextId);
        args->SetInt(1, requestId);
        // Argument order must match BrowserRouter: 0 context id, 1 request id, 2 frame id as
        // double, 3 request text, 4 persistent flag.
        args->SetDouble(2, static_cast<double>(frame->GetIdentifier()));
        args->SetString(3, request->GetStringValue());
        args->SetBool(4, entry.persistent);
        browser->SendProcessMessage(PID_BROWSER, message);

        retval = CefV8Value::CreateInt(requestId);
        return true;
    }

    // Returns true to the script only when a request with that id is pending in the current
    // context, and then tells the browser to cancel it. An unknown id, or one from another
    // context, gives false and sends nothing.
    bool cancel(const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &retval,
                CefString &exception)
    {
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = "Invalid arguments; expecting a single integer";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        const int contextId = context ? idOf(context) : 0;
        const int requestId = arguments[0]->GetIntValue();
        bool found = false;
        auto it = pending.find({contextId, requestId});
        if (contextId && it != pending.end()) {
            pending.erase(it);
            found = true;
            if (CefRefPtr<CefBrowser> browser = context->GetBrowser())
                sendCancel(browser, contextId, requestId);
        }
        retval = CefV8Value::CreateBool(found);
        return true;
    }

private:
    // Contexts sit in a vector and are matched with IsSame, so each look-up is linear in the
    // number of registered contexts.
    struct ContextEntry
    {
        int id;
        CefRefPtr<CefV8Context> context;
    };
    struct Request
    {
        int browserId = 0;
        bool persistent = false;
        CefRefPtr<CefV8Value> onSuccess;
        CefRefPtr<CefV8Value> onFailure;
    };

    // The page's answer functions return nothing anyone reads.
    static void callPage(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                         const CefV8ValueList &arguments)
    {
        // An engine script context schedules the call through postFunctionCall; any other context
        // runs the function at once with no receiver object.
        if (auto *engineContext = dynamic_cast<BrowserEngine::ScriptContext *>(context.get()))
            engineContext->postFunctionCall(function, arguments);
        else
            function->ExecuteFunction(nullptr, arguments);
    }

    // A missing member reads as undefined: no separate look-up whether it exists.
    static CefRefPtr<CefV8Value> optionalMember(CefRefPtr<CefV8Value> object, const char *name)
    {
        CefRefPtr<CefV8Value> value = object->GetValue(name);
        return value && !value->IsUndefined() ? value : nullptr;
    }

    // Returns 0 for a context that is not registered; real ids start at 1.
    int idOf(CefRefPtr<CefV8Context> context)
    {
        for (const ContextEntry &entry : contexts) {
            if (entry.context->IsSame(context))
                return entry.id;
        }
        return 0;
    }

    // A new id is assigned the first time a context is seen; later calls for the same context
    // return that id.
    int contextIdFor(CefRefPtr<CefV8Context> context)
    {
        if (const int id = idOf(context))
            return id;
        contexts.push_back({++lastContextId, context});
        return lastContextId;
    }

    CefRefPtr<CefV8Context> contextOf(int id)
    {
        for (const ContextEntry &entry : contexts) {
            if (entry.id == id)
                return entry.context;
        }
        return nullptr;
    }

    // Cancel layout: [contextId, requestId]. A requestId of -1 asks the browser to cancel every
    // query of the context.
    void sendCancel(CefRefPtr<CefBrowser> browser, int contextId, int requestId)
    {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancelMessage);
        message->GetArgumentList()->SetInt(0, contextId);
        message->GetArgumentList()->SetInt(1, requestId);
        browser->SendProcessMessage(PID_BROWSER, message);
    }

    const CefString queryFunction;
    const CefString cancelFunction;
    const std::string queryMessage;
    const std::string cancelMessage;
    // Renderer thread only.
    std::vector<ContextEntry> contexts;
    std::map<std::pair<int, int>, Request> pending;
    int lastContextId = 0;
    int lastRequestId = 0;

    IMPLEMENT_REFCOUNTING(RendererRouter);
};

} // namespace

// Each call creates an independent router with its own handlers and pending table.
CefRefPtr<CefMessageRouterBrowserSide>
CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig &config)
{
    return new BrowserRouter(config);
}

CefRefPtr<CefMessageRouterRendererSide>
CefMessageRouterRendererSide::Create(const CefMessageRouterConfig &config)
{
    return new RendererRouter(config);
}
