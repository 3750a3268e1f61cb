#pragma once

#include "cef_types.h"

#include <vector>

class CefCookieManager : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefCookieManager> GetGlobalManager();

    // Cookies are kept for these schemes only (the default: "http", "https").
    virtual void SetSupportedSchemes(const std::vector<CefString> &schemes) = 0;
};
