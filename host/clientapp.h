#pragma once

// The browser application object that every process of the executable hands to the
// browser library.

#if __has_include("cef.h")
#include "cef.h"
#define VARNOK_HAVE_CEF 1
#endif

class ClientApp
#ifdef VARNOK_HAVE_CEF
    : public CefApp
#endif
{
public:
    ClientApp();
    ~ClientApp();

#ifdef VARNOK_HAVE_CEF
    IMPLEMENT_REFCOUNTING(ClientApp);
#endif
};
