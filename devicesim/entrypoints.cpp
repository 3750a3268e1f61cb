// The 18 entry points of libdc.dll. Each one logs its call, then works on the model under the
// simulator's lock; callbacks it causes run later on the library's thread.

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "libdc.h"
#include "simulator.h"
#include "text.h"

// C linkage keeps each entry point's name unmangled, and default visibility keeps it exported
// whatever visibility the rest of the build uses.
#define DC_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dcsim;

namespace {

// strnlen stops at this many bytes, so a script with no terminator within 4096 bytes is logged
// only up to that point.
constexpr size_t maxScriptLength = 4096;
// Hex dumps show at most the first 64 bytes: a 2000-byte dcBornRom block logs only its first 64
// payload bytes.
constexpr size_t maxLoggedBytes = 64;

// One call-log line (format: devicesim/README.md).
class LogLine
{
public:
    // A line starts with the entry name. Each builder method appends one space-led field and
    // returns the line, so calls chain in argument order.
    explicit LogLine(const char *entry) : text(entry) {}
    LogLine &wide(const char16_t *value)
    {
        // A null pointer logs as the bare word null, which keeps it apart from an empty string,
        // which logs as "".
        text += value ? " \"" + utf8FromWide(wideFrom(value)) + "\"" : std::string(" null");
        return *this;
    }
    LogLine &narrow(const char *value)
    {
        text += value ? " \"" + std::string(value, strnlen(value, maxScriptLength)) + "\""
                      : std::string(" null");
        return *this;
    }
    LogLine &number(long long value)
    {
        text += ' ' + std::to_string(value);
        return *this;
    }
    LogLine &named(const char *name, long long value)
    {
        text += std::string(" ") + name + "=" + std::to_string(value);
        return *this;
    }
    LogLine &buffer(const void *data, long long length)
    {
        // Logs only the length the caller claimed, never the contents. A null pointer logs null
        // and drops the length.
        text += data ? " len=" + std::to_string(length) : std::string(" null");
        return *this;
    }
    LogLine &hex(const uint8_t *data, long long length)
    {
        // The hex= field is written even for null data or a length of zero or less, and is left
        // empty in those cases.
        text += " hex=";
        if (data && length > 0)
            text += lowerHex(data, size_t(std::min<long long>(length, maxLoggedBytes)));
        return *this;
    }
    // Moves the text out, which leaves this line empty, so call it last.
    std::string take() { return std::move(text); }

private:
    std::string text;
};

// Logs the three arguments shared by the per-device entry points, in their parameter order.
LogLine deviceLine(const char *entry, const char16_t *hardwareId, const char16_t *device,
                   uint32_t product)
{
    LogLine line(entry);
    line.wide(hardwareId).wide(device).number(product);
    return line;
}

// Runs body(device) for a call that names a device by its three device arguments.
template <typename Body>
int onDevice(const char *entry, LogLine &line, const char16_t *hardwareId, const char16_t *device,
             uint32_t product, Body body)
{
    Simulator &sim = Simulator::instance();
    // The finished log text goes to sim.call together with the body. Per dcsim.h, a forced result
    // is still logged but the body is skipped. Checks run in a fixed order. A null hardware id
    // returns badArgument. A device not found returns noDevice. A product other than productCode
    // returns badArgument. So a wrong product naming a missing device reports noDevice.
    return sim.call(entry, line.take(), [&]() -> int {
        if (!hardwareId)
            return badArgument;
        Device *target = sim.findLocked(wideFrom(hardwareId), wideFrom(device));
        if (!target)
            return noDevice;
        if (product != productCode)
            return badArgument;
        return body(*target);
    });
}

bool inRange(int32_t offset, int32_t size, int32_t limit)
{
    // Compares offset with limit - size instead of adding offset + size, which cannot overflow
    // int32. With limit 65536: offset 65000 and size 600 fails because 65000 > 64936. A size of 0
    // at offset == limit passes.
    return offset >= 0 && size >= 0 && size <= limit && offset <= limit - size;
}

bool hasGamepadFilter(const UsageFilter &filter)
{
    // Both usage-1 entries, on page 0xFFA0 and on page 0xFFAA, must appear somewhere in the
    // filter, in any order. Either one alone gives false.
    bool first = false, second = false;
    for (const UsageFilterEntry &entry : filter.entries) {
        first = first || (entry.usage == 1 && entry.usagePage == 0xFFA0);
        second = second || (entry.usage == 1 && entry.usagePage == 0xFFAA);
    }
    return first && second;
}

} // namespace

DC_EXPORT int dcDeviceExist(const char16_t *hardwareId)
{
    LogLine line("dcDeviceExist");
    line.wide(hardwareId);
    Simulator &sim = Simulator::instance();
    return sim.call("dcDeviceExist", line.take(), [&]() -> int {
        if (!hardwareId)
            return badArgument;
        const std::u16string id = wideFrom(hardwareId);
        // The countdown only counts calls naming the bootloader id; other ids leave it alone. With
        // a count of 2, the first two such calls return noDevice and the third does a real lookup.
        if (id == sim.bootloaderId && sim.bootloaderAbsentChecks > 0) {
            --sim.bootloaderAbsentChecks;
            return noDevice;
        }
        return sim.findLocked(id) ? ok : noDevice;
    });
}

DC_EXPORT int dcDevices(UsageFilter filter, DeviceTable *table, int32_t size)
{
    LogLine line("dcDevices");
    std::string pairs;
    // All-zero entries count as empty slots and are not logged. The rest are logged as usage/page,
    // separated by commas.
    for (const UsageFilterEntry &entry : filter.entries) {
        if (entry.usage == 0 && entry.usagePage == 0)
            continue;
        if (!pairs.empty())
            pairs += ',';
        pairs += std::to_string(entry.usage) + "/" + std::to_string(entry.usagePage);
    }
    std::string text = line.take() + " filter=" + pairs;
    // A null table logs " null" before the size, so the size still appears.
    text += table ? " size=" + std::to_string(size) : " null size=" + std::to_string(size);
    Simulator &sim = Simulator::instance();
    return sim.call("dcDevices", std::move(text), [&]() -> int {
        // The caller's size must cover the whole fixed table. A smaller size returns badArgument,
        // and nothing is written.
        if (!table || size < deviceTableSize)
            return badArgument;
        auto *bytes = reinterpret_cast<uint8_t *>(table);
        // The table is zeroed before the filter test, so an unmatched filter still returns ok with
        // a count of 0.
        std::memset(bytes, 0, deviceTableSize);
        if (!hasGamepadFilter(filter))
            return ok;
        // Layout: a 16-bit count in bytes 0–1, then each device's record in table order from byte
        // 2, packed with no gap between records.
        const uint16_t count = uint16_t(sim.devices.size());
        std::memcpy(bytes, &count, sizeof count);
        for (size_t i = 0; i < sim.devices.size(); ++i)
            std::memcpy(bytes + 2 + i * sizeof(DeviceRecord), &sim.devices[i]->record,
                        sizeof(DeviceRecord));
        return ok;
    });
}

DC_EXPORT int dcOnDeviceEvent(DeviceEventCallback *callback)
{
    Simulator &sim = Simulator::instance();
    // Logs only the entry name. A new registration replaces the earlier one, since only one event
    // callback is held.
    return sim.call("dcOnDeviceEvent", "dcOnDeviceEvent", [&]() -> int {
        if (!callback)
            return badArgument;
        sim.eventCallback = *callback;
        return ok;
    });
}

DC_EXPORT int dconDeviceData(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                             DeviceDataCallback *callback)
{
    LogLine line = deviceLine("dconDeviceData", hardwareId, device, product);
    Simulator &sim = Simulator::instance();
    // The device is only checked to exist. The data callback is one global slot, so the last
    // registration wins for every device. Each success raises the count that
    // dcsimDataCallbackRegistrations returns.
    return onDevice("dconDeviceData", line, hardwareId, device, product, [&](Device &) -> int {
        if (!callback)
            return badArgument;
        sim.dataCallback = *callback;
        ++sim.dataCallbackRegistrations;
        return ok;
    });
}

DC_EXPORT int dcAsk(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                    uint8_t *buffer, int32_t size)
{
    LogLine line = deviceLine("dcAsk", hardwareId, device, product);
    line.buffer(buffer, size);
    // Accepts and logs the buffer but never writes to it. It succeeds for any existing device with
    // the right product.
    return onDevice("dcAsk", line, hardwareId, device, product, [](Device &) { return ok; });
}

DC_EXPORT int dcReset(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                      uint16_t command, uint8_t *scratch, int32_t zero)
{
    LogLine line = deviceLine("dcReset", hardwareId, device, product);
    line.number(command).number(zero);
    Simulator &sim = Simulator::instance();
    return onDevice("dcReset", line, hardwareId, device, product, [&](Device &target) -> int {
        // scratch is only checked for null, and zero is only logged. The reset itself, including
        // the bootloader switch that dcsim.h describes, is left to resetDeviceLocked.
        if (!scratch)
            return badArgument;
        return sim.resetDeviceLocked(&target, command);
    });
}

DC_EXPORT int dcNotify(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                       uint16_t notification, uint8_t *scratch, int32_t zero)
{
    LogLine line = deviceLine("dcNotify", hardwareId, device, product);
    line.number(notification).number(zero);
    return onDevice("dcNotify", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!scratch)
            return badArgument;
        // Only the latest word is kept per device. dcsimLastNotification reads it back.
        target.lastNotification = notification;
        return ok;
    });
}

DC_EXPORT int dcRead(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                     uint8_t *buffer, int32_t size, int32_t address)
{
    LogLine line = deviceLine("dcRead", hardwareId, device, product);
    line.buffer(buffer, size).named("address", address);
    return onDevice("dcRead", line, hardwareId, device, product, [&](Device &target) -> int {
        // Reads and writes must lie inside the device memory. With 64 KiB, address 65530 with size
        // 8 fails the range check and returns badArgument.
        if (!buffer || !inRange(address, size, memorySize))
            return badArgument;
        std::memcpy(buffer, target.memory.data() + address, size_t(size));
        return ok;
    });
}

DC_EXPORT int dcWrite(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                      const uint8_t *data, int32_t size, int32_t address)
{
    LogLine line = deviceLine("dcWrite", hardwareId, device, product);
    line.buffer(data, size).named("address", address).hex(data, size);
    return onDevice("dcWrite", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!data || !inRange(address, size, memorySize))
            return badArgument;
        std::memcpy(target.memory.data() + address, data, size_t(size));
        return ok;
    });
}

DC_EXPORT int dcReadProp(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                         uint8_t *buffer, int32_t size, int32_t propertyId)
{
    LogLine line = deviceLine("dcReadProp", hardwareId, device, product);
    line.buffer(buffer, size).named("id", propertyId);
    return onDevice("dcReadProp", line, hardwareId, device, product, [&](Device &target) -> int {
        // size is checked against the property limit, not against the stored length. The buffer is
        // zeroed first. If 3 bytes are stored and size is 8, the caller gets those 3 bytes and
        // then 5 zeros. A missing id gives all zeros, and a longer stored value is cut to size.
        if (!buffer || !inRange(0, size, propertyMaxSize))
            return badArgument;
        std::memset(buffer, 0, size_t(size));
        auto property = target.properties.find(propertyId);
        if (property != target.properties.end() && !property->second.empty())
            std::memcpy(buffer, property->second.data(),
                        std::min(property->second.size(), size_t(size)));
        return ok;
    });
}

DC_EXPORT int dcWriteProp(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                          const uint8_t *data, int32_t size, int32_t propertyId)
{
    LogLine line = deviceLine("dcWriteProp", hardwareId, device, product);
    line.buffer(data, size).named("id", propertyId);
    return onDevice("dcWriteProp", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!data || !inRange(0, size, propertyMaxSize))
            return badArgument;
        // Replaces the whole value with exactly size bytes. Size 0 stores an empty value, which
        // dcReadProp returns as zeros.
        target.properties[propertyId].assign(data, data + size);
        return ok;
    });
}

DC_EXPORT int dcScriptOut(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                          const char *script)
{
    LogLine line = deviceLine("dcScriptOut", hardwareId, device, product);
    line.narrow(script);
    // The script only reaches the call log; the device is unchanged.
    return onDevice("dcScriptOut", line, hardwareId, device, product, [](Device &) { return ok; });
}

DC_EXPORT int dcIDWrite(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                        int32_t field, const uint8_t *data, int32_t length)
{
    LogLine line = deviceLine("dcIDWrite", hardwareId, device, product);
    line.number(field).buffer(data, length).hex(data, length);
    return onDevice("dcIDWrite", line, hardwareId, device, product, [&](Device &target) -> int {
        // The field is range-checked before it indexes idFieldSizes. Only fields 1 to 3 are
        // writable here, so MASK (4) can be set only from a scenario file.
        if (field < 1 || field > 3 || !data || !inRange(0, length, idFieldSizes[field]))
            return badArgument;
        target.setText(field, data, size_t(length));
        return ok;
    });
}

#ifndef DCSIM_WITHOUT_REBOOTROM
DC_EXPORT int dcRebootRom(const char16_t *hardwareId, const char16_t *device, uint32_t product)
{
    LogLine line = deviceLine("dcRebootRom", hardwareId, device, product);
    return onDevice("dcRebootRom", line, hardwareId, device, product, [](Device &) { return ok; });
}
// This check sits inside the same #ifndef as the export, so a build without dcRebootRom skips
// both.
static_assert(std::is_same_v<decltype(&dcRebootRom), dcRebootRom_t>);
#endif

DC_EXPORT int dcFinishUpdateRom(const char16_t *hardwareId, const char16_t *device,
                                uint32_t product)
{
    LogLine line = deviceLine("dcFinishUpdateRom", hardwareId, device, product);
    Simulator &sim = Simulator::instance();
    return onDevice("dcFinishUpdateRom", line, hardwareId, device, product,
                    [&](Device &target) -> int {
                        // Every ROM entry point first finds the device, then refuses a gamepad
                        // with wrongDevice. romFinished stays set until the next dcEraseRom.
                        if (!target.isBootloader())
                            return wrongDevice;
                        sim.romFinished = true;
                        return ok;
                    });
}

DC_EXPORT int dcCheckRom(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                         uint32_t imageSize, uint32_t checkValue)
{
    LogLine line = deviceLine("dcCheckRom", hardwareId, device, product);
    line.number(imageSize).number(checkValue);
    Simulator &sim = Simulator::instance();
    return onDevice("dcCheckRom", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!target.isBootloader())
            return wrongDevice;
        // The CRC covers the first imageSize bytes actually written. If 4000 bytes were written
        // and imageSize is 4096, the check fails: it returns checkFailed and romChecked becomes 0.
        const bool good =
            imageSize <= sim.rom.size() && crc32(sim.rom.data(), imageSize) == checkValue;
        sim.romChecked = good ? 1 : 0;
        return good ? ok : checkFailed;
    });
}

DC_EXPORT int dcBornRom(const char16_t *hardwareId, const char16_t *device, uint32_t product,
                        const uint8_t *data, int32_t size, int32_t offset)
{
    LogLine line = deviceLine("dcBornRom", hardwareId, device, product);
    // The protocol moves whole 2000-byte blocks; size says how much of it is payload.
    line.buffer(data, romBlockSize).named("size", size).named("offset", offset);
    line.hex(data, size);
    Simulator &sim = Simulator::instance();
    return onDevice("dcBornRom", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!target.isBootloader())
            return wrongDevice;
        // The payload may not exceed one block, and offset + size must fit in romCapacity.
        if (!data || size > romBlockSize || !inRange(offset, size, romCapacity))
            return badArgument;
        const size_t end = size_t(offset) + size_t(size);
        // The ROM only grows, and only an erase shrinks it, so its size is the highest offset +
        // length written. Writing a block at offset 4000 into a 2000-byte ROM leaves bytes
        // 2000–3999 as 0xFF.
        if (sim.rom.size() < end)
            sim.rom.resize(end, 0xFF); // erased flash
        // An empty block after an erase leaves the ROM without storage to copy into.
        if (size > 0)
            std::memcpy(sim.rom.data() + offset, data, size_t(size));
        return ok;
    });
}

DC_EXPORT int dcEraseRom(const char16_t *hardwareId, const char16_t *device, uint32_t product)
{
    LogLine line = deviceLine("dcEraseRom", hardwareId, device, product);
    Simulator &sim = Simulator::instance();
    return onDevice("dcEraseRom", line, hardwareId, device, product, [&](Device &target) -> int {
        if (!target.isBootloader())
            return wrongDevice;
        // An erase resets all three ROM results together. Until new calls, dcsimRomChecked returns
        // -1 and dcsimRomFinished returns 0.
        sim.rom.clear();
        sim.romChecked = -1;
        sim.romFinished = false;
        return ok;
    });
}

// The exports keep exactly the shapes that callers resolve them as.
static_assert(std::is_same_v<decltype(&dcDeviceExist), dcDeviceExist_t>);
static_assert(std::is_same_v<decltype(&dcDevices), dcDevices_t>);
static_assert(std::is_same_v<decltype(&dcOnDeviceEvent), dcOnDeviceEvent_t>);
static_assert(std::is_same_v<decltype(&dconDeviceData), dconDeviceData_t>);
static_assert(std::is_same_v<decltype(&dcAsk), dcAsk_t>);
static_assert(std::is_same_v<decltype(&dcReset), dcReset_t>);
static_assert(std::is_same_v<decltype(&dcNotify), dcNotify_t>);
static_assert(std::is_same_v<decltype(&dcRead), dcRead_t>);
static_assert(std::is_same_v<decltype(&dcWrite), dcWrite_t>);
static_assert(std::is_same_v<decltype(&dcReadProp), dcReadProp_t>);
static_assert(std::is_same_v<decltype(&dcWriteProp), dcWriteProp_t>);
static_assert(std::is_same_v<decltype(&dcScriptOut), dcScriptOut_t>);
static_assert(std::is_same_v<decltype(&dcIDWrite), dcIDWrite_t>);
static_assert(std::is_same_v<decltype(&dcFinishUpdateRom), dcFinishUpdateRom_t>);
static_assert(std::is_same_v<decltype(&dcCheckRom), dcCheckRom_t>);
static_assert(std::is_same_v<decltype(&dcBornRom), dcBornRom_t>);
static_assert(std::is_same_v<decltype(&dcEraseRom), dcEraseRom_t>);
