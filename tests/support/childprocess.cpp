#include "childprocess.h"

#include <QDebug>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The groups still running, for the abort handler: plain slots it can read without a lock.
constexpr int groupSlots = 256;
std::atomic<pid_t> runningGroups[groupSlots];
struct sigaction previousAbort;

void killRunningGroups(int)
{
    for (std::atomic<pid_t> &slot : runningGroups) {
        const pid_t group = slot.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    // The handler that was there before (the test library's report) takes it from here.
    ::sigaction(SIGABRT, &previousAbort, nullptr);
    ::raise(SIGABRT);
}

void installAbortHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = killRunningGroups;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGABRT, &action, &previousAbort);
    });
}

// Whether any process is still in the group; read from /proc, as the group's leader may be gone.
bool groupHasMembers(pid_t group)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t size = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (size <= 0)
            continue;
        stat[size] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
        const char *afterName = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (afterName &&
            std::sscanf(afterName + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3 &&
            processGroup == group) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

ChildProcess::ChildProcess(QObject *parent) : QProcess(parent)
{
    installAbortHandler();
    parentPid = ::getpid();
    connect(this, &QProcess::started, this, &ChildProcess::remember);
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::setupChildProcess()
{
    // In the forked child before exec: system calls only.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parentPid)
        ::_exit(127); // the suite went before the line above took hold
}

void ChildProcess::remember()
{
    forget();
    group = pid_t(processId());
    for (std::atomic<pid_t> &slot : runningGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}

void ChildProcess::forget()
{
    for (std::atomic<pid_t> &slot : runningGroups) {
        pid_t mine = group;
        if (group > 0 && slot.compare_exchange_strong(mine, 0))
            break;
    }
    group = 0;
}

void ChildProcess::stop()
{
    if (state() != QProcess::NotRunning) {
        // Not reaped yet: the child's pid still names it and its group.
        const pid_t pid = pid_t(processId());
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        kill(); // in case it had not made its group yet
        if (!waitForFinished(10000))
            qWarning() << "ChildProcess:" << program() << "did not end after SIGKILL";
    }
    // A group with members left cannot have been reused: what is in it is the child's.
    if (group > 0 && groupHasMembers(group))
        ::kill(-group, SIGKILL);
    forget();
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    if (state() == QProcess::NotRunning || waitForFinished(timeoutMs))
        return true;
    qWarning().noquote() << "still running after" << timeoutMs << "ms:" << program()
                         << arguments().join(QLatin1Char(' '));
    return false;
}
