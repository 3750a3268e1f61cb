/*
 * Reference-counted interface whose single call, OnPrintReset, every implementer must define.
 */
#pragma once

#include "cef_types.h"

class CefPrintHandler : public virtual CefBaseRefCounted
{
public:
    virtual void OnPrintReset() = 0;
};
