/*
 * Polls the running processes on its own thread and tells the page when a program bound to a mode
 * starts or stops. The thread's started signal runs start, which reads the bindings from
 * view/xml/configuration.xml into boundModes and lastRunning. It then stays in pollProcesses until
 * stop is called or a snapshot fails. Each pass waits the poll interval, marks the bound programs
 * found among the running processes' image paths, and sends a change for each program whose state
 * differs from lastRunning.
 */
#include "watcher/process_moniter.h"

#include <QCoreApplication>
#include <QThread>

#include <pugixml.hpp>

#include "cef.h"
#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "regularfile.h"

#include <algorithm>
#include <chrono>

namespace {

// main clears the global client under this lock at exit; a reference taken here stays valid.
CefRefPtr<ClientHandler> currentClientHandler()
{
    QMutexLocker locker(&appInstanceLock());
    return g_clientHandler;
}

} // namespace

ProcessMoniter::ProcessMoniter(QThread *thread) : QObject(nullptr)
{
    moveToThread(thread);
    connect(thread, SIGNAL(started()), this, SLOT(start()));
}

ProcessMoniter::~ProcessMoniter() = default;

void ProcessMoniter::start()
{
    loadBindings();
    pollProcesses();
}

void ProcessMoniter::loadBindings()
{
    // Cleared first so that a reload drops bindings removed from the file. A missing or unparsable
    // file leaves no bindings, and pollProcesses then returns at once.
    boundModes.clear();
    lastRunning.clear();
    const QString path = QCoreApplication::applicationDirPath() + "/view/xml/configuration.xml";
    // Read only when it is a regular file: a FIFO would hold the watcher up for good.
    QByteArray bytes;
    pugi::xml_document document;
    if (!readRegularFile(path, bytes) ||
        !document.load_buffer(bytes.constData(), size_t(bytes.size())))
        return;
    for (const pugi::xpath_node &node : document.select_nodes("/conf/modeSetting/modes/mode")) {
        const pugi::xml_node mode = node.node();
        const QString program = QString::fromUtf8(mode.attribute("bindingProcess").value());
        if (program.isEmpty())
            continue;
        // Keys are later compared as exact, case-sensitive strings with the DOS paths built by
        // devicePathToDosPath. A program bound by two modes keeps the later mode's index.
        boundModes[program] = QString::fromUtf8(mode.attribute("index").value());
        // Because every program starts as not running, one already running at the first pass is
        // reported as started.
        lastRunning[program] = false;
    }
}

bool ProcessMoniter::waitInterval()
{
    std::unique_lock<std::mutex> locker(waitLock);
    // The predicate covers spurious wake-ups, and also a stop made before the wait began, since
    // stop sets keepRunning under the same lock.
    wakeUp.wait_for(locker, std::chrono::milliseconds(pollIntervalMs.load()),
                    [this] { return !keepRunning; });
    return keepRunning;
}

void ProcessMoniter::stop()
{
    {
        std::lock_guard<std::mutex> locker(waitLock);
        keepRunning = false;
    }
    wakeUp.notify_all();
}

void ProcessMoniter::pollProcesses()
{
    if (boundModes.isEmpty())
        return;
    while (keepRunning) {
        // A stopped watcher makes no further pass, so nothing is sent once its owner is gone.
        if (!waitInterval())
            return;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(PROCESSENTRY32W);
        if (snapshot == INVALID_HANDLE_VALUE || !Process32FirstW(snapshot, &entry)) {
            if (snapshot != INVALID_HANDLE_VALUE)
                CloseHandle(snapshot);
            return;
        }
        QMap<QString, bool> running;
        for (auto it = boundModes.cbegin(); it != boundModes.cend(); ++it)
            running.insert(it.key(), false);
        do {
            HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
            // A continue in a do-while jumps to its condition, so a process that cannot be opened
            // still moves the loop on to the next entry.
            if (!process)
                continue;
            WCHAR devicePath[MAX_PATH];
            WCHAR dosPath[MAX_PATH];
            if (GetProcessImageFileNameW(process, devicePath, MAX_PATH) > 0 &&
                devicePathToDosPath(devicePath, dosPath)) {
                auto found = running.find(QString::fromUtf16(dosPath));
                if (found != running.end())
                    found.value() = true;
            }
            CloseHandle(process);
        } while (Process32NextW(snapshot, &entry));

        for (auto it = running.cbegin(); it != running.cend(); ++it) {
            // running and lastRunning hold the same keys (those of boundModes), so value() never
            // falls back to its default here.
            if (it.value() == lastRunning.value(it.key()))
                continue;
            LOG(INFO) << "current process status changed!";
            LOG(INFO) << QStringLiteral("%1  become %2").arg(it.key(), it.value() ? "1" : "0");
            CefRefPtr<ClientHandler> handler = currentClientHandler();
            if (handler)
                handler->sendProcessChanged(boundModes.value(it.key()), it.value());
        }
        lastRunning = running;
        CloseHandle(snapshot);
        ++passes;
    }
}

bool ProcessMoniter::devicePathToDosPath(LPCWSTR devicePath, LPWSTR output)
{
    WCHAR drives[512] = {};
    // Asks for at most 511 characters, leaving room for the final terminator. A return of the
    // buffer size or more is the size the list would need, so the list did not fit.
    const DWORD length = GetLogicalDriveStringsW(sizeof(drives) / sizeof(drives[0]) - 1, drives);
    if (length == 0 || length >= sizeof(drives) / sizeof(drives[0]))
        return false;
    const QString path = QString::fromUtf16(devicePath);
    // The list holds NUL-terminated drive roots such as "C:\" and ends with an empty string; each
    // step skips one root and its terminator.
    for (const WCHAR *drive = drives; *drive; drive += QString::fromUtf16(drive).size() + 1) {
        const QString letter = QString::fromUtf16(drive).left(2); // "C:"
        WCHAR device[MAX_PATH] = {};
        if (QueryDosDeviceW(reinterpret_cast<LPCWSTR>(letter.utf16()), device, MAX_PATH) == 0)
            continue;
        // Example: C: maps to \Device\HarddiskVolume2. The added backslash keeps
        // \Device\HarddiskVolume20\x.exe from matching it, while \Device\HarddiskVolume2\x.exe
        // becomes C:\x.exe.
        const QString prefix = QString::fromUtf16(device) + QLatin1Char('\\');
        if (!path.startsWith(prefix))
            continue;
        const QString dos = letter + QLatin1Char('\\') + path.mid(prefix.size());
        // A path that does not fit with its terminator counts as no match: it is never cut.
        if (dos.size() >= MAX_PATH)
            return false;
        std::copy(dos.utf16(), dos.utf16() + dos.size(), output);
        output[dos.size()] = 0;
        return true;
    }
    return false;
}
