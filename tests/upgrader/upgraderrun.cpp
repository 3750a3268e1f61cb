/*
 * Shared helpers for the upgrader tests: update.bin is written beside the executable or removed,
 * RunRecorder samples lb_value on a zero-interval timer started in its constructor, resultColour
 * reads lb_result's active text colour, and InstantWaitClock adds each wait to its counter instead
 * of waiting.
 */
#include "upgraderrun.h"

#include "dcsimclient.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

QString FirmwareFileWriter::path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/update.bin");
}

bool FirmwareFileWriter::write(const QByteArray &bytes)
{
    QFile file(path());
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

void FirmwareFileWriter::remove()
{
    QFile::remove(path());
}

RunRecorder::RunRecorder(tools &window) : window(window)
{
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &RunRecorder::poll);
    timer.start();
}

void RunRecorder::poll()
{
    const QString shown = widget<QLabel>(window, "lb_value")->text();
    if (!percentages.contains(shown))
        percentages.append(shown);
    if (hook)
        hook(window);
}

QColor resultColour(const tools &window)
{
    return widget<QLabel>(window, "lb_result")
        ->palette()
        .color(QPalette::Active, QPalette::WindowText);
}

int InstantWaitClock::realMs(qint64 ms) const
{
    DcSim::waitIdle();
    // Negative waits count as zero.
    now += std::max<qint64>(ms, 0);
    return 0;
}

void InstantWaitClock::sleep(int ms)
{
    now += std::max(ms, 0);
}
