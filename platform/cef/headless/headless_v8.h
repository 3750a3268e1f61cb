#pragma once

// Script contexts of the headless engine: one QJSEngine per frame document, on the renderer
// thread. CefV8Value wraps a QJSValue.

#include "cef_engine.h"
#include "cef_task.h"

#include <QJSEngine>
#include <QJSValue>
#include <QObject>

#include <map>
#include <memory>
#include <vector>

namespace Headless {

class HeadlessContext;

CefRefPtr<CefV8Value> createPlainValue(const QJSValue &value);
// Stops every running page script (any thread): the layer is shutting down.
void interruptScripts();
CefRefPtr<CefV8StackTrace> currentStackTrace(int frameLimit);

// Calls a CefV8Handler from script.
class NativeFunction : public QObject
{
    Q_OBJECT
public:
    NativeFunction(HeadlessContext *context, const CefString &name,
                   CefRefPtr<CefV8Handler> handler);
    // The handler's value, or the context's failure marker when it threw (takeException).
    Q_INVOKABLE QJSValue call(const QJSValue &thisObject, const QJSValue &arguments, int count);
    Q_INVOKABLE QString takeException();

    CefRefPtr<CefV8Handler> handler() const { return target; }

private:
    HeadlessContext *context; // alive while its engine is
    CefString name;
    CefRefPtr<CefV8Handler> target;
    QString pendingException; // renderer thread only: the last call's exception, until taken
};

// setTimeout/clearTimeout of a context.
class Timers : public QObject
{
    Q_OBJECT
public:
    explicit Timers(HeadlessContext *context) : context(context) {}
    Q_INVOKABLE int add(const QJSValue &function, int delayMs, const QJSValue &arguments);
    Q_INVOKABLE void clear(int id);

private:
    HeadlessContext *context; // alive while its engine is
};

class HeadlessValue : public CefV8Value
{
public:
    HeadlessValue(const QJSValue &value, CefRefPtr<HeadlessContext> context);

    const QJSValue &jsValue() const { return value; }
    HeadlessContext *owner() const { return context.get(); }

    bool IsValid() override;
    bool IsUndefined() override { return value.isUndefined(); }
    bool IsNull() override { return value.isNull(); }
    bool IsBool() override { return value.isBool(); }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override { return value.isNumber(); }
    bool IsDate() override { return value.isDate(); }
    bool IsString() override { return value.isString(); }
    bool IsObject() override { return value.isObject(); }
    bool IsArray() override { return value.isArray(); }
    bool IsFunction() override { return value.isCallable(); }
    bool IsSame(CefRefPtr<CefV8Value> that) override;
    bool GetBoolValue() override { return value.toBool(); }
    int32 GetIntValue() override { return value.toInt(); }
    uint32 GetUIntValue() override { return value.toUInt(); }
    double GetDoubleValue() override { return value.toNumber(); }
    CefString GetStringValue() override;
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
    CefRefPtr<CefV8Handler> GetFunctionHandler() override;
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList &arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                     CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList &arguments) override;

private:
    QJSValue value;
    CefRefPtr<HeadlessContext> context; // null for a plain value made outside every context
    CefRefPtr<CefV8Exception> exception;
    bool rethrow = false;

    IMPLEMENT_REFCOUNTING(HeadlessValue);
};

class HeadlessContext : public BrowserEngine::ScriptContext
{
public:
    // Renderer thread. Null once the application object is gone or going: a script engine
    // cannot be made without one, and the renderer may still load while the program ends.
    static CefRefPtr<HeadlessContext> create(int browserId, int64 frameId,
                                             BrowserEngine::PageHost *host);
    ~HeadlessContext() override;

    // Ends the context: its engine goes, values become invalid. Renderer thread.
    void release();
    bool alive() const { return engine != nullptr; }
    // What a native function's call returns when its handler threw.
    const QJSValue &failureMarker() const { return failure; }
    QJSEngine *jsEngine() const { return engine.get(); }

    // Runs a page script; an uncaught exception becomes a console message. False on one.
    bool runScript(const QString &code, const QString &source, int line);
    // For the test controls: the value as a QVariant, or the exception text.
    QVariant evaluate(const QString &code, QString *exceptionText);

    struct Outcome
    {
        bool ok = false;
        QJSValue value; // the result, or the thrown value
    };
    Outcome call(const QJSValue &function, const QJSValue &thisObject, const QJSValueList &args);
    QJSValue toJs(CefRefPtr<CefV8Value> value);
    CefRefPtr<CefV8Value> wrap(const QJSValue &value);
    CefRefPtr<CefV8Exception> makeException(const QJSValue &thrown);
    bool defineProperty(const QJSValue &object, const QString &key, const QJSValue &value,
                        int attributes);
    CefRefPtr<CefV8Handler> handlerOf(const QJSValue &function);
    int addTimer(const QJSValue &function, int delayMs, const QJSValue &arguments);
    void clearTimer(int id);
    void fireTimer(int id);
    void reportException(const QJSValue &thrown, const QString &source, int line);

    // CefV8Context
    bool IsValid() override { return alive(); }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
    bool Eval(const CefString &code, CefRefPtr<CefV8Value> &retval,
              CefRefPtr<CefV8Exception> &exception) override;

    // ScriptContext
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

private:
    HeadlessContext(int browserId, int64 frameId, BrowserEngine::PageHost *host);

    struct Timer
    {
        QJSValue function;
        QJSValue arguments;
    };

    const int browserId;
    const int64 frameId;
    BrowserEngine::PageHost *host;
    std::unique_ptr<QJSEngine> engine;
    QJSValue tryCall;
    QJSValue tryCallFew;
    QJSValue tryEval;
    QJSValue define;
    QJSValue makeFunction;
    QJSValue failure; // what tryCall and native functions return for a throw; no page sees it
    QJSValue thrown;  // tryCall's box for the value thrown
    std::vector<std::pair<QJSValue, NativeFunction *>> functions;
    std::map<int, Timer> timers;
    int lastTimer = 0;

    IMPLEMENT_REFCOUNTING(HeadlessContext);
};

} // namespace Headless
