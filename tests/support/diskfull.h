#pragma once

// A full disk for this process: while it is held, no file can grow beyond the limit (also for
// root), so a larger write fails part-way instead of raising SIGXFSZ.

#include <sys/resource.h>

class DiskFull
{
public:
    explicit DiskFull(rlim_t limitBytes = 4096);
    ~DiskFull();
    DiskFull(const DiskFull &) = delete;
    DiskFull &operator=(const DiskFull &) = delete;

    // Lifts the limit before the holder goes; at most once.
    void release();

    bool held = false;

private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
    bool released = false;
};
