/*
 * Declares the browser-side client: a ref-counted base whose getters hand out one handler object
 * per callback family and whose last method takes messages arriving from the renderer side. Every
 * method has a default body, so a client overrides only the families it cares about and leaves the
 * rest returning null.
 */
#pragma once

#include "cef_browser.h"
#include "cef_context_menu_handler.h"
#include "cef_dialog_handler.h"
#include "cef_display_handler.h"
#include "cef_download_handler.h"
#include "cef_drag_handler.h"
#include "cef_focus_handler.h"
#include "cef_geolocation_handler.h"
#include "cef_jsdialog_handler.h"
#include "cef_keyboard_handler.h"
#include "cef_life_span_handler.h"
#include "cef_load_handler.h"
#include "cef_process_message.h"
#include "cef_render_handler.h"
#include "cef_request_handler.h"

// The browser-side client of browsers; each getter may return null (no such callbacks).
class CefClient : public virtual CefBaseRefCounted
{
public:
    // A getter returns its handler through CefRefPtr, so the object stays alive while a caller
    // holds it; returning the same long-lived instance from each call keeps any state it carries
    // between callbacks.
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // Browser UI thread: a message from the renderer side; true when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          CefProcessId /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/)
    {
        // False leaves the message unhandled, so an override should return true only for messages
        // it has actually consumed.
        return false;
    }
};
