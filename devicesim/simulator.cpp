/*
 * Simulates the device library's state and timing: a list of devices, each with a packed record
 * and a memory image, plus forced call results, a call log and a single worker thread. The entry
 * points run through call() under the simulator mutex, where the body may use the *Locked helpers.
 * Events, reports and delayed re-attaches are posted to the Worker, which runs them in due order
 * on its own thread and with the lock released. The generation and reportGeneration counters let a
 * reset or a new periodic report cancel work that is still queued.
 */
#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace dcsim {

namespace {
// Each field starts where the previous one ends: 40 = 0 + 40, 57 = 40 + 17 and 71 = 57 + 14. Index
// 0 is unused, so field numbers 1..4 index the tables directly.
constexpr size_t textOffsets[5] = {0, 0, 40, 57, 71};
constexpr size_t textSizes[5] = {0, 40, 17, 14, 2};
// The two wide fields lie 510 bytes apart, which is the width that writeWide clears.
constexpr size_t pathOffset = 1085;
constexpr size_t idOffset = 1595;

void writeWide(DeviceRecord &record, size_t offset, const std::u16string &text)
{
    auto *bytes = reinterpret_cast<uint8_t *>(&record);
    // The whole 510-byte field is cleared first. The callers cut the text to maxPathLength (254
    // units, so at most 508 bytes), which always leaves at least one zero unit as the terminator.
    std::memset(bytes + offset, 0, 510);
    std::memcpy(bytes + offset, text.data(), text.size() * sizeof(char16_t));
}
} // namespace

void Device::setText(int field, const uint8_t *data, size_t size)
{
    // An out-of-range field is ignored. This also keeps the index inside the two five-entry
    // tables.
    if (field < 1 || field > 4)
        return;
    auto *bytes = reinterpret_cast<uint8_t *>(&record) + textOffsets[field];
    std::memset(bytes, 0, textSizes[field]);
    // Null data only clears the field, and longer data is cut at the field size. Data that exactly
    // fills the field leaves no NUL in it.
    if (data)
        std::memcpy(bytes, data, std::min(size, textSizes[field]));
}

void Device::setIdentity(const std::u16string &path, const std::u16string &id)
{
    // Both strings are cut before they are stored, so the members that findLocked compares always
    // equal what the record holds.
    devicePath = path.substr(0, maxPathLength);
    hardwareId = id.substr(0, maxPathLength);
    writeWide(record, pathOffset, devicePath);
    writeWide(record, idOffset, hardwareId);
}

std::u16string bootloaderPath(const std::u16string &bootloaderId)
{
    std::u16string middle = bootloaderId;
    // Only ASCII letters are lowered and only backslashes are replaced. For example, the default
    // id becomes "hid#vid_258a&pid_ff12" between the fixed prefix and suffix.
    for (char16_t &c : middle) {
        if (c == u'\\')
            c = u'#';
        else if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    }
    return u"\\\\?\\" + middle + u"#8&2b1c0a5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// ---- Worker

// The heap's order: the task due first, and of two due at once the one posted first, on top.
bool Worker::dueLater(const Entry &a, const Entry &b)
{
    // The std heap functions keep the "largest" element on top. Because this returns true when a
    // is due later, the earliest due task sorts as largest. The sequence number breaks ties in
    // posting order.
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void Worker::post(Task task, int delayMs, bool counted)
{
    std::lock_guard<std::mutex> lock(mutex);
    // After stop, a task is dropped and not counted, so waitIdle cannot wait on it.
    if (stopping)
        return;
    if (!started) {
        // Detached: the library is never unloaded, and a joinable thread object would make
        // a static destructor terminate the process at exit.
        started = true;
        std::thread(&Worker::run, this).detach();
    }
    const auto due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
    queue.push_back(Entry{due, nextSequence++, counted, std::move(task)});
    std::push_heap(queue.begin(), queue.end(), dueLater);
    if (counted)
        ++pending;
    // This wakes run from an empty-queue wait or from a wait_until on a later task, so a task that
    // is now due earlier is looked at again.
    wake.notify_all();
}

void Worker::waitIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (started && threadId == std::this_thread::get_id())
        return; // a callback waiting for its own thread would never return
    // Uncounted tasks (periodic reports) never hold this wait, and stop releases it.
    idle.wait(lock, [this] { return pending == 0 || stopping; });
}

void Worker::stop()
{
    stopping = true;
    std::unique_lock<std::mutex> lock(mutex);
    wake.notify_all();
    idle.notify_all();
    // When stop is called on the worker thread itself, running is true for the current task, so
    // waiting would only burn the timeout.
    if (threadId == std::this_thread::get_id())
        return;
    // A callback still running may be waiting for a thread that is ending; do not hang exit.
    idle.wait_for(lock, std::chrono::seconds(1), [this] { return !running; });
}

void Worker::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    // This is recorded before the first task runs, so waitIdle and stop can recognise a call that
    // comes from inside a task.
    threadId = std::this_thread::get_id();
    while (!stopping) {
        if (queue.empty()) {
            // A spurious or stale wake-up just goes round the loop again.
            wake.wait(lock);
            continue;
        }
        if (queue.front().due > std::chrono::steady_clock::now()) {
            const auto due = queue.front().due; // the queue may change while this waits
            wake.wait_until(lock, due);
            continue;
        }
        // pop_heap moves the top, which is the earliest task, to the back, where it is moved out.
        std::pop_heap(queue.begin(), queue.end(), dueLater);
        Entry entry = std::move(queue.back());
        queue.pop_back();
        running = true;
        // The lock is released during the task so that the task, and other threads, can post, and
        // so that callbacks can re-enter the library. The running flag is what stop waits on.
        lock.unlock();
        entry.task();
        lock.lock();
        running = false;
        if (entry.counted)
            --pending;
        idle.notify_all();
    }
    // On leaving the loop, any waiter in stop or waitIdle is released.
    running = false;
    idle.notify_all();
}

// ---- Simulator

Simulator &Simulator::instance()
{
    // Never destroyed: the library thread may still use it while the process ends.
    static Simulator *simulator = [] {
        auto *created = new Simulator;
        // This is registered once, during the first call, so the worker is stopped before other
        // exit-time work and no further task starts.
        std::atexit([] { Simulator::instance().worker.stop(); });
        return created;
    }();
    return *simulator;
}

int Simulator::call(const char *entry, std::string line, const std::function<int()> &body)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The line is logged before any forced result, so forced calls appear in the log too.
    log += line;
    log += '\n';
    const std::string name = entry;
    // The index is zero-based and taken before the increment. With forcedAt["x"] = {1: -2}, the
    // second call to x returns -2 once; the entry is then erased while the count keeps rising.
    const int index = callCounts[name]++;
    auto at = forcedAt.find(name);
    if (at != forcedAt.end()) {
        auto forced = at->second.find(index);
        if (forced != at->second.end()) {
            const int result = forced->second;
            at->second.erase(forced);
            return result;
        }
    }
    // A per-index result takes precedence over an always result.
    auto always = forcedAlways.find(name);
    if (always != forcedAlways.end())
        return always->second;
    // The body runs with the lock held, so it may use the *Locked helpers.
    return body();
}

Device *Simulator::findLocked(const std::u16string &hardwareId, const std::u16string &devicePath)
{
    // An exact path match wins; otherwise the first device with that hardware id is returned. An
    // empty path always yields the first, and no match yields null.
    Device *first = nullptr;
    for (auto &device : devices) {
        if (device->hardwareId != hardwareId)
            continue;
        if (!devicePath.empty() && device->devicePath == devicePath)
            return device.get();
        if (!first)
            first = device.get();
    }
    return first;
}

int Simulator::attachLocked(std::unique_ptr<Device> device, bool raiseEvent)
{
    // A null device is reported as tableFull as well. On success the result is the new device's
    // index.
    if (!device || devices.size() >= size_t(deviceTableMaxRecords))
        return tableFull;
    devices.push_back(std::move(device));
    if (raiseEvent)
        raiseEventLocked(arrivalCode);
    return int(devices.size()) - 1;
}

std::unique_ptr<Device> Simulator::detachLocked(Device *device, bool raiseEvent)
{
    auto it =
        std::find_if(devices.begin(), devices.end(),
                     [device](const std::unique_ptr<Device> &d) { return d.get() == device; });
    // A device that is not in the list gives null and raises no event.
    if (it == devices.end())
        return nullptr;
    std::unique_ptr<Device> removed = std::move(*it);
    devices.erase(it);
    if (raiseEvent)
        raiseEventLocked(removalCode);
    return removed;
}

void Simulator::raiseEventLocked(int32_t code)
{
    // Posted as counted, so waitIdle waits for the delivery. The callback runs after the caller
    // has released the lock.
    worker.post([this, code] { deliverEvent(code); });
}

void Simulator::injectReportLocked(const std::array<uint8_t, 8> &report)
{
    worker.post([this, report] { deliverReport(report); });
}

void Simulator::deliverEvent(int32_t code)
{
    DeviceEventCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The callback is read at delivery time, so a callback changed after posting is the one
        // that gets called.
        callback = eventCallback;
    }
    if (callback)
        callback(code); // without the lock: the callback may call back into the library
}

void Simulator::deliverReport(const std::array<uint8_t, 8> &report)
{
    DeviceDataCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = dataCallback;
    }
    if (!callback)
        return;
    std::array<uint8_t, 8> copy = report;
    // The callback receives the address of a pointer into a local copy, valid only for the
    // duration of the call.
    const uint8_t *pointer = copy.data();
    callback(&pointer, int32_t(copy.size()));
}

void Simulator::scheduleAttachLocked(std::unique_ptr<Device> device, int delayMs)
{
    // std::function needs a copyable callable, so the unique_ptr is wrapped in a shared_ptr.
    auto holder = std::make_shared<std::unique_ptr<Device>>(std::move(device));
    const uint64_t scheduledIn = generation;
    worker.post(
        [this, holder, scheduledIn] {
            std::lock_guard<std::mutex> lock(mutex);
            if (scheduledIn != generation)
                return; // reset since: the device is gone with everything else
            // On a full table, the moved-in device is destroyed inside attachLocked.
            if (attachLocked(std::move(*holder), true) < 0)
                std::fprintf(stderr, "dcsim: device table full; a device could not re-attach\n");
        },
        delayMs);
}

int Simulator::resetDeviceLocked(Device *device, uint16_t command)
{
    // Command 1 copies the first 73 bytes (textOffsets[4] + textSizes[4], the four text fields)
    // into a new bootloader device. It detaches the gamepad and keeps it inside the bootloader,
    // which is what makes isBootloader true, and then attaches the bootloader after
    // bootloaderDelayMs.
    if (command == 1) {
        if (device->isBootloader())
            return wrongDevice;
        auto bootloader = std::make_unique<Device>();
        std::memcpy(&bootloader->record, &device->record, 73); // DeviceID .. MASK
        bootloader->setIdentity(bootloaderPath(bootloaderId), bootloaderId);
        bootloader->gamepad = detachLocked(device, true);
        scheduleAttachLocked(std::move(bootloader), bootloaderDelayMs);
        return ok;
    }
    if (command == 2) {
        std::unique_ptr<Device> leaving = detachLocked(device, true);
        std::unique_ptr<Device> back;
        // Coming back from the bootloader, the stored gamepad returns with the bootloader's
        // Version. A plain gamepad re-attaches unchanged. Either way, the removal event is raised
        // now and the arrival event later.
        if (leaving->isBootloader()) {
            back = std::move(leaving->gamepad);
            std::memcpy(back->record.Version, leaving->record.Version, sizeof back->record.Version);
        } else {
            back = std::move(leaving);
        }
        scheduleAttachLocked(std::move(back), bootloaderDelayMs);
        return ok;
    }
    // Any other command leaves the device untouched.
    return badArgument;
}

void Simulator::resetLocked()
{
    // The callbacks and the periodic report are left as they are.
    devices.clear();
    dataCallbackRegistrations = 0;
    log.clear();
    callCounts.clear();
    forcedAlways.clear();
    forcedAt.clear();
    bootloaderId = defaultBootloaderId;
    bootloaderDelayMs = defaultBootloaderDelayMs;
    bootloaderAbsentChecks = 0;
    rom.clear();
    romChecked = -1;
    romFinished = false;
    // Re-attaches that are already scheduled see a different generation and do nothing.
    ++generation;
}

void Simulator::startPeriodicReportLocked(int intervalMs, const std::array<uint8_t, 8> &report)
{
    periodicReport = report;
    // The counter is bumped even when intervalMs <= 0, so an interval of 0 ends the running chain
    // without starting a new one.
    const uint64_t run = ++reportGeneration;
    if (intervalMs > 0)
        schedulePeriodicReport(run, intervalMs);
}

void Simulator::schedulePeriodicReport(uint64_t reportRun, int intervalMs)
{
    // Each run posts the next one, intervalMs after its own delivery ends. It is uncounted so that
    // waitIdle does not wait forever.
    worker.post(
        [this, reportRun, intervalMs] {
            std::array<uint8_t, 8> report;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (reportRun != reportGeneration)
                    return; // replaced by a later scenario
                report = periodicReport;
            }
            deliverReport(report);
            std::lock_guard<std::mutex> lock(mutex);
            // Checked again because a new scenario may have started during the delivery.
            if (reportRun == reportGeneration)
                schedulePeriodicReport(reportRun, intervalMs);
        },
        intervalMs, false);
}

namespace {
// Read the scenario when the library is mapped, before the program's first call.
__attribute__((constructor)) void loadAtStart()
{
    // The singleton, and with it the atexit hook, exists before the scenario is loaded. A scenario
    // is read only when the variable is set and non-empty.
    Simulator::instance();
    if (const char *path = std::getenv("DCSIM_SCENARIO"); path && *path)
        loadScenario(path);
}
} // namespace

} // namespace dcsim
