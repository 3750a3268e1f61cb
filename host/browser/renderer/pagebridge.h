#pragma once

// The renderer side of the page channel: the message router's page functions and
// setMessageCallback, installed in every script context of our own pages, and the delivery
// of page events to the functions the page registered.

#include "browser/clientapp.h"

#include <map>
#include <string>
#include <utility>

class PageBridgeRenderDelegate : public ClientApp::RenderDelegate
{
public:
    void OnWebKitInitialized(CefRefPtr<ClientApp> app) override;
    void OnContextCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                  CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    CefRefPtr<CefMessageRouterRendererSide> messageRouter; // renderer thread only

    IMPLEMENT_REFCOUNTING(PageBridgeRenderDelegate);
};

// window.setMessageCallback(name, function)
class SetMessageCallbackHandler : public CefV8Handler
{
public:
    bool Execute(const CefString &name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &retval,
                 CefString &exception) override;

private:
    IMPLEMENT_REFCOUNTING(SetMessageCallbackHandler);
};

// The page functions by (event name, browser id). Renderer thread only.
using PageCallbackKey = std::pair<std::string, int>;
using PageCallback = std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>;
std::map<PageCallbackKey, PageCallback> &pageCallbacks();

// Adds one page bridge delegate to the set (called when the render thread starts).
void createRenderDelegates(ClientApp::RenderDelegateSet &delegates);

// Fills the array with the list's values (nested lists nest arrays; other kinds are null).
void setList(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target);
void setListValue(int index, CefRefPtr<CefV8Value> target, CefRefPtr<CefListValue> source);
