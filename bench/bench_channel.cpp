// The page channel of the webengine engine against a bare QWebChannel call in the same
// QtWebEngine: the median of sequential round trips, a burst of 10,000 queries (each
// answered exactly once), the process's memory after 50,000 queries against after 1,000,
// and device reports at 1,000 per second from the simulated gamepad's thread to the page
// (the backlog when the 10 s of sending end, and the CPU share of the program with its
// browser processes) against the same reports signalled over the bare channel. Both pages
// time themselves with performance.now().

#include "benchfigures.h"

#include "cef.h"
#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "dcsimclient.h"
#include "device/devices_handler.h"
#include "browser/qcefwebview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// send(text, onAnswer) and report(text) are defined per page.
const char figures[] = R"JS(
function sequential(count) {
    var times = [], done = 0;
    function one() {
        var start = performance.now();
        send('ping', function () {
            times.push(performance.now() - start);
            if (++done < count)
                one();
            else {
                times.sort(function (a, b) { return a - b; });
                report('sequential:' + times[Math.floor(count / 2)]);
            }
        });
    }
    one();
    return true;
}
function burst(count) {
    var answers = new Uint32Array(count), answered = 0, start = performance.now();
    for (var i = 0; i < count; ++i) {
        (function (k) {
            send('ping', function () {
                ++answers[k];
                if (++answered !== count)
                    return;
                var took = performance.now() - start;
                // Late duplicates would show within this wait.
                setTimeout(function () {
                    var once = answered === count && answers.every(function (n) { return n === 1; });
                    report('burst:' + took + ':' + (once ? 'once' : 'not-once'));
                }, 100);
            });
        })(i);
    }
    return true;
}
// Device reports carry their number in the first four bytes: counted, and checked in order.
var reports = { got: 0, next: 0, disorder: 0 };
function onReport(hex) {
    var number = parseInt(hex.substr(0, 8), 16);
    if (number !== reports.next)
        ++reports.disorder;
    reports.next = number + 1;
    ++reports.got;
}
)JS";

// Builds two pages around the same figures script: one whose send and report go through cefQuery
// on a QCefWebView, and one whose send and report call a QWebChannel object on a plain
// QWebEngineView. Both pages report results as "kind:…" text, which lands in the global
// lastReport. startPages must succeed before any figure runs. Each figure then drives one page
// through runInPage or pageNumber and polls with BenchFigures::waitFor. main sets up the browser
// library, the simulated gamepad and the device link, and tears them down in a fixed order after
// the run.
const char channelPage[] = R"HTML(<!DOCTYPE html><html><head><script>
function send(text, onAnswer) { cefQuery({request: text, persistent: false, onSuccess: onAnswer}); }
function report(text) { cefQuery({request: 'report:' + text}); }
setMessageCallback('onDeviceData', function (args) { onReport(args[0]); return true; });
%1
</script></head><body>channel</body></html>)HTML";

// The page calls bench.ready() only once channel.objects.bench is bound, and startPages waits for
// that. send passes ping's return value to onAnswer, and deviceData feeds the same onReport as the
// channel page's message callback.
const char barePage[] = R"HTML(<!DOCTYPE html><html><head><script>
var bench = null;
new QWebChannel(qt.webChannelTransport, function (channel) {
    bench = channel.objects.bench;
    bench.deviceData.connect(onReport);
    bench.ready();
});
function send(text, onAnswer) { bench.ping(text, onAnswer); }
function report(text) { bench.report(text); }
%1
</script></head><body>bare</body></html>)HTML";

// Holds the last report of either page. runInPage clears it and waits for one that starts with its
// own kind.
QString lastReport;

// Published to the bare page as "bench". ping answers every query with "pong", as the channel
// page's handler does. deviceData is emitted on the Qt main thread through a queued call from the
// sender thread.
class BareObject : public QObject
{
    Q_OBJECT
public:
    // Set by the page once its channel object exists.
    bool isReady = false;
    Q_INVOKABLE QString ping(const QString &) { return QStringLiteral("pong"); }
    Q_INVOKABLE void report(const QString &text) { lastReport = text; }
    Q_INVOKABLE void ready() { isReady = true; }
signals:
    void deviceData(const QString &hex);
};

// Created by startPages and deleted by main during teardown.
QCefWebView *view = nullptr;
QWebEngineView *bareView = nullptr;
BareObject *bare = nullptr;
// Set by the first "report:" query that reaches the channel handler.
bool channelReady = false;

// Writes into "view" below the application's folder, putting the figures script in place of %1.
// Returns an empty string when the file cannot be opened.
QString writePage(const QString &name, const char *html)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/view");
    QDir().mkpath(folder);
    QFile file(folder + '/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(QString::fromLatin1(html).arg(QString::fromLatin1(figures)).toUtf8());
    return file.fileName();
}

bool startPages()
{
    view = new QCefWebView;
    view->resize(320, 240);
    // Every query is answered with "pong", reports included. A report keeps the text after its
    // 7-character prefix, so "report:burst:12.5:once" becomes "burst:12.5:once".
    QObject::connect(view, &QCefWebView::jsMessage,
                     [](const QString &request,
                        const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
                         if (request.startsWith(QLatin1String("report:"))) {
                             lastReport = request.mid(7);
                             channelReady = true;
                         }
                         callback->Success("pong");
                     });
    view->load(QUrl::fromLocalFile(writePage("bench_channel.html", channelPage)));
    view->show();

    bare = new BareObject;
    bareView = new QWebEngineView;
    bareView->resize(320, 240);
    // qwebchannel.js comes from Qt's resources. It is injected at document creation in the main
    // world, so QWebChannel and qt.webChannelTransport exist before the page's own script runs.
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setSourceCode(QString::fromUtf8(client.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    bareView->page()->scripts().insert(script);
    auto *channel = new QWebChannel(bareView->page());
    channel->registerObject(QStringLiteral("bench"), bare);
    bareView->page()->setWebChannel(channel);
    bareView->load(QUrl::fromLocalFile(writePage("bench_bare.html", barePage)));
    bareView->show();

    // Waits up to 30 s for both the browser to be created and the bare page to call ready.
    if (!BenchFigures::waitFor(
            [] { return view->browserState() == QCefWebView::Created && bare->isReady; }, 30000))
        return false;
    // The page's first report says its channel is up.
    return BenchFigures::waitFor(
        [] {
            // Re-evaluates report('up') on each poll until a report query reaches the handler.
            // currentBrowser may still be null early on, so it is checked first.
            if (channelReady)
                return true;
            CefRefPtr<CefBrowser> browser = view->currentBrowser();
            if (browser)
                CefTesting::evaluate(browser->GetMainFrame(), QStringLiteral("report('up')"));
            return channelReady;
        },
        30000);
}

// Runs the script in the page and waits for its report; the report, or empty. Reports of
// other kinds (the start-up probe's late "up") are passed over.
QString runInPage(bool onChannel, const QString &script)
{
    // The kind is the function name plus a colon, so "sequential(200)" waits for a report starting
    // "sequential:".
    const QString kind = script.left(script.indexOf('(')) + ':';
    // Cleared first, so that an earlier report of the same kind cannot end this wait.
    lastReport.clear();
    if (onChannel)
        CefTesting::evaluate(view->currentBrowser()->GetMainFrame(), script);
    else
        bareView->page()->runJavaScript(script);
    // Waits up to 120 s. On a timeout the empty result makes the callers skip the figure.
    BenchFigures::waitFor([&kind] { return lastReport.startsWith(kind); }, 120000);
    return lastReport.startsWith(kind) ? lastReport : QString();
}

void roundTrip(benchmark::State &state, bool onChannel)
{
    // Each iteration's time is the page's own measurement. "sequential:0.35" is the median of 200
    // round trips in milliseconds, and becomes 0.00035 s.
    for (auto _ : state) {
        const QString report = runInPage(onChannel, QStringLiteral("sequential(200)"));
        if (!report.startsWith(QLatin1String("sequential:"))) {
            state.SkipWithError("no report");
            return;
        }
        state.SetIterationTime(report.mid(11).toDouble() / 1000.0);
    }
}

void burst(benchmark::State &state, bool onChannel)
{
    for (auto _ : state) {
        // "burst:850.2:once" splits into three parts. Part 1 is the milliseconds until the last
        // answer, without the 100 ms duplicate wait.
        const QStringList report = runInPage(onChannel, QStringLiteral("burst(10000)")).split(':');
        if (report.size() != 3 || report.at(0) != QLatin1String("burst")) {
            state.SkipWithError("no report");
            return;
        }
        if (report.at(2) != QLatin1String("once")) {
            state.SkipWithError("a query was not answered exactly once");
            return;
        }
        state.SetIterationTime(report.at(1).toDouble() / 1000.0);
    }
}

void ChannelRoundTrip(benchmark::State &state) { roundTrip(state, true); }
void BareRoundTrip(benchmark::State &state) { roundTrip(state, false); }
void ChannelBurst(benchmark::State &state) { burst(state, true); }
void BareBurst(benchmark::State &state) { burst(state, false); }

// Heap and resident size after 1,000 and after 50,000 queries, in bursts of 1,000.
void ChannelMemory(benchmark::State &state)
{
    double heapAt1k = 0, heapAt50k = 0, rssAt1k = 0, rssAt50k = 0;
    for (auto _ : state) {
        // 50 bursts of 1,000 make 50,000 queries. The baseline is sampled after the first burst,
        // once CefTesting::waitForIdle has returned.
        for (int done = 0; done < 50; ++done) {
            if (!runInPage(true, QStringLiteral("burst(1000)")).endsWith(QLatin1String(":once"))) {
                state.SkipWithError("a query was not answered exactly once");
                return;
            }
            CefTesting::waitForIdle();
            if (done == 0) {
                heapAt1k = BenchFigures::heapBytes();
                rssAt1k = BenchFigures::residentBytes();
            }
        }
        heapAt50k = BenchFigures::heapBytes();
        rssAt50k = BenchFigures::residentBytes();
    }
    // The counters take the samples of the last iteration; the figure is registered with one
    // iteration.
    state.counters["heap_growth_bytes"] = heapAt50k - heapAt1k;
    state.counters["rss_growth_bytes"] = rssAt50k - rssAt1k;
}

// ---- device reports -------------------------------------------------------------------------

constexpr int reportsPerSecond = 1000;
constexpr int reportSeconds = 10;
const QString reportHardwareId = QStringLiteral("HID\\Vid_258a&Pid_1016&bench");

devices_handler *deviceLink = nullptr;

// A number of the page, read on the Qt main thread; -1 when it gave none.
double pageNumber(bool onChannel, const QString &script)
{
    // The channel page is read synchronously. A result that is not a number gives -1.
    if (onChannel) {
        bool ok = false;
        const double value =
            CefTesting::evaluate(view->currentBrowser()->GetMainFrame(), script).toDouble(&ok);
        return ok ? value : -1;
    }
    // runJavaScript answers asynchronously, so -2 marks "no answer yet". The shared_ptr keeps the
    // value alive if the callback comes after a timeout. Both a non-number and a timeout give -1.
    auto value = std::make_shared<double>(-2);
    bareView->page()->runJavaScript(script, [value](const QVariant &result) {
        bool ok = false;
        *value = result.toDouble(&ok);
        if (!ok)
            *value = -1;
    });
    BenchFigures::waitFor([value] { return *value != -2; }, 30000);
    return *value == -2 ? -1 : *value;
}

void deviceReports(benchmark::State &state, bool onChannel)
{
    const int count = reportsPerSecond * reportSeconds;
    double backlog = 0, cpuShare = 0;
    for (auto _ : state) {
        // The reset ends in "; 0", so a page that ran it answers 0.
        const QString reset = QStringLiteral("reports = { got: 0, next: 0, disorder: 0 }; 0");
        if (pageNumber(onChannel, reset) != 0) {
            state.SkipWithError("the page did not answer");
            return;
        }
        std::atomic<bool> sent{false};
        // Paced by the clock, not by sleeps: a late wake-up sends the reports it owes at once.
        std::thread sender([onChannel, count, &sent] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                // Report i is due i milliseconds after start: i = 2500 is sent at 2.5 s, and the
                // last of the 10,000 reports at about 10 s.
                std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                          i * 1000000LL / reportsPerSecond));
                // The number goes big-endian into the first four bytes, so the page's parseInt of
                // the first 8 hex digits reads it back. For example, i = 258 gives "00000102"
                // followed by the rest of the bytes.
                QByteArray report(8, '\0');
                qToBigEndian<quint32>(quint32(i), report.data());
                report[7] = char(0x5a);
                // The channel path goes through the simulated gamepad and the device link. The
                // bare path hex-encodes the report and emits deviceData on the main thread.
                if (onChannel) {
                    DcSim::injectReport(report);
                } else {
                    const QString hex = QString::fromLatin1(report.toHex());
                    QMetaObject::invokeMethod(bare, [hex] { emit bare->deviceData(hex); },
                                              Qt::QueuedConnection);
                }
            }
            sent = true;
        });
        // The CPU time and the wall time run from just after the sender starts until reports.got
        // has been read. The CPU share is their ratio, so 2.5 CPU seconds over 10 s gives 0.25.
        const double cpuBefore = BenchFigures::treeCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        BenchFigures::waitFor([&sent] { return sent.load(); }, (reportSeconds + 30) * 1000);
        sender.join();
        const double got = pageNumber(onChannel, QStringLiteral("reports.got"));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuShare = (BenchFigures::treeCpuSeconds() - cpuBefore) / wall;
        // The backlog is what had not yet arrived when sending ended. For example, 10000 − 9950 =
        // 50 gives a backlog_share of 0.005.
        backlog = count - got;
        // Every report must arrive, once and in order.
        BenchFigures::waitFor(
            [onChannel, count] { return pageNumber(onChannel, "reports.got") >= count; }, 60000);
        if (pageNumber(onChannel, "reports.got") != count
            || pageNumber(onChannel, "reports.disorder") != 0) {
            state.SkipWithError("a report was lost, repeated or out of order");
            return;
        }
        state.SetIterationTime(wall);
    }
    state.counters["backlog_reports"] = backlog;
    state.counters["backlog_share"] = backlog / count;
    state.counters["cpu_share"] = cpuShare;
}

void ChannelDeviceReports(benchmark::State &state)
{
    // Needs the device link, and at least one data callback registered with the simulator, before
    // any report can reach the page.
    if (!deviceLink || DcSim::dataCallbackRegistrations() < 1) {
        state.SkipWithError("no simulated gamepad");
        return;
    }
    deviceReports(state, true);
}
void BareDeviceReports(benchmark::State &state) { deviceReports(state, false); }

// With manual time, the figures are the times measured by the pages or the sender, not the loop's
// own timing.
BENCHMARK(ChannelRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BareRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(ChannelBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BareBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ChannelMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelDeviceReports)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BareDeviceReports)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The engine is chosen before ClientApp exists. A result of 0 or more from CefExecuteProcess
    // means this was a subprocess that has finished.
    qputenv("VARNOK_CEF_ENGINE", "webengine");
    CefRefPtr<ClientApp> app = new ClientApp;
    CefMainArgs mainArgs(argc, argv);
    if (CefExecuteProcess(mainArgs, app.get(), nullptr) >= 0)
        return 0;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = "web.log";
    if (!CefInitialize(mainArgs, settings, app.get(), nullptr))
        return 1;
    int result = 1;
    {
        // QApplication and everything below live in this block, so they are gone before main
        // returns.
        QApplication application(argc, argv);
        g_clientHandler = new ClientHandler;
        // The simulated gamepad's reports reach the page through the program's device link.
        DcSim::reset();
        // The simulated gamepad is attached before devices_handler enumerates the devices, so
        // getDevices can find it.
        DcSim::attach("BENCH", "1.0.0", "SN", "01", QStringLiteral("bench-path"),
                      reportHardwareId, false);
        deviceLink = new devices_handler;
        deviceLink->getDevices();
        if (startPages()) {
            result = BenchFigures::run(
                argc, argv,
                {{"round trip vs bare QWebChannel", "ChannelRoundTrip", "BareRoundTrip", "", 1.0,
                  1.5, true},
                 {"10,000-query burst vs bare QWebChannel", "ChannelBurst", "BareBurst", "", 1.0,
                  2.0, true},
                 {"heap growth 1,000 -> 50,000 queries vs 1 MB", "ChannelMemory", "",
                  "heap_growth_bytes", 1048576.0, 1.0, true},
                 {"RSS growth 1,000 -> 50,000 queries vs 1 MB", "ChannelMemory", "",
                  "rss_growth_bytes", 1048576.0, 1.0, true},
                 {"device reports 1,000/s: backlog vs sent", "ChannelDeviceReports", "",
                  "backlog_share", 1.0, 0.01, true},
                 {"device reports 1,000/s: CPU vs bare", "ChannelDeviceReports",
                  "BareDeviceReports", "cpu_share", 1.0, BenchFigures::noGoal, true}});
        } else {
            qCritical("the pages did not come up");
        }
        // Teardown order: the browser is closed forcibly, and the code waits up to 10 s until none
        // remain. bareView goes before the object its channel publishes, CefShutdown follows, and
        // the CEF view is deleted only after CefShutdown.
        if (CefRefPtr<CefBrowser> browser = view ? view->currentBrowser() : nullptr)
            browser->GetHost()->CloseBrowser(true);
        BenchFigures::waitFor([] { return CefTesting::browsers().isEmpty(); }, 10000);
        DcSim::reset();
        delete bareView;
        delete bare;
        CefShutdown();
        delete view;
        g_clientHandler = nullptr;
    }
    return result;
}

#include "bench_channel.moc"
