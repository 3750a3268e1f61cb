// The page channel of the webengine engine when answers do not wait for the page: many
// queries in flight get their answers in the order they were given, an answer for a page
// that navigated away or for a cancelled query reaches nobody, and what the channel keeps
// for a query is gone once the query ended.

#include "cef.h"
#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/qcefwebview.h"
#include "webengine/webengine_bridge.h"
#include "webengine_fixture.h"

#include <QDir>
#include <QtTest>

#include <algorithm>
#include <map>

using namespace WebEngineFixture;

namespace {

// A message goes in parts beyond this many characters, in parts of this many bytes: small,
// so that short texts cross many part boundaries, each at another place of the text's blocks
// (the part size has no factor in common with a block's length).
constexpr int wholeSize = 256;
constexpr int partBytes = 61;

// The page's script is the test's other half. report() sends text back as a 'report:' query.
// burst() fires count queries in one loop and reports the order of their answers once all have
// arrived. hold() keeps the id cefQuery returned under a name so that cancel() and cancelAfter()
// can cancel it later. On load the page reports 'loaded:' plus its query string, which is how the
// native side knows the script runs and the channel works.
const char channelPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function report(text) { cefQuery({request: 'report:' + text}); }
function burst(count) {
    var order = [];
    for (var i = 0; i < count; ++i) {
        cefQuery({request: 'burst:' + i,
                  onSuccess: function (response) {
                      order.push(response);
                      if (order.length === count)
                          report('order:' + order.join(','));
                  },
                  onFailure: function (code) { report('failed:' + code); }});
    }
    return true;
}
var held = {};
function hold(name, persistent) {
    held[name] = cefQuery({request: 'hold:' + name, persistent: !!persistent,
                           onSuccess: function (response) { report('got:' + name + ':' + response); },
                           onFailure: function (code, text) { report('failure:' + name + ':' + code); }});
    return held[name];
}
function cancel(name) { cefQueryCancel(held[name]); return true; }
// Busy until the answer has surely reached the page's queue, then cancels.
function cancelAfter(name, ms) {
    var until = Date.now() + ms;
    while (Date.now() < until) {}
    cefQueryCancel(held[name]);
    return true;
}
// A text of count blocks, each with every kind of character that must survive the way: two,
// three and four bytes of UTF-8 (a surrogate pair), a quote, a backslash, a line feed and a
// control character.
function longText(count, seed) {
    return (seed + '\u00e9\u20ac\ud83d\ude00\u0022\u005c\n\u0001<').repeat(count);
}
// Sends that many long requests at once; each answer is checked against the text it must be.
function sendLong(queries, count) {
    setTimeout(function () {
        var answered = 0, whole = 0;
        for (var i = 0; i < queries; ++i) {
            (function (i) {
                cefQuery({request: 'long:' + i + ':' + longText(count, 'request:'),
                          onSuccess: function (answer) {
                              if (answer === longText(count, 'answer' + i + ':'))
                                  ++whole;
                              if (++answered === queries)
                                  report('long answers whole:' + whole);
                          },
                          onFailure: function (code) { report('long failed:' + code); }});
            })(i);
        }
    }, 0);
    return true;
}
report('loaded:' + location.search);
</script></head><body>channel</body></html>
)HTML";

} // namespace

// Each test drives the page by running script in its main frame. The jsMessage handler files each
// request by its prefix into the members below, and the test then answers through the stored
// callbacks from the native side, in whatever order or thread it needs.
class tst_webengine_channel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void answersKeepTheirOrderWhenManyAreInFlight_data();
    void answersKeepTheirOrderWhenManyAreInFlight();
    void answerToANavigatedPageReachesNobody();
    void cancelledQueryGetsNoAnswer();
    void queryStateIsGoneOnceTheQueryEnded_data();
    void queryStateIsGoneOnceTheQueryEnded();
    void longTextsCrossWholeBothWays_data();
    void longTextsCrossWholeBothWays();

private:
    using Callback = CefRefPtr<CefMessageRouterBrowserSide::Callback>;

    CefRefPtr<CefFrame> mainFrame() const
    {
        // Gives a null frame while there is no view or no browser yet, and run() hands that frame
        // on unchecked.
        CefRefPtr<CefBrowser> browser = view ? view->currentBrowser() : nullptr;
        return browser ? browser->GetMainFrame() : nullptr;
    }
    bool load(const QString &search);
    QVariant run(const QString &script) { return CefTesting::evaluate(mainFrame(), script); }

    QWidget *window = nullptr;
    QCefWebView *view = nullptr;
    QString pageUrl;
    // Text after 'report:' in arrival order. init() clears it before every test and data row, so a
    // report found here belongs to the current one.
    QStringList reports;
    // Keyed by the index the page put after 'burst:'; a repeated index replaces the callback,
    // while burstArrivals would still record it twice.
    std::map<int, Callback> burstCallbacks;
    QList<int> burstArrivals;
    // Keyed by the name after 'hold:'; a second hold with the same name replaces the first
    // callback.
    std::map<QString, Callback> heldCallbacks;
    // Block count the handler rebuilds the expected request text from; it must be set before
    // sendLong runs.
    int longBlocks = 0;
    std::map<int, Callback> longCallbacks;
    // Indexes of long requests whose text arrived exactly as the page built it.
    QList<int> wholeLongRequests;
};

namespace {

// The page's longText.
QString longText(int count, const QString &seed)
{
    // Mirrors the page's block character for character: the same two-unit surrogate pair, then
    // quote, backslash, line feed and the control character. With the 8-character seed 'request:'
    // a block is 17 UTF-16 units long.
    const QString block = seed + QChar(0xe9) + QChar(0x20ac) + QChar(0xd83d) + QChar(0xde00) +
                          QStringLiteral("\"\\\n") + QChar(1) + QLatin1Char('<');
    return block.repeated(count);
}

} // namespace

void tst_webengine_channel::initTestCase()
{
    // The expectations here hold only for the webengine engine, so the whole suite stops on any
    // other.
    QCOMPARE(CefTesting::engineName(), QStringLiteral("webengine"));
    // Before the page: its glue takes the sizes when it is created.
    WebEngine::setMessageSizesForTesting(wholeSize, partBytes);
    // The page is written under view/ beside the executable, so that directory has to exist first.
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/view"));
    pageUrl = writePage(QStringLiteral("view/tst_webengine_channel.html"), channelPage);
    QVERIFY(!pageUrl.isEmpty());

    window = new QWidget;
    window->resize(browserSize);
    view = new QCefWebView(window);
    view->resize(browserSize);
    // Report queries are answered at once with an empty success, so they never stay open. Burst,
    // hold and long callbacks are only stored, to be answered later by the test. A request with
    // any other prefix is neither stored nor answered.
    connect(view, &QCefWebView::jsMessage, this,
            [this](const QString &request, const Callback callback) {
                if (request.startsWith(QLatin1String("report:"))) {
                    reports.append(request.mid(7));
                    callback->Success("");
                } else if (request.startsWith(QLatin1String("burst:"))) {
                    burstCallbacks[request.mid(6).toInt()] = callback;
                    burstArrivals.append(request.mid(6).toInt());
                } else if (request.startsWith(QLatin1String("hold:"))) {
                    heldCallbacks[request.mid(5)] = callback;
                } else if (request.startsWith(QLatin1String("long:"))) {
                    // A long request is 'long:<index>:<text>', and the text has colons of its own.
                    // The search therefore starts after 'long:' and takes the first colon, the one
                    // that ends the index.
                    const int separator = request.indexOf(QLatin1Char(':'), 5);
                    const int index = request.midRef(5, separator - 5).toInt();
                    longCallbacks[index] = callback;
                    const QString prefix = QStringLiteral("long:%1:").arg(index);
                    // Rebuilding the prefix from the parsed index checks that the digits are all
                    // there was, and only then is the rest compared to the full expected text.
                    if (request.startsWith(prefix) &&
                        request.midRef(prefix.size()) == longText(longBlocks, "request:"))
                        wholeLongRequests.append(index);
                }
            });
    // The first document gets '?first', and the test case starts only once the page's own
    // 'loaded:?first' report came back over the channel.
    QVERIFY(view->load(QUrl(pageUrl + "?first")));
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("loaded:?first"), pageTimeoutMs);
}

void tst_webengine_channel::cleanupTestCase()
{
    // The browser is closed forcibly, and the window is deleted only after the list of browsers is
    // empty. Passing 0, 0 then gives the message sizes back.
    if (CefRefPtr<CefBrowser> browser = view->currentBrowser())
        browser->GetHost()->CloseBrowser(true);
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::browsers().isEmpty(), pageTimeoutMs);
    delete window;
    WebEngine::setMessageSizesForTesting(0, 0);
}

void tst_webengine_channel::init()
{
    // Waiting for idle before clearing lets late messages of the previous test land now, instead
    // of appearing in the next one.
    QVERIFY(CefTesting::waitForIdle());
    reports.clear();
    burstCallbacks.clear();
    burstArrivals.clear();
    heldCallbacks.clear();
    longCallbacks.clear();
    wholeLongRequests.clear();
}

bool tst_webengine_channel::load(const QString &search)
{
    const QString loaded = QStringLiteral("loaded:") + search;
    // Navigates, then polls for the page's 'loaded:' report with this query string. qWait keeps
    // the event loop turning, so jsMessage can deliver it. Gives false on a failed navigation, on
    // a timeout, or when the wait for idle fails.
    if (!view->navigate(QUrl(pageUrl + search)))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!reports.contains(loaded) && timer.elapsed() < pageTimeoutMs)
        QTest::qWait(20);
    return reports.contains(loaded) && CefTesting::waitForIdle();
}

void tst_webengine_channel::answersKeepTheirOrderWhenManyAreInFlight_data()
{
    QTest::addColumn<int>("count");
    // 300 queries fit in one message from the page; the second row needs more than one.
    QTest::newRow("300") << 300;
    // More than the page sends in one message.
    QTest::newRow("1,200") << 1200;
}

void tst_webengine_channel::answersKeepTheirOrderWhenManyAreInFlight()
{
    QFETCH(int, count);
    // burst() issues every query in one synchronous loop before it returns true.
    QVERIFY(run(QStringLiteral("burst(%1)").arg(count)).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(int(burstCallbacks.size()), count, pageTimeoutMs);
    // Each query reached the native side once, in the order the page sent them.
    QCOMPARE(burstArrivals.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(burstArrivals.at(i), i);
    // Answered last to first, some from another thread: the page must see that order.
    QStringList expected;
    for (int i = count - 1; i >= 0; --i) {
        expected.append(QString::number(i));
        Callback callback = burstCallbacks[i];
        // Every third index is answered from a thread of its own. The thread is joined before the
        // next answer, so the native order of answers stays strictly descending.
        if (i % 3 == 0) {
            QThread *thread = QThread::create([callback, i] { callback->Success(std::to_string(i)); });
            thread->start();
            QVERIFY(thread->wait(5000));
            delete thread;
        } else {
            callback->Success(std::to_string(i));
        }
    }
    const QString order = QStringLiteral("order:") + expected.join(',');
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains(order), pageTimeoutMs);
    // A second answer to any of them reaches nobody.
    for (auto &entry : burstCallbacks)
        entry.second->Success("again");
    QVERIFY(CefTesting::waitForIdle());
    QCOMPARE(reports.filter(QStringLiteral("order:")).size(), 1);
}

void tst_webengine_channel::answerToANavigatedPageReachesNobody()
{
    // hold() returns cefQuery's id, so a positive number means the page got a query id.
    QVERIFY(run(QStringLiteral("hold('old')")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.count("old"), pageTimeoutMs);
    Callback old = heldCallbacks["old"];

    // Navigates while 'old' is still open on the native side, so its callback outlives its
    // document.
    QVERIFY(load(QStringLiteral("?second")));
    // The new document's first query takes the same numbers the old one had.
    QVERIFY(run(QStringLiteral("hold('new')")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.count("new"), pageTimeoutMs);
    // The stale answer goes out only after 'new' is open. If the two queries shared their numbers
    // it could be taken for 'new', and the check over all reports below would find 'stale'.
    old->Success("stale");
    QVERIFY(CefTesting::waitForIdle());
    // Answering 'new' afterwards shows that the stale answer left the live query untouched.
    heldCallbacks["new"]->Success("fresh");
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("got:new:fresh"), pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    for (const QString &report : reports)
        QVERIFY2(!report.contains(QLatin1String("stale")), qPrintable(report));
}

void tst_webengine_channel::cancelledQueryGetsNoAnswer()
{
    QVERIFY(run(QStringLiteral("hold('late')")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.count("late"), pageTimeoutMs);
    // First case: the cancel has been handled before the answer is sent, so the answer comes after
    // the query is gone.
    QVERIFY(run(QStringLiteral("cancel('late')")).toBool());
    QVERIFY(CefTesting::waitForIdle());
    heldCallbacks["late"]->Success("late");
    heldCallbacks.clear();

    QVERIFY(run(QStringLiteral("hold('kept')")).toInt() > 0);
    QVERIFY(run(QStringLiteral("hold('cancelled')")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.size() == 2, pageTimeoutMs);
    // Answered while the page is busy: the answer waits in the page's queue behind the
    // cancel, and must not run the page's function.
    Callback cancelled = heldCallbacks["cancelled"];
    // Set to fire 50 ms in, well inside the 1500 ms cancelAfter spends busy, so the answer is
    // already waiting when the cancel runs.
    QTimer::singleShot(50, this, [cancelled] { cancelled->Success("early"); });
    QVERIFY(run(QStringLiteral("cancelAfter('cancelled', 1500)")).toBool());
    QVERIFY(CefTesting::waitForIdle());
    // The kept query's answer is a marker: once it is reported, the page has worked through its
    // queue past the cancel and the early answer.
    heldCallbacks["kept"]->Success("answer");
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("got:kept:answer"), pageTimeoutMs);
    QVERIFY(CefTesting::waitForIdle());
    for (const QString &report : reports)
        QVERIFY2(!report.startsWith(QLatin1String("got:cancelled"))
                     && !report.startsWith(QLatin1String("got:late")),
                 qPrintable(report));
}

void tst_webengine_channel::queryStateIsGoneOnceTheQueryEnded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answer"); // success, failure, none
    // Queries expected still open after the rounds. Only a persistent query answered with success
    // stays open; a failure ends even a persistent one.
    QTest::addColumn<int>("heldQueries");

    QTest::newRow("answered") << "hold('q')" << "success" << 0;
    QTest::newRow("failed") << "hold('q')" << "failure" << 0;
    QTest::newRow("persistent after a success") << "hold('q', true)" << "success" << 1;
    QTest::newRow("persistent after a failure") << "hold('q', true)" << "failure" << 0;
    // No answer is sent here, though the hold request may still reach the handler; the next
    // round's clear drops its callback.
    QTest::newRow("cancelled") << "hold('q'); cancel('q')" << "none" << 0;
    // This query has no answer functions, and the script's value is a bool, so run() still gives a
    // valid result.
    QTest::newRow("no answer functions") << "cefQuery({request: 'hold:q'}) > 0" << "success"
                                         << 0;
}

void tst_webengine_channel::queryStateIsGoneOnceTheQueryEnded()
{
    QFETCH(QString, script);
    QFETCH(QString, answer);
    QFETCH(int, heldQueries);

    // A fresh document for each row, so its channel state is the baseline the counts are compared
    // against.
    QVERIFY(load(QStringLiteral("?state")));
    const QVariantMap before = CefTesting::channelState(mainFrame());
    QVERIFY(!before.isEmpty());

    // Twenty rounds turn anything left behind per query into clear growth of the counts below.
    for (int round = 0; round < 20; ++round) {
        heldCallbacks.clear();
        QVERIFY(run(script).isValid());
        if (answer != QLatin1String("none")) {
            QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.count("q"), pageTimeoutMs);
            if (answer == QLatin1String("success"))
                heldCallbacks["q"]->Success("x");
            else
                heldCallbacks["q"]->Failure(0, "x");
        }
        QVERIFY(CefTesting::waitForIdle());
        // Only the persistent row still has an open query after its success; a failure ends it, so
        // the round adds nothing.
        if (heldQueries && heldCallbacks.count("q"))
            heldCallbacks["q"]->Failure(0, "end"); // each round leaves nothing behind
        QVERIFY(CefTesting::waitForIdle());
    }
    // Then a single persistent query is left open after a success, giving the one expected query.
    if (heldQueries) {
        QVERIFY(run(script).isValid());
        QTRY_VERIFY_WITH_TIMEOUT(heldCallbacks.count("q"), pageTimeoutMs);
        heldCallbacks["q"]->Success("x");
    }
    QVERIFY(CefTesting::waitForIdle());
    // The flush of ended queries rides on the page's next message at the latest.
    QTRY_VERIFY_WITH_TIMEOUT(CefTesting::channelState(mainFrame()).value("nativeResults").toInt()
                                 == heldQueries,
                             pageTimeoutMs);
    // The open persistent query accounts for one extra query and two functions, its onSuccess and
    // onFailure.
    const QVariantMap after = CefTesting::channelState(mainFrame());
    QCOMPARE(after.value("queries").toInt(), before.value("queries").toInt() + heldQueries);
    QCOMPARE(after.value("functions").toInt(),
             before.value("functions").toInt() + 2 * heldQueries);
}

void tst_webengine_channel::longTextsCrossWholeBothWays_data()
{
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("blocks"); // of 17 characters each
    // With the 'request:' seed, 16 blocks of 17 units make 272 characters, just past wholeSize's
    // 256.
    QTest::newRow("one just over the whole size each way") << 1 << 16;
    QTest::newRow("one of 3400 characters each way") << 1 << 200;
    // Sent at once, they travel together.
    QTest::newRow("25 of 1700 characters each way") << 25 << 100;
}

void tst_webengine_channel::longTextsCrossWholeBothWays()
{
    QFETCH(int, queries);
    QFETCH(int, blocks);
    // Generous: the texts cross several threads and processes on a machine under load.
    const int longTimeoutMs = 60000;
    // Set before sendLong runs, because the handler checks each request against this block count
    // as it arrives.
    longBlocks = blocks;
    // Compared as a difference, since earlier tests have crossed parts through the same counter.
    const int partsBefore = WebEngine::partsCrossedForTesting();
    QVERIFY(run(QStringLiteral("sendLong(%1, %2)").arg(queries).arg(blocks)).toBool());
    // No answer goes out until every request is in, so the answers also travel together.
    QTRY_VERIFY_WITH_TIMEOUT(int(longCallbacks.size()) == queries, longTimeoutMs);
    QCOMPARE(wholeLongRequests.size(), queries);

    for (auto &entry : longCallbacks)
        entry.second->Success(
            longText(blocks, QStringLiteral("answer%1:").arg(entry.first)).toStdU16String());
    longCallbacks.clear();
    const QString whole = QStringLiteral("long answers whole:%1").arg(queries);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.filter(QStringLiteral("long ")).isEmpty(), longTimeoutMs);
    // There must be exactly one 'long ' report, and it must count every answer whole; any 'long
    // failed' report fails the test here.
    QCOMPARE(reports.filter(QStringLiteral("long ")), QStringList{whole});
    // Each text crossed in parts both ways: at least its characters over the part size.
    const int leastParts = 2 * queries * (17 * blocks / partBytes);
    QVERIFY2(WebEngine::partsCrossedForTesting() - partsBefore >= leastParts,
             qPrintable(QString::number(WebEngine::partsCrossedForTesting() - partsBefore)));
}

int main(int argc, char **argv)
{
    // Runs the suite with ClientApp. The first lambda creates the global g_clientHandler and the
    // second sets it back to null.
    return runSuite<tst_webengine_channel, ClientApp>(
        argc, argv, [] { g_clientHandler = new ClientHandler; }, [] { g_clientHandler = nullptr; });
}

#include "tst_webengine_channel.moc"
