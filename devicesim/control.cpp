// The control functions of dcsim.h, for tests and whole-program runs. They are not logged.

#include <algorithm>
#include <cstring>

#pragma GCC visibility push(default)
#include "dcsim.h"
#pragma GCC visibility pop

#include "simulator.h"
#include "text.h"

using namespace dcsim;

namespace {
using Lock = std::lock_guard<std::mutex>;

// The singleton whose state every control function reads or changes. All of them except
// dcsimWaitIdle and dcsimLoadScenario lock its mutex first.
Simulator &sim()
{
    return Simulator::instance();
}

// Callers hold the mutex already. A null id gives nullptr, which callers report as noDevice.
Device *find(const char16_t *hardwareId)
{
    return hardwareId ? sim().findLocked(wideFrom(hardwareId)) : nullptr;
}

// Checks offset + size <= limit without adding, so large values cannot overflow. With a limit of
// 256 and a size of 16, offsets 0 to 240 pass and 241 fails. Negative values fail.
bool inRange(int32_t offset, int32_t size, int32_t limit)
{
    return offset >= 0 && size >= 0 && size <= limit && offset <= limit - size;
}

// A null text is passed on with length zero.
void setNarrow(Device &device, int field, const char *text)
{
    device.setText(field, reinterpret_cast<const uint8_t *>(text), text ? std::strlen(text) : 0);
}
} // namespace

void dcsimReset(void)
{
    Lock lock(sim().mutex);
    sim().resetLocked();
}

int dcsimAttach(const char *deviceId, const char *version, const char *sn, const char *mask,
                const char16_t *devicePath, const char16_t *hardwareId, int raiseEvent)
{
    // Arguments are checked and the device is built before the lock is taken. Only the attach
    // itself runs under the mutex, and its result is returned.
    if (!devicePath || !hardwareId || !*hardwareId)
        return badArgument;
    auto device = std::make_unique<Device>();
    setNarrow(*device, 1, deviceId);
    setNarrow(*device, 2, version);
    setNarrow(*device, 3, sn);
    setNarrow(*device, 4, mask);
    device->setIdentity(wideFrom(devicePath), wideFrom(hardwareId));
    Lock lock(sim().mutex);
    return sim().attachLocked(std::move(device), raiseEvent != 0);
}

int dcsimDetach(const char16_t *hardwareId, int raiseEvent)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    // The device is looked up and detached under one lock, so another call cannot detach it in
    // between.
    sim().detachLocked(device, raiseEvent != 0);
    return ok;
}

void dcsimRaiseEvent(int32_t eventCode)
{
    Lock lock(sim().mutex);
    sim().raiseEventLocked(eventCode);
}

void dcsimInjectReport(const uint8_t report[8])
{
    if (!report)
        return;
    // The eight report bytes are copied before locking. A null report is ignored.
    std::array<uint8_t, 8> bytes;
    std::copy(report, report + 8, bytes.begin());
    Lock lock(sim().mutex);
    sim().injectReportLocked(bytes);
}

void dcsimWaitIdle(void)
{
    // Runs without taking the simulator mutex.
    sim().worker.waitIdle();
}

void dcsimForceResult(const char *entryName, int result)
{
    if (!entryName)
        return;
    Lock lock(sim().mutex);
    // One result per entry name. A later call for the same name replaces it.
    sim().forcedAlways[entryName] = result;
}

void dcsimForceResultAt(const char *entryName, int callIndex, int result)
{
    if (!entryName || callIndex < 0)
        return;
    Lock lock(sim().mutex);
    const std::string name = entryName;
    // The index counts from the calls already made. With 5 calls so far and callIndex 2, the key
    // is 7.
    sim().forcedAt[name][sim().callCounts[name] + callIndex] = result;
}

void dcsimClearForced(void)
{
    Lock lock(sim().mutex);
    sim().forcedAlways.clear();
    sim().forcedAt.clear();
}

int dcsimDataCallbackRegistrations(void)
{
    Lock lock(sim().mutex);
    return sim().dataCallbackRegistrations;
}

int dcsimCallLog(char *buffer, int size)
{
    Lock lock(sim().mutex);
    const std::string &log = sim().log;
    // Copies at most size - 1 bytes and always adds a terminator, but returns the full log length
    // so callers can detect truncation. A 100-byte log with size 50 copies 49 bytes and returns
    // 100. A null buffer only queries the length.
    if (buffer && size > 0) {
        const size_t copied = std::min(log.size(), size_t(size) - 1);
        std::memcpy(buffer, log.data(), copied);
        buffer[copied] = '\0';
    }
    return int(log.size());
}

void dcsimClearLog(void)
{
    Lock lock(sim().mutex);
    sim().log.clear();
}

int dcsimSetMemory(const char16_t *hardwareId, int32_t address, const uint8_t *data, int32_t size)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    // The whole range must lie inside the device memory. A size of zero passes and copies nothing.
    if (!data || !inRange(address, size, memorySize))
        return badArgument;
    std::memcpy(device->memory.data() + address, data, size_t(size));
    return ok;
}

int dcsimGetMemory(const char16_t *hardwareId, int32_t address, uint8_t *buffer, int32_t size)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    if (!buffer || !inRange(address, size, memorySize))
        return badArgument;
    std::memcpy(buffer, device->memory.data() + address, size_t(size));
    return ok;
}

int dcsimSetProperty(const char16_t *hardwareId, int32_t propertyId, const uint8_t *data,
                     int32_t size)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    if (!data || !inRange(0, size, propertyMaxSize))
        return badArgument;
    // Replaces any earlier value of the property. A zero size stores it as empty.
    device->properties[propertyId].assign(data, data + size);
    return ok;
}

int dcsimGetProperty(const char16_t *hardwareId, int32_t propertyId, uint8_t *buffer, int32_t size)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    if (!buffer || !inRange(0, size, propertyMaxSize))
        return badArgument;
    // The buffer is zeroed first, so a shorter stored value leaves zeros after it, and a longer
    // one is cut to size.
    std::memset(buffer, 0, size_t(size));
    auto property = device->properties.find(propertyId);
    if (property != device->properties.end() && !property->second.empty())
        std::memcpy(buffer, property->second.data(),
                    std::min(property->second.size(), size_t(size)));
    return ok;
}

int dcsimLastNotification(const char16_t *hardwareId)
{
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    // -2 when there is no device with this id.
    return device ? device->lastNotification : -2;
}

int dcsimGetIdField(const char16_t *hardwareId, int32_t field, uint8_t *buffer, int32_t size)
{
    static const size_t offsets[4] = {0, 0, 40, 57};
    Lock lock(sim().mutex);
    Device *device = find(hardwareId);
    if (!device)
        return noDevice;
    // Only fields 1 to 3 are accepted. Entry 0 of the offset table is unused, and each copy is
    // limited to that field's size in idFieldSizes.
    if (field < 1 || field > 3 || !buffer || size < 0)
        return badArgument;
    const auto *record = reinterpret_cast<const uint8_t *>(&device->record);
    std::memcpy(buffer, record + offsets[field],
                std::min(size_t(size), size_t(idFieldSizes[field])));
    return ok;
}

void dcsimSetBootloaderId(const char16_t *hardwareId)
{
    Lock lock(sim().mutex);
    // A null or empty id restores defaultBootloaderId.
    sim().bootloaderId = hardwareId && *hardwareId ? wideFrom(hardwareId) : defaultBootloaderId;
}

void dcsimSetBootloaderDelayMs(int32_t milliseconds)
{
    Lock lock(sim().mutex);
    // Negative delays are clamped to zero, as are negative counts below.
    sim().bootloaderDelayMs = std::max(0, milliseconds);
}

void dcsimSetBootloaderAbsentChecks(int32_t count)
{
    Lock lock(sim().mutex);
    sim().bootloaderAbsentChecks = std::max(0, count);
}

int dcsimGetRom(uint8_t *buffer, int32_t size)
{
    Lock lock(sim().mutex);
    const std::vector<uint8_t> &rom = sim().rom;
    // Copies up to size bytes without a terminator and returns the full ROM size. A null buffer
    // only queries the size.
    if (buffer && size > 0)
        std::memcpy(buffer, rom.data(), std::min(rom.size(), size_t(size)));
    return int(rom.size());
}

int dcsimRomChecked(void)
{
    Lock lock(sim().mutex);
    return sim().romChecked;
}

int dcsimRomFinished(void)
{
    Lock lock(sim().mutex);
    return sim().romFinished ? 1 : 0;
}

int dcsimLoadScenario(const char *path)
{
    // A null path returns -1 without calling loadScenario.
    return path ? loadScenario(path) : -1;
}
