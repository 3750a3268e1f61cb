#include "crashhandler.h"

#include <QFile>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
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
// Set by the first crashing thread; crashDone once its dump is written and the reporter
// started. Lock-free atomics: touched inside the handler.
std::atomic<int> handlingCrash{0};
std::atomic<int> crashDone{0};
std::atomic<int> reporterDelayMs{0}; // test control
std::atomic<int> crashesEntered{0};  // threads that entered the handler
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// Each thread needs a signal stack of its own for a stack overflow to reach the handler.
constexpr size_t signalStackSize = 64 * 1024;
char mainSignalStack[signalStackSize];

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

// The address checker's bookkeeping before a call that does not return asks for the thread's
// attributes, which a raw clone's child does not have: it would stop the child before exec.
__attribute__((no_sanitize("address"))) void startReporter()
{
    // A raw fork: the C library's fork handlers may take locks the crashed thread holds.
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        ::execv(reporterFile, reporterArgs);
        ::_exit(127);
    }
}

void pause(long milliseconds)
{
    timespec interval{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
}

void handleCrash(int signalNumber)
{
    ++crashesEntered;
    if (handlingCrash.exchange(1) == 0) {
        writeDump(signalNumber);
        if (const int delay = reporterDelayMs.load()) {
            for (int waited = 0; crashesEntered.load() < 2 && waited < delay; waited += 10)
                pause(10);
        }
        startReporter();
        crashDone.store(1);
    } else {
        // Another thread crashed first: dying now would end the process before its dump and
        // reporter are done, so wait for them (bounded, should that thread hang).
        for (int waited = 0; !crashDone.load() && waited < 30000; waited += 10)
            pause(10);
        // The first thread ends the process with its own signal right after.
        pause(1000);
    }
    // Die of the same signal once the handler returns (the signal is blocked until then).
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

// ---- a signal stack for every thread the process starts

// Mapped at the thread's start, released when it ends (also through pthread_exit).
struct ThreadSignalStack
{
    void *memory = nullptr;

    ThreadSignalStack()
    {
        void *mapped = ::mmap(nullptr, signalStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_sp = mapped;
        stack.ss_size = signalStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapped, signalStackSize);
            return;
        }
        memory = mapped;
    }

    ~ThreadSignalStack()
    {
        if (!memory)
            return;
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_flags = SS_DISABLE;
        ::sigaltstack(&stack, nullptr);
        ::munmap(memory, signalStackSize);
    }
};

struct ThreadStart
{
    void *(*routine)(void *);
    void *argument;
};

void *startWithSignalStack(void *data)
{
    const ThreadStart start = *static_cast<ThreadStart *>(data);
    delete static_cast<ThreadStart *>(data);
    thread_local ThreadSignalStack signalStack;
    (void)signalStack.memory;
    return start.routine(start.argument);
}

using PthreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

PthreadCreate realPthreadCreate()
{
    static const PthreadCreate real =
        reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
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
    stack.ss_sp = mainSignalStack;
    stack.ss_size = sizeof mainSignalStack;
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

void setReporterDelayForTesting(int milliseconds)
{
    reporterDelayMs.store(milliseconds);
}

int crashesForTesting()
{
    return crashesEntered.load();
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

// Every thread of the process, whoever starts it (Qt, the browser layer, the device library),
// begins on its own signal stack.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*routine)(void *), void *argument)
{
    const PthreadCreate real = realPthreadCreate();
    if (!real)
        return EAGAIN;
    auto *start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start)
        return real(thread, attributes, routine, argument);
    const int result = real(thread, attributes, startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
