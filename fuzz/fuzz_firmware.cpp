// update.bin as Update reads it: the image layout and its header checks, and on into the
// slicing of a valid image's payload into the blocks that are written to the device (a
// stand-in library takes them; Update's waits run on a clock a million times as fast).

#include "devices_handler.h"
#include "firmware_image.h"
#include "tools.h"
#include "waitclock.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int blockSize = 2000;

struct Block
{
    QByteArray bytes; // the whole buffer handed over
    int length;
    int offset;
};
QList<Block> blocks;

int DC_CALL standInBornRom(const char16_t *, const char16_t *, uint32_t, const uint8_t *data,
                           int32_t size, int32_t offset)
{
    if (!data || size < 0 || size > blockSize)
        __builtin_trap();
    // The buffer always holds a whole block.
    blocks.append({QByteArray(reinterpret_cast<const char *>(data), blockSize), size, offset});
    return 0;
}

struct Harness
{
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_firmware";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        setWaitClock(&clock);
        // No libdc.dll beside the fuzzer: Update says so in a message box, closed here.
        QTimer::singleShot(0, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        window = new tools;
        if (!window->deviceHandler())
            __builtin_trap();
        window->deviceHandler()->dcBornRom = &standInBornRom;
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/update.bin");
    }
    QApplication *app = nullptr;
    ScaledWaitClock clock{1e-6};
    tools *window = nullptr;
    QString path;
};

// The blocks cover the payload in order, each of 2000 bytes but the last, which holds the
// rest (none when the payload fills its blocks); bytes past a block's length are zero.
void checkBlocks(const FirmwareImage &image)
{
    const uint64_t payloadSize = image.payloadSize();
    if (uint64_t(blocks.size()) != payloadSize / blockSize + 1)
        __builtin_trap();
    QByteArray written;
    for (int i = 0; i < blocks.size(); ++i) {
        const Block &block = blocks.at(i);
        const bool last = i == blocks.size() - 1;
        if (block.offset != i * blockSize || (!last && block.length != blockSize))
            __builtin_trap();
        written += block.bytes.left(block.length);
        if (block.bytes.mid(block.length) != QByteArray(blockSize - block.length, '\0'))
            __builtin_trap();
    }
    if (written != QByteArray(reinterpret_cast<const char *>(image.payload()), int(payloadSize)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    FirmwareImage image;
    image.assign(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!image.headerValid())
        return 0;
    // A valid header promises a payload that lies inside the image.
    const uint64_t payloadSize = image.payloadSize();
    if (payloadSize > uint64_t(FirmwareImage::maxPayloadSize))
        __builtin_trap();
    (void)image.checkValue();

    // The file as Update finds it beside itself.
    QFile file(harness->path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    file.close();
    if (!harness->window->loadFirmware())
        __builtin_trap();
    blocks.clear();
    if (!harness->window->writeFirmware(QStringLiteral("HID\\boot")))
        __builtin_trap();
    checkBlocks(harness->window->firmwareImage());
    blocks.clear();
    return 0;
}
