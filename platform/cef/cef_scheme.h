/*
 * Declares a ref-counted interface that registers one custom URL scheme with three flags.
 */
#pragma once

#include "cef_types.h"

class CefSchemeRegistrar : public virtual CefBaseRefCounted
{
public:
    virtual bool AddCustomScheme(const CefString &scheme_name, bool is_standard, bool is_local,
                                 bool is_display_isolated) = 0;
};
