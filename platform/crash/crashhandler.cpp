#include "crashhandler.h"

#include <QFile>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<bool> installedFlag{false};
QString installedDumpPath;

// Everything the handler touches is prepared at install: it may only make
// async-signal-safe calls.
char dumpFile[4096];
char reporterFile[4096];
char *reporterArgs[3] = {reporterFile, dumpFile, nullptr};
volatile sig_atomic_t handlingCrash = 0;
char alternateStack[64 * 1024]; // lets a stack overflow still reach the handler

size_t textLength(const char *text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

void writeText(int fd, const char *text)
{
    ssize_t ignored = ::write(fd, text, textLength(text));
    (void)ignored;
}

void writeNumber(int fd, long value)
{
    char digits[24];
    int pos = sizeof digits;
    digits[--pos] = 0;
    const bool negative = value < 0;
    unsigned long rest =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--pos] = char('0' + rest % 10);
        rest /= 10;
    } while (rest && pos > 1);
    if (negative)
        digits[--pos] = '-';
    writeText(fd, digits + pos);
}

void writeDump(int signalNumber)
{
    const int fd = ::open(dumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeText(fd, "crash dump\nsignal: ");
    writeNumber(fd, signalNumber);
    writeText(fd, "\npid: ");
    writeNumber(fd, long(::getpid()));
    writeText(fd, "\nbacktrace:\n");
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void startReporter()
{
    // A raw fork: the C library's fork handlers may take locks the crashed thread holds.
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        ::execv(reporterFile, reporterArgs);
        ::_exit(127);
    }
}

void handleCrash(int signalNumber)
{
    if (!handlingCrash) {
        handlingCrash = 1;
        writeDump(signalNumber);
        startReporter();
    }
    // Die of the same signal once the handler returns (the signal is blocked until then).
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

bool copyPath(char *target, size_t size, const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || size_t(encoded.size()) >= size)
        return false;
    std::memcpy(target, encoded.constData(), size_t(encoded.size()) + 1);
    return true;
}

} // namespace

namespace CrashHandler {

bool install(const QString &dumpFolder, const QString &reporterPath)
{
    bool expected = false;
    if (!installedFlag.compare_exchange_strong(expected, true))
        return false;

    const QString dumpId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString dump = dumpFolder + QLatin1Char('/') + dumpId + QStringLiteral(".dmp");
    if (!copyPath(dumpFile, sizeof dumpFile, dump) ||
        !copyPath(reporterFile, sizeof reporterFile, reporterPath))
        return false;
    installedDumpPath = dump;

    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void *frames[4];
    ::backtrace(frames, 4);

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handleCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : fatalSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : fatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
    return true;
}

bool isInstalled()
{
    return installedFlag.load() && !installedDumpPath.isEmpty();
}

QString dumpPath()
{
    return installedDumpPath;
}

} // namespace CrashHandler
