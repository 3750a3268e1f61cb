/*
 * Emulates the V8 scripting interfaces on top of QJSEngine. Each HeadlessContext owns one engine
 * for one frame and hands out HeadlessValue wrappers, while toJs turns wrappers back into engine
 * values. Calls in either direction go through small JavaScript helpers compiled when the context
 * is built; these catch exceptions and signal them by returning a per-context failure marker
 * object. Native handlers reach script through NativeFunction bridge objects, and setTimeout goes
 * through Timers, whose callbacks are delayed renderer-thread tasks. A global set of live engines
 * lets interruptScripts reach all running script.
 */
#include "headless_v8.h"

#include <QCoreApplication>
#include <QJSValueIterator>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

namespace Headless {

namespace {

// Foreign values (another engine's, or another context's objects) cross as plain values.
QJSValue plainCopy(CefRefPtr<CefV8Value> value)
{
    // Only primitives survive: objects, arrays and functions become undefined, as do null pointers
    // and invalid values.
    if (!value || !value->IsValid() || value->IsUndefined())
        return QJSValue(QJSValue::UndefinedValue);
    if (value->IsNull())
        return QJSValue(QJSValue::NullValue);
    if (value->IsBool())
        return QJSValue(value->GetBoolValue());
    if (value->IsInt())
        return QJSValue(value->GetIntValue());
    if (value->IsDouble())
        return QJSValue(value->GetDoubleValue());
    if (value->IsString())
        return QJSValue(value->GetStringValue().ToQString());
    return QJSValue(QJSValue::UndefinedValue);
}

// Carries only a message, a resource name and a line; the source line and all positions are always
// empty or zero.
class HeadlessException : public CefV8Exception
{
public:
    HeadlessException(const QString &message, const QString &source, int line)
        : message(message), source(source), line(line)
    {
    }
    CefString GetMessage() override { return message; }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return source; }
    int GetLineNumber() override { return line; }
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

private:
    const QString message;
    const QString source;
    const int line;
    IMPLEMENT_REFCOUNTING(HeadlessException);
};

// Script here has no stack to inspect.
class EmptyStackTrace : public CefV8StackTrace
{
public:
    bool IsValid() override { return true; }
    int GetFrameCount() override { return 0; }
    CefRefPtr<CefV8StackFrame> GetFrame(int) override { return nullptr; }

private:
    IMPLEMENT_REFCOUNTING(EmptyStackTrace);
};

// The thrown value goes into box.v and the call returns the failure marker: nothing is made
// for a call that returns.
const char tryCallSource[] = "(function (f, t, a, failed, box) { try { return f.apply(t, a); }"
                             " catch (e) { box.v = e; return failed; } })";
// The same for up to three arguments, given one by one: no array for the usual calls (an
// answer's onSuccess takes one, onFailure two). Function.prototype.call is taken before any
// page script runs.
constexpr int fewArguments = 3;
// The outer function runs once per context and returns the inner helper. n picks how many of a, b
// and c are passed, so the callee sees the real arguments.length: a one-argument call gets
// invoke(f, t, a), not three arguments with two undefined.
const char tryCallFewSource[] =
    "(function () { var invoke = Function.prototype.call.bind(Function.prototype.call);"
    " return function (f, t, failed, box, n, a, b, c) { try { switch (n) {"
    "  case 0: return invoke(f, t);"
    "  case 1: return invoke(f, t, a);"
    "  case 2: return invoke(f, t, a, b);"
    "  default: return invoke(f, t, a, b, c); } }"
    " catch (e) { box.v = e; return failed; } }; })()";
// The indirect (0, eval) evaluates in global scope rather than inside the helper, so the code sees
// globals and its var declarations become global properties. ok tells a returned value from a
// thrown one.
const char tryEvalSource[] = "(function (c) { try { return { ok: true, v: (0, eval)(c) }; }"
                             " catch (e) { return { ok: false, v: e }; } })";
// Maps the three flags straight onto a property descriptor. A refused definition throws, and the
// caller's tryCall turns that into the failure marker.
const char defineSource[] =
    "(function (o, k, v, w, e, c) { Object.defineProperty(o, k,"
    " { value: v, writable: w, enumerable: e, configurable: c }); return true; })";
// A native function's call returns its value, or the context's failure marker (which no page
// sees) when the handler threw: no result object for every call.
const char makeFunctionSource[] =
    "(function (bridge, name, failed) {"
    "  var call = bridge.call;" // looked up once: each lookup makes a new method object
    "  var f = function () {"
    "    var r = call(this, arguments, arguments.length);"
    "    if (r === failed) throw new Error(bridge.takeException());"
    "    return r;"
    "  };"
    "  try { Object.defineProperty(f, 'name', { value: name }); } catch (e) {}"
    "  return f;"
    "})";
// Arguments after the delay are collected into an array for the callback, and a missing or zero
// delay becomes 0. Only setTimeout and clearTimeout are defined.
const char timersSource[] =
    "(function (g, timers) {"
    "  g.setTimeout = function (f, ms) {"
    "    return timers.add(f, ms || 0, Array.prototype.slice.call(arguments, 2)); };"
    "  g.clearTimeout = function (id) { timers.clear(id); };"
    "})";

std::mutex enginesLock;
// Holds every engine from construction until release or destruction, so interruptScripts can reach
// it from any thread.
std::set<QJSEngine *> liveEngines; // guarded by enginesLock

// Engines are made only while an application object lives: its destructor runs the post
// routine first, which waits for an engine being made and stops any after it.
std::mutex applicationLock;
bool applicationLives = false; // guarded by applicationLock

// Taking applicationLock here blocks until any HeadlessContext::create already in progress has
// finished.
void applicationEnding()
{
    std::lock_guard<std::mutex> guard(applicationLock);
    applicationLives = false;
}

// Registered through Q_COREAPP_STARTUP_FUNCTION, so it runs when the application object is
// constructed.
void applicationStarted()
{
    {
        std::lock_guard<std::mutex> guard(applicationLock);
        applicationLives = true;
    }
    qAddPostRoutine(applicationEnding);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationStarted)

void interruptScripts()
{
    // Because release removes an engine from the set under this lock before destroying it, every
    // engine touched here still exists.
    std::lock_guard<std::mutex> guard(enginesLock);
    for (QJSEngine *engine : liveEngines)
        engine->setInterrupted(true);
}

// The value has no context, so it stays valid forever. toJs accepts it in any context, but only
// primitives survive: an object made this way crosses as undefined.
CefRefPtr<CefV8Value> createPlainValue(const QJSValue &value)
{
    return new HeadlessValue(value, nullptr);
}

// The requested frame limit is ignored; the trace is always empty.
CefRefPtr<CefV8StackTrace> currentStackTrace(int)
{
    return new EmptyStackTrace;
}

// ---- NativeFunction

NativeFunction::NativeFunction(HeadlessContext *context, const CefString &name,
                               CefRefPtr<CefV8Handler> handler)
    : context(context), name(name), target(handler)
{
}

// Called from the makeFunction wrapper with the script's this and its arguments object; each
// argument is wrapped by index. Returns undefined when the context is dead, no handler is set, or
// the handler did not handle the call. Returns the failure marker when the handler set an
// exception, and the wrapper turns that into a thrown Error.
QJSValue NativeFunction::call(const QJSValue &thisObject, const QJSValue &arguments, int count)
{
    // Keeps the context alive if the handler drops the last other reference to it.
    CefRefPtr<HeadlessContext> keep(context);
    const QJSValue nothing(QJSValue::UndefinedValue);
    if (!context->alive() || !target)
        return nothing;
    CefV8ValueList list;
    list.reserve(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
        list.push_back(context->wrap(arguments.property(quint32(i))));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    context->Enter();
    const bool handled = target->Execute(name, context->wrap(thisObject), list, retval, exception);
    context->Exit();
    // The handler may have released the context, so nothing is converted after that.
    if (!context->alive() || !handled)
        return nothing;
    if (!exception.empty()) {
        pendingException = exception.ToQString();
        return context->failureMarker();
    }
    // A handled call that set no retval yields undefined.
    return retval ? context->toJs(retval) : nothing;
}

// Swapping hands the message out once and leaves it empty for the next call.
QString NativeFunction::takeException()
{
    QString text;
    text.swap(pendingException);
    return text;
}

// ---- Timers

int Timers::add(const QJSValue &function, int delayMs, const QJSValue &arguments)
{
    return context->addTimer(function, delayMs, arguments);
}

void Timers::clear(int id)
{
    context->clearTimer(id);
}

// ---- HeadlessValue

HeadlessValue::HeadlessValue(const QJSValue &value, CefRefPtr<HeadlessContext> context)
    : value(value), context(context)
{
}

// Context-less values stay valid; others stay valid only while their context is alive.
bool HeadlessValue::IsValid()
{
    return !context || context->alive();
}

// Accepts integral numbers in the signed 32-bit range: 3.0 passes, while 3.5, NaN, Infinity and
// 2147483648 fail.
bool HeadlessValue::IsInt()
{
    if (!value.isNumber())
        return false;
    const double n = value.toNumber();
    return std::isfinite(n) && std::floor(n) == n && n >= std::numeric_limits<int32>::min() &&
           n <= std::numeric_limits<int32>::max();
}

// The same test over 0 to 4294967295: -1 fails and 4294967295 passes.
bool HeadlessValue::IsUInt()
{
    if (!value.isNumber())
        return false;
    const double n = value.toNumber();
    return std::isfinite(n) && std::floor(n) == n && n >= 0 &&
           n <= std::numeric_limits<uint32>::max();
}

// Objects match only when both wrappers share a context and hold the same object. Primitives
// compare by strict equality across contexts, so two wrappers of 5 match, while NaN never matches
// itself.
bool HeadlessValue::IsSame(CefRefPtr<CefV8Value> that)
{
    auto *other = dynamic_cast<HeadlessValue *>(that.get());
    if (!other || !IsValid() || !other->IsValid())
        return false;
    if (value.isObject() || other->value.isObject())
        return context == other->context && value.strictlyEquals(other->value);
    return value.strictlyEquals(other->value);
}

// No conversion is done: a number yields an empty string.
CefString HeadlessValue::GetStringValue()
{
    return value.isString() ? CefString(value.toString()) : CefString();
}

bool HeadlessValue::ClearException()
{
    exception = nullptr;
    return true;
}

bool HeadlessValue::SetRethrowExceptions(bool value)
{
    rethrow = value;
    return true;
}

bool HeadlessValue::HasValue(const CefString &key)
{
    return IsValid() && value.isObject() && value.hasProperty(key.ToQString());
}

// The index is looked up as a property name, so arrays and plain objects with numeric keys both
// work; negative indices are refused.
bool HeadlessValue::HasValue(int index)
{
    return IsValid() && value.isObject() && index >= 0 && value.hasProperty(QString::number(index));
}

bool HeadlessValue::DeleteValue(const CefString &key)
{
    return IsValid() && value.isObject() && value.deleteProperty(key.ToQString());
}

bool HeadlessValue::DeleteValue(int index)
{
    return IsValid() && value.isObject() && index >= 0 &&
           value.deleteProperty(QString::number(index));
}

// A context-less value has no context to wrap the result in, so it yields null even for an object.
CefRefPtr<CefV8Value> HeadlessValue::GetValue(const CefString &key)
{
    if (!context || !IsValid() || !value.isObject())
        return nullptr;
    return context->wrap(value.property(key.ToQString()));
}

CefRefPtr<CefV8Value> HeadlessValue::GetValue(int index)
{
    if (!context || !IsValid() || !value.isObject() || index < 0)
        return nullptr;
    return context->wrap(value.property(quint32(index)));
}

// With no attributes, a plain assignment is used; any attribute goes through
// Object.defineProperty. The item passes through toJs, so an object from another context arrives
// as undefined.
bool HeadlessValue::SetValue(const CefString &key, CefRefPtr<CefV8Value> item,
                             PropertyAttribute attribute)
{
    if (!context || !IsValid() || !value.isObject())
        return false;
    const QJSValue js = context->toJs(item);
    if (attribute == V8_PROPERTY_ATTRIBUTE_NONE) {
        value.setProperty(key.ToQString(), js);
        return true;
    }
    return context->defineProperty(value, key.ToQString(), js, attribute);
}

bool HeadlessValue::SetValue(int index, CefRefPtr<CefV8Value> item)
{
    if (!context || !IsValid() || !value.isObject() || index < 0)
        return false;
    value.setProperty(quint32(index), context->toJs(item));
    return true;
}

// keys is emptied first, so a failure leaves it empty.
bool HeadlessValue::GetKeys(std::vector<CefString> &keys)
{
    keys.clear();
    if (!IsValid() || !value.isObject())
        return false;
    QJSValueIterator it(value);
    while (it.hasNext()) {
        it.next();
        keys.push_back(it.name());
    }
    return true;
}

// Zero for anything that is not an array.
int HeadlessValue::GetArrayLength()
{
    return IsValid() && value.isArray() ? value.property(QStringLiteral("length")).toInt() : 0;
}

CefString HeadlessValue::GetFunctionName()
{
    return IsValid() && value.isCallable() ? value.property(QStringLiteral("name")).toString()
                                           : QString();
}

// Only functions made by createFunction in this context have a handler.
CefRefPtr<CefV8Handler> HeadlessValue::GetFunctionHandler()
{
    return context && IsValid() ? context->handlerOf(value) : nullptr;
}

CefRefPtr<CefV8Value> HeadlessValue::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList &arguments)
{
    return ExecuteFunctionWithContext(context.get(), object, arguments);
}

// Runs only in the value's own context; any other target, a dead context or a non-function gives
// null. A this that does not convert to an object, such as a number or an absent object, is
// replaced by the global object. On a throw, null is returned and the exception is kept in
// exception; earlier exceptions are cleared first.
CefRefPtr<CefV8Value> HeadlessValue::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> target,
                                                                CefRefPtr<CefV8Value> object,
                                                                const CefV8ValueList &arguments)
{
    exception = nullptr;
    auto *ctx = dynamic_cast<HeadlessContext *>(target.get());
    if (!ctx || ctx != context.get() || !IsValid() || !value.isCallable())
        return nullptr;
    // Held so the call can finish even if the function's side effects drop the last other
    // reference.
    CefRefPtr<HeadlessContext> keep(ctx);
    QJSValue self = object ? ctx->toJs(object) : ctx->jsEngine()->globalObject();
    if (!self.isObject())
        self = ctx->jsEngine()->globalObject();
    QJSValueList args;
    for (const CefRefPtr<CefV8Value> &argument : arguments)
        args << ctx->toJs(argument);
    ctx->Enter();
    const HeadlessContext::Outcome outcome = ctx->call(value, self, args);
    ctx->Exit();
    if (!outcome.ok) {
        exception = ctx->alive() ? ctx->makeException(outcome.value) : nullptr;
        return nullptr;
    }
    return ctx->alive() ? ctx->wrap(outcome.value) : nullptr;
}

// ---- HeadlessContext

CefRefPtr<HeadlessContext> HeadlessContext::create(int browserId, int64 frameId,
                                                   BrowserEngine::PageHost *host)
{
    // Returns null before the application exists or once it is ending. Otherwise the engine is
    // built while applicationLock is held.
    std::lock_guard<std::mutex> guard(applicationLock);
    if (!applicationLives || !QCoreApplication::instance())
        return nullptr;
    return new HeadlessContext(browserId, frameId, host);
}

// Registers the engine for interruption, makes window the global object itself, compiles the
// helpers and installs setTimeout. failure is a fresh empty object used only as the identity
// marker for a throw; thrown is the box that receives the thrown value.
HeadlessContext::HeadlessContext(int browserId, int64 frameId, BrowserEngine::PageHost *host)
    : browserId(browserId), frameId(frameId), host(host), engine(new QJSEngine)
{
    {
        std::lock_guard<std::mutex> guard(enginesLock);
        liveEngines.insert(engine.get());
    }
    engine->installExtensions(QJSEngine::ConsoleExtension);
    QJSValue global = engine->globalObject();
    global.setProperty(QStringLiteral("window"), global);
    tryCall = engine->evaluate(QString::fromLatin1(tryCallSource));
    tryCallFew = engine->evaluate(QString::fromLatin1(tryCallFewSource));
    tryEval = engine->evaluate(QString::fromLatin1(tryEvalSource));
    define = engine->evaluate(QString::fromLatin1(defineSource));
    makeFunction = engine->evaluate(QString::fromLatin1(makeFunctionSource));
    failure = engine->newObject();
    thrown = engine->newObject();
    QJSValue installTimers = engine->evaluate(QString::fromLatin1(timersSource));
    // newQObject gives the engine ownership of the parentless Timers object.
    installTimers.call({global, engine->newQObject(new Timers(this))});
}

// On the renderer thread the engine is released directly. Elsewhere it is unregistered and moved
// into an empty task posted to the renderer thread, so that task holds the last reference to it.
HeadlessContext::~HeadlessContext()
{
    if (!engine)
        return;
    // The engine belongs to the renderer thread.
    if (CefCurrentlyOn(TID_RENDERER)) {
        release();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(enginesLock);
        liveEngines.erase(engine.get());
    }
    std::shared_ptr<QJSEngine> left(engine.release());
    CefPostTask(TID_RENDERER, [left] {});
}

// Drops every engine-bound value before the engine itself, then leaves engine null, which turns
// the other methods into no-ops. Calling it again does nothing.
void HeadlessContext::release()
{
    if (!engine)
        return;
    functions.clear();
    timers.clear();
    tryCall = QJSValue();
    tryCallFew = QJSValue();
    tryEval = QJSValue();
    define = QJSValue();
    makeFunction = QJSValue();
    failure = QJSValue();
    thrown = QJSValue();
    {
        std::lock_guard<std::mutex> guard(enginesLock);
        liveEngines.erase(engine.get());
    }
    engine.reset();
}

// The line is clamped to at least 1. engine is checked again after the run because the script may
// have released this context. A thrown error is reported with its own lineNumber, and false is
// returned.
bool HeadlessContext::runScript(const QString &code, const QString &source, int line)
{
    if (!engine)
        return false;
    Enter();
    const QJSValue result = engine->evaluate(code, source, line > 0 ? line : 1);
    Exit();
    if (engine && result.isError()) {
        reportException(result, source, result.property(QStringLiteral("lineNumber")).toInt());
        return false;
    }
    return true;
}

// Uses the same helper as Eval, but hands the value back as a QVariant and a throw as text.
// exceptionText, when given, is cleared on success.
QVariant HeadlessContext::evaluate(const QString &code, QString *exceptionText)
{
    if (!engine) {
        if (exceptionText)
            *exceptionText = QStringLiteral("no script context");
        return QVariant();
    }
    Enter();
    const QJSValue outcome = tryEval.call({QJSValue(code)});
    Exit();
    if (!engine) {
        if (exceptionText)
            *exceptionText = QStringLiteral("context released");
        return QVariant();
    }
    if (!outcome.property(QStringLiteral("ok")).toBool()) {
        if (exceptionText)
            *exceptionText = outcome.property(QStringLiteral("v")).toString();
        return QVariant();
    }
    if (exceptionText)
        exceptionText->clear();
    return outcome.property(QStringLiteral("v")).toVariant();
}

// Up to fewArguments arguments are passed one by one: a and b are sent as [function, this,
// failure, thrown, 2, a, b]. Four or more are packed into an array for tryCall. A result identical
// to failure means the callee threw; the thrown value is then taken from the box and deleted, so
// the box keeps nothing into the next call.
HeadlessContext::Outcome HeadlessContext::call(const QJSValue &function, const QJSValue &thisObject,
                                               const QJSValueList &args)
{
    Outcome outcome;
    if (!engine)
        return outcome;
    if (args.size() <= fewArguments) {
        QJSValueList few{function, thisObject, failure, thrown, QJSValue(args.size())};
        few.append(args);
        outcome.value = tryCallFew.call(few);
    } else {
        QJSValue array = engine->newArray(uint(args.size()));
        for (int i = 0; i < args.size(); ++i)
            array.setProperty(quint32(i), args.at(i));
        outcome.value = tryCall.call({function, thisObject, array, failure, thrown});
    }
    outcome.ok = !outcome.value.strictlyEquals(failure);
    if (!outcome.ok) {
        outcome.value = thrown.property(QStringLiteral("v"));
        thrown.deleteProperty(QStringLiteral("v"));
    }
    return outcome;
}

// This context's own values pass unchanged. Anything else, including context-less values and other
// contexts' objects, goes through plainCopy, so only primitives survive.
QJSValue HeadlessContext::toJs(CefRefPtr<CefV8Value> value)
{
    auto *own = dynamic_cast<HeadlessValue *>(value.get());
    if (own && (own->owner() == this || (!own->owner() && !own->jsValue().isObject())))
        return own->owner() == this ? own->jsValue() : plainCopy(value);
    return plainCopy(value);
}

CefRefPtr<CefV8Value> HeadlessContext::wrap(const QJSValue &value)
{
    return new HeadlessValue(value, this);
}

// The message gets the "Uncaught " prefix. Source and line come from the thrown value's fileName
// and lineNumber properties, which are empty or 0 for values that lack them.
CefRefPtr<CefV8Exception> HeadlessContext::makeException(const QJSValue &thrown)
{
    const QString source = thrown.property(QStringLiteral("fileName")).toString();
    const int line = thrown.property(QStringLiteral("lineNumber")).toInt();
    return new HeadlessException(QStringLiteral("Uncaught ") + thrown.toString(), source, line);
}

// The flags are inverted into descriptor fields: READONLY | DONTENUM gives writable false,
// enumerable false and configurable true. define is called through tryCall with its six arguments
// as an array. A throw, such as redefining a non-configurable property, returns false after the
// box is cleared.
bool HeadlessContext::defineProperty(const QJSValue &object, const QString &key,
                                     const QJSValue &value, int attributes)
{
    if (!engine)
        return false;
    const QJSValue result =
        tryCall.call({define, QJSValue(QJSValue::UndefinedValue), [&] {
                          QJSValue a = engine->newArray(6);
                          a.setProperty(0, object);
                          a.setProperty(1, key);
                          a.setProperty(2, value);
                          a.setProperty(3, !(attributes & V8_PROPERTY_ATTRIBUTE_READONLY));
                          a.setProperty(4, !(attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM));
                          a.setProperty(5, !(attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE));
                          return a;
                      }(),
                      failure, thrown});
    if (!result.strictlyEquals(failure))
        return true;
    thrown.deleteProperty(QStringLiteral("v"));
    return false;
}

// A linear search by identity over the functions made by createFunction.
CefRefPtr<CefV8Handler> HeadlessContext::handlerOf(const QJSValue &function)
{
    for (const auto &entry : functions) {
        if (entry.first.strictlyEquals(function))
            return entry.second->handler();
    }
    return nullptr;
}

// Ids start at 1 and rise per context; 0 means refused, for a non-callable or a released context.
// A negative delay counts as 0. The posted task holds a reference, so the context stays alive
// until the timer is due.
int HeadlessContext::addTimer(const QJSValue &function, int delayMs, const QJSValue &arguments)
{
    if (!engine || !function.isCallable())
        return 0;
    const int id = ++lastTimer;
    timers[id] = Timer{function, arguments};
    CefRefPtr<HeadlessContext> self(this);
    CefPostDelayedTask(
        TID_RENDERER, [self, id] { self->fireTimer(id); }, delayMs > 0 ? delayMs : 0);
    return id;
}

// The posted task still runs but finds no entry and does nothing.
void HeadlessContext::clearTimer(int id)
{
    timers.erase(id);
}

void HeadlessContext::fireTimer(int id)
{
    auto it = timers.find(id);
    if (!engine || it == timers.end())
        return;
    const Timer timer = it->second;
    timers.erase(it);
    QJSValueList args;
    const int count = timer.arguments.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < count; ++i)
        args << timer.arguments.property(quint32(i));
    Enter();
    const Outcome outcome = call(timer.function, engine->globalObject(), args);
    Exit();
    if (!outcome.ok && engine)
        reportException(outcome.value, QString(), 0);
}

// Needs a host. The thrown value's own fileName is preferred over the given source.
void HeadlessContext::reportException(const QJSValue &thrown, const QString &source, int line)
{
    if (!host)
        return;
    const QString file = thrown.property(QStringLiteral("fileName")).toString();
    host->consoleMessage(QStringLiteral("Uncaught ") + thrown.toString(),
                         file.isEmpty() ? source : file, line);
}

CefRefPtr<CefBrowser> HeadlessContext::GetBrowser()
{
    return BrowserEngine::findBrowser(browserId);
}

// Null when the browser is gone.
CefRefPtr<CefFrame> HeadlessContext::GetFrame()
{
    CefRefPtr<CefBrowser> browser = GetBrowser();
    return browser ? browser->GetFrame(frameId) : nullptr;
}

CefRefPtr<CefV8Value> HeadlessContext::GetGlobal()
{
    return engine ? wrap(engine->globalObject()) : nullptr;
}

// Makes this the current context for code that asks for one; each Enter in this file is paired
// with an Exit around a single run or call.
bool HeadlessContext::Enter()
{
    BrowserEngine::pushCurrentContext(this);
    return true;
}

bool HeadlessContext::Exit()
{
    BrowserEngine::popCurrentContext();
    return true;
}

// Like evaluate, but returns a wrapped value and a V8-style exception. Both outputs are reset
// first, so a false result leaves at most exception set.
bool HeadlessContext::Eval(const CefString &code, CefRefPtr<CefV8Value> &retval,
                           CefRefPtr<CefV8Exception> &exception)
{
    retval = nullptr;
    exception = nullptr;
    if (!engine)
        return false;
    Enter();
    const QJSValue outcome = tryEval.call({QJSValue(code.ToQString())});
    Exit();
    if (!engine)
        return false;
    const QJSValue value = outcome.property(QStringLiteral("v"));
    if (!outcome.property(QStringLiteral("ok")).toBool()) {
        exception = makeException(value);
        return false;
    }
    retval = wrap(value);
    return true;
}

CefRefPtr<CefV8Value> HeadlessContext::createUndefined()
{
    return wrap(QJSValue(QJSValue::UndefinedValue));
}

CefRefPtr<CefV8Value> HeadlessContext::createNull()
{
    return wrap(QJSValue(QJSValue::NullValue));
}

CefRefPtr<CefV8Value> HeadlessContext::createBool(bool value)
{
    return wrap(QJSValue(value));
}

CefRefPtr<CefV8Value> HeadlessContext::createInt(int32 value)
{
    return wrap(QJSValue(value));
}

CefRefPtr<CefV8Value> HeadlessContext::createUInt(uint32 value)
{
    return wrap(QJSValue(value));
}

CefRefPtr<CefV8Value> HeadlessContext::createDouble(double value)
{
    return wrap(QJSValue(value));
}

CefRefPtr<CefV8Value> HeadlessContext::createString(const CefString &value)
{
    return wrap(QJSValue(value.ToQString()));
}

// The accessor is ignored; properties are plain.
CefRefPtr<CefV8Value> HeadlessContext::createObject(CefRefPtr<CefV8Accessor>)
{
    return engine ? wrap(engine->newObject()) : nullptr;
}

// A negative length becomes 0.
CefRefPtr<CefV8Value> HeadlessContext::createArray(int length)
{
    return engine ? wrap(engine->newArray(uint(length > 0 ? length : 0))) : nullptr;
}

// The NativeFunction is a parentless QObject handed to the engine through newQObject. The returned
// function is recorded with it so handlerOf can find the handler. A null handler or a released
// context gives null.
CefRefPtr<CefV8Value> HeadlessContext::createFunction(const CefString &name,
                                                      CefRefPtr<CefV8Handler> handler)
{
    if (!engine || !handler)
        return nullptr;
    auto *bridge = new NativeFunction(this, name, handler);
    const QJSValue function =
        makeFunction.call({engine->newQObject(bridge), QJSValue(name.ToQString()), failure});
    if (!function.isCallable())
        return nullptr;
    functions.emplace_back(function, bridge);
    return wrap(function);
}

} // namespace Headless
