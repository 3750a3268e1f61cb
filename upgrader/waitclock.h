#pragma once

// The time source of the upgrader's waits. The default is real time; tests install a
// scaled clock so that a whole upgrade runs in a fraction of a second.

#include <QElapsedTimer>
#include <QtGlobal>

class WaitClock
{
public:
    virtual ~WaitClock();
    // Milliseconds on this clock since it was created; never decreases.
    virtual qint64 elapsedMs() const = 0;
    // Real milliseconds that `ms` milliseconds on this clock take.
    virtual int realMs(qint64 ms) const = 0;
    // Blocks the calling thread for `ms` milliseconds on this clock; processes no events.
    virtual void sleep(int ms) = 0;
};

// Clock milliseconds run `scale` times as long as real ones (1.0 is real time, 0.01 runs
// a hundred times faster).
class ScaledWaitClock : public WaitClock
{
public:
    explicit ScaledWaitClock(double scale = 1.0);
    qint64 elapsedMs() const override;
    int realMs(qint64 ms) const override;
    void sleep(int ms) override;

private:
    double scale;
    QElapsedTimer timer;
};

// The clock in use; never null.
WaitClock *waitClock();
// Installs a clock (owned by the caller); null goes back to real time.
void setWaitClock(WaitClock *clock);
