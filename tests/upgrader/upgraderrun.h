#pragma once

// Shared pieces of the upgrader suites: the window's widgets by name, update.bin in the
// application directory, and a recorder of what the window shows while an upgrade runs.

#include "tools.h"
#include "waitclock.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

class FirmwareFileWriter
{
public:
    static QString path();
    static bool write(const QByteArray &bytes);
    static void remove();
};

template <typename T> T *widget(const tools &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

// Watches the window on every pass of the event loop while an upgrade runs: keeps each
// distinct lb_value text in order and calls the hook, if any, with the window.
class RunRecorder : public QObject
{
public:
    explicit RunRecorder(tools &window);
    QStringList percentages; // lb_value texts in the order they were first seen
    std::function<void(tools &)> hook;

private:
    void poll();
    tools &window;
    QTimer timer;
};

QColor resultColour(const tools &window);

// A clock on which each slice of a wait passes as soon as its timer is asked for and the
// simulated library has done what it had queued (the bootloader coming up); the final
// pause passes without blocking. `now` is what the run has waited.
class InstantWaitClock : public WaitClock
{
public:
    qint64 elapsedMs() const override { return now; }
    int realMs(qint64 ms) const override;
    void sleep(int ms) override;
    mutable qint64 now = 0;
};
