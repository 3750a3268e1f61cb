#pragma once

// The process's crash handler: on a fatal signal it writes "<dump id>.dmp" into the dump
// folder, starts the crash reporter with the dump's path as its one argument and lets the
// process die of the signal. Every thread of the process gets a signal stack of its own, so a
// stack overflow on any thread still reaches the handler.

#include <QString>

namespace CrashHandler {

// Installs the handler; only the first call of a process does anything (false afterwards).
bool install(const QString &dumpFolder, const QString &reporterPath);
bool isInstalled();
// Test control: the first crash waits between its dump and the reporter's start until a
// second thread crashes, at most this long.
void setReporterDelayForTesting(int milliseconds);
// How many threads have entered the handler so far.
int crashesForTesting();
// The path of the dump a crash would write; empty before install.
QString dumpPath();

} // namespace CrashHandler
