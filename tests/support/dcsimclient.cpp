/*
 * Resolves the simulator's control entries from the device library once, into a static table of
 * function pointers, and wraps each in a DcSim function that converts Qt types to the C types the
 * entry takes. Each wrapper checks its own pointer first and returns a fixed failure value when it
 * is null, so a library lacking one entry still serves the others. Strings go out as temporary
 * NUL-terminated UTF-16 copies, and byte data goes out as raw pointers with explicit sizes. The
 * call log and the ROM are read with a size query followed by a fill.
 */
#include "dcsimclient.h"

#include <QLibrary>

#include <string>

#include "dcsim.h"
#include "libdc_loader.h"

namespace {

// Holds one pointer per control entry, each typed from its declaration in dcsim.h. A pointer stays
// null when the library lacks that name.
struct Api
{
    // Set only when the library loaded and reset, attach and callLog all resolved. Other entries
    // may still be null while this is true.
    bool loaded = false;
    decltype(&dcsimReset) reset = nullptr;
    decltype(&dcsimAttach) attach = nullptr;
    decltype(&dcsimDetach) detach = nullptr;
    decltype(&dcsimRaiseEvent) raiseEvent = nullptr;
    decltype(&dcsimInjectReport) injectReport = nullptr;
    decltype(&dcsimWaitIdle) waitIdle = nullptr;
    decltype(&dcsimForceResult) forceResult = nullptr;
    decltype(&dcsimForceResultAt) forceResultAt = nullptr;
    decltype(&dcsimClearForced) clearForced = nullptr;
    decltype(&dcsimDataCallbackRegistrations) dataCallbackRegistrations = nullptr;
    decltype(&dcsimCallLog) callLog = nullptr;
    decltype(&dcsimClearLog) clearLog = nullptr;
    decltype(&dcsimSetMemory) setMemory = nullptr;
    decltype(&dcsimGetMemory) getMemory = nullptr;
    decltype(&dcsimSetProperty) setProperty = nullptr;
    decltype(&dcsimGetProperty) getProperty = nullptr;
    decltype(&dcsimLastNotification) lastNotification = nullptr;
    decltype(&dcsimGetIdField) getIdField = nullptr;
    decltype(&dcsimSetBootloaderId) setBootloaderId = nullptr;
    decltype(&dcsimSetBootloaderDelayMs) setBootloaderDelayMs = nullptr;
    decltype(&dcsimSetBootloaderAbsentChecks) setBootloaderAbsentChecks = nullptr;
    decltype(&dcsimGetRom) getRom = nullptr;
    decltype(&dcsimRomChecked) romChecked = nullptr;
    decltype(&dcsimRomFinished) romFinished = nullptr;
    decltype(&dcsimLoadScenario) loadScenario = nullptr;
};

// Casts the untyped address from QLibrary to the field's exact pointer type; a name that is not
// found leaves the field null.
template <typename T> void resolve(QLibrary *library, T &pointer, const char *name)
{
    pointer = reinterpret_cast<T>(library->resolve(name));
}

const Api &api()
{
    // Resolved once and never unloaded: the code under test holds the same library.
    static const Api instance = [] {
        Api result;
        auto *library = new QLibrary;
        // On a failed load, the kept table has every pointer null and loaded false, and later
        // calls get that same table without another attempt.
        if (!loadLibdc(*library))
            return result;
        resolve(library, result.reset, "dcsimReset");
        resolve(library, result.attach, "dcsimAttach");
        resolve(library, result.detach, "dcsimDetach");
        resolve(library, result.raiseEvent, "dcsimRaiseEvent");
        resolve(library, result.injectReport, "dcsimInjectReport");
        resolve(library, result.waitIdle, "dcsimWaitIdle");
        resolve(library, result.forceResult, "dcsimForceResult");
        resolve(library, result.forceResultAt, "dcsimForceResultAt");
        resolve(library, result.clearForced, "dcsimClearForced");
        resolve(library, result.dataCallbackRegistrations, "dcsimDataCallbackRegistrations");
        resolve(library, result.callLog, "dcsimCallLog");
        resolve(library, result.clearLog, "dcsimClearLog");
        resolve(library, result.setMemory, "dcsimSetMemory");
        resolve(library, result.getMemory, "dcsimGetMemory");
        resolve(library, result.setProperty, "dcsimSetProperty");
        resolve(library, result.getProperty, "dcsimGetProperty");
        resolve(library, result.lastNotification, "dcsimLastNotification");
        resolve(library, result.getIdField, "dcsimGetIdField");
        resolve(library, result.setBootloaderId, "dcsimSetBootloaderId");
        resolve(library, result.setBootloaderDelayMs, "dcsimSetBootloaderDelayMs");
        resolve(library, result.setBootloaderAbsentChecks, "dcsimSetBootloaderAbsentChecks");
        resolve(library, result.getRom, "dcsimGetRom");
        resolve(library, result.romChecked, "dcsimRomChecked");
        resolve(library, result.romFinished, "dcsimRomFinished");
        resolve(library, result.loadScenario, "dcsimLoadScenario");
        result.loaded = result.reset && result.attach && result.callLog;
        return result;
    }();
    return instance;
}

// NUL-terminated UTF-16 copy that lives as long as the returned object.
std::u16string wide(const QString &text)
{
    // The length is passed explicitly, so the copy holds exactly the QString's units. Callers use
    // c_str() on the temporary, which stays valid until the end of the full expression containing
    // the call.
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}

} // namespace

namespace DcSim {

bool available()
{
    return api().loaded;
}

void reset()
{
    if (api().reset)
        api().reset();
}

int attach(const QByteArray &deviceId, const QByteArray &version, const QByteArray &sn,
           const QByteArray &mask, const QString &devicePath, const QString &hardwareId,
           bool raiseEvent)
{
    // Returns -1 without calling when the entry is missing; otherwise it returns the entry's own
    // result, with the bool passed as 1 or 0.
    if (!api().attach)
        return -1;
    // constData() of a QByteArray is always NUL-terminated.
    return api().attach(deviceId.constData(), version.constData(), sn.constData(), mask.constData(),
                        wide(devicePath).c_str(), wide(hardwareId).c_str(), raiseEvent ? 1 : 0);
}

int detach(const QString &hardwareId, bool raiseEvent)
{
    return api().detach ? api().detach(wide(hardwareId).c_str(), raiseEvent ? 1 : 0) : -1;
}

void raiseEvent(int code)
{
    if (api().raiseEvent)
        api().raiseEvent(code);
}

void injectReport(const QByteArray &eightBytes)
{
    if (!api().injectReport)
        return;
    // Works through a fixed 8-byte buffer. Bytes past the eighth are dropped, so a 10-byte array
    // loses its last two bytes.
    uint8_t report[8] = {};
    for (int i = 0; i < 8 && i < eightBytes.size(); ++i)
        report[i] = uint8_t(eightBytes.at(i));
    api().injectReport(report);
}

void waitIdle()
{
    if (api().waitIdle)
        api().waitIdle();
}

void forceResult(const char *entry, int result)
{
    if (api().forceResult)
        api().forceResult(entry, result);
}

void forceResultAt(const char *entry, int callIndex, int result)
{
    if (api().forceResultAt)
        api().forceResultAt(entry, callIndex, result);
}

void clearForced()
{
    if (api().clearForced)
        api().clearForced();
}

int dataCallbackRegistrations()
{
    // Returning -1 tells a missing entry apart from a count of zero.
    return api().dataCallbackRegistrations ? api().dataCallbackRegistrations() : -1;
}

QStringList callLog()
{
    if (!api().callLog)
        return {};
    // The log may grow between the two calls; retry until it fits.
    QByteArray buffer;
    // The call without a buffer gives the length. The second call fills length+1 bytes, leaving
    // room for the NUL, and returns the log's length at that moment. For example, a length of 120
    // gives a 121-byte buffer, and a second result of 130 runs both calls again.
    for (;;) {
        const int length = api().callLog(nullptr, 0);
        buffer.resize(length + 1);
        if (api().callLog(buffer.data(), buffer.size()) <= length)
            break;
    }
    // Cuts the buffer at the first NUL, so any unused tail after the text is not turned into
    // characters.
    buffer.truncate(int(qstrlen(buffer.constData())));
    QStringList lines = QString::fromUtf8(buffer).split(QLatin1Char('\n'));
    // A log ending in a newline splits into a trailing empty piece, which is dropped. An empty log
    // splits into one empty piece, also dropped, so the list comes back empty.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void clearLog()
{
    if (api().clearLog)
        api().clearLog();
}

bool setMemory(const QString &hardwareId, int address, const QByteArray &data)
{
    // True only when the entry exists and returns 0; any other return counts as failure.
    return api().setMemory &&
           api().setMemory(wide(hardwareId).c_str(), address,
                           reinterpret_cast<const uint8_t *>(data.constData()), data.size()) == 0;
}

QByteArray memory(const QString &hardwareId, int address, int size)
{
    // A negative size returns empty before any call is made.
    if (!api().getMemory || size < 0)
        return {};
    QByteArray buffer(size, '\0');
    // The buffer is filled in place, and any nonzero result discards it, so a failed read never
    // returns partial data.
    if (api().getMemory(wide(hardwareId).c_str(), address,
                        reinterpret_cast<uint8_t *>(buffer.data()), size) != 0)
        return {};
    return buffer;
}

bool setProperty(const QString &hardwareId, int propertyId, const QByteArray &data)
{
    return api().setProperty &&
           api().setProperty(wide(hardwareId).c_str(), propertyId,
                             reinterpret_cast<const uint8_t *>(data.constData()), data.size()) == 0;
}

QByteArray property(const QString &hardwareId, int propertyId, int size)
{
    // Has the same shape as memory(): it returns empty on a missing entry, a negative size or a
    // nonzero result.
    if (!api().getProperty || size < 0)
        return {};
    QByteArray buffer(size, '\0');
    if (api().getProperty(wide(hardwareId).c_str(), propertyId,
                          reinterpret_cast<uint8_t *>(buffer.data()), size) != 0)
        return {};
    return buffer;
}

int lastNotification(const QString &hardwareId)
{
    // Returning -2 for a missing entry makes it read like the header's "no such device" value.
    return api().lastNotification ? api().lastNotification(wide(hardwareId).c_str()) : -2;
}

QByteArray idField(const QString &hardwareId, int field)
{
    // Index 0 is a placeholder so that field numbers 1 to 3 index the table directly; field 2, for
    // example, gets a 17-byte buffer.
    static const int sizes[] = {0, 40, 17, 14};
    if (!api().getIdField || field < 1 || field > 3)
        return {};
    QByteArray buffer(sizes[field], '\0');
    if (api().getIdField(wide(hardwareId).c_str(), field,
                         reinterpret_cast<uint8_t *>(buffer.data()), buffer.size()) != 0)
        return {};
    return buffer;
}

bool present(const QString &hardwareId)
{
    uint8_t field[40];
    // Reads field 1 into a 40-byte local buffer only to learn whether the call succeeds; the bytes
    // are discarded.
    return api().getIdField &&
           api().getIdField(wide(hardwareId).c_str(), 1, field, int(sizeof field)) == 0;
}

void setBootloaderId(const QString &hardwareId)
{
    if (api().setBootloaderId)
        api().setBootloaderId(wide(hardwareId).c_str());
}

void setBootloaderDelayMs(int ms)
{
    if (api().setBootloaderDelayMs)
        api().setBootloaderDelayMs(ms);
}

void setBootloaderAbsentChecks(int count)
{
    if (api().setBootloaderAbsentChecks)
        api().setBootloaderAbsentChecks(count);
}

QByteArray rom()
{
    if (!api().getRom)
        return {};
    QByteArray buffer;
    // The first call gives the size, and the second fills a buffer of exactly that size. The
    // buffer is returned only when the fill reports that same size; otherwise both calls run again
    // with the new size.
    for (;;) {
        const int size = api().getRom(nullptr, 0);
        buffer.resize(size);
        if (api().getRom(reinterpret_cast<uint8_t *>(buffer.data()), size) == size)
            return buffer;
    }
}

int romChecked()
{
    return api().romChecked ? api().romChecked() : -1;
}

bool romFinished()
{
    // Only a return of exactly 1 counts as finished; a missing entry or any other value gives
    // false.
    return api().romFinished && api().romFinished() == 1;
}

int loadScenario(const QString &path)
{
    // The path is passed as UTF-8, and the temporary QByteArray lives until the call returns.
    return api().loadScenario ? api().loadScenario(path.toUtf8().constData()) : -1;
}

} // namespace DcSim
