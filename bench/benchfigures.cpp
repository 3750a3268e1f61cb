/*
 * Runs the registered Google Benchmark functions through a console reporter that also keeps each
 * function's per-iteration result, keyed by function name. Afterwards each Ratio divides a
 * recorded value by another benchmark's value or by a constant, prints one RATIO line, and reports
 * any missed or unmeasured ratio through the exit code. Benchmarks must be registered before run
 * is called. The remaining functions are measuring helpers for the benchmarks: waitFor pumps the
 * Qt event loop, and the others read /proc, malloc statistics and getrusage.
 */
#include "benchfigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>

namespace BenchFigures {

namespace {

// One record per benchmark function name. When a function runs more than once, the later run
// overwrites the time and the failed flag, and the counters merge key by key.
struct Figure
{
    double realTime = 0; // per iteration, in the run's time unit
    std::map<std::string, double> counters;
    bool failed = false;
};

class Recorder : public benchmark::ConsoleReporter
{
public:
    Recorder() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Aggregate rows such as mean or median are skipped, so only plain iteration runs are
            // recorded.
            if (run.run_type != Run::RT_Iteration)
                continue;
            Figure &figure = figures[run.run_name.function_name];
            figure.failed = run.error_occurred;
            figure.realTime = run.GetAdjustedRealTime()
                              * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond)
                              / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto &counter : run.counters)
                figure.counters[counter.first] = counter.second;
        }
    }

    // Returns false, leaving *out untouched, when the benchmark was not recorded, ended with an
    // error, or lacks the counter. An empty counter selects the real time.
    bool value(const std::string &name, const std::string &counter, double *out) const
    {
        auto found = figures.find(name);
        if (found == figures.end() || found->second.failed)
            return false;
        if (counter.empty()) {
            *out = found->second.realTime;
            return true;
        }
        auto value = found->second.counters.find(counter);
        if (value == found->second.counters.end())
            return false;
        *out = value->second;
        return true;
    }

private:
    std::map<std::string, Figure> figures;
};

} // namespace

int run(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    bool allMet = true;
    for (const Ratio &ratio : ratios) {
        double top = 0;
        // Starts as the constant, so a ratio without a denominator benchmark divides by it.
        double bottom = ratio.constant;
        const std::string what = ratio.counter.empty() ? std::string("time") : ratio.counter;
        const std::string &bottomCounter =
            ratio.denominatorCounter.empty() ? ratio.counter : ratio.denominatorCounter;
        // A missing or failed side, or a zero divisor, prints "not measured" and counts as a miss.
        // This check also keeps the division below from dividing by zero.
        if (!recorder.value(ratio.numerator, ratio.counter, &top)
            || (!ratio.denominator.empty()
                && !recorder.value(ratio.denominator, bottomCounter, &bottom))
            || bottom == 0) {
            std::printf("RATIO %-44s  not measured\n", ratio.label.c_str());
            allMet = false;
            continue;
        }
        const double value = top / bottom;
        // A NaN goal means the ratio is only shown and always counts as met.
        const bool shownOnly = std::isnan(ratio.goal);
        // For example, varnok_ms 1200 over bare_ms 1000 gives 1.2, which passes an at-most goal of
        // 1.2 but not one of 1.1.
        const bool met = shownOnly || (ratio.atMost ? value <= ratio.goal : value >= ratio.goal);
        allMet = allMet && met;
        std::ostringstream base;
        // The divisor's description is the constant, or the denominator's counter name and value,
        // or the bare value of the denominator's time.
        if (ratio.denominator.empty())
            base << ratio.constant;
        else if (!ratio.denominatorCounter.empty())
            base << ratio.denominatorCounter << ' ' << bottom;
        else
            base << bottom;
        if (shownOnly) {
            std::printf("RATIO %-44s %8.3f  (%s %g / %s; no goal)\n", ratio.label.c_str(), value,
                        what.c_str(), top, base.str().c_str());
            continue;
        }
        std::printf("RATIO %-44s %8.3f  (%s %g / %s; goal %s %g)  %s\n", ratio.label.c_str(),
                    value, what.c_str(), top, base.str().c_str(), ratio.atMost ? "<=" : ">=",
                    ratio.goal, met ? "met" : "MISSED");
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    // Exit code 2 if any ratio was missed or not measured, otherwise 0.
    return allMet ? 0 : 2;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    // A tick bounds each sleep, so the timeout holds when nothing else arrives.
    QTimer tick;
    tick.start(20);
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the timeout, so a condition that already holds returns true even
    // with a zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Blocks until some event arrives. The 20 ms tick guarantees one arrives, so done() and
        // the timeout are rechecked about that often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A prefix test on the line. The VmRSS value is in kB, so 1000 becomes 1024000 bytes.
        // Returns 0 when the line is absent.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

double heapBytes()
{
    // Free memory is returned to the system first. uordblks counts bytes allocated from the arena
    // and hblkhd counts bytes in mmapped blocks.
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

double cpuSeconds()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time, with both microsecond parts converted to seconds.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double treeCpuSeconds()
{
    // Parent and CPU ticks of every process, then the sum over this one's descendants.
    std::map<int, std::pair<int, double>> processes;
    QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        std::ifstream file("/proc/" + entry.toStdString() + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The command name may hold spaces and brackets: fields count from its last ')'.
        const size_t end = text.rfind(')');
        if (end == std::string::npos)
            continue;
        // Skipping ") " makes the first token stat field 3. Field 4 is the parent pid, and fields
        // 14 and 15 are the user and system clock ticks.
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        int parent = 0;
        double ticks = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 4)
                parent = std::atoi(field.c_str());
            else if (index == 14 || index == 15)
                ticks += std::atof(field.c_str());
            if (index == 15)
                break;
        }
        processes[pid] = {parent, ticks};
    }
    const int self = int(getpid());
    double total = 0;
    for (const auto &process : processes) {
        // Walks up the parent chain. A process is counted once the walk reaches this process,
        // which includes this process itself. The walk stops at pid 1 or at an unknown parent, and
        // depth 64 bounds it.
        for (int pid = process.first, depth = 0; pid > 1 && depth < 64; ++depth) {
            if (pid == self) {
                total += process.second.second;
                break;
            }
            auto found = processes.find(pid);
            if (found == processes.end())
                break;
            pid = found->second.first;
        }
    }
    // Ticks become seconds: 250 ticks at 100 ticks per second give 2.5 s.
    return total / double(sysconf(_SC_CLK_TCK));
}

} // namespace BenchFigures
