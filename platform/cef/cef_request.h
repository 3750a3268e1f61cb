/*
 * Reference-counted interface holding a request's address, method and first-party address for
 * cookies; each getter has a matching setter, and Create makes instances.
 */
#pragma once

#include "cef_types.h"

class CefRequest : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefRequest> Create();

    virtual bool IsReadOnly() = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString &url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString &method) = 0;
    virtual CefString GetFirstPartyForCookies() = 0;
    virtual void SetFirstPartyForCookies(const CefString &url) = 0;
};
