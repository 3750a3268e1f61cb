// The page channel of the webengine engine against a bare QWebChannel call in the same
// QtWebEngine: the median of sequential round trips, a burst of 10,000 queries (each
// answered exactly once), and the process's memory after 50,000 queries against after
// 1,000. Both pages time themselves with performance.now().

#include "benchfigures.h"

#include "cef.h"
#include "cef_testing.h"
#include "clientapp.h"
#include "clienthandler.h"
#include "qcefwebview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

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
)JS";

const char channelPage[] = R"HTML(<!DOCTYPE html><html><head><script>
function send(text, onAnswer) { cefQuery({request: text, persistent: false, onSuccess: onAnswer}); }
function report(text) { cefQuery({request: 'report:' + text}); }
%1
</script></head><body>channel</body></html>)HTML";

const char barePage[] = R"HTML(<!DOCTYPE html><html><head><script>
var bench = null;
new QWebChannel(qt.webChannelTransport, function (channel) { bench = channel.objects.bench; bench.ready(); });
function send(text, onAnswer) { bench.ping(text, onAnswer); }
function report(text) { bench.report(text); }
%1
</script></head><body>bare</body></html>)HTML";

QString lastReport;

class BareObject : public QObject
{
    Q_OBJECT
public:
    bool isReady = false;
    Q_INVOKABLE QString ping(const QString &) { return QStringLiteral("pong"); }
    Q_INVOKABLE void report(const QString &text) { lastReport = text; }
    Q_INVOKABLE void ready() { isReady = true; }
};

QCefWebView *view = nullptr;
QWebEngineView *bareView = nullptr;
BareObject *bare = nullptr;
bool channelReady = false;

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

    if (!BenchFigures::waitFor(
            [] { return view->browserState() == QCefWebView::Created && bare->isReady; }, 30000))
        return false;
    // The page's first report says its channel is up.
    return BenchFigures::waitFor(
        [] {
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
    const QString kind = script.left(script.indexOf('(')) + ':';
    lastReport.clear();
    if (onChannel)
        CefTesting::evaluate(view->currentBrowser()->GetMainFrame(), script);
    else
        bareView->page()->runJavaScript(script);
    BenchFigures::waitFor([&kind] { return lastReport.startsWith(kind); }, 120000);
    return lastReport.startsWith(kind) ? lastReport : QString();
}

void roundTrip(benchmark::State &state, bool onChannel)
{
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
    state.counters["heap_growth_bytes"] = heapAt50k - heapAt1k;
    state.counters["rss_growth_bytes"] = rssAt50k - rssAt1k;
}

BENCHMARK(ChannelRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BareRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(ChannelBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BareBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ChannelMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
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
        QApplication application(argc, argv);
        g_clientHandler = new ClientHandler;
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
                  "rss_growth_bytes", 1048576.0, 1.0, true}});
        } else {
            qCritical("the pages did not come up");
        }
        if (CefRefPtr<CefBrowser> browser = view ? view->currentBrowser() : nullptr)
            browser->GetHost()->CloseBrowser(true);
        BenchFigures::waitFor([] { return CefTesting::browsers().isEmpty(); }, 10000);
        delete bareView;
        delete bare;
        CefShutdown();
        delete view;
        g_clientHandler = nullptr;
    }
    return result;
}

#include "bench_channel.moc"
