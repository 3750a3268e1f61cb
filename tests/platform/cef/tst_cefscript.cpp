// Script values and contexts of the renderer side: real JavaScript behind CefV8Value and
// CefV8Context (identity, `this`, exceptions, booleans), native functions and timers.

#include "cef_testing.h"
#include "cefrecorder.h"

#include <QtTest>

namespace {

// Records each call; answers with what the test set.
class Native : public CefV8Handler
{
public:
    // A non-empty throwText takes precedence and sets the exception; otherwise a handled call
    // returns "native says N" for N arguments, e.g. 4 arguments give "native says 4"; the return
    // value is handled as set.
    bool Execute(const CefString &name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList &arguments, CefRefPtr<CefV8Value> &retval,
                 CefString &exception) override
    {
        calledName = name.ToQString();
        receiver = object;
        args = arguments;
        current = CefV8Context::GetCurrentContext();
        if (!throwText.isEmpty())
            exception = throwText;
        else if (handled)
            retval = CefV8Value::CreateString("native says " + QString::number(arguments.size()));
        return handled;
    }

    // The fields below hold only the most recent call and are overwritten by each one.
    bool handled = true;
    QString throwText;
    QString calledName;
    CefRefPtr<CefV8Value> receiver;
    CefV8ValueList args;
    // The context current while the call ran, compared later with the context the function was
    // installed in.
    CefRefPtr<CefV8Context> current;

private:
    IMPLEMENT_REFCOUNTING(Native);
};

} // namespace

// One browser on script.html serves the whole test case, so values a test installs on the page
// stay visible to the tests after it.
class tst_cefscript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void valueKindsFollowTheScript_data();
    void valueKindsFollowTheScript();
    void functionsKeepIdentityAndThis();
    void exceptionsAreCaughtAndKept();
    void pageFunctionsGetTheirArgumentsAndResults_data();
    void pageFunctionsGetTheirArgumentsAndResults();
    void nativeFunctionsAreCalledFromScript();
    void nativeFunctionThrowsOrYieldsUndefined_data();
    void nativeFunctionThrowsOrYieldsUndefined();
    void propertiesHonourAttributes();
    void contextsAreSeparateAndEnd();
    void timersRunOnTheRendererAndDieWithTheirContext();
    void brokenScriptIsReportedAndLaterScriptsRun();

private:
    // Runs fn on the renderer thread inside the frame's context.
    bool inContext(CefRefPtr<CefFrame> frame, std::function<void(CefRefPtr<CefV8Context>)> fn);

    EventLog log;
    CefRefPtr<RecordingApp> app;
    CefRefPtr<RecordingClient> client;
    CefRefPtr<CefBrowser> browser;
};

// The function runs on the renderer thread with the frame's context entered, and the result is
// read only after waitForIdle; callers capture locals by reference and read them after it returns.
bool tst_cefscript::inContext(CefRefPtr<CefFrame> frame,
                              std::function<void(CefRefPtr<CefV8Context>)> fn)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    CefPostTask(TID_RENDERER, [frame, fn, ran] {
        CefRefPtr<CefV8Context> context = frame->GetV8Context();
        if (context) {
            context->Enter();
            fn(context);
            context->Exit();
        }
        *ran = context != nullptr;
    });
    return CefTesting::waitForIdle() && *ran;
}

void tst_cefscript::initTestCase()
{
    app = new RecordingApp(log);
    QVERIFY(initializeLayer(app.get()));
    client = new RecordingClient(log);
    browser = openBrowser(client.get(), pageUrl("script.html"));
    QVERIFY(browser);
}

void tst_cefscript::cleanupTestCase()
{
    browser = nullptr;
    CefShutdown();
}

void tst_cefscript::valueKindsFollowTheScript_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("kinds");
    // A value can satisfy several checks: 1 is int, uint and double; -1 is not a uint; 4294967295
    // is above the int32 range, so only uint and double.
    QTest::newRow("true") << "true"
                          << "bool";
    QTest::newRow("false") << "false"
                           << "bool";
    QTest::newRow("whole number") << "1"
                                  << "int uint double";
    QTest::newRow("negative") << "-1"
                              << "int double";
    QTest::newRow("fraction") << "1.5"
                              << "double";
    QTest::newRow("beyond int32") << "4294967295"
                                  << "uint double";
    QTest::newRow("string") << "'1'"
                            << "string";
    QTest::newRow("null") << "null"
                          << "null";
    QTest::newRow("undefined") << "undefined"
                               << "undefined";
    QTest::newRow("array") << "[1, 2]"
                           << "object array";
    QTest::newRow("object") << "({a: 1})"
                            << "object";
    QTest::newRow("function") << "(function () {})"
                              << "object function";
    QTest::newRow("date") << "new Date(0)"
                          << "object date";
}

void tst_cefscript::valueKindsFollowTheScript()
{
    QFETCH(QString, expression);
    QFETCH(QString, kinds);
    QString seen;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> value;
        CefRefPtr<CefV8Exception> exception;
        // On a failed Eval seen stays empty, so the comparison fails.
        if (!context->Eval(expression, value, exception))
            return;
        QStringList found;
        // The checks are listed in a fixed order so the joined names match the kinds column word
        // for word.
        const std::pair<const char *, bool> checks[] = {{"bool", value->IsBool()},
                                                        {"int", value->IsInt()},
                                                        {"uint", value->IsUInt()},
                                                        {"double", value->IsDouble()},
                                                        {"string", value->IsString()},
                                                        {"null", value->IsNull()},
                                                        {"undefined", value->IsUndefined()},
                                                        {"object", value->IsObject()},
                                                        {"array", value->IsArray()},
                                                        {"function", value->IsFunction()},
                                                        {"date", value->IsDate()}};
        for (const auto &check : checks) {
            if (check.second)
                found << check.first;
        }
        seen = found.join(' ');
    }));
    QCOMPARE(seen, kinds);
}

void tst_cefscript::functionsKeepIdentityAndThis()
{
    bool same = false, different = true, globalThis = false, receiverName = false,
         boolResult = false;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        CefRefPtr<CefV8Value> who = window->GetValue("who");
        // IsSame compares identity, so alias must be the very same function object, not just an
        // equal one.
        same = who->IsSame(window->GetValue("alias"));
        different = who->IsSame(window->GetValue("thrower"));
        // No receiver: the global object is `this`.
        CefRefPtr<CefV8Value> self = window->GetValue("self")->ExecuteFunction(nullptr, {});
        // Also checks that the page's window property is the global object.
        globalThis = self && self->IsSame(window) && window->GetValue("window")->IsSame(window);
        CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr);
        object->SetValue("name", CefV8Value::CreateString("receiver"), V8_PROPERTY_ATTRIBUTE_NONE);
        // Called with a receiver object, the function's result is compared with that object's name
        // property.
        CefRefPtr<CefV8Value> name = who->ExecuteFunction(object, {});
        receiverName = name && name->GetStringValue().ToQString() == "receiver";
        CefRefPtr<CefV8Value> equal;
        CefRefPtr<CefV8Exception> exception;
        context->Eval("who() === 'global'", equal, exception);
        // The Eval result of a comparison must come back as a boolean value, not a number or
        // string.
        boolResult = equal->IsBool() && equal->GetBoolValue();
    }));
    QVERIFY(same);
    QVERIFY(!different);
    QVERIFY(globalThis);
    QVERIFY(receiverName);
    QVERIFY(boolResult);
}

// A page function called from native code sees exactly the arguments given, however many;
// what it throws (of any kind) is an exception, what it returns (an Error too) a value.
void tst_cefscript::pageFunctionsGetTheirArgumentsAndResults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected"); // the result as text, or "throws: " and the message
    const QString echo = "(function () { return arguments.length + ':' +"
                         " Array.prototype.join.call(arguments, ',') + ':' + (this === window); })";
    // One row per argument count, e.g. 3 arguments expect "3:0,10,20:true", the final part being
    // whether this is window.
    for (int count : {0, 1, 2, 3, 4, 6}) {
        QStringList items;
        for (int i = 0; i < count; ++i)
            items << QString::number(i * 10);
        QTest::addRow("%d arguments", count)
            << echo << count << QString("%1:%2:true").arg(count).arg(items.join(','));
    }
    // A thrown value's message carries the "Uncaught " prefix, even for a string or for undefined.
    QTest::newRow("throws a string") << "(function (a) { throw 'plain ' + a; })" << 1
                                     << "throws: Uncaught plain 0";
    QTest::newRow("throws undefined") << "(function () { throw undefined; })" << 0
                                      << "throws: Uncaught undefined";
    // An Error that is returned is a plain value, read back from its name and message properties.
    QTest::newRow("returns an Error") << "(function () { return new Error('kept'); })" << 0
                                      << "Error: kept";
    QTest::newRow("returns undefined") << "(function () {})" << 2 << "undefined";
}

void tst_cefscript::pageFunctionsGetTheirArgumentsAndResults()
{
    QFETCH(QString, function);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QString seen;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> fn;
        CefRefPtr<CefV8Exception> exception;
        if (!context->Eval(function, fn, exception) || !fn || !fn->IsFunction()) {
            seen = "no function";
            return;
        }
        CefV8ValueList arguments;
        for (int i = 0; i < count; ++i)
            arguments.push_back(CefV8Value::CreateInt(i * 10));
        CefRefPtr<CefV8Value> result = fn->ExecuteFunction(nullptr, arguments);
        // The exception is checked before the result, because a throwing call returns no result.
        if (fn->HasException())
            seen = "throws: " + fn->GetException()->GetMessage().ToQString();
        else if (!result)
            seen = "no result";
        else if (result->IsUndefined())
            seen = "undefined";
        else if (result->IsString())
            seen = result->GetStringValue().ToQString();
        else if (result->IsObject())
            seen = result->GetValue("name")->GetStringValue().ToQString() + ": " +
                   result->GetValue("message")->GetStringValue().ToQString();
    }));
    QCOMPARE(seen, expected);
}

void tst_cefscript::exceptionsAreCaughtAndKept()
{
    bool nullResult = false, kept = false, cleared = false, evalFailed = false;
    QString message, evalMessage;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> thrower = context->GetGlobal()->GetValue("thrower");
        // A function that throws returns a null value and keeps the exception on itself.
        nullResult = !thrower->ExecuteFunction(nullptr, {});
        kept = thrower->HasException();
        message = thrower->GetException()->GetMessage().ToQString();
        thrower->ClearException();
        cleared = !thrower->HasException();
        CefRefPtr<CefV8Value> value;
        CefRefPtr<CefV8Exception> exception;
        // A failing Eval returns false, leaves the value null and fills in the exception.
        evalFailed = !context->Eval("syntax error here", value, exception) && !value && exception;
        evalMessage = exception ? exception->GetMessage().ToQString() : QString();
    }));
    QVERIFY(nullResult);
    QVERIFY(kept);
    QVERIFY2(message.contains("from the page"), qPrintable(message));
    QVERIFY(cleared);
    QVERIFY(evalFailed);
    QVERIFY2(evalMessage.contains("SyntaxError"), qPrintable(evalMessage));
    // The context goes on working.
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "who()").toString(),
             QStringLiteral("global"));
}

void tst_cefscript::nativeFunctionsAreCalledFromScript()
{
    CefRefPtr<Native> native = new Native;
    CefRefPtr<CefV8Context> installedIn;
    bool sameHandler = false;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("record", native.get());
        context->GetGlobal()->SetValue("record", function, V8_PROPERTY_ATTRIBUTE_NONE);
        sameHandler = function->GetFunctionHandler().get() == native.get() &&
                      function->GetFunctionName().ToQString() == "record";
        // Kept so the context current during the native call can be compared with it.
        installedIn = context;
    }));
    QVERIFY(sameHandler);
    // Four arguments of different kinds, so the reply is "native says 4".
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "record(7, 'seven', [true, null], who)")
                 .toString(),
             QStringLiteral("native says 4"));
    QCOMPARE(native->calledName, QStringLiteral("record"));
    QCOMPARE(int(native->args.size()), 4);
    QString kinds;
    bool receiverIsWindow = false, currentIsCaller = false;
    // The stored arguments are read inside the context again, on the renderer thread.
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        const CefV8ValueList &a = native->args;
        // Expected "7 seven 2 1 1": the int, the string, the array length, its first element true
        // printed as 1, and whether the fourth argument is the page's who function.
        kinds = QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(a[0]->GetIntValue())
                    .arg(a[1]->GetStringValue().ToQString())
                    .arg(a[2]->GetArrayLength())
                    .arg(a[2]->GetValue(0)->GetBoolValue())
                    .arg(a[3]->IsSame(context->GetGlobal()->GetValue("who")));
        // Called without an object, the native function's receiver is the global object.
        receiverIsWindow = native->receiver->IsSame(context->GetGlobal());
        currentIsCaller = native->current->IsSame(installedIn);
    }));
    QCOMPARE(kinds, QStringLiteral("7 seven 2 1 1"));
    QVERIFY(receiverIsWindow);
    QVERIFY(currentIsCaller);
}

void tst_cefscript::nativeFunctionThrowsOrYieldsUndefined_data()
{
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("throwText");
    QTest::addColumn<QString>("expected");
    // The native exception text reaches script as an Error with that message; an unhandled call
    // yields undefined, which String() turns into "undefined".
    QTest::newRow("exception") << true << "native failure"
                               << "caught Error: native failure";
    QTest::newRow("not handled") << false << ""
                                 << "undefined";
}

void tst_cefscript::nativeFunctionThrowsOrYieldsUndefined()
{
    QFETCH(bool, handled);
    QFETCH(QString, throwText);
    QFETCH(QString, expected);
    CefRefPtr<Native> native = new Native;
    native->handled = handled;
    native->throwText = throwText;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        context->GetGlobal()->SetValue("failing",
                                       CefV8Value::CreateFunction("failing", native.get()),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    }));
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(),
                                  "try { String(failing()) } catch (e) { 'caught ' + e }")
                 .toString(),
             expected);
}

void tst_cefscript::propertiesHonourAttributes()
{
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        // Read-only and not enumerable, so the assignment below leaves 1 and Object.keys does not
        // list it.
        window->SetValue("fixed", CefV8Value::CreateInt(1),
                         static_cast<CefV8Value::PropertyAttribute>(
                             V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM));
        CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(2);
        list->SetValue(0, CefV8Value::CreateBool(false));
        list->SetValue(1, CefV8Value::CreateDouble(2.5));
        window->SetValue("list", list, V8_PROPERTY_ATTRIBUTE_NONE);
    }));
    // Expected "1 -1 [false,2.5]": the value is unchanged, the key is missing from Object.keys,
    // and the array keeps its false and 2.5 elements.
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(),
                                  "fixed = 5; [fixed, Object.keys(window).indexOf('fixed'),"
                                  " JSON.stringify(list)].join(' ')")
                 .toString(),
             QStringLiteral("1 -1 [false,2.5]"));
    bool deleted = false;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        std::vector<CefString> keys;
        window->GetKeys(keys);
        // The key must be listed before the delete, and be gone after it.
        deleted = std::find(keys.begin(), keys.end(), CefString("list")) != keys.end() &&
                  window->DeleteValue("list") && !window->HasValue("list");
    }));
    QVERIFY(deleted);
}

void tst_cefscript::contextsAreSeparateAndEnd()
{
    // A second sub-frame with its own context is added next to the page's frames.
    CefRefPtr<CefFrame> child =
        CefTesting::addSubFrame(browser->GetMainFrame(), "other", pageUrl("child.html"));
    QVERIFY(child);
    CefRefPtr<CefV8Value> mainObject;
    CefRefPtr<CefV8Context> childContext;
    CefRefPtr<CefV8Value> childValue;
    QVERIFY(inContext(browser->GetMainFrame(), [&](CefRefPtr<CefV8Context> context) {
        mainObject = context->GetGlobal()->GetValue("self");
    }));
    bool crossed = false;
    QVERIFY(inContext(child, [&](CefRefPtr<CefV8Context> context) {
        childContext = context;
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        // Plain values cross between contexts; another context's objects do not.
        window->SetValue("fromMain", mainObject, V8_PROPERTY_ATTRIBUTE_NONE);
        window->SetValue("number", CefV8Value::CreateInt(3), V8_PROPERTY_ATTRIBUTE_NONE);
        // The other context's object comes back undefined, while the plain number keeps its value
        // 3.
        crossed = window->GetValue("fromMain")->IsUndefined() &&
                  window->GetValue("number")->GetIntValue() == 3;
        childValue = window->GetValue("role");
        // The child's context must be a different one from the main frame's.
        crossed = crossed && !context->IsSame(browser->GetMainFrame()->GetV8Context());
    }));
    QVERIFY(crossed);
    QCOMPARE(CefTesting::evaluate(child, "role").toString(), QStringLiteral("child"));

    QVERIFY(CefTesting::removeSubFrame(child));
    bool ended = false;
    // The held references are checked and released on the renderer thread; the test waits for idle
    // before reading ended.
    CefPostTask(TID_RENDERER, [&] {
        // After the frame is removed, its context and the values from it are no longer valid, and
        // the context has no global object.
        ended = !childContext->IsValid() && !childValue->IsValid() && !childContext->GetGlobal();
        childContext = nullptr;
        childValue = nullptr;
        mainObject = nullptr;
    });
    QVERIFY(CefTesting::waitForIdle());
    QVERIFY(ended);
    // Objects need a context; without one there is none to make them in.
    QVERIFY(!CefV8Value::CreateArray(1));
    QVERIFY(CefV8Value::CreateString("plain")->IsString());
}

void tst_cefscript::timersRunOnTheRendererAndDieWithTheirContext()
{
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // The two extra setTimeout arguments are passed to the callback, giving "xy"; the cleared
    // timer never fires.
    CefTesting::evaluate(main,
                         "setTimeout(function (a, b) { timersFired.push(a + b); }, 10, 'x', 'y');"
                         "var dropped = setTimeout(function () { timersFired.push('no'); }, 10);"
                         "clearTimeout(dropped);");
    // QTRY_COMPARE evaluates again until the timer has fired or the wait times out.
    QTRY_COMPARE(CefTesting::evaluate(main, "timersFired.join()").toString(), QStringLiteral("xy"));
    // A timer of a released context never runs.
    CefTesting::evaluate(main, "setTimeout(function () { window.late = true; }, 30)");
    // The reload releases the context that owns the pending 30 ms timer.
    QVERIFY(CefTesting::reload(browser));
    // Due after the released one: once it ran, the released one's time has passed.
    CefTesting::evaluate(main, "setTimeout(function () { window.after = true; }, 30)");
    QTRY_COMPARE(CefTesting::evaluate(main, "typeof after").toString(), QStringLiteral("boolean"));
    QVERIFY(CefTesting::waitForIdle());
    // late is still undefined, so the old context's timer never ran.
    QCOMPARE(CefTesting::evaluate(main, "typeof late").toString(), QStringLiteral("undefined"));
}

void tst_cefscript::brokenScriptIsReportedAndLaterScriptsRun()
{
    log.clear();
    // Reloading runs the page's scripts again, including the one that throws, which is logged as a
    // console message on the UI thread.
    QVERIFY(CefTesting::reload(browser));
    QCOMPARE(log.only({"OnConsoleMessage"}),
             QStringList{"OnConsoleMessage@ui Uncaught Error: broken script"});
    // The script after the broken one still ran and set its flag.
    QCOMPARE(CefTesting::evaluate(browser->GetMainFrame(), "afterBroken").toBool(), true);
}

QTEST_GUILESS_MAIN(tst_cefscript)
#include "tst_cefscript.moc"
