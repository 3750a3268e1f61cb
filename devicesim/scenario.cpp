// The scenario file of whole-program runs (format: devicesim/README.md). Bad lines are
// reported on stderr and skipped; nothing in a file can stop the library from loading.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "simulator.h"
#include "text.h"

namespace dcsim {

namespace {

// Strips spaces, tabs, CR and LF at both ends. The file is read in binary mode, so CRLF lines
// still carry the \r here. A line of only whitespace becomes empty.
std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A decimal or 0x-hex integer making up the whole text, within [low, high].
bool parseNumber(const std::string &text, long low, long high, long &value)
{
    // strtol would accept a leading sign, so signs are refused here. "0x1F" gives 31. "010" is
    // decimal 10. "0x" alone is read as decimal, stops at the x and is rejected.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // errno is cleared first so that an ERANGE seen afterwards comes from this strtol call.
    errno = 0;
    char *end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long parsed = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end != text.c_str() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// "<number> <hex bytes>" as used by memory and property lines.
bool parseNumberAndBytes(const std::string &text, long low, long high, long &number,
                         std::vector<uint8_t> &bytes)
{
    // Splits at the first space or tab. An empty byte list counts as malformed.
    const size_t space = text.find_first_of(" \t");
    if (space == std::string::npos)
        return false;
    return parseNumber(text.substr(0, space), low, high, number) &&
           parseHex(trimmed(text.substr(space)), bytes) && !bytes.empty();
}

class ScenarioReader
{
public:
    explicit ScenarioReader(const char *path) : path(path) {}

    void line(int number, const std::string &raw)
    {
        lineNumber = number;
        const std::string text = trimmed(raw);
        // Blank lines and lines starting with # or ; are skipped and not counted as ignored.
        if (text.empty() || text[0] == '#' || text[0] == ';')
            return;
        if (text.front() == '[') {
            section(text);
            return;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            return ignore("no '=' in the line");
        // The line splits at its first '=', so a value may itself contain '='.
        setting(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)));
    }

    int finish()
    {
        // The last [device] section has no following header to close it, so it is closed here. A
        // [report] section starts the periodic report even with no keys, using interval 0 and
        // eight zero bytes.
        endDevice();
        Simulator &sim = Simulator::instance();
        std::lock_guard<std::mutex> lock(sim.mutex);
        if (hasReport)
            sim.startPeriodicReportLocked(int(reportInterval), report);
        // The count of ignored lines becomes the result of dcsimLoadScenario.
        return ignored;
    }

private:
    enum class Section { none, bootloader, report, device, unknown };

    void ignore(const std::string &reason)
    {
        ++ignored;
        std::string printable = reason;
        for (char &c : printable)
            if (uint8_t(c) < 0x20 || c == 0x7F)
                c = '?'; // a garbage line must not garble the terminal
        std::fprintf(stderr, "dcsim: %s:%d: ignored: %s\n", path, lineNumber, printable.c_str());
    }

    void section(const std::string &text)
    {
        // Every header closes any open device, so a device's settings run up to the next header.
        // Repeated [report] or [bootloader] sections merge into the same settings.
        endDevice();
        if (text == "[bootloader]") {
            current = Section::bootloader;
        } else if (text == "[report]") {
            current = Section::report;
            hasReport = true;
        } else if (text == "[device]") {
            current = Section::device;
            device = std::make_unique<Device>();
            // The header's line number is kept, so messages about a dropped device point at its
            // [device] line.
            deviceLine = lineNumber;
        } else {
            // Settings under an unknown section are each counted as ignored.
            current = Section::unknown;
            ignore("unknown section " + text);
        }
    }

    void setting(const std::string &key, const std::string &value)
    {
        switch (current) {
        case Section::bootloader:
            return bootloaderSetting(key, value);
        case Section::report:
            return reportSetting(key, value);
        case Section::device:
            return deviceSetting(key, value);
        case Section::none:
            return ignore("setting outside a section");
        case Section::unknown:
            return ignore("setting in an unknown section");
        }
    }

    void bootloaderSetting(const std::string &key, const std::string &value)
    {
        Simulator &sim = Simulator::instance();
        long number = 0;
        if (key == "id") {
            // The length limit is measured in UTF-16 units after conversion from UTF-8.
            const std::u16string id = wideFromUtf8(value);
            if (id.empty() || id.size() > size_t(maxPathLength))
                return ignore("bootloader id empty or too long");
            // Bootloader settings reach the simulator at once, under its lock. Report settings
            // wait until finish.
            std::lock_guard<std::mutex> lock(sim.mutex);
            sim.bootloaderId = id;
        } else if (key == "delay_ms") {
            if (!parseNumber(value, 0, 600000, number))
                return ignore("delay_ms is not a number of 0 to 600000");
            std::lock_guard<std::mutex> lock(sim.mutex);
            sim.bootloaderDelayMs = int(number);
        } else {
            ignore("unknown key " + key);
        }
    }

    void reportSetting(const std::string &key, const std::string &value)
    {
        long number = 0;
        std::vector<uint8_t> bytes;
        if (key == "interval_ms") {
            if (!parseNumber(value, 0, 3600000, number))
                return ignore("interval_ms is not a number of 0 to 3600000");
            reportInterval = number;
        } else if (key == "bytes") {
            // Exactly 8 bytes are required. Seven bytes are rejected, and the earlier value stays.
            if (!parseHex(value, bytes) || bytes.size() != report.size())
                return ignore("bytes must be 8 hex bytes");
            std::copy(bytes.begin(), bytes.end(), report.begin());
        } else {
            ignore("unknown key " + key);
        }
    }

    void deviceSetting(const std::string &key, const std::string &value)
    {
        // Slot 0 is unused, so the index is the field number that setText takes. Key matching is
        // case-sensitive.
        static const char *const textKeys[] = {nullptr, "DeviceID", "Version", "SN", "MASK"};
        for (int field = 1; field <= 4; ++field) {
            if (key == textKeys[field]) {
                // The text is stored as its raw UTF-8 bytes.
                device->setText(field, reinterpret_cast<const uint8_t *>(value.data()),
                                value.size());
                return;
            }
        }
        long number = 0;
        std::vector<uint8_t> bytes;
        if (key == "DevicePath") {
            devicePath = wideFromUtf8(value);
        } else if (key == "HardwareID") {
            if (value.empty())
                return ignore("empty HardwareID");
            hardwareId = wideFromUtf8(value);
        } else if (key == "memory") {
            // The address must lie in 0..memorySize-1, and the bytes must fit after it. Address
            // 65530 with 8 bytes fails because 8 > 6.
            if (!parseNumberAndBytes(value, 0, memorySize - 1, number, bytes) ||
                bytes.size() > size_t(memorySize - number))
                return ignore("memory needs an address and hex bytes within 64 KiB");
            std::copy(bytes.begin(), bytes.end(), device->memory.begin() + number);
        } else if (key == "property") {
            if (!parseNumberAndBytes(value, 0, 0x7FFFFFFF, number, bytes) ||
                bytes.size() > size_t(propertyMaxSize))
                return ignore("property needs an id and at most 2048 hex bytes");
            // A repeated id replaces the earlier value. Ids are limited to 0x7FFFFFFF, so the
            // int32 cast cannot wrap.
            device->properties[int32_t(number)] = bytes;
        } else {
            ignore("unknown key " + key);
        }
    }

    void endDevice()
    {
        if (!device)
            return;
        // The pending state is moved out and cleared before any check, so the next [device] starts
        // fresh even when this one is dropped.
        std::unique_ptr<Device> finished = std::move(device);
        const std::u16string id = std::move(hardwareId), where = std::move(devicePath);
        hardwareId.clear();
        devicePath.clear();
        // A device without a HardwareID is dropped and counted once, reported at its header line.
        if (id.empty()) {
            ++ignored;
            std::fprintf(stderr, "dcsim: %s:%d: ignored: device without HardwareID\n", path,
                         deviceLine);
            return;
        }
        finished->setIdentity(where, id);
        Simulator &sim = Simulator::instance();
        std::lock_guard<std::mutex> lock(sim.mutex);
        // A negative result from attachLocked is reported as a full table, and the device is
        // counted as ignored.
        if (sim.attachLocked(std::move(finished), false) < 0) {
            ++ignored;
            std::fprintf(stderr, "dcsim: %s:%d: ignored: device table full\n", path, deviceLine);
        }
    }

    const char *path;
    int lineNumber = 0;
    int ignored = 0;
    Section current = Section::none;
    std::unique_ptr<Device> device;
    int deviceLine = 0;
    std::u16string hardwareId;
    std::u16string devicePath;
    bool hasReport = false;
    long reportInterval = 0;
    std::array<uint8_t, 8> report{};
};

} // namespace

int loadScenario(const char *path)
{
    // Binary mode keeps CRLF line ends intact; trimmed removes the \r.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dcsim: %s: cannot read the scenario file\n", path);
        return -1;
    }
    ScenarioReader reader(path);
    std::string raw;
    int number = 0;
    // Line numbers start at 1, matching the numbers printed in messages.
    while (std::getline(in, raw))
        reader.line(++number, raw);
    return reader.finish();
}

} // namespace dcsim
