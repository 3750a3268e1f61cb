/*
 * Declares the context-menu interfaces: an editable menu model, the parameters describing where
 * and over what the menu was asked for, and a handler with three callbacks. The handler's methods
 * have empty defaults: the model is left as given, and no command is claimed.
 */
#pragma once

#include "cef_browser.h"

class CefMenuModel : public virtual CefBaseRefCounted
{
public:
    typedef cef_menu_item_type_t MenuItemType;

    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    // command_id identifies an item. Remove and GetIndexOf find items by that id, while the *At
    // methods address items by their position in the menu.
    virtual bool AddItem(int command_id, const CefString &label) = 0;
    virtual bool AddCheckItem(int command_id, const CefString &label) = 0;
    virtual bool InsertItemAt(int index, int command_id, const CefString &label) = 0;
    virtual bool Remove(int command_id) = 0;
    virtual bool RemoveAt(int index) = 0;
    virtual int GetIndexOf(int command_id) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual MenuItemType GetTypeAt(int index) = 0;
};

class CefContextMenuParams : public virtual CefBaseRefCounted
{
public:
    typedef cef_context_menu_type_flags_t TypeFlags;

    // The coordinates of the point where the menu was asked for.
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual TypeFlags GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetSourceUrl() = 0;
    virtual CefString GetPageUrl() = 0;
    virtual CefString GetFrameUrl() = 0;
    virtual CefString GetSelectionText() = 0;
    // True when the menu was opened over content the user can edit.
    virtual bool IsEditable() = 0;
};

// Browser UI thread.
class CefContextMenuHandler : public virtual CefBaseRefCounted
{
public:
    typedef cef_event_flags_t EventFlags;

    // Change the model to change the menu; an empty model shows no menu.
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefContextMenuParams> /*params*/,
                                     CefRefPtr<CefMenuModel> /*model*/)
    {
    }
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefContextMenuParams> /*params*/, int /*command_id*/,
                                      EventFlags /*event_flags*/)
    {
        // False reports the command as not handled by the client.
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
};
