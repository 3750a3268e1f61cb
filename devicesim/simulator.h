#pragma once

// The model behind the simulated libdc.dll: attached devices, their memory, properties and ID
// fields, the bootloader persona with its ROM, forced results, the call log and the library's
// own thread that delivers callbacks and delayed device changes.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libdc.h"

namespace dcsim {

constexpr int memorySize = 0x10000;
constexpr int propertyMaxSize = 2048;
constexpr int romBlockSize = 2000;
constexpr int romCapacity = 67584;
constexpr int idFieldSizes[4] = {0, 40, 17, 14};
constexpr int maxPathLength = 254; // characters; the NUL ends the 510-byte field
constexpr int32_t arrivalCode = 0x8000;
constexpr int32_t removalCode = 0x8004;
constexpr int defaultBootloaderDelayMs = 200;
constexpr const char16_t *defaultBootloaderId = u"HID\\Vid_258a&Pid_ff12";

enum Result : int {
    ok = 0,
    noDevice = -1,
    badArgument = -2,
    wrongDevice = -3,
    tableFull = -4,
    checkFailed = -5,
};

struct Device
{
    DeviceRecord record{};     // DeviceID .. HardwareID as dcDevices lists them
    std::u16string hardwareId; // the same as in the record, for lookups
    std::u16string devicePath;
    std::vector<uint8_t> memory = std::vector<uint8_t>(memorySize, 0);
    std::map<int32_t, std::vector<uint8_t>> properties;
    int lastNotification = -1;
    std::unique_ptr<Device> gamepad; // on a bootloader: the gamepad it stands in for

    bool isBootloader() const { return gamepad != nullptr; }
    void setText(int field, const uint8_t *data, size_t size); // 1..4: DeviceID, Version, SN, MASK
    void setIdentity(const std::u16string &path, const std::u16string &id);
};

// The library's own thread: runs callbacks and delayed work in due order.
class Worker
{
public:
    using Task = std::function<void()>;
    // counted tasks are what waitIdle waits for; a periodic report is not counted.
    void post(Task task, int delayMs = 0, bool counted = true);
    void waitIdle();
    void stop(); // at process exit: no task starts afterwards

private:
    void run();
    struct Entry
    {
        std::chrono::steady_clock::time_point due;
        uint64_t sequence;
        bool counted;
        Task task;
    };
    static bool dueLater(const Entry &a, const Entry &b);
    // Set before the lock is taken: a worker that keeps the lock busy still sees it at its
    // next turn, so stop never waits on a long queue.
    std::atomic<bool> stopping{false};
    std::mutex mutex; // guards every member below
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<Entry> queue; // a heap, the task due first on top
    uint64_t nextSequence = 0;
    int pending = 0; // counted tasks queued or running
    bool running = false;
    bool started = false;
    std::thread::id threadId;
};

class Simulator
{
public:
    static Simulator &instance();

    // Runs an entry point: logs the line, counts the call, applies a forced result or runs the
    // body, all under the lock.
    int call(const char *entry, std::string line, const std::function<int()> &body);

    // Everything below "mutex" is guarded by it; the *Locked functions expect it held.
    std::mutex mutex;
    Device *findLocked(const std::u16string &hardwareId, const std::u16string &devicePath = {});
    int attachLocked(std::unique_ptr<Device> device, bool raiseEvent);
    std::unique_ptr<Device> detachLocked(Device *device, bool raiseEvent);
    void raiseEventLocked(int32_t code);
    void injectReportLocked(const std::array<uint8_t, 8> &report);
    int resetDeviceLocked(Device *device, uint16_t command);
    void resetLocked();
    void startPeriodicReportLocked(int intervalMs, const std::array<uint8_t, 8> &report);

    std::vector<std::unique_ptr<Device>> devices;
    DeviceEventCallback eventCallback = nullptr;
    DeviceDataCallback dataCallback = nullptr;
    int dataCallbackRegistrations = 0;
    std::string log; // lines ended by '\n'
    std::map<std::string, int> callCounts;
    std::map<std::string, int> forcedAlways;
    std::map<std::string, std::map<int, int>> forcedAt; // by absolute call index
    std::u16string bootloaderId = defaultBootloaderId;
    int bootloaderDelayMs = defaultBootloaderDelayMs;
    int bootloaderAbsentChecks = 0;
    std::vector<uint8_t> rom; // up to the highest byte written since the erase
    int romChecked = -1;
    bool romFinished = false;
    uint64_t generation = 0; // bumped by reset: delayed device changes of before are dropped
    uint64_t reportGeneration = 0;
    std::array<uint8_t, 8> periodicReport{};

    Worker worker;

private:
    Simulator() = default;
    void scheduleAttachLocked(std::unique_ptr<Device> device, int delayMs);
    void schedulePeriodicReport(uint64_t reportRun, int intervalMs);
    void deliverEvent(int32_t code);
    void deliverReport(const std::array<uint8_t, 8> &report);
};

std::u16string bootloaderPath(const std::u16string &bootloaderId);

// Reads a scenario file into the simulator; returns the number of ignored lines, or -1 when
// the file cannot be read.
int loadScenario(const char *path);

} // namespace dcsim
