/*
 * Runs a whole firmware upgrade of the first listed device inside one click handler: the image is
 * loaded, the device is switched into its bootloader and found again by candidate ids, then its
 * ROM is erased, written in blocks, checked, finished and restarted. Each stage sets a message id
 * and a percentage. Each failure shows its own id and the failure view, then returns. All waits go
 * through delayPumping, which keeps the event loop running on the installed wait clock, so a
 * scaled clock shortens the whole sequence.
 */
#include "tools.h"

#include "devices_handler.h"
#include "waitclock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
// Bytes handed to bornRom per call; the last call carries the remainder, which may be zero.
constexpr int blockSize = 2000;
}

void tools::showProgress(const messageId &id)
{
    lb_progress->setText(lookupMessage(id));
    // The id is kept, apparently so the text can be looked up again later.
    progressMessageId = id;
}

void tools::showPercent(int percent)
{
    lb_value->setText(QString::number(percent) + QLatin1Char('%'));
}

void tools::showStep(const messageId &id, int percent)
{
    showPercent(percent);
    showProgress(id);
}

void tools::fail(const messageId &id)
{
    showProgress(id);
    showFailure();
}

// Builds a HID id from the four characters after "vid_" and "pid_", e.g. "…vid_1234&pid_abcd…"
// gives HID\Vid_1234&Pid_abcd. The search is case-sensitive, and a missing prefix falls back to
// the four characters at index 3.
QString tools::bootloaderFromDevicePath(const QString &devicePath) const
{
    auto fourAfter = [&devicePath](const QString &prefix) {
        const int at = devicePath.indexOf(prefix, 0, Qt::CaseSensitive);
        return at < 0 ? devicePath.mid(3, 4) : devicePath.mid(at + prefix.size(), 4);
    };
    return QStringLiteral("HID\\Vid_") + fourAfter(QStringLiteral("vid_")) +
           QStringLiteral("&Pid_") + fourAfter(QStringLiteral("pid_"));
}

void tools::on_pb_update_clicked()
{
    resetView();
    pb_update->setEnabled(false);
    pb_close->setEnabled(false);
    pb_update->setText(lookupMessage(QStringLiteral("10008")));
    buttonMessageId = QStringLiteral("10008");
    busyAnimation->start();

    showProgress(QStringLiteral("10009"));
    // With no deviceLink the table stays empty. The count test then fails before deviceLink is
    // used.
    const DeviceTable table = deviceLink ? deviceLink->getDevices() : DeviceTable{};
    deviceCount = table.count;
    if (deviceCount == 0 || !deviceLink) {
        fail(QStringLiteral("10010"));
        return;
    }
    const DeviceRecordTexts texts = readDeviceRecord(table.records[0]);
    const QString devicePath = texts.DevicePath;
    const QString hardwareId = texts.HardwareID;

    showStep(QStringLiteral("10013"), 2);
    if (!loadFirmware()) {
        fail(QStringLiteral("10014"));
        return;
    }

    showStep(QStringLiteral("10015"), 8);
    deviceLink->enterBootloader(hardwareId, devicePath);
    delayPumping(10000);

    // The configured ids are tried first and the id derived from the device path last.
    // currentBootloaderId is left at the last tried id.
    QStringList candidates = bootloaderIds;
    candidates.append(bootloaderFromDevicePath(devicePath));
    bool found = false;
    for (const QString &candidate : candidates) {
        currentBootloaderId = candidate;
        if (deviceLink && deviceLink->deviceExist(candidate)) {
            found = true;
            break;
        }
    }
    if (!found) {
        fail(QStringLiteral("10016"));
        return;
    }

    showStep(QStringLiteral("10017"), 10);
    for (int percent : {15, 25, 35, 45}) {
        delayPumping(1000);
        showPercent(percent);
    }

    // The bootloader may be slow to appear: it gets up to two further checks after 4 s and then 5
    // s more before the step fails.
    if (!deviceLink->deviceExist(currentBootloaderId)) {
        delayPumping(2000);
        showPercent(55);
        delayPumping(2000);
    }
    if (!deviceLink->deviceExist(currentBootloaderId)) {
        delayPumping(5000);
        showPercent(65);
        if (!deviceLink->deviceExist(currentBootloaderId)) {
            fail(QStringLiteral("10018"));
            return;
        }
    }

    showStep(QStringLiteral("10019"), 75);
    if (!deviceLink->eraseRom(currentBootloaderId)) {
        fail(QStringLiteral("10020"));
        return;
    }

    delayPumping(1000);
    showStep(QStringLiteral("10021"), 80);
    const bool written = writeFirmware(currentBootloaderId);
    delayPumping(5000);
    if (!written) {
        fail(QStringLiteral("10022"));
        return;
    }

    showStep(QStringLiteral("10023"), 85);
    // The device compares its ROM against the payload size and the image's check value.
    if (!deviceLink->checkRom(currentBootloaderId, static_cast<uint32_t>(image.payloadSize()),
                              image.checkValue())) {
        fail(QStringLiteral("10024"));
        return;
    }

    delayPumping(100);
    showStep(QStringLiteral("10025"), 90);
    deviceLink->finishUpdateRom(currentBootloaderId);
    delayPumping(8000);

    showStep(QStringLiteral("10027"), 100);
    showSuccess();
    deviceLink->clearVersion(currentBootloaderId, devicePath);
    progressbar->setValue(100);
    // The device restarts out of its bootloader; nothing is processed meanwhile.
    waitClock()->sleep(1000);
    deviceLink->restartDevice(currentBootloaderId, devicePath);
}

bool tools::writeFirmware(const QString &hardwareId)
{
    const uint64_t payloadSize = image.payloadSize();
    // One block more than size/2000. For 4500 bytes the lengths are 2000, 2000 and 500. For
    // exactly 4000 bytes the third call sends length 0 at offset 4000.
    const uint64_t blocks = payloadSize / blockSize + 1;
    int64_t remaining = static_cast<int64_t>(payloadSize);
    uint8_t block[blockSize];
    for (uint64_t i = 0; i < blocks; ++i) {
        const int length = static_cast<int>(std::min<int64_t>(remaining, blockSize));
        const int offset = static_cast<int>(i * blockSize);
        // Zeroing keeps stale bytes out of the tail of a short final block.
        std::memset(block, 0, sizeof block);
        std::memcpy(block, image.payload() + offset, static_cast<size_t>(length));
        // A refused block leaves a gap in the written image: stop there.
        if (!deviceLink || !deviceLink->bornRom(hardwareId, block, length, offset))
            return false;
        remaining -= blockSize;
        delayPumping(20);
    }
    return true;
}

void tools::delayPumping(int milliseconds)
{
    WaitClock *clock = waitClock();
    // The deadline is on the wait clock. Each pass waits at most 100 clock milliseconds, converted
    // to real time by realMs, and the remaining time is recomputed from the clock after each
    // slice.
    const qint64 end = clock->elapsedMs() + milliseconds;
    for (qint64 left = milliseconds; left > 0; left = end - clock->elapsedMs()) {
        const qint64 slice = std::min<qint64>(left, 100);
        QEventLoop loop;
        QTimer::singleShot(clock->realMs(slice), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        // Once the application quits, nested loops return at once: wait without them.
        if (loop.exec() < 0) {
            QCoreApplication::processEvents();
            clock->sleep(static_cast<int>(slice));
        }
    }
}
