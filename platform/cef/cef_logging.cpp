/*
 * Formats log lines and appends each one to the configured file, or writes it to standard error
 * while no path is set. LogMessage collects streamed text and hands it to writeLine in its
 * destructor, so one LOG statement yields exactly one line. The path and the minimum severity are
 * function-local statics guarded by a single mutex, so setLogFile, logFilePath and writeLine may
 * run on different threads.
 */
#include "cef_logging.h"

#include "cef_string.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace cef_logging {

namespace {

std::mutex &logLock()
{
    static std::mutex lock;
    return lock;
}

std::string &logPath() // guarded by logLock
{
    static std::string path;
    return path;
}

int &minimumSeverity() // guarded by logLock
{
    // With the default LOG_INFO, LOG_VERBOSE lines are dropped (-1 < 0) until setLogFile sets
    // another minimum.
    static int severity = LOG_INFO;
    return severity;
}

const char *severityName(LogSeverity severity)
{
    switch (severity) {
    case LOG_VERBOSE:
        return "VERBOSE1";
    case LOG_INFO:
        return "INFO";
    case LOG_WARNING:
        return "WARNING";
    case LOG_ERROR:
        return "ERROR";
    }
    // A value outside the enum prints as INFO.
    return "INFO";
}

// Keeps the text after the last slash or backslash: "a/b\c.cpp" gives "c.cpp", and a name without
// separators is returned whole.
const char *baseName(const char *file)
{
    const char *name = file;
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

} // namespace

// Set by CefInitialize; severity LOGSEVERITY_DISABLE passes a value above every severity.
void setLogFile(const std::string &absolutePath, int minimum)
{
    std::lock_guard<std::mutex> guard(logLock());
    logPath() = absolutePath;
    minimumSeverity() = minimum;
}

std::string logFilePath()
{
    std::lock_guard<std::mutex> guard(logLock());
    return logPath();
}

void writeLine(const char *file, int line, LogSeverity severity, const std::string &text)
{
    // The stamp and the line are built before the lock is taken, so formatting never holds it; a
    // missing final newline is added, and text already ending in one gets no second one.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("MMdd/HHmmss.zzz"));
    std::string out = "[" + stamp.toStdString() + ":" + severityName(severity) + ":" +
                      baseName(file ? file : "") + "(" + std::to_string(line) + ")] " + text;
    if (out.empty() || out.back() != '\n')
        out += '\n';

    std::lock_guard<std::mutex> guard(logLock());
    if (severity < minimumSeverity())
        return;
    if (logPath().empty()) {
        std::fwrite(out.data(), 1, out.size(), stderr);
        return;
    }
    // The file is opened and closed for each line, so every write is appended and closed at once;
    // if opening fails, the line is dropped without notice.
    if (FILE *f = std::fopen(logPath().c_str(), "ab")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity)
    : file(file), line(line), severity(severity)
{
}

LogMessage::~LogMessage()
{
    writeLine(file, line, severity, text.str());
}

} // namespace cef_logging

std::ostream &operator<<(std::ostream &out, const CefString &text)
{
    return out << text.ToString();
}

std::ostream &operator<<(std::ostream &out, const QString &text)
{
    return out << text.toStdString();
}
