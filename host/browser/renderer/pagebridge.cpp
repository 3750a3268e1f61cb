/*
 * Installs, in script contexts of the application's own pages, the message router and a global
 * setMessageCallback through which a page registers one function per event name. Registrations are
 * kept by event name and browser id, together with their context. A process message whose name is
 * one of the fixed event names calls the matching function with the message's arguments turned
 * into a script array. Releasing a context removes all of its registrations. The router exists
 * only after OnWebKitInitialized; until then the context and message callbacks skip it.
 */
#include "browser/renderer/pagebridge.h"

#include "browser/pagerequesthandler.h"

namespace {

// Only messages with these names reach page functions; any other message is left to the router
// alone.
const char *const eventNames[] = {"devicesChanged",  "macroItem",    "currentPropChanged",
                                  "navStateChanged", "onDeviceData", "onProcessChanged",
                                  "onBrowserMsg"};

bool isPageEvent(const std::string &name)
{
    for (const char *event : eventNames) {
        if (name == event)
            return true;
    }
    return false;
}

} // namespace

std::map<PageCallbackKey, PageCallback> &pageCallbacks()
{
    // Created on first use and shared by the delegate and SetMessageCallbackHandler.
    static std::map<PageCallbackKey, PageCallback> callbacks;
    return callbacks;
}

void createRenderDelegates(ClientApp::RenderDelegateSet &delegates)
{
    delegates.insert(new PageBridgeRenderDelegate);
}

void PageBridgeRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientApp>)
{
    CefMessageRouterConfig config;
    messageRouter = CefMessageRouterRendererSide::Create(config);
}

void PageBridgeRenderDelegate::OnContextCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefFrame> frame,
                                                CefRefPtr<CefV8Context> context)
{
    // Only our own pages get the channel: a remote page, or a page reached by a link or a
    // popup, must reach neither native commands nor page events.
    if (!frame || !isOwnPageAddress(frame->GetURL().ToQString()))
        return;
    if (messageRouter)
        messageRouter->OnContextCreated(browser, frame, context);

    // Entering makes this context current so the function is created in it; each Enter here is
    // paired with the Exit below.
    context->Enter();
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Value> function =
        CefV8Value::CreateFunction("setMessageCallback", new SetMessageCallbackHandler);
    if (global && function)
        global->SetValue("setMessageCallback", function, V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
}

void PageBridgeRenderDelegate::OnContextReleased(CefRefPtr<ClientApp>,
                                                 CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 CefRefPtr<CefV8Context> context)
{
    if (messageRouter)
        messageRouter->OnContextReleased(browser, frame, context);
    auto &callbacks = pageCallbacks();
    // One context may hold one registration per event name, so the whole map is scanned; erase
    // returns the next iterator, so the loop advances only when nothing was removed.
    for (auto it = callbacks.begin(); it != callbacks.end();) {
        if (it->second.first->IsSame(context))
            it = callbacks.erase(it);
        else
            ++it;
    }
}

bool PageBridgeRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientApp>,
                                                        CefRefPtr<CefBrowser> browser,
                                                        CefProcessId source_process,
                                                        CefRefPtr<CefProcessMessage> message)
{
    // The router sees every message first and its result is not used, so a message can both reach
    // the router and a page function.
    if (messageRouter)
        messageRouter->OnProcessMessageReceived(browser, source_process, message);

    auto &callbacks = pageCallbacks();
    if (callbacks.empty() || !browser || !message)
        return false;
    const std::string name = message->GetName().ToString();
    if (!isPageEvent(name))
        return false;
    // Looked up by name and this browser's id: devicesChanged sent to browser 3 reaches only a
    // function registered in browser 3.
    const auto entry = callbacks.find(PageCallbackKey(name, browser->GetIdentifier()));
    if (entry == callbacks.end())
        return false;

    // Own references: the function may remove its own registration while it runs.
    const CefRefPtr<CefV8Context> context = entry->second.first;
    const CefRefPtr<CefV8Value> function = entry->second.second;

    bool handled = false;
    // If the context cannot be entered, the message counts as not handled.
    if (!context->Enter())
        return false;
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    // The array length equals the list size, 0 when the message has no list.
    CefRefPtr<CefV8Value> args =
        CefV8Value::CreateArray(list ? static_cast<int>(list->GetSize()) : 0);
    if (args) {
        if (list)
            setList(list, args);
        CefV8ValueList arguments;
        arguments.push_back(args);
        CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, arguments);
        // Only a boolean true result counts as handled; any other result or a thrown exception
        // gives false.
        if (result && result->IsBool())
            handled = result->GetBoolValue();
        // Clearing keeps one call's exception from being seen on the next call of the same
        // function.
        if (function->HasException())
            function->ClearException();
    }
    context->Exit();
    return handled;
}

bool SetMessageCallbackHandler::Execute(const CefString &, CefRefPtr<CefV8Value>,
                                        const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &,
                                        CefString &)
{
    // Anything but exactly (string, function) registers nothing.
    if (arguments.size() != 2 || !arguments[0] || !arguments[1] || !arguments[0]->IsString() ||
        !arguments[1]->IsFunction())
        return false;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context)
        return false;
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    if (!browser)
        return false;
    // Any name string is stored, but only the names in eventNames are ever delivered.
    const PageCallbackKey key(arguments[0]->GetStringValue().ToString(), browser->GetIdentifier());
    // The first registration of a name in a browser stays until its context goes away.
    pageCallbacks().emplace(key, PageCallback(context, arguments[1]));
    return false;
}

void setList(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target)
{
    // The size_t count is narrowed to int to match the array indices.
    const int size = static_cast<int>(source->GetSize());
    for (int i = 0; i < size; ++i)
        setListValue(i, target, source);
}

void setListValue(int index, CefRefPtr<CefV8Value> target, CefRefPtr<CefListValue> source)
{
    CefRefPtr<CefV8Value> value;
    switch (source->GetType(index)) {
    case VTYPE_BOOL:
        value = CefV8Value::CreateBool(source->GetBool(index));
        break;
    case VTYPE_INT:
        value = CefV8Value::CreateInt(source->GetInt(index));
        break;
    case VTYPE_DOUBLE:
        value = CefV8Value::CreateDouble(source->GetDouble(index));
        break;
    case VTYPE_STRING:
        value = CefV8Value::CreateString(source->GetString(index));
        break;
    case VTYPE_LIST: {
        // Nested lists recurse through setList, one level per nesting depth.
        CefRefPtr<CefListValue> inner = source->GetList(index);
        value = CefV8Value::CreateArray(inner ? static_cast<int>(inner->GetSize()) : 0);
        if (value && inner)
            setList(inner, value);
        break;
    }
    default:
        // For example, dictionaries and binary values arrive in the page as null.
        value = CefV8Value::CreateNull();
        break;
    }
    // A failed creation also becomes null, so every index is set and the array keeps its length.
    if (!value)
        value = CefV8Value::CreateNull();
    target->SetValue(index, value);
}
