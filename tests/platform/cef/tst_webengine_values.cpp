// Script values of the webengine engine as the renderer side sees them: what a page passes
// to a native function arrives with its type, page functions keep their identity, and
// calling a page function brings its result (or its exception) back to the renderer thread,
// also when the page's context went away meanwhile.

#include "cef.h"
#include "cef_testing.h"
#include "webengine_fixture.h"

#include <QWidget>
#include <QtTest>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

using namespace WebEngineFixture;

namespace {

// Loading the page makes three setMessageCallback calls, tagged 'values', 'functions' and
// 'results'. The tests read each call's arguments by position, and the tag is index 0, so in
// 'results' index 1 returns true, index 5 throws, index 6 checks a list and index 7 compares this
// with window.
const char probePage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
setMessageCallback('values', true, 7, -2147483648, 4294967295, 1.5, 'ü\u0000x', null, undefined,
      [1, [2, 'x']], {a: 1, b: 'c'});
var same = function () {};
setMessageCallback('functions', same, same, function () {});
setMessageCallback('results',
      function () { return true; },
      function () { return false; },
      function () { return 1; },
      function () { return 'true'; },
      function () { throw new Error('boom'); },
      function (list) { return list.length === 2 && list[0] === 1 && list[1][0] === 'nested'; },
      function () { return this === window; });
</script></head><body>probe</body></html>
)HTML";

// One call of the native function the page knows as setMessageCallback, by its first
// argument (the page glue carries calls of that name).
struct ProbeCall
{
    // The V8 context that was current during the call, kept so that a test can enter it again or,
    // after a reload, find that it is no longer valid.
    CefRefPtr<CefV8Context> context;
    CefV8ValueList arguments;
};

// Execute writes the map on the renderer thread and the test thread reads it through hasCall and
// call, so every access takes this lock.
std::mutex callsLock;
// A later call with the same tag replaces the earlier entry, which is how a reload brings a fresh
// 'results' call.
std::map<QString, ProbeCall> calls; // guarded by callsLock

class ProbeHandler : public CefV8Handler
{
public:
    bool Execute(const CefString &, CefRefPtr<CefV8Value>, const CefV8ValueList &arguments,
                 CefRefPtr<CefV8Value> &, CefString &) override
    {
        // A call without a string tag is not recorded, and every call leaves the return value and
        // the exception untouched.
        if (arguments.empty() || !arguments[0]->IsString())
            return false;
        std::lock_guard<std::mutex> guard(callsLock);
        // The handler runs inside the page's script, so the current context is the page's own.
        calls[arguments[0]->GetStringValue().ToQString()] =
            ProbeCall{CefV8Context::GetCurrentContext(), arguments};
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(ProbeHandler);
};

class ProbeApp : public CefApp, public CefRenderProcessHandler
{
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                          CefRefPtr<CefV8Context> context) override
    {
        // Values are created inside the entered context, and every Enter here is paired with the
        // Exit below.
        context->Enter();
        // This runs for each new context, so each load or reload of the page gets its own native
        // function.
        context->GetGlobal()->SetValue(
            "setMessageCallback", CefV8Value::CreateFunction("setMessageCallback", new ProbeHandler),
            V8_PROPERTY_ATTRIBUTE_NONE);
        context->Exit();
    }

private:
    IMPLEMENT_REFCOUNTING(ProbeApp);
};

// A client with no handlers: everything that is checked here comes from ProbeApp in the renderer.
class PlainClient : public CefClient
{
    IMPLEMENT_REFCOUNTING(PlainClient);
};

// The value as text, in the order of the type tests a renderer delegate would make.
QString describe(CefRefPtr<CefV8Value> value)
{
    // The first matching test wins. 7 passes IsInt before IsUInt is asked, so it gives "int:7",
    // while 4294967295 does not fit an int and gives "uint:4294967295". Function and array come
    // before object because both of those are objects too.
    if (!value)
        return QStringLiteral("none");
    if (value->IsUndefined())
        return QStringLiteral("undefined");
    if (value->IsNull())
        return QStringLiteral("null");
    if (value->IsBool())
        return value->GetBoolValue() ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    if (value->IsInt())
        return QStringLiteral("int:") + QString::number(value->GetIntValue());
    if (value->IsUInt())
        return QStringLiteral("uint:") + QString::number(value->GetUIntValue());
    if (value->IsDouble())
        return QStringLiteral("double:") + QString::number(value->GetDoubleValue());
    if (value->IsString())
        return QStringLiteral("string:") + value->GetStringValue().ToQString();
    if (value->IsFunction())
        return QStringLiteral("function");
    // Recursion handles nesting, so [1, [2, 'x']] becomes "array[int:1,array[int:2,string:x]]".
    if (value->IsArray()) {
        QStringList items;
        for (int i = 0; i < value->GetArrayLength(); ++i)
            items.append(describe(value->GetValue(i)));
        return QStringLiteral("array[") + items.join(',') + ']';
    }
    // Fields appear in the order GetKeys returns them, and the expected text relies on a coming
    // before b.
    if (value->IsObject()) {
        std::vector<CefString> keys;
        value->GetKeys(keys);
        QStringList fields;
        for (const CefString &key : keys)
            fields.append(key.ToQString() + '=' + describe(value->GetValue(key)));
        return QStringLiteral("object{") + fields.join(',') + '}';
    }
    return QStringLiteral("other");
}

// Tells the test thread whether the page has made a call with this tag yet, used to wait for the
// first load and again after a reload.
bool hasCall(const QString &tag)
{
    std::lock_guard<std::mutex> guard(callsLock);
    return calls.count(tag) > 0;
}

// Returns a copy, so the lock is not held while the renderer uses the values. operator[] turns an
// unknown tag into an empty ProbeCall, so tests call this only after initTestCase has waited for
// all three tags.
ProbeCall call(const QString &tag)
{
    std::lock_guard<std::mutex> guard(callsLock);
    return calls[tag];
}

// Runs fn on the renderer thread and waits, delivering Qt events (page calls need them).
bool onRenderer(const std::function<void()> &fn)
{
    // The flag is shared with the task, so it stays alive if the wait below gives up before the
    // task runs.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // V8 values may only be used on the renderer thread. If the task cannot be posted, the result
    // is false at once.
    if (!CefPostTask(TID_RENDERER, [fn, done] {
            fn();
            done->store(true);
        }))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Pumps events instead of blocking, for at most pageTimeoutMs (20000 ms). A timeout returns
    // false.
    while (!done->load() && timer.elapsed() < pageTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done->load();
}

} // namespace

// The suite uses a single browser and the three page calls recorded while its page first loads.
class tst_webengine_values : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageValuesArriveTyped();
    void pageFunctionsKeepIdentity();
    void pageFunctionResults_data();
    void pageFunctionResults();
    void nativeArraysReachThePage();
    void callIntoReleasedContextFails();

private:
    QWidget *window = nullptr;
    CefRefPtr<CefBrowser> browser;
    QString pageUrl;
};

void tst_webengine_values::initTestCase()
{
    // The test expects the webengine engine, which runSuite selects through the environment before
    // the engine starts.
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    pageUrl = writePage("tst_webengine_values.html", probePage);
    QVERIFY(!pageUrl.isEmpty());

    window = showNativeWindow();
    QVERIFY(createChildBrowser(window, new PlainClient, pageUrl));
    // The page makes its calls while it loads, so the first wait is for a browser and the second
    // is for all three tags.
    QTRY_VERIFY_WITH_TIMEOUT(!CefTesting::browsers().isEmpty(), pageTimeoutMs);
    browser = CefTesting::browsers().first();
    QTRY_VERIFY_WITH_TIMEOUT(hasCall("values") && hasCall("functions") && hasCall("results"),
                             pageTimeoutMs);
}

void tst_webengine_values::cleanupTestCase()
{
    // The browser is closed and the test waits until none are left before deleting the window that
    // parents it. The recorded values are dropped before runSuite shuts the engine down.
    if (browser)
        browser->GetHost()->CloseBrowser(true);
    browser = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    {
        std::lock_guard<std::mutex> guard(callsLock);
        calls.clear();
    }
    delete window;
}

void tst_webengine_values::pageValuesArriveTyped()
{
    // The arguments are copied from the map here and described on the renderer thread.
    const CefV8ValueList args = call("values").arguments;
    QStringList described;
    QVERIFY(onRenderer([&] {
        // Starts at 1 to skip the tag.
        for (size_t i = 1; i < args.size(); ++i)
            described.append(describe(args[i]));
    }));
    const QStringList expected = {
        "bool:true",
        "int:7",
        "int:-2147483648",
        "uint:4294967295",
        "double:1.5",
        QStringLiteral("string:") + QString::fromUtf8("\xc3\xbc\0x", 4),
        "null",
        "undefined",
        "array[int:1,array[int:2,string:x]]",
        "object{a=int:1,b=string:c}",
    };
    QCOMPARE(described, expected);
}

void tst_webengine_values::pageFunctionsKeepIdentity()
{
    const CefV8ValueList args = call("functions").arguments;
    // The four arguments are the tag, same, same again and a new function.
    QCOMPARE(int(args.size()), 4);
    bool functions = false;
    bool sameIsSame = false;
    // Each flag starts at the opposite of its expected value, so an assignment that never ran
    // fails the checks.
    bool otherIsSame = true;
    QVERIFY(onRenderer([&] {
        functions = args[1]->IsFunction() && args[3]->IsFunction();
        sameIsSame = args[1]->IsSame(args[2]);
        otherIsSame = args[1]->IsSame(args[3]);
    }));
    QVERIFY(functions);
    QVERIFY(sameIsSame);
    QVERIFY(!otherIsSame);
}

void tst_webengine_values::pageFunctionResults_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");

    // Index 6 is missing from these rows because that function needs an argument;
    // nativeArraysReachThePage covers it.
    QTest::newRow("true") << 1 << "bool:true";
    QTest::newRow("false") << 2 << "bool:false";
    // A truthy number or string is not turned into a boolean.
    QTest::newRow("number is not a boolean") << 3 << "int:1";
    QTest::newRow("string is not a boolean") << 4 << "string:true";
    QTest::newRow("exception") << 5 << "throws:boom";
    // With a null receiver, the page function's this is window.
    QTest::newRow("no receiver: this is window") << 7 << "bool:true";
}

void tst_webengine_values::pageFunctionResults()
{
    QFETCH(int, index);
    QFETCH(QString, expected);
    const ProbeCall results = call("results");
    QString outcome;
    QVERIFY(onRenderer([&] {
        CefRefPtr<CefV8Value> function = results.arguments[index];
        // A null result means the call failed, and the exception is then read from the function
        // itself. For index 5 its message must be exactly "boom".
        CefRefPtr<CefV8Value> value = function->ExecuteFunction(nullptr, CefV8ValueList());
        if (value)
            outcome = describe(value);
        else if (function->HasException())
            outcome = "throws:" + function->GetException()->GetMessage().ToQString();
        else
            outcome = "none";
    }));
    QCOMPARE(outcome, expected);
}

void tst_webengine_values::nativeArraysReachThePage()
{
    const ProbeCall results = call("results");
    bool handled = false;
    QVERIFY(onRenderer([&] {
        // Creating the arrays and strings needs an entered context, so the page's context is
        // entered explicitly and left after the call.
        QVERIFY(results.context->Enter());
        CefRefPtr<CefV8Value> inner = CefV8Value::CreateArray(1);
        inner->SetValue(0, CefV8Value::CreateString("nested"));
        CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(2);
        list->SetValue(0, CefV8Value::CreateInt(1));
        list->SetValue(1, inner);
        // Passes [1, ['nested']], which the page function checks element by element and answers
        // with true.
        CefRefPtr<CefV8Value> value = results.arguments[6]->ExecuteFunction(nullptr, {list});
        handled = value && value->IsBool() && value->GetBoolValue();
        results.context->Exit();
    }));
    QVERIFY(handled);
}

void tst_webengine_values::callIntoReleasedContextFails()
{
    // The copy keeps the first load's context and functions referenced across the reload.
    const ProbeCall old = call("results");
    {
        // Clearing the map makes hasCall wait for the reloaded page's call and not find the stale
        // one.
        std::lock_guard<std::mutex> guard(callsLock);
        calls.clear();
    }
    QVERIFY(CefTesting::reload(browser));
    QTRY_VERIFY_WITH_TIMEOUT(hasCall("results"), pageTimeoutMs);
    bool failed = false;
    bool stillValid = true;
    QVERIFY(onRenderer([&] {
        // After a reload the old context is invalid, and calling its function must give a null
        // result with an exception set.
        stillValid = old.context->IsValid();
        CefRefPtr<CefV8Value> function = old.arguments[1];
        failed = !function->ExecuteFunction(nullptr, CefV8ValueList()) && function->HasException();
    }));
    QVERIFY(!stillValid);
    QVERIFY(failed);
}

int main(int argc, char **argv)
{
    return runSuite<tst_webengine_values, ProbeApp>(argc, argv);
}

#include "tst_webengine_values.moc"
