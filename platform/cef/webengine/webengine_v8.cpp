/*
 * Implements script values and frame contexts for pages whose scripts run elsewhere. ScriptValue
 * keeps local copies of plain values, arrays and objects, and refers to page functions by a
 * numeric handle tied to a FrameContext. toWire and fromWire turn values into single-key tagged
 * JSON maps and back, with a limit on nesting depth. For eval and page-function calls,
 * FrameContext sends a message through its Sender and then blocks in waitForPage until resolve
 * records the answer for the matching sequence number, invalidate wakes it, or the timeout passes.
 * Native functions set on the global object are kept per context; callNative runs them for the
 * page and may keep a result under a call id, which fromWire later looks up and forgetCallResults
 * drops.
 */
#include "webengine_v8.h"

#include "cef.h"


#include <chrono>
#include <cmath>
#include <limits>
#include <set>

namespace WebEngine {

namespace {

// Nesting bound for both conversions. Deeper values become null on the way out and undefined on
// the way in, so an array or object that contains itself stops recursing at depth 33.
constexpr int maxWireDepth = 32;

// True only for a finite, integral value inside [low, high]. For example, 3.0 passes the int32
// range, while 3.5, NaN and 2147483648 all fail.
bool isWhole(double value, double low, double high)
{
    return std::isfinite(value) && std::floor(value) == value && value >= low && value <= high;
}

// Builds the one-key map that the wire form uses; for example, tagged("i", 5) gives {"i": 5}.
QJsonObject tagged(const char *tag, const QJsonValue &value)
{
    return QJsonObject{{QLatin1String(tag), value}};
}

} // namespace

// ---- values ---------------------------------------------------------------------------------

CefRefPtr<ScriptValue> ScriptValue::make(Kind kind)
{
    // Every factory starts here, and the constructor is private, so values are only created
    // through these functions and handed out in a reference-counted pointer.
    return new ScriptValue(kind);
}

CefRefPtr<ScriptValue> ScriptValue::makeBool(bool value)
{
    CefRefPtr<ScriptValue> result = make(Kind::Bool);
    result->boolean = value;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeInt(int32 value)
{
    CefRefPtr<ScriptValue> result = make(Kind::Int);
    // All three numeric kinds share the one double field. The kind only records which factory made
    // the value, while IsInt, IsUInt and IsDouble test the number itself.
    result->number = value;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeUInt(uint32 value)
{
    CefRefPtr<ScriptValue> result = make(Kind::UInt);
    result->number = value;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeDouble(double value)
{
    CefRefPtr<ScriptValue> result = make(Kind::Double);
    result->number = value;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeString(const QString &value)
{
    CefRefPtr<ScriptValue> result = make(Kind::String);
    result->text = value;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeArray(int length)
{
    CefRefPtr<ScriptValue> result = make(Kind::Array);
    // Pre-fills the array with separate undefined values, so GetValue(i) for any i below length
    // returns a stored element.
    for (int i = 0; i < length; ++i)
        result->items.push_back(make(Kind::Undefined).get());
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeObject()
{
    return make(Kind::Object);
}

CefRefPtr<ScriptValue> ScriptValue::makeFunction(CefRefPtr<FrameContext> context, int handle)
{
    CefRefPtr<ScriptValue> result = make(Kind::Function);
    result->context = context;
    result->handle = handle;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeNativeFunction(const QString &name,
                                                       CefRefPtr<CefV8Handler> handler)
{
    CefRefPtr<ScriptValue> result = make(Kind::NativeFunction);
    result->text = name;
    result->handler = handler;
    return result;
}

CefRefPtr<ScriptValue> ScriptValue::makeGlobal(CefRefPtr<FrameContext> context)
{
    CefRefPtr<ScriptValue> result = make(Kind::Global);
    result->context = context;
    return result;
}

bool ScriptValue::IsInt()
{
    // Any numeric kind counts as an int when it is whole and fits int32, so makeDouble(7.0)
    // reports IsInt true and makeDouble(7.5) does not.
    return (valueKind == Kind::Int || valueKind == Kind::UInt || valueKind == Kind::Double)
           && isWhole(number, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max());
}

bool ScriptValue::IsUInt()
{
    // Checked by value, not by kind: makeInt(-1) is not a UInt, while makeDouble(4294967295.0) is.
    return (valueKind == Kind::Int || valueKind == Kind::UInt || valueKind == Kind::Double)
           && isWhole(number, 0, std::numeric_limits<uint32>::max());
}

bool ScriptValue::IsDouble()
{
    return valueKind == Kind::Int || valueKind == Kind::UInt || valueKind == Kind::Double;
}

bool ScriptValue::IsObject()
{
    return valueKind == Kind::Array || valueKind == Kind::Object || valueKind == Kind::Function
           || valueKind == Kind::NativeFunction || valueKind == Kind::Global;
}

bool ScriptValue::IsSame(CefRefPtr<CefV8Value> that)
{
    if (!that)
        return false;
    // Identity is checked first; it is the only way two arrays, two objects or two native
    // functions compare as the same.
    if (that.get() == this)
        return true;
    auto *other = dynamic_cast<ScriptValue *>(that.get());
    if (!other || other->valueKind != valueKind)
        return false;
    // Plain values compare by content, page functions by owning context plus handle, and global
    // wrappers by context alone. Distinct arrays, objects and native functions never match.
    switch (valueKind) {
    case Kind::Undefined:
    case Kind::Null:
        return true;
    case Kind::Bool:
        return boolean == other->boolean;
    case Kind::Int:
    case Kind::UInt:
    case Kind::Double:
        return number == other->number;
    case Kind::String:
        return text == other->text;
    case Kind::Function:
        return context == other->context && handle == other->handle;
    case Kind::NativeFunction:
        return false;
    case Kind::Global:
        return context == other->context;
    case Kind::Array:
    case Kind::Object:
        return false;
    }
    return false;
}

int32 ScriptValue::GetIntValue()
{
    // Converts with saturation. Non-numeric or non-finite values give 0, values outside int32
    // clamp to the nearest bound, and the rest truncate toward zero: 3.9 gives 3, -3.9 gives -3,
    // and -5e10 gives the int32 minimum.
    if (!IsDouble() || !std::isfinite(number))
        return 0;
    if (number <= std::numeric_limits<int32>::min())
        return std::numeric_limits<int32>::min();
    if (number >= std::numeric_limits<int32>::max())
        return std::numeric_limits<int32>::max();
    return static_cast<int32>(number);
}

uint32 ScriptValue::GetUIntValue()
{
    // Zero, negatives and non-finite values give 0, 5e9 clamps to the uint32 maximum, and 7.8
    // truncates to 7.
    if (!IsDouble() || !std::isfinite(number) || number <= 0)
        return 0;
    if (number >= std::numeric_limits<uint32>::max())
        return std::numeric_limits<uint32>::max();
    return static_cast<uint32>(number);
}

double ScriptValue::GetDoubleValue()
{
    return IsDouble() ? number : 0.0;
}

CefString ScriptValue::GetFunctionName()
{
    return valueKind == Kind::NativeFunction ? CefString(text) : CefString();
}

bool ScriptValue::ClearException()
{
    // Drops the exception recorded by the last function call and always reports success.
    exception = nullptr;
    return true;
}

bool ScriptValue::SetRethrowExceptions(bool value)
{
    rethrow = value;
    return true;
}

bool ScriptValue::HasValue(const CefString &key)
{
    // The global wrapper has no fields of its own; its properties are the context's native
    // functions.
    if (valueKind == Kind::Global)
        return context->globalValue(key.ToQString()) != nullptr;
    return valueKind == Kind::Object && fields.count(key.ToQString()) > 0;
}

bool ScriptValue::HasValue(int index)
{
    return valueKind == Kind::Array && index >= 0 && index < int(items.size());
}

bool ScriptValue::DeleteValue(const CefString &key)
{
    if (valueKind == Kind::Global)
        return context->deleteGlobalValue(key.ToQString());
    if (valueKind != Kind::Object)
        return false;
    // Erasing a key that is not present still reports success.
    fields.erase(key.ToQString());
    return true;
}

bool ScriptValue::DeleteValue(int index)
{
    if (!HasValue(index))
        return false;
    // Deleting an element leaves undefined in its place; the array length does not shrink.
    items[index] = make(Kind::Undefined).get();
    return true;
}

CefRefPtr<CefV8Value> ScriptValue::GetValue(const CefString &key)
{
    if (valueKind == Kind::Global) {
        CefRefPtr<CefV8Value> value = context->globalValue(key.ToQString());
        // An unknown global name yields a fresh undefined, as a missing object key does below.
        // Null is returned only for kinds that have no named properties.
        return value ? value : CefRefPtr<CefV8Value>(make(Kind::Undefined).get());
    }
    if (valueKind != Kind::Object)
        return nullptr;
    auto found = fields.find(key.ToQString());
    if (found == fields.end())
        return make(Kind::Undefined).get();
    return found->second;
}

CefRefPtr<CefV8Value> ScriptValue::GetValue(int index)
{
    if (valueKind != Kind::Array)
        return nullptr;
    // An out-of-range index yields undefined rather than null.
    if (!HasValue(index))
        return make(Kind::Undefined).get();
    return items[index];
}

// The attribute is ignored. Object fields are plain map entries, and on the global wrapper
// setGlobalValue decides what is accepted.
bool ScriptValue::SetValue(const CefString &key, CefRefPtr<CefV8Value> value, PropertyAttribute)
{
    if (!value)
        return false;
    if (valueKind == Kind::Global)
        return context->setGlobalValue(key.ToQString(), value);
    if (valueKind != Kind::Object)
        return false;
    fields[key.ToQString()] = value;
    return true;
}

bool ScriptValue::SetValue(int index, CefRefPtr<CefV8Value> value)
{
    if (valueKind != Kind::Array || !value || index < 0)
        return false;
    // Writing past the end grows the array and fills the gap with undefined. For example,
    // SetValue(3, v) on an empty array gives length 4, with indices 0 to 2 undefined.
    while (int(items.size()) <= index)
        items.push_back(make(Kind::Undefined).get());
    items[index] = value;
    return true;
}

bool ScriptValue::GetKeys(std::vector<CefString> &keys)
{
    keys.clear();
    if (valueKind == Kind::Global) {
        for (const QString &key : context->globalKeys())
            keys.push_back(CefString(key));
        return true;
    }
    if (valueKind == Kind::Array) {
        // Array keys are the indices as decimal strings, from "0" up to length minus one.
        for (size_t i = 0; i < items.size(); ++i)
            keys.push_back(CefString(QString::number(i)));
        return true;
    }
    if (valueKind != Kind::Object)
        return false;
    // std::map iterates in sorted key order, so object keys come back sorted, not in insertion
    // order.
    for (const auto &field : fields)
        keys.push_back(CefString(field.first));
    return true;
}

int ScriptValue::GetArrayLength()
{
    return valueKind == Kind::Array ? int(items.size()) : 0;
}

CefRefPtr<CefV8Value> ScriptValue::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList &arguments)
{
    // A native function stores no context, so here it runs without entering one.
    return ExecuteFunctionWithContext(context.get(), object, arguments);
}

CefRefPtr<CefV8Value> ScriptValue::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> callContext,
                                                              CefRefPtr<CefV8Value> object,
                                                              const CefV8ValueList &arguments)
{
    // Each call clears the previous exception, so HasException reflects only the latest call.
    exception = nullptr;
    if (valueKind == Kind::NativeFunction) {
        if (!handler)
            return nullptr;
        // The context is current only while the handler runs; Exit pops it again.
        if (callContext)
            callContext->Enter();
        CefRefPtr<CefV8Value> retval;
        CefString thrown;
        const bool handled = handler->Execute(CefString(text), object, arguments, retval, thrown);
        if (callContext)
            callContext->Exit();
        // A handler that reports an exception string makes the call return null with the exception
        // recorded. A handler that declines, or returns no value, yields undefined.
        if (handled && !thrown.empty()) {
            exception = new ScriptException(thrown.ToQString());
            return nullptr;
        }
        return handled && retval ? retval : CefRefPtr<CefV8Value>(make(Kind::Undefined).get());
    }
    // A page function always runs in its own frame's context, with `this` the global object.
    if (valueKind != Kind::Function || !context)
        return nullptr;
    QString error;
    // Blocks until the page answers, the context is invalidated or the timeout passes. A null
    // result means failure, and error holds the reason.
    CefRefPtr<CefV8Value> result = context->callPageFunction(handle, arguments, &error);
    if (!result)
        exception = new ScriptException(error);
    return result;
}

// ---- wire form ------------------------------------------------------------------------------

QJsonValue toWire(CefRefPtr<CefV8Value> value, FrameContext *context, int depth)
{
    // A null value, an invalid value or one nested too deeply is sent as null.
    if (!value || !value->IsValid() || depth > maxWireDepth)
        return tagged("n", 1);
    // These checks must come before the generic ones. Without them a Global, which IsObject
    // accepts, would be sent as an object of its native functions. A page function crosses as its
    // handle only when it belongs to this context, because a handle means nothing in any other.
    if (auto *own = dynamic_cast<ScriptValue *>(value.get())) {
        if (own->kind() == ScriptValue::Kind::Function)
            return own->owner() == context ? tagged("f", own->functionHandle()) : tagged("n", 1);
        if (own->kind() == ScriptValue::Kind::Global
            || own->kind() == ScriptValue::Kind::NativeFunction)
            return tagged("n", 1);
    }
    if (value->IsUndefined())
        return tagged("u", 1);
    if (value->IsNull())
        return tagged("n", 1);
    if (value->IsBool())
        return tagged("b", value->GetBoolValue());
    // The order matters because local numbers answer by value. 5.0 goes as {i:5}, 2.5 goes as {d},
    // and only whole numbers beyond int32 reach the UInt branch.
    if (value->IsInt())
        return tagged("i", value->GetIntValue());
    // Reached for whole numbers from 2147483648 up to the uint32 maximum, for example 3000000000.
    // These are sent as {d}, because fromWire turns an {i} outside int32 into a double anyway.
    if (value->IsUInt())
        return tagged("d", double(value->GetUIntValue()));
    if (value->IsDouble())
        return tagged("d", value->GetDoubleValue());
    if (value->IsString())
        return tagged("s", value->GetStringValue().ToQString());
    if (value->IsArray()) {
        QJsonArray items;
        const int length = value->GetArrayLength();
        for (int i = 0; i < length; ++i)
            items.append(toWire(value->GetValue(i), context, depth + 1));
        return tagged("a", items);
    }
    // Functions of other implementations are sent as null. This check must precede IsObject, since
    // functions also report as objects.
    if (value->IsFunction())
        return tagged("n", 1);
    if (value->IsObject()) {
        QJsonObject fields;
        std::vector<CefString> keys;
        value->GetKeys(keys);
        for (const CefString &key : keys)
            fields.insert(key.ToQString(), toWire(value->GetValue(key), context, depth + 1));
        return tagged("o", fields);
    }
    return tagged("u", 1);
}

CefRefPtr<ScriptValue> fromWire(const QJsonValue &wire, CefRefPtr<FrameContext> context, int depth)
{
    using Kind = ScriptValue::Kind;
    // A non-object or empty map gives undefined. The first tag found wins, in the order b, i, d,
    // s, n, f, r, a, o. A "u" tag or an unknown tag falls through to undefined.
    const QJsonObject map = wire.toObject();
    if (depth > maxWireDepth || map.isEmpty())
        return ScriptValue::make(Kind::Undefined);
    if (map.contains(QLatin1String("b")))
        return ScriptValue::makeBool(map.value(QLatin1String("b")).toBool());
    if (map.contains(QLatin1String("i"))) {
        // An {i} that is not a whole int32 is kept as a double; for example, {"i": 2.5} becomes
        // the double 2.5.
        const double number = map.value(QLatin1String("i")).toDouble();
        if (isWhole(number, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()))
            return ScriptValue::makeInt(static_cast<int32>(number));
        return ScriptValue::makeDouble(number);
    }
    if (map.contains(QLatin1String("d")))
        return ScriptValue::makeDouble(map.value(QLatin1String("d")).toDouble());
    if (map.contains(QLatin1String("s")))
        return ScriptValue::makeString(map.value(QLatin1String("s")).toString());
    if (map.contains(QLatin1String("n")))
        return ScriptValue::make(Kind::Null);
    if (map.contains(QLatin1String("f"))) {
        const double handle = map.value(QLatin1String("f")).toDouble();
        // Handles start at 1. A zero, negative, fractional or oversized handle, or a missing
        // context, gives undefined.
        if (!isWhole(handle, 1, std::numeric_limits<int>::max()) || !context)
            return ScriptValue::make(Kind::Undefined);
        return ScriptValue::makeFunction(context, int(handle));
    }
    if (map.contains(QLatin1String("r"))) {
        CefRefPtr<CefV8Value> result;
        // The call id is read with toInt. An id with no stored result, or no context at all, gives
        // undefined.
        if (context)
            result = context->callResult(map.value(QLatin1String("r")).toInt());
        // A copy keeps the page's reference independent of the stored value.
        return result ? fromWire(toWire(result, context.get()), context, depth + 1)
                      : ScriptValue::make(Kind::Undefined);
    }
    if (map.contains(QLatin1String("a"))) {
        const QJsonArray items = map.value(QLatin1String("a")).toArray();
        // The array starts empty and grows through SetValue, so each decoded element lands at its
        // own index.
        CefRefPtr<ScriptValue> array = ScriptValue::makeArray(0);
        for (int i = 0; i < items.size(); ++i)
            array->SetValue(i, fromWire(items.at(i), context, depth + 1).get());
        return array;
    }
    if (map.contains(QLatin1String("o"))) {
        const QJsonObject fields = map.value(QLatin1String("o")).toObject();
        CefRefPtr<ScriptValue> object = ScriptValue::makeObject();
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
            object->SetValue(CefString(it.key()), fromWire(it.value(), context, depth + 1).get(),
                             V8_PROPERTY_ATTRIBUTE_NONE);
        return object;
    }
    return ScriptValue::make(Kind::Undefined);
}

// ---- contexts -------------------------------------------------------------------------------

FrameContext::FrameContext(const QString &token, int64 frameId, Sender sender,
                             BrowserLookup browser)
    : contextToken(token), frame(frameId), send(std::move(sender)), browserLookup(std::move(browser))
{
}

CefRefPtr<CefBrowser> FrameContext::GetBrowser()
{
    // Without a lookup function there is no browser, and GetFrame therefore returns null too.
    return browserLookup ? browserLookup() : nullptr;
}

CefRefPtr<CefFrame> FrameContext::GetFrame()
{
    CefRefPtr<CefBrowser> browser = GetBrowser();
    return browser ? browser->GetFrame(frame) : nullptr;
}

CefRefPtr<CefV8Value> FrameContext::GetGlobal()
{
    // Each call makes a new wrapper. IsSame still treats two wrappers of the same context as the
    // same.
    return ScriptValue::makeGlobal(this).get();
}

bool FrameContext::Enter()
{
    // An invalidated context refuses to become current and pushes nothing.
    if (!valid.load())
        return false;
    BrowserEngine::pushCurrentContext(this);
    return true;
}

bool FrameContext::Exit()
{
    // Pops unconditionally, so each call must follow an Enter that returned true.
    BrowserEngine::popCurrentContext();
    return true;
}

CefRefPtr<CefV8Value> FrameContext::createUndefined()
{
    return ScriptValue::make(ScriptValue::Kind::Undefined).get();
}

CefRefPtr<CefV8Value> FrameContext::createNull()
{
    return ScriptValue::make(ScriptValue::Kind::Null).get();
}

CefRefPtr<CefV8Value> FrameContext::createBool(bool value)
{
    return ScriptValue::makeBool(value).get();
}

CefRefPtr<CefV8Value> FrameContext::createInt(int32 value)
{
    return ScriptValue::makeInt(value).get();
}

CefRefPtr<CefV8Value> FrameContext::createUInt(uint32 value)
{
    return ScriptValue::makeUInt(value).get();
}

CefRefPtr<CefV8Value> FrameContext::createDouble(double value)
{
    return ScriptValue::makeDouble(value).get();
}

CefRefPtr<CefV8Value> FrameContext::createString(const CefString &value)
{
    return ScriptValue::makeString(value.ToQString()).get();
}

CefRefPtr<CefV8Value> FrameContext::createObject(CefRefPtr<CefV8Accessor>)
{
    // Objects are copies on this side; accessors would need a live page object.
    return ScriptValue::makeObject().get();
}

CefRefPtr<CefV8Value> FrameContext::createArray(int length)
{
    // A negative length is treated as zero.
    return ScriptValue::makeArray(length < 0 ? 0 : length).get();
}

CefRefPtr<CefV8Value> FrameContext::createFunction(const CefString &name,
                                                   CefRefPtr<CefV8Handler> handler)
{
    // A function without a handler is refused with null.
    if (!handler)
        return nullptr;
    return ScriptValue::makeNativeFunction(name.ToQString(), handler).get();
}

bool FrameContext::Eval(const CefString &code, CefRefPtr<CefV8Value> &retval,
                         CefRefPtr<CefV8Exception> &exception)
{
    // The code travels to the page as text, and the result comes back through waitForPage. On
    // failure, exception carries the page's error, the timeout reason or the lost-context reason.
    const QJsonObject message{{QLatin1String("type"), QLatin1String("eval")},
                              {QLatin1String("code"), code.ToQString()}};
    QString error;
    retval = waitForPage(message, &error);
    if (retval)
        return true;
    exception = new ScriptException(error);
    return false;
}

CefRefPtr<CefV8Value> FrameContext::callPageFunction(int handle, const CefV8ValueList &arguments,
                                                      QString *error)
{
    QJsonArray wireArguments;
    // Arguments are converted in this context, so only this context's page functions keep their
    // handles; any other function goes as null.
    for (const CefRefPtr<CefV8Value> &argument : arguments)
        wireArguments.append(toWire(argument, this));
    const QJsonObject message{{QLatin1String("type"), QLatin1String("invoke")},
                              {QLatin1String("handle"), handle},
                              {QLatin1String("args"), wireArguments}};
    return waitForPage(message, error);
}

void FrameContext::postFunctionCall(CefRefPtr<CefV8Value> function,
                                    const CefV8ValueList &arguments)
{
    auto *own = dynamic_cast<ScriptValue *>(function.get());
    // Anything other than a page function of this context runs directly and synchronously. For a
    // native function that calls its handler; for another context's page function it waits on that
    // context.
    if (!own || own->kind() != ScriptValue::Kind::Function || own->owner() != this) {
        if (function)
            function->ExecuteFunction(nullptr, arguments);
        return;
    }
    // Once the context is invalidated, the call is dropped without notice.
    if (!valid.load())
        return;
    QJsonArray wireArguments;
    for (const CefRefPtr<CefV8Value> &argument : arguments)
        wireArguments.append(toWire(argument, this));
    // Sequence 0: the page sends no result back.
    send(QJsonObject{{QLatin1String("type"), QLatin1String("invoke")},
                     {QLatin1String("handle"), own->functionHandle()},
                     {QLatin1String("args"), wireArguments},
                     {QLatin1String("context"), contextToken},
                     {QLatin1String("seq"), 0}});
}

CefRefPtr<CefV8Value> FrameContext::waitForPage(QJsonObject message, QString *error)
{
    // Fails at once, without sending anything, if the context is already gone.
    if (!valid.load()) {
        *error = QStringLiteral("The context is gone");
        return nullptr;
    }
    // Sequence numbers start at 1 and grow with each call, so 0 never matches a waiter. The
    // pending entry is registered before sending, so an answer that arrives immediately finds its
    // slot instead of being dropped by resolve.
    int seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        seq = nextSeq++;
        pending[seq] = PendingCall();
    }
    message.insert(QLatin1String("context"), contextToken);
    message.insert(QLatin1String("seq"), seq);
    send(message);

    std::unique_lock<std::mutex> guard(lock);
    // Woken by resolve or invalidate. The wait ends on an answer, on invalidation, or after
    // pageCallTimeoutMs.
    const bool done = answered.wait_for(guard, std::chrono::milliseconds(pageCallTimeoutMs), [&] {
        return pending[seq].done || !valid.load();
    });
    // The entry is copied and erased under the lock, so a late answer for this seq finds nothing
    // and resolve ignores it.
    PendingCall call = pending[seq];
    pending.erase(seq);
    guard.unlock();

    // Tells a timeout apart from invalidation by checking the flag again after waking.
    if (!done || !call.done) {
        *error = valid.load() ? QStringLiteral("The page did not answer")
                              : QStringLiteral("The context is gone");
        return nullptr;
    }
    if (!call.ok) {
        *error = call.error;
        return nullptr;
    }
    // The answer is decoded in this context, so {f} handles from the page become page functions of
    // this context.
    return fromWire(call.value, this).get();
}

void FrameContext::resolve(int seq, bool ok, const QJsonValue &value, const QString &error)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = pending.find(seq);
        // Ignores unknown sequence numbers, including late answers after a timeout and seq 0, as
        // well as second answers to a call already resolved.
        if (found == pending.end() || found->second.done)
            return;
        found->second.done = true;
        found->second.ok = ok;
        found->second.value = value;
        found->second.error = error;
    }
    answered.notify_all();
}

void FrameContext::invalidate()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // The flag is set while holding the lock, so a waiter between its predicate check and its
        // sleep cannot miss the notification.
        valid.store(false);
    }
    answered.notify_all();
}

void FrameContext::callNative(const QString &name, const QJsonArray &arguments, int callId)
{
    if (!valid.load())
        return;
    // Names never set through setGlobalValue are ignored, as is any call after invalidation.
    auto found = natives.find(name);
    if (found == natives.end())
        return;
    CefRefPtr<CefV8Value> function = found->second;
    CefRefPtr<CefV8Handler> handler = function->GetFunctionHandler();
    if (!handler)
        return;

    CefV8ValueList values;
    for (const QJsonValue &argument : arguments)
        values.push_back(fromWire(argument, this).get());

    // The handler runs with this context current and the global wrapper as its this object.
    if (!Enter())
        return;
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    const bool handled = handler->Execute(CefString(name), GetGlobal(), values, retval, exception);
    Exit();
    // The page's call returned long ago: an exception can only be reported.
    if (handled && !exception.empty())
        qWarning("webengine: %s threw: %s", qPrintable(name), qPrintable(exception.ToQString()));

    // A result is kept only for a positive call id and a clean return. It stays until
    // forgetCallResults drops it.
    if (callId > 0 && handled && retval && exception.empty())
        callResults[callId] = retval;
}

CefRefPtr<CefV8Value> FrameContext::callResult(int callId)
{
    auto found = callResults.find(callId);
    // A missing id gives null, which fromWire turns into undefined.
    return found == callResults.end() ? nullptr : found->second;
}

void FrameContext::forgetCallResults(const QJsonArray &callIds)
{
    // toInt gives 0 for a non-number, and 0 never matches, because only ids above zero are stored.
    for (const QJsonValue &callId : callIds)
        callResults.erase(callId.toInt());
}

CefRefPtr<CefV8Value> FrameContext::globalValue(const QString &name)
{
    auto found = natives.find(name);
    return found == natives.end() ? nullptr : found->second;
}

bool FrameContext::setGlobalValue(const QString &name, CefRefPtr<CefV8Value> value)
{
    if (!value)
        return false;
    // Only native functions are kept: the page reaches them through its glue by name.
    if (!value->IsFunction() || !value->GetFunctionHandler())
        return false;
    natives[name] = value;
    // Setting a name again replaces the stored function. Names in this set are not announced;
    // every other name is announced to the page with seq 0, so no answer is awaited.
    static const std::set<QString> provided = {QStringLiteral("cefQuery"),
                                               QStringLiteral("cefQueryCancel"),
                                               QStringLiteral("setMessageCallback")};
    if (!provided.count(name) && valid.load()) {
        send(QJsonObject{{QLatin1String("type"), QLatin1String("define")},
                         {QLatin1String("context"), contextToken},
                         {QLatin1String("seq"), 0},
                         {QLatin1String("name"), name}});
    }
    return true;
}

bool FrameContext::deleteGlobalValue(const QString &name)
{
    // Removes the local entry only; no message goes to the page.
    return natives.erase(name) > 0;
}

std::vector<QString> FrameContext::globalKeys()
{
    std::vector<QString> keys;
    // Keys come out sorted by name, in std::map order.
    for (const auto &native : natives)
        keys.push_back(native.first);
    return keys;
}

} // namespace WebEngine
