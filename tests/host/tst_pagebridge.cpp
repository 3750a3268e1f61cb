// Page events: from ClientHandler's senders through the renderer bridge to the functions a
// page registered with setMessageCallback, and what counts as handled.

#include <QtTest>

#include "browser/renderer/pagebridge.h"
#include "hostfixture.h"

using namespace HostFixture;

// Every case shares one page, reloaded before each case. The page's window.listen records events
// as lines of the name, a colon and the arguments as JSON, which received reads back.
class tst_pagebridge : public QObject
{
    Q_OBJECT

private:
    // Kept as a member so deliver can call the renderer side of this same application object.
    CefRefPtr<ClientApp> app;
    CefRefPtr<CefBrowser> page;

    // Most cases register and read on the main frame of the one page browser.
    CefRefPtr<CefFrame> mainFrame() { return page->GetMainFrame(); }
    void run(CefRefPtr<CefFrame> frame, const QString &script) { evaluate(frame, script); }

    // Hands the message to the application object on the renderer thread, as the runtime
    // does for a message from the browser side, and returns whether it was handled.
    bool deliver(CefRefPtr<CefProcessMessage> message)
    {
        // -1 means the task has not run yet; the task stores 1 or 0, so the wait below can tell a
        // false result from no result.
        std::atomic<int> result{-1};
        // The task holds its own references to the application and browser, but result is captured
        // by reference, so this function has to wait until the task has run.
        CefRefPtr<ClientApp> application = app;
        CefRefPtr<CefBrowser> browser = page;
        CefPostTask(TID_RENDERER, [&result, application, browser, message] {
            result = application->OnProcessMessageReceived(browser, PID_BROWSER, message) ? 1 : 0;
        });
        CefTesting::waitForIdle();
        // QTRY_VERIFY returns from the function it is in when it fails, so it runs in a lambda
        // returning void instead of in this bool function.
        [&] { QTRY_VERIFY(result >= 0); }();
        return result == 1;
    }
    // The default text 'x' is what later reads back as ["x"] in the received lines.
    static CefRefPtr<CefProcessMessage> message(const QString &name, const QString &text = "x")
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name.toStdString());
        m->GetArgumentList()->SetString(0, text);
        return m;
    }

private slots:
    void initTestCase()
    {
        app = new ClientApp;
        QVERIFY(startRuntime(app));
        // The first browser created must become the handler's main browser, which every send
        // method targets.
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        QCOMPARE(g_clientHandler->mainBrowser()->GetIdentifier(), page->GetIdentifier());
    }
    void cleanupTestCase()
    {
        // The page reference is dropped before stopRuntime, so the test holds no browser when the
        // runtime ends.
        page = nullptr;
        stopRuntime();
    }
    void init()
    {
        // Reloading drops the previous case's registrations; the typeof check confirms the bridge
        // put setMessageCallback on the new page.
        QVERIFY(CefTesting::reload(page));
        QCOMPARE(evaluate(page, "typeof window.setMessageCallback").toString(),
                 QString("function"));
    }

    // Each sender's event arrives as one array of its arguments, in order.
    void sendersDeliverTheirEvent_data()
    {
        // Expected JSON per sender: numbers stay numbers (32769, 3 and 1) and booleans stay
        // booleans. Text stays a string, '2' included, with the non-ASCII letter kept and the
        // quotes escaped by JSON.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("devicesChanged") << "devicesChanged"
                                        << "[32769]";
        QTest::newRow("currentPropChanged") << "currentPropChanged"
                                            << "[3,1]";
        QTest::newRow("navStateChanged") << "navStateChanged"
                                         << "[false,true]";
        QTest::newRow("onDeviceData") << "onDeviceData"
                                      << "[\"0102030405060708\"]";
        QTest::newRow("onProcessChanged") << "onProcessChanged"
                                          << "[\"2\",true]";
        QTest::newRow("onBrowserMsg")
            << "onBrowserMsg" << QString::fromUtf8("[\"h\xc3\xa9llo \\\"you\\\"\"]");
    }
    // Each row sends its one event through the matching ClientHandler method and compares what the
    // page recorded.
    void sendersDeliverTheirEvent()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        run(mainFrame(), QString("window.listen('%1', true)").arg(name));
        QList<QPair<QString, QVariantList>> sunk;
        // The static sink records each name and argument list the handler sends, apart from what
        // the page does with it; it is reset right after so later cases record nothing.
        ClientHandler::setPageEventSink(
            [&sunk](const QString &n, const QVariantList &args) { sunk << qMakePair(n, args); });
        if (name == "devicesChanged")
            g_clientHandler->sendDevicesChanged(32769);
        else if (name == "currentPropChanged")
            g_clientHandler->sendCurrentPropChanged(3, 1);
        else if (name == "navStateChanged")
            g_clientHandler->sendNavStateChanged(false, true);
        else if (name == "onDeviceData")
            g_clientHandler->sendDeviceData("0102030405060708");
        else if (name == "onProcessChanged")
            g_clientHandler->sendProcessChanged("2", true);
        else
            g_clientHandler->sendBrowserMsg(QString::fromUtf8("h\xc3\xa9llo \"you\""));
        ClientHandler::setPageEventSink(nullptr);
        const QStringList got = received(mainFrame());
        // The page's own loads add navigation states of their own; take this event's.
        QStringList mine;
        for (const QString &line : got) {
            if (line.startsWith(name + ":"))
                mine << line.mid(name.size() + 1);
        }
        // This event may also appear from the page's own loads, so presence is enough; every other
        // event must match exactly one line.
        if (name == "navStateChanged")
            QVERIFY(mine.contains(expected));
        else
            QCOMPARE(mine, QStringList{expected});
        // Exactly one send passed through the sink while it was set, and it carried this row's
        // name.
        QCOMPARE(sunk.size(), 1);
        QCOMPARE(sunk[0].first, name);
    }

    // A name taken by one function cannot be taken again, so the later function is never called.
    void firstRegistrationWins()
    {
        run(mainFrame(), "window.setMessageCallback('onBrowserMsg', function(a) {"
                         " window.received.push('first'); return true; })");
        // The second registration's return value is read to show it reports nothing back.
        const QVariant second =
            evaluate(mainFrame(), "window.setMessageCallback('onBrowserMsg', function(a) {"
                                  " window.received.push('second'); return true; })");
        QVERIFY(!second.isValid() || second.isNull()); // undefined
        g_clientHandler->sendBrowserMsg("m");
        QCOMPARE(received(mainFrame()), QStringList{"first"});
    }

    // A sub-frame that registers a name first holds it for the whole browser. The main frame's
    // later listen does not take it over, and after the sub-frame is removed the name has no
    // receiver until the main frame registers again.
    void subFrameRegistrationTakesTheNameUntilReleased()
    {
        CefRefPtr<CefFrame> sub = CefTesting::addSubFrame(mainFrame(), "inner", pageUrl("page.js"));
        QVERIFY(sub);
        run(sub, "window.listen('onBrowserMsg', true)");
        // This registration fails because the sub-frame already holds the name, as shown by the
        // main frame receiving nothing below.
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        g_clientHandler->sendBrowserMsg("one");
        QCOMPARE(received(sub), QStringList{"onBrowserMsg:[\"one\"]"});
        QCOMPARE(received(mainFrame()), QStringList());

        // With the sub-frame gone, the name is free again.
        QVERIFY(CefTesting::removeSubFrame(sub));
        g_clientHandler->sendBrowserMsg("two");
        // The main frame's earlier refused registration did not come back, so 'two' is lost.
        QCOMPARE(received(mainFrame()), QStringList());
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        g_clientHandler->sendBrowserMsg("three");
        QCOMPARE(received(mainFrame()), QStringList{"onBrowserMsg:[\"three\"]"});
    }

    // deliver returns the bridge's handled result: true while a function is registered, false
    // after a reload until listen runs again.
    void registrationsGoneAfterReload()
    {
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        QVERIFY(deliver(message("onBrowserMsg")));
        QVERIFY(CefTesting::reload(page));
        QVERIFY(!deliver(message("onBrowserMsg")));
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        QVERIFY(deliver(message("onBrowserMsg")));
        // The reload also reset the page's list, so only the last delivery shows and the unhandled
        // one left no line.
        QCOMPARE(received(mainFrame()), QStringList{"onBrowserMsg:[\"x\"]"});
    }

    // Only a boolean result counts; anything else, and a throwing function, is not handled.
    void handledResult_data()
    {
        // Each body runs inside a function that first records 'called'; only a literal true
        // returns as handled, and a Boolean object does not count.
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("handled");
        QTest::newRow("true") << "return true;" << true;
        QTest::newRow("false") << "return false;" << false;
        QTest::newRow("number 1") << "return 1;" << false;
        QTest::newRow("string") << "return 'true';" << false;
        QTest::newRow("no result") << "" << false;
        QTest::newRow("throws") << "throw new Error('boom');" << false;
        QTest::newRow("boolean object") << "return new Boolean(true);" << false;
    }
    void handledResult()
    {
        QFETCH(QString, body);
        QFETCH(bool, handled);
        run(mainFrame(), QString("window.setMessageCallback('onBrowserMsg', function(a) {"
                                 " window.received.push('called'); %1 })")
                             .arg(body));
        QCOMPARE(deliver(message("onBrowserMsg")), handled);
        // 'called' proves each function ran, so a false result comes from its return value and not
        // from a missing call.
        QCOMPARE(received(mainFrame()), QStringList{"called"});
        // The page goes on working after a throwing function.
        QCOMPARE(evaluate(mainFrame(), "1 + 1").toInt(), 2);
    }

    // Registrations under a name differing only in case, or under a name outside the event set,
    // receive neither sendDevicesChanged nor a message sent by that exact name.
    void namesAreCaseSensitiveAndOnlyTheSeven()
    {
        run(mainFrame(), "window.listen('DevicesChanged', true)");
        run(mainFrame(), "window.listen('somethingElse', true)");
        g_clientHandler->sendDevicesChanged(1);
        QVERIFY(!deliver(message("somethingElse")));
        QVERIFY(!deliver(message("DevicesChanged")));
        QCOMPARE(received(mainFrame()), QStringList());
    }

    // Each row passes arguments that do not fit the form of one name string and one function.
    void wrongArgumentsRegisterNothing_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("no arguments") << "window.setMessageCallback()";
        QTest::newRow("one argument") << "window.setMessageCallback('onBrowserMsg')";
        QTest::newRow("name not a string")
            << "window.setMessageCallback(7, function() { return true; })";
        QTest::newRow("not a function") << "window.setMessageCallback('onBrowserMsg', true)";
        QTest::newRow("three arguments")
            << "window.setMessageCallback('onBrowserMsg', function() { return true; }, 1)";
    }
    void wrongArgumentsRegisterNothing()
    {
        QFETCH(QString, call);
        QString exception;
        CefTesting::evaluate(mainFrame(), call, &exception);
        // A wrong call raises no JavaScript exception; it quietly does nothing.
        QCOMPARE(exception, QString());
        // No function holds the name afterwards, so the message is not handled.
        QVERIFY(!deliver(message("onBrowserMsg")));
    }

    // Events are not kept for later registrations: 'early' is dropped and only 'late' arrives.
    void eventWithoutRegistrationIsLost()
    {
        g_clientHandler->sendBrowserMsg("early");
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        g_clientHandler->sendBrowserMsg("late");
        QCOMPARE(received(mainFrame()), QStringList{"onBrowserMsg:[\"late\"]"});
    }

    // The arguments reach the page as one array. Booleans, integers, doubles, strings and nested
    // lists, empty ones included, convert as they are, while binary, dictionary and null entries
    // each become null.
    void listValuesConvert()
    {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("onBrowserMsg");
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        args->SetBool(0, true);
        args->SetInt(1, -7);
        args->SetDouble(2, 2.5);
        args->SetString(3, "s");
        CefRefPtr<CefListValue> inner = CefListValue::Create();
        inner->SetInt(0, 1);
        CefRefPtr<CefListValue> innermost = CefListValue::Create();
        innermost->SetString(0, "deep");
        inner->SetList(1, innermost);
        inner->SetList(2, CefListValue::Create());
        args->SetList(4, inner);
        const char bytes[] = {1, 2, 3};
        args->SetBinary(5, CefBinaryValue::Create(bytes, sizeof(bytes)));
        CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
        dictionary->SetInt("a", 1);
        args->SetDictionary(6, dictionary);
        args->SetNull(7);
        run(mainFrame(), "window.listen('onBrowserMsg', true)");
        QVERIFY(deliver(m));
        QCOMPARE(received(mainFrame()),
                 QStringList{"onBrowserMsg:[true,-7,2.5,\"s\",[1,[\"deep\"],[]],null,null,null]"});

        // A message with no arguments is still delivered and handled, as an empty array.
        CefRefPtr<CefProcessMessage> empty = CefProcessMessage::Create("onBrowserMsg");
        QVERIFY(deliver(empty));
        QCOMPARE(received(mainFrame()).last(), QString("onBrowserMsg:[]"));
    }

    // With the main browser closed the handler has none, and a send still passes through the sink
    // without reaching any page.
    void eventsWithoutMainBrowserAreDropped()
    {
        QVERIFY(closeBrowser(page));
        QCOMPARE(g_clientHandler->mainBrowser(), nullptr);
        QStringList sunk;
        ClientHandler::setPageEventSink(
            [&sunk](const QString &n, const QVariantList &) { sunk << n; });
        g_clientHandler->sendDevicesChanged(1); // nothing to send it to; must not fail
        ClientHandler::setPageEventSink(nullptr);
        QCOMPARE(sunk, QStringList{"devicesChanged"});
        // A new browser is created and becomes the main browser again, so later cases have a page.
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        QCOMPARE(g_clientHandler->mainBrowser()->GetIdentifier(), page->GetIdentifier());
    }

    // "macroItem" goes to the browser registered under the view address, not to the main one.
    void macroItemRoutedByViewAddress()
    {
        // A browser created while the view URL is set is registered under it; the URL is cleared
        // so the next browser is not.
        g_clientHandler->setCurrentViewUrl("macro/macro.html");
        CefRefPtr<CefBrowser> macro = createBrowser(pageUrl("page.js"));
        QVERIFY(macro);
        // The macro browser's page is the same fixture page, so it has listen as well.
        g_clientHandler->setCurrentViewUrl(QString());
        run(macro->GetMainFrame(), "window.listen('macroItem', true)");
        run(mainFrame(), "window.listen('macroItem', true)");
        run(mainFrame(), "window.listen('onBrowserMsg', true)");

        // Only the first call matches the registration exactly. The last argument picks the
        // browser and is not passed on, so the page sees four arguments.
        g_clientHandler->sendMacroItem("0", "65", "1", "", "macro/macro.html");
        g_clientHandler->sendMacroItem("1", "x", "y", "z", "Macro/macro.html"); // case differs
        g_clientHandler->sendMacroItem("2", "100", "", "", "nowhere.html");
        g_clientHandler->sendBrowserMsg("main");
        QCOMPARE(received(macro->GetMainFrame()),
                 QStringList{"macroItem:[\"0\",\"65\",\"1\",\"\"]"});
        // The main frame also listened for macroItem yet got nothing, so macroItem never falls
        // back to the main browser.
        QCOMPARE(received(mainFrame()), QStringList{"onBrowserMsg:[\"main\"]"});
        QVERIFY(closeBrowser(macro));
        g_clientHandler->sendMacroItem("0", "65", "1", "", "macro/macro.html"); // gone: nowhere
    }
};

// prepareEnvironment runs before the QApplication object is built.
int main(int argc, char **argv)
{
    prepareEnvironment();
    QApplication application(argc, argv);
    tst_pagebridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagebridge.moc"
