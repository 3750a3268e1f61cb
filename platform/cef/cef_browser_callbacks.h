/*
 * Implements the library's callback and item interfaces that handlers receive, backed by Qt
 * values. OnceCallback keeps a done flag and a std::function under one mutex, so only the first
 * Continue or Cancel reaches that function and later ones are dropped. Each callback subclass maps
 * its interface's answer methods onto deliver and converts CefString arguments to QString.
 * DownloadItem and ContextMenuParams hold fixed values given at construction. MenuModel keeps an
 * ordered item list whose command ids the handler's caller can read back through commandIds.
 */
#pragma once

// The library's side of the callbacks and items that handlers receive.

#include "cef.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <mutex>

namespace CefRuntime {

// Answered at most once; the first answer goes to the function.
template <class Interface, class... Args> class OnceCallback : public Interface
{
public:
    explicit OnceCallback(std::function<void(Args...)> answer) : answer(std::move(answer)) {}

    bool answered()
    {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }

protected:
    // The function is moved out while the lock is held, then called after the lock is released.
    // This way the function can call answered or deliver on the same object without deadlocking on
    // the non-recursive mutex, and a second caller finds done set and returns. With an empty
    // function, done is still set but nothing is called.
    void deliver(Args... args)
    {
        std::function<void(Args...)> fn;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (done)
                return;
            done = true;
            fn = std::move(answer);
        }
        if (fn)
            fn(args...);
    }

private:
    std::mutex lock;
    bool done = false;                   // guarded by lock
    std::function<void(Args...)> answer; // guarded by lock
};

class QuotaCallback : public OnceCallback<CefQuotaCallback, bool>
{
public:
    using OnceCallback::OnceCallback;
    void Continue(bool allow) override { deliver(allow); }
    // Cancel delivers the same false as Continue(false), so the receiving function cannot tell the
    // two apart.
    void Cancel() override { deliver(false); }
    IMPLEMENT_REFCOUNTING(QuotaCallback);
};

class GeolocationCallback : public OnceCallback<CefGeolocationCallback, bool>
{
public:
    using OnceCallback::OnceCallback;
    // Continue is the only method here that reaches deliver.
    void Continue(bool allow) override { deliver(allow); }
    IMPLEMENT_REFCOUNTING(GeolocationCallback);
};

class BeforeDownloadCallback : public OnceCallback<CefBeforeDownloadCallback, const QString &, bool>
{
public:
    using OnceCallback::OnceCallback;
    void Continue(const CefString &path, bool showDialog) override
    {
        // An empty path is passed on as an empty QString. The showDialog value is delivered
        // unchanged.
        deliver(path.ToQString(), showDialog);
    }
    IMPLEMENT_REFCOUNTING(BeforeDownloadCallback);
};

class JSDialogCallback : public OnceCallback<CefJSDialogCallback, bool, const QString &>
{
public:
    using OnceCallback::OnceCallback;
    void Continue(bool success, const CefString &input) override
    {
        deliver(success, input.ToQString());
    }
    IMPLEMENT_REFCOUNTING(JSDialogCallback);
};

class FileDialogCallback : public OnceCallback<CefFileDialogCallback, bool, const QStringList &>
{
public:
    using OnceCallback::OnceCallback;
    // Continue delivers true even for an empty paths vector. Cancel is the only way this callback
    // delivers false.
    void Continue(const std::vector<CefString> &paths) override
    {
        QStringList list;
        for (const CefString &path : paths)
            list << path.ToQString();
        deliver(true, list);
    }
    void Cancel() override { deliver(false, QStringList()); }
    IMPLEMENT_REFCOUNTING(FileDialogCallback);
};

class DownloadItem : public CefDownloadItem
{
public:
    DownloadItem(uint32 id, const QString &url, const QString &suggestedName)
        : id(id), url(url), suggestedName(suggestedName)
    {
    }
    // These report a fixed in-progress snapshot: not complete, not canceled, zero received bytes,
    // and -1 for total bytes and percent (unknown). Only the id, URL and suggested name come from
    // the constructor.
    bool IsValid() override { return true; }
    bool IsInProgress() override { return true; }
    bool IsComplete() override { return false; }
    bool IsCanceled() override { return false; }
    int64 GetCurrentSpeed() override { return 0; }
    int GetPercentComplete() override { return -1; }
    int64 GetTotalBytes() override { return -1; }
    int64 GetReceivedBytes() override { return 0; }
    CefString GetFullPath() override { return CefString(); }
    uint32 GetId() override { return id; }
    CefString GetURL() override { return url; }
    CefString GetSuggestedFileName() override { return suggestedName; }
    CefString GetContentDisposition() override { return CefString(); }
    CefString GetMimeType() override { return CefString(); }

private:
    const uint32 id;
    const QString url;
    const QString suggestedName;
    IMPLEMENT_REFCOUNTING(DownloadItem);
};

class MenuModel : public CefMenuModel
{
public:
    bool Clear() override
    {
        items.clear();
        return true;
    }
    int GetCount() override { return items.size(); }
    bool AddSeparator() override
    {
        // Separators are stored with command id -1 and an empty label. GetIndexOf skips them, so
        // they can be removed only through RemoveAt.
        items.append({-1, QString(), MENUITEMTYPE_SEPARATOR});
        return true;
    }
    bool AddItem(int commandId, const CefString &label) override
    {
        items.append({commandId, label.ToQString(), MENUITEMTYPE_COMMAND});
        return true;
    }
    bool AddCheckItem(int commandId, const CefString &label) override
    {
        items.append({commandId, label.ToQString(), MENUITEMTYPE_CHECK});
        return true;
    }
    bool InsertItemAt(int index, int commandId, const CefString &label) override
    {
        // The index may equal the size, which appends: with 3 items, index 3 appends and index 4
        // fails. The inserted item is always a plain command item.
        if (index < 0 || index > items.size())
            return false;
        items.insert(index, {commandId, label.ToQString(), MENUITEMTYPE_COMMAND});
        return true;
    }
    // When the id is absent, GetIndexOf returns -1, which RemoveAt rejects, so the result is
    // false. With duplicate ids, only the first non-separator match is removed.
    bool Remove(int commandId) override { return RemoveAt(GetIndexOf(commandId)); }
    bool RemoveAt(int index) override
    {
        if (index < 0 || index >= items.size())
            return false;
        items.removeAt(index);
        return true;
    }
    int GetIndexOf(int commandId) override
    {
        for (int i = 0; i < items.size(); ++i) {
            if (items.at(i).commandId == commandId && items.at(i).type != MENUITEMTYPE_SEPARATOR)
                return i;
        }
        return -1;
    }
    int GetCommandIdAt(int index) override
    {
        // An out-of-range index also yields -1, the same value that separators carry.
        return index >= 0 && index < items.size() ? items.at(index).commandId : -1;
    }
    CefString GetLabelAt(int index) override
    {
        return index >= 0 && index < items.size() ? CefString(items.at(index).label) : CefString();
    }
    MenuItemType GetTypeAt(int index) override
    {
        return index >= 0 && index < items.size() ? items.at(index).type : MENUITEMTYPE_NONE;
    }

    // The result keeps menu order and includes -1 for each separator.
    QList<int> commandIds() const
    {
        QList<int> out;
        for (const Item &item : items)
            out << item.commandId;
        return out;
    }

private:
    struct Item
    {
        int commandId;
        QString label;
        MenuItemType type;
    };
    QList<Item> items;
    IMPLEMENT_REFCOUNTING(MenuModel);
};

class ContextMenuParams : public CefContextMenuParams
{
public:
    ContextMenuParams(int x, int y, const QString &pageUrl, const QString &frameUrl)
        : x(x), y(y), pageUrl(pageUrl), frameUrl(frameUrl)
    {
    }
    int GetXCoord() override { return x; }
    int GetYCoord() override { return y; }
    TypeFlags GetTypeFlags() override
    {
        // Equal URLs give CM_TYPEFLAG_PAGE alone; differing URLs add CM_TYPEFLAG_FRAME. The cast
        // is needed because OR-ing the flags produces an int.
        return pageUrl == frameUrl ? CM_TYPEFLAG_PAGE
                                   : static_cast<TypeFlags>(CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME);
    }
    CefString GetLinkUrl() override { return CefString(); }
    CefString GetSourceUrl() override { return CefString(); }
    CefString GetPageUrl() override { return pageUrl; }
    CefString GetFrameUrl() override { return frameUrl; }
    CefString GetSelectionText() override { return CefString(); }
    bool IsEditable() override { return false; }

private:
    const int x;
    const int y;
    const QString pageUrl;
    const QString frameUrl;
    IMPLEMENT_REFCOUNTING(ContextMenuParams);
};

} // namespace CefRuntime
