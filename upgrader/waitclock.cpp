/*
 * ScaledWaitClock divides real elapsed time by scale and multiplies requested waits by it.
 * waitClock returns the installed clock or else a static real-time one.
 */
#include "waitclock.h"

#include <QThread>

#include <cmath>

WaitClock::~WaitClock() = default;

// A zero or negative scale falls back to real time.
ScaledWaitClock::ScaledWaitClock(double scale) : scale(scale > 0 ? scale : 1.0)
{
    timer.start();
}

qint64 ScaledWaitClock::elapsedMs() const
{
    return static_cast<qint64>(static_cast<double>(timer.nsecsElapsed()) / 1e6 / scale);
}

int ScaledWaitClock::realMs(qint64 ms) const
{
    if (ms <= 0)
        return 0;
    return static_cast<int>(std::ceil(static_cast<double>(ms) * scale));
}

void ScaledWaitClock::sleep(int ms)
{
    if (ms <= 0)
        return;
    QThread::usleep(static_cast<unsigned long>(std::ceil(ms * scale * 1000.0)));
}

namespace {
WaitClock *installedClock = nullptr;
}

WaitClock *waitClock()
{
    static ScaledWaitClock realTime;
    return installedClock ? installedClock : &realTime;
}

void setWaitClock(WaitClock *clock)
{
    installedClock = clock;
}
