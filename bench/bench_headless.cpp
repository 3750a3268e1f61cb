// Round trips per second of the page channel on the headless engine: the page sends one
// query after the other (each from the previous one's onSuccess) through the whole path:
// router, request handler, view, answer.

#include "benchfigures.h"

#include "cef.h"
#include "cef_testing.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "browser/qcefwebview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

namespace {

// The page counts `left` down so that each ping is sent from the previous one's onSuccess. After
// `count` answers it sends 'done', and a failed query sends 'failed'. The handler in startPage
// counts both. run(2000) gives 2000 pings and then one 'done'.
const char page[] = R"HTML(<!DOCTYPE html>
<html><head><script>
var left = 0;
function next() {
    cefQuery({request: 'ping', persistent: false,
              onSuccess: function (response) {
                  if (--left > 0)
                      next();
                  else
                      cefQuery({request: 'done'});
              },
              onFailure: function () { cefQuery({request: 'failed'}); }});
}
function run(count) { left = count; next(); return true; }
</script></head><body></body></html>
)HTML";

// Pings per benchmark iteration. The trips_per_second counter multiplies the iteration count by
// this.
constexpr int tripsPerIteration = 2000;

// Created by startPage and read by the benchmark and main. main deletes it only after CefShutdown.
QCefWebView *view = nullptr;
// Incremented once per 'done'. The benchmark notes it before each run() and waits for it to
// change.
int finished = 0;
// Counts every request other than 'ping' and 'done'. It is never reset, so after one failure every
// later iteration fails too.
int failures = 0;

bool startPage()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/view");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/bench_headless.html"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(page);
    file.close();

    view = new QCefWebView;
    view->resize(320, 240);
    // Only 'ping' gets an answer, and that answer fires the page's onSuccess and its next query.
    // 'done' and other requests are counted without calling the callback.
    QObject::connect(view, &QCefWebView::jsMessage,
                     [](const QString &request,
                        const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
                         if (request == QLatin1String("ping"))
                             callback->Success("pong");
                         else if (request == QLatin1String("done"))
                             ++finished;
                         else
                             ++failures;
                     });
    view->load(QUrl::fromLocalFile(file.fileName()));
    QElapsedTimer timer;
    timer.start();
    // Pumps Qt events in slices of up to 10 ms until the browser is created and
    // CefTesting::waitForIdle reports idle, giving up after 20 seconds.
    while (timer.elapsed() < 20000
           && (view->browserState() != QCefWebView::Created || !CefTesting::waitForIdle()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // False when the browser was not created in time. main then skips the benchmarks.
    return view->browserState() == QCefWebView::Created;
}

void HeadlessRoundTrips(benchmark::State &state)
{
    CefRefPtr<CefBrowser> browser = view ? view->currentBrowser() : nullptr;
    if (!browser) {
        state.SkipWithError("no browser");
        return;
    }
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    for (auto _ : state) {
        const int before = finished;
        // Pings run one after another inside the page, so a single evaluate starts the whole chain
        // of 2000 trips.
        CefTesting::evaluate(frame, QStringLiteral("run(%1)").arg(tripsPerIteration));
        // Waits up to 60 s until one more 'done' arrives or any failure is counted. Either a
        // timeout or a failure ends the benchmark with an error.
        if (!BenchFigures::waitFor([before] { return finished != before || failures; }, 60000)
            || failures) {
            state.SkipWithError("the page did not finish");
            return;
        }
    }
    state.counters["trips_per_second"] =
        benchmark::Counter(double(state.iterations() * tripsPerIteration),
                           benchmark::Counter::kIsRate);
}
// Real time is measured because the round trips happen outside this thread.
BENCHMARK(HeadlessRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    // The engine and the Qt platform are chosen through the environment before ClientApp and
    // QApplication are created. A QT_QPA_PLATFORM already set by the caller is kept.
    qputenv("VARNOK_CEF_ENGINE", "headless");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CefRefPtr<ClientApp> app = new ClientApp;
    CefMainArgs mainArgs(argc, argv);
    // CEF's helper processes run this same executable. For them CefExecuteProcess returns a value
    // of zero or more and they exit here, while the browser process continues.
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
        if (startPage()) {
            // The ratio has no denominator benchmark, so trips_per_second is divided by the
            // constant 20000 with an at-least goal of 1.0. For example, 25000 trips per second
            // gives 1.25, which meets the goal.
            result = BenchFigures::run(
                argc, argv,
                {{"headless round trips per second vs goal", "HeadlessRoundTrips", "", "trips_per_second", 20000.0, 1.0, false}});
        }
        // The browser is closed, and its closing is awaited for up to 10 s, before CefShutdown.
        // The view is deleted only after shutdown.
        if (CefRefPtr<CefBrowser> browser = view ? view->currentBrowser() : nullptr)
            browser->GetHost()->CloseBrowser(true);
        BenchFigures::waitFor([] { return CefTesting::browsers().isEmpty(); }, 10000);
        CefShutdown();
        delete view;
        g_clientHandler = nullptr;
    }
    return result;
}
