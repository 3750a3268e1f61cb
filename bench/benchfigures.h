#pragma once

// Every figure is printed as a ratio against a baseline measured in the same run: the
// reporter keeps each benchmark's result, and after the run one line per ratio says the
// value, what it was made of and whether it meets its goal.

#include <benchmark/benchmark.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace BenchFigures {

constexpr double noGoal = std::numeric_limits<double>::quiet_NaN();

struct Ratio
{
    std::string label;
    // Benchmark function names (without arguments); an empty denominator divides by
    // `constant` instead.
    std::string numerator;
    std::string denominator;
    // The counter to compare; empty: the real time per iteration.
    std::string counter;
    double constant = 1.0;
    // The goal: at most (atMost) or at least this ratio; noGoal for a figure only shown.
    double goal = 1.0;
    bool atMost = true;
    // The denominator's counter where it differs from the numerator's (two figures of one
    // benchmark measured side by side).
    std::string denominatorCounter = {};
};

// Runs the benchmarks registered so far, then prints the ratios. Returns the exit code.
int run(int argc, char **argv, const std::vector<Ratio> &ratios);

// Qt main thread: delivers events, sleeping while none come, until done() or the timeout.
bool waitFor(const std::function<bool()> &done, int timeoutMs);

// Resident set size and heap bytes in use of this process.
double residentBytes();
double heapBytes();
// CPU time this process used so far, in seconds.
double cpuSeconds();
// CPU time so far of this process and every live process below it (the browser's own), in
// seconds.
double treeCpuSeconds();

} // namespace BenchFigures
