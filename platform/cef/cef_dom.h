#pragma once

#include "cef_types.h"

// A node of a page's document (renderer thread only). Pages here have no document tree:
// the focused-node callback passes null.
class CefDOMNode : public virtual CefBaseRefCounted
{
public:
    typedef cef_dom_node_type_t Type;

    virtual Type GetType() = 0;
    virtual bool IsText() = 0;
    virtual bool IsElement() = 0;
    virtual bool IsEditable() = 0;
    virtual bool IsFormControlElement() = 0;
    virtual CefString GetFormControlElementType() = 0;
    virtual bool IsSame(CefRefPtr<CefDOMNode> that) = 0;
    virtual CefString GetName() = 0;
    virtual CefString GetValue() = 0;
    virtual CefString GetElementTagName() = 0;
};
