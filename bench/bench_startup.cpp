// Start to page shown: Varnok against a bare QtWebEngine program showing the same page. Each
// run starts the program in a folder of its own (application directory, home, settings,
// runtime and temporary folders, so no profile or cache is warm from an earlier run) and
// measures from the start of the process to the page's console line, written after its second
// animation frame. The two programs take turns so both see the same load; the figure is the
// ratio of their medians.

#include "benchfigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

const char marker[] = "varnok-bench-page-shown";

// A page with some text and style to lay out; the marker waits for two frames, so the first
// one has been painted.
const char page[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>start</title>
<style>
body { background: #222529; color: #e0e0e0; font: 14px sans-serif; margin: 24px; }
.panel { border: 1px solid #444; border-radius: 4px; padding: 12px; margin-bottom: 12px; }
</style></head>
<body>
<div class="panel"><h1>Gamepad</h1><p>Buttons, sticks and macros of the attached device.</p></div>
<div class="panel"><h2>Profiles</h2><p>Mode 1, Mode 2, Mode 3</p></div>
<script>
requestAnimationFrame(function () {
    requestAnimationFrame(function () { console.log('varnok-bench-page-shown'); });
});
</script>
</body></html>
)HTML";

constexpr int windowWidth = 1024;
constexpr int windowHeight = 768;
constexpr int pairs = 7;
constexpr int shownTimeoutMs = 60000;

// Puts the child in a process group of its own, so the browser's helper processes end with it.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { setpgid(0, 0); }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A hard link where the file system allows one: a copy of the executable costs a disk write.
bool linkOrCopy(const QString &from, const QString &to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// A loopback port nothing listens on: the update check at start is refused at once.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 9;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble();
}

struct Run
{
    double ms = -1; // start to marker; below zero when it failed
};

// One start of a program in a fresh folder tree; the program is ended once its page showed.
Run startOnce(bool varnok)
{
    Run result;
    QTemporaryDir root;
    if (!root.isValid())
        return result;
    const QString base = root.path();
    const QString app = base + QStringLiteral("/app");
    const QString home = base + QStringLiteral("/home");
    const QString config = base + QStringLiteral("/config");
    const QString runtime = base + QStringLiteral("/runtime");
    const QString temp = base + QStringLiteral("/tmp");
    for (const QString &folder : {app, home, config, runtime, temp})
        QDir().mkpath(folder);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
    const QString pagePath = app + QStringLiteral("/view/index.html");
    if (!writeFile(pagePath, page))
        return result;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), temp);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Varnok's browser layer adds this flag itself; the baseline runs the same browser.
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    environment.remove(QStringLiteral("VARNOK_REGISTRY_FILE"));

    QString program;
    QStringList arguments;
    if (varnok) {
        program = app + QStringLiteral("/Varnok");
        QDir().mkpath(app + QStringLiteral("/Resources/profiles"));
        if (!linkOrCopy(QStringLiteral(VARNOK_EXE), program)
            || !linkOrCopy(QStringLiteral(VARNOK_LIBDC), app + QStringLiteral("/libdc.dll"))
            || !QFile::copy(QStringLiteral(VARNOK_CONF),
                            app + QStringLiteral("/Resources/profiles/conf.xml")))
            return result;
        // Only loopback: the update check asks a port on this machine that refuses it.
        const QByteArray settings = "[update]\nhost=127.0.0.1:" + QByteArray::number(closedPort())
                                    + "\n";
        if (!writeFile(config + QStringLiteral("/Varnok/update.ini"), settings))
            return result;
        environment.insert(QStringLiteral("VARNOK_CEF_ENGINE"), QStringLiteral("webengine"));
        environment.insert(QStringLiteral("DCSIM_SCENARIO"), QStringLiteral(VARNOK_SCENARIO));
    } else {
        program = QStringLiteral(BARE_EXE);
        arguments << pagePath << temp + QStringLiteral("/Cache") << QString::number(windowWidth)
                  << QString::number(windowHeight);
    }

    GroupProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(app);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(base + QStringLiteral("/output.txt"));
    const QString logPath = app + QStringLiteral("/web.log");

    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    bool shown = false;
    if (process.waitForStarted(shownTimeoutMs)) {
        while (timer.elapsed() < shownTimeoutMs) {
            QFile log(logPath);
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains(marker)) {
                shown = true;
                break;
            }
            // Also the pause between looks: returns at once when the program ended.
            if (process.waitForFinished(5) || process.state() == QProcess::NotRunning)
                break;
        }
    }
    if (shown)
        result.ms = timer.nsecsElapsed() / 1e6;

    const qint64 group = process.processId();
    if (group > 0) {
        ::kill(-pid_t(group), SIGKILL);
        process.waitForFinished(10000);
        // The helper processes of the group go too before the next run starts.
        QElapsedTimer gone;
        gone.start();
        while (::kill(-pid_t(group), 0) == 0 && gone.elapsed() < 10000)
            usleep(10000);
    }
    if (!shown) {
        QFile output(base + QStringLiteral("/output.txt"));
        output.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s did not show its page within %d ms:\n%s\n",
                     varnok ? "Varnok" : "the bare program", shownTimeoutMs,
                     output.readAll().right(4000).constData());
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void StartToPageShown(benchmark::State &state)
{
    for (auto _ : state) {
        // One start of each first, so neither pays for the libraries' first read from disk.
        if (startOnce(true).ms < 0 || startOnce(false).ms < 0) {
            state.SkipWithError("a program did not show its page");
            return;
        }
        std::vector<double> varnok;
        std::vector<double> bare;
        double load = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            load += loadAverage();
            // Which one goes first alternates, so neither always follows the other's exit.
            const bool varnokFirst = pair % 2 == 0;
            const Run first = startOnce(varnokFirst);
            const Run second = startOnce(!varnokFirst);
            if (first.ms < 0 || second.ms < 0) {
                state.SkipWithError("a program did not show its page");
                return;
            }
            varnok.push_back(varnokFirst ? first.ms : second.ms);
            bare.push_back(varnokFirst ? second.ms : first.ms);
        }
        state.SetIterationTime(median(varnok) / 1000.0);
        state.counters["varnok_ms"] = median(varnok);
        state.counters["bare_ms"] = median(bare);
        state.counters["load_avg"] = load / pairs;
    }
}

BENCHMARK(StartToPageShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return BenchFigures::run(argc, argv,
                             {{"start to page shown vs bare QtWebEngine", "StartToPageShown",
                               "StartToPageShown", "varnok_ms", 1.0, BenchFigures::noGoal, true, "bare_ms"}});
}
