#pragma once

// LOG(INFO) << ...: one line "[MMDD/HHMMSS.mmm:INFO:file.cpp(line)] text" in the log file
// that CefInitialize was given (CefSettings::log_file, relative to the working directory,
// "debug.log" when empty). Before CefInitialize and after a disabled severity nothing is
// written to the file; lines go to standard error until the file is known.

#include <sstream>
#include <string>

class CefString;
class QString;

namespace cef_logging {

enum LogSeverity { LOG_VERBOSE = -1, LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

class LogMessage
{
public:
    LogMessage(const char *file, int line, LogSeverity severity);
    ~LogMessage();
    LogMessage(const LogMessage &) = delete;
    LogMessage &operator=(const LogMessage &) = delete;

    std::ostream &stream() { return text; }

private:
    const char *file;
    int line;
    LogSeverity severity;
    std::ostringstream text;
};

// Absolute path of the log file in use; empty before CefInitialize.
std::string logFilePath();
// Writes one whole line as LOG does, naming the given source file (base name) and line.
void writeLine(const char *file, int line, LogSeverity severity, const std::string &text);

} // namespace cef_logging

#define LOG(severity)                                                                              \
    ::cef_logging::LogMessage(__FILE__, __LINE__, ::cef_logging::LOG_##severity).stream()
#define LOG_IF(severity, condition)                                                                \
    !(condition) ? (void)0 : ::cef_logging::LogVoidify() & LOG(severity)
#define DLOG(severity) LOG(severity)

namespace cef_logging {
struct LogVoidify
{
    void operator&(std::ostream &) {}
};
} // namespace cef_logging

// UTF-8 text of browser and Qt strings in log lines.
std::ostream &operator<<(std::ostream &out, const CefString &text);
std::ostream &operator<<(std::ostream &out, const QString &text);
