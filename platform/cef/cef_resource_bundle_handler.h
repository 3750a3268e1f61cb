/*
 * Interface that looks up localized strings and data resources by integer id.
 */
#pragma once

#include "cef_types.h"

class CefResourceBundleHandler : public virtual CefBaseRefCounted
{
public:
    virtual bool GetLocalizedString(int message_id, CefString &string) = 0;
    virtual bool GetDataResource(int resource_id, void *&data, size_t &data_size) = 0;
};
