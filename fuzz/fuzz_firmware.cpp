// update.bin as Update reads it: the image layout and its header checks.

#include "firmware_image.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FirmwareImage image;
    image.assign(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!image.headerValid())
        return 0;
    // A valid header promises a payload that lies inside the image.
    const uint64_t payloadSize = image.payloadSize();
    if (payloadSize > uint64_t(FirmwareImage::maxPayloadSize))
        __builtin_trap();
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < payloadSize; ++i)
        sum += image.payload()[i];
    (void)image.checkValue();
    return 0;
}
