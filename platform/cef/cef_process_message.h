#pragma once

#include "cef_values.h"

// A named message with arguments, sent between the browser and the renderer side.
class CefProcessMessage : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString &name);

    virtual bool IsValid() = 0;
    // A received message is read-only.
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefProcessMessage> Copy() = 0;
    virtual CefString GetName() = 0;
    virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};
