/*
 * Lowers the soft file-size limit to limitBytes with SIGXFSZ ignored, so writes past it fail
 * without killing the process; release restores both, only once.
 */
#include "diskfull.h"

#include <csignal>

DiskFull::DiskFull(rlim_t limitBytes)
{
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = limitBytes;
    previous = std::signal(SIGXFSZ, SIG_IGN);
    held = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

DiskFull::~DiskFull()
{
    release();
}

void DiskFull::release()
{
    if (released)
        return;
    released = true;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}
