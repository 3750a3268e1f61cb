#pragma once

// Script contexts and values of webengine pages. The page's scripts run in QtWebEngine; the
// renderer thread holds copies of plain values and handles of page functions, and when it
// calls into a page it waits for the answer, which the Qt main thread delivers. The Qt main
// thread never waits on the renderer thread.

#include "cef_engine.h"
#include "cef_v8.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace WebEngine {

class FrameContext;

// How long a call into a page may take before the renderer gives up on it.
constexpr int pageCallTimeoutMs = 15000;

// A value of a page script, or a copy of one (everything but functions is copied).
class ScriptValue : public CefV8Value
{
public:
    enum class Kind {
        Undefined, Null, Bool, Int, UInt, Double, String, Array, Object,
        Function,        // a function of the page, by handle
        NativeFunction,  // a function made by createFunction
        Global,          // the window object of a context
    };

    static CefRefPtr<ScriptValue> make(Kind kind);
    static CefRefPtr<ScriptValue> makeBool(bool value);
    static CefRefPtr<ScriptValue> makeInt(int32 value);
    static CefRefPtr<ScriptValue> makeDouble(double value);
    static CefRefPtr<ScriptValue> makeString(const QString &value);
    static CefRefPtr<ScriptValue> makeArray(int length);
    static CefRefPtr<ScriptValue> makeObject();
    static CefRefPtr<ScriptValue> makeUInt(uint32 value);
    static CefRefPtr<ScriptValue> makeFunction(CefRefPtr<FrameContext> context, int handle);
    static CefRefPtr<ScriptValue> makeNativeFunction(const QString &name,
                                                     CefRefPtr<CefV8Handler> handler);
    static CefRefPtr<ScriptValue> makeGlobal(CefRefPtr<FrameContext> context);

    Kind kind() const { return valueKind; }
    int functionHandle() const { return handle; }
    FrameContext *owner() const { return context.get(); }

    bool IsValid() override { return true; }
    bool IsUndefined() override { return valueKind == Kind::Undefined; }
    bool IsNull() override { return valueKind == Kind::Null; }
    bool IsBool() override { return valueKind == Kind::Bool; }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override;
    bool IsDate() override { return false; }
    bool IsString() override { return valueKind == Kind::String; }
    bool IsObject() override;
    bool IsArray() override { return valueKind == Kind::Array; }
    bool IsFunction() override
    {
        return valueKind == Kind::Function || valueKind == Kind::NativeFunction;
    }
    bool IsSame(CefRefPtr<CefV8Value> that) override;

    bool GetBoolValue() override { return valueKind == Kind::Bool && boolean; }
    int32 GetIntValue() override;
    uint32 GetUIntValue() override;
    double GetDoubleValue() override;
    CefString GetStringValue() override { return CefString(text); }

    bool IsUserCreated() override { return false; }
    bool HasException() override { return exception != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return exception; }
    bool ClearException() override;
    bool WillRethrowExceptions() override { return rethrow; }
    bool SetRethrowExceptions(bool value) override;

    bool HasValue(const CefString &key) override;
    bool HasValue(int index) override;
    bool DeleteValue(const CefString &key) override;
    bool DeleteValue(int index) override;
    CefRefPtr<CefV8Value> GetValue(const CefString &key) override;
    CefRefPtr<CefV8Value> GetValue(int index) override;
    bool SetValue(const CefString &key, CefRefPtr<CefV8Value> value,
                  PropertyAttribute attribute) override;
    bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
    bool GetKeys(std::vector<CefString> &keys) override;

    int GetArrayLength() override;
    CefString GetFunctionName() override;
    CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler; }
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList &arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                     CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList &arguments) override;

private:
    explicit ScriptValue(Kind kind) : valueKind(kind) {}

    Kind valueKind;
    bool boolean = false;
    double number = 0;
    QString text;
    std::vector<CefRefPtr<CefV8Value>> items;
    std::map<QString, CefRefPtr<CefV8Value>> fields;
    CefRefPtr<FrameContext> context;  // page functions and the global object
    int handle = 0;
    CefRefPtr<CefV8Handler> handler;  // native functions
    CefRefPtr<CefV8Exception> exception;
    bool rethrow = false;

    IMPLEMENT_REFCOUNTING(ScriptValue);
};

class ScriptException : public CefV8Exception
{
public:
    explicit ScriptException(const QString &message) : message(message) {}
    CefString GetMessage() override { return CefString(message); }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return CefString(); }
    int GetLineNumber() override { return 0; }
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

private:
    QString message;
    IMPLEMENT_REFCOUNTING(ScriptException);
};

// Values cross to the page as tagged maps: {u}, {n}, {b}, {i}, {d}, {s}, {a: [...]},
// {o: {...}}, {f: handle} for a function of the page and {r: call id} for the result of an
// earlier native call.
QJsonValue toWire(CefRefPtr<CefV8Value> value, FrameContext *context, int depth = 0);
CefRefPtr<ScriptValue> fromWire(const QJsonValue &wire, CefRefPtr<FrameContext> context,
                                int depth = 0);

// The script context of one frame document.
class FrameContext : public BrowserEngine::ScriptContext
{
public:
    // Sends a message to the page; called on the renderer thread, delivers on the Qt main
    // thread.
    using Sender = std::function<void(const QJsonObject &message)>;
    using BrowserLookup = std::function<CefRefPtr<CefBrowser>()>;

    FrameContext(const QString &token, int64 frameId, Sender sender, BrowserLookup browser);

    QString token() const { return contextToken; }
    int64 frameId() const { return frame; }

    bool IsValid() override { return valid.load(); }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
    bool Eval(const CefString &code, CefRefPtr<CefV8Value> &retval,
              CefRefPtr<CefV8Exception> &exception) override;

    CefRefPtr<CefV8Value> createUndefined() override;
    CefRefPtr<CefV8Value> createNull() override;
    CefRefPtr<CefV8Value> createBool(bool value) override;
    CefRefPtr<CefV8Value> createInt(int32 value) override;
    CefRefPtr<CefV8Value> createUInt(uint32 value) override;
    CefRefPtr<CefV8Value> createDouble(double value) override;
    CefRefPtr<CefV8Value> createString(const CefString &value) override;
    CefRefPtr<CefV8Value> createObject(CefRefPtr<CefV8Accessor> accessor) override;
    CefRefPtr<CefV8Value> createArray(int length) override;
    CefRefPtr<CefV8Value> createFunction(const CefString &name,
                                         CefRefPtr<CefV8Handler> handler) override;

    // Renderer thread: calls the page function and waits for its result. Null when it
    // threw, timed out or the context went away; *error then says why.
    CefRefPtr<CefV8Value> callPageFunction(int handle, const CefV8ValueList &arguments,
                                           QString *error);
    // Renderer thread: a page function of this context is called without waiting for it.
    void postFunctionCall(CefRefPtr<CefV8Value> function,
                          const CefV8ValueList &arguments) override;

    // Renderer thread: a page script called the native function that was set under name
    // on the global object. callId > 0 remembers its result for later references.
    void callNative(const QString &name, const QJsonArray &arguments, int callId);

    // Renderer thread: the global object's own native properties.
    CefRefPtr<CefV8Value> globalValue(const QString &name);
    bool setGlobalValue(const QString &name, CefRefPtr<CefV8Value> value);
    bool deleteGlobalValue(const QString &name);
    std::vector<QString> globalKeys();

    // A value of a native call's result that the page refers to by call id.
    CefRefPtr<CefV8Value> callResult(int callId);
    // Renderer thread: the page no longer refers to these calls' results.
    void forgetCallResults(const QJsonArray &callIds);
    // Renderer thread: how many results the page can still refer to.
    int callResultCount() const { return int(callResults.size()); }

    // Qt main thread: the page answered call seq.
    void resolve(int seq, bool ok, const QJsonValue &value, const QString &error);
    // Any thread: the context goes away; calls waiting on the page give up.
    void invalidate();

private:
    struct PendingCall
    {
        bool done = false;
        bool ok = false;
        QJsonValue value;
        QString error;
    };

    CefRefPtr<CefV8Value> waitForPage(QJsonObject message, QString *error);

    const QString contextToken;
    const int64 frame;
    const Sender send;
    const BrowserLookup browserLookup;
    std::atomic<bool> valid{true};

    std::mutex lock;                          // guards nextSeq, pending
    std::condition_variable answered;
    int nextSeq = 1;
    std::map<int, PendingCall> pending;

    // Renderer thread only.
    std::map<QString, CefRefPtr<CefV8Value>> natives;
    std::map<int, CefRefPtr<CefV8Value>> callResults;

    IMPLEMENT_REFCOUNTING(FrameContext);
};

} // namespace WebEngine
