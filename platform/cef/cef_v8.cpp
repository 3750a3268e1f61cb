/*
 * Implements the static entry points of the script layer over a per-thread stack of entered
 * contexts. BrowserEngine::pushCurrentContext and popCurrentContext maintain that stack, and the
 * context getters read its top. Each value factory checks whether the top is a
 * BrowserEngine::ScriptContext: if so, that context makes the value; otherwise scalars are wrapped
 * from a QJSValue by Headless::createPlainValue, while objects, arrays and functions come back
 * null. Pushes and pops must pair on the same thread, since the stack is thread_local.
 */
#include "cef_v8.h"
#include "cef_engine.h"

#include "headless/headless_v8.h"

#include <vector>

namespace {

// The renderer thread's entered contexts, innermost last.
thread_local std::vector<CefRefPtr<CefV8Context>> contextStack;

// Null when nothing is entered, and also when the innermost entry is another class, because the
// dynamic_cast fails; outer entries are never consulted.
BrowserEngine::ScriptContext *currentScriptContext()
{
    if (contextStack.empty())
        return nullptr;
    return dynamic_cast<BrowserEngine::ScriptContext *>(contextStack.back().get());
}

} // namespace

namespace BrowserEngine {

// Each push needs exactly one matching popCurrentContext on this same thread; a push on another
// thread goes to that thread's own stack and is invisible here.
void pushCurrentContext(CefRefPtr<CefV8Context> context)
{
    contextStack.push_back(context);
}

void popCurrentContext()
{
    // Popping an empty stack does nothing, so an extra pop leaves the stack empty.
    if (!contextStack.empty())
        contextStack.pop_back();
}

} // namespace BrowserEngine

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext()
{
    return contextStack.empty() ? nullptr : contextStack.back();
}

// Gives the same result as GetCurrentContext: the top of this thread's stack.
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext()
{
    return GetCurrentContext();
}

bool CefV8Context::InContext()
{
    return !contextStack.empty();
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined()
{
    if (auto *context = currentScriptContext())
        return context->createUndefined();
    return Headless::createPlainValue(QJSValue(QJSValue::UndefinedValue));
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull()
{
    if (auto *context = currentScriptContext())
        return context->createNull();
    return Headless::createPlainValue(QJSValue(QJSValue::NullValue));
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value)
{
    if (auto *context = currentScriptContext())
        return context->createBool(value);
    return Headless::createPlainValue(QJSValue(value));
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value)
{
    if (auto *context = currentScriptContext())
        return context->createInt(value);
    return Headless::createPlainValue(QJSValue(value));
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value)
{
    if (auto *context = currentScriptContext())
        return context->createUInt(value);
    return Headless::createPlainValue(QJSValue(value));
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value)
{
    if (auto *context = currentScriptContext())
        return context->createDouble(value);
    return Headless::createPlainValue(QJSValue(value));
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString &value)
{
    if (auto *context = currentScriptContext())
        return context->createString(value);
    return Headless::createPlainValue(QJSValue(value.ToQString()));
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor)
{
    auto *context = currentScriptContext();
    // Unlike the scalar factories above, there is no plain-value fallback.
    return context ? context->createObject(accessor) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length)
{
    auto *context = currentScriptContext();
    return context ? context->createArray(length) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString &name,
                                                 CefRefPtr<CefV8Handler> handler)
{
    auto *context = currentScriptContext();
    // A null handler also yields null, even inside a context.
    return context && handler ? context->createFunction(name, handler) : nullptr;
}

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frameLimit)
{
    return Headless::currentStackTrace(frameLimit);
}
