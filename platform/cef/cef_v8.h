#pragma once

// Script contexts and values of the renderer side. All of it is used on the renderer thread
// (TID_RENDERER) only. Creating an object, an array or a function needs a current context
// (CefV8Context::GetCurrentContext); plain values can be created anywhere.

#include "cef_types.h"

#include <vector>

class CefBrowser;
class CefFrame;
class CefV8Exception;
class CefV8Handler;
class CefV8StackFrame;
class CefV8Value;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

class CefV8Context : public virtual CefBaseRefCounted
{
public:
    // The context of the script that is running, else the innermost entered one, else null.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    // The innermost context entered with Enter (or by the library around a callback).
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    // The global object (`window`).
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    virtual bool Eval(const CefString &code, CefRefPtr<CefV8Value> &retval,
                      CefRefPtr<CefV8Exception> &exception) = 0;
};

class CefV8Handler : public virtual CefBaseRefCounted
{
public:
    // Runs a function created with CefV8Value::CreateFunction. Returning true with a
    // non-empty exception throws it in the script; returning false yields undefined.
    virtual bool Execute(const CefString &name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &retval,
                         CefString &exception) = 0;
};

class CefV8Accessor : public virtual CefBaseRefCounted
{
public:
    virtual bool Get(const CefString &name, const CefRefPtr<CefV8Value> object,
                     CefRefPtr<CefV8Value> &retval, CefString &exception) = 0;
    virtual bool Set(const CefString &name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString &exception) = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted
{
public:
    virtual CefString GetMessage() = 0;
    virtual CefString GetSourceLine() = 0;
    virtual CefString GetScriptResourceName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetStartPosition() = 0;
    virtual int GetEndPosition() = 0;
    virtual int GetStartColumn() = 0;
    virtual int GetEndColumn() = 0;
};

class CefV8Value : public virtual CefBaseRefCounted
{
public:
    typedef cef_v8_accesscontrol_t AccessControl;
    typedef cef_v8_propertyattribute_t PropertyAttribute;

    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32 value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32 value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString &value);
    // These three need a current context; they return null without one.
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor);
    static CefRefPtr<CefV8Value> CreateArray(int length);
    static CefRefPtr<CefV8Value> CreateFunction(const CefString &name,
                                                CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    // A number that is a whole value in the int32 (uint32) range.
    virtual bool IsInt() = 0;
    virtual bool IsUInt() = 0;
    // Any number.
    virtual bool IsDouble() = 0;
    virtual bool IsDate() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsFunction() = 0;
    // Same script value (identity for objects and functions).
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32 GetIntValue() = 0;
    virtual uint32 GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;

    virtual bool IsUserCreated() = 0;
    virtual bool HasException() = 0;
    virtual CefRefPtr<CefV8Exception> GetException() = 0;
    virtual bool ClearException() = 0;
    virtual bool WillRethrowExceptions() = 0;
    virtual bool SetRethrowExceptions(bool rethrow) = 0;

    virtual bool HasValue(const CefString &key) = 0;
    virtual bool HasValue(int index) = 0;
    virtual bool DeleteValue(const CefString &key) = 0;
    virtual bool DeleteValue(int index) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString &key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    virtual bool SetValue(const CefString &key, CefRefPtr<CefV8Value> value,
                          PropertyAttribute attribute) = 0;
    virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
    virtual bool GetKeys(std::vector<CefString> &keys) = 0;

    virtual int GetArrayLength() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Calls the function with `object` as `this` (null: the context's global object).
    // Returns null when the function threw; the exception is then kept (HasException).
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList &arguments) = 0;
    virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList &arguments) = 0;
};

class CefV8StackTrace : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);

    virtual bool IsValid() = 0;
    virtual int GetFrameCount() = 0;
    virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted
{
public:
    virtual bool IsValid() = 0;
    virtual CefString GetScriptName() = 0;
    virtual CefString GetScriptNameOrSourceURL() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetColumn() = 0;
    virtual bool IsEval() = 0;
    virtual bool IsConstructor() = 0;
};
