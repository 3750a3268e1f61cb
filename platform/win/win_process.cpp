/*
 * Offers process enumeration and process handles over Linux /proc, plus a drive-letter map that
 * turns image paths into Windows device paths. Handles are heap objects derived from KernelObject
 * whose addresses are recorded in one set. Each lookup checks the set and then the object's type,
 * and CloseHandle removes the object from the set and deletes it. A snapshot reads every process
 * once when it is created and hands the entries out through a cursor. The drive map is copied
 * under its lock before each use, so each call works on one consistent list.
 */
#include "win_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

struct KernelObject
{
    // The virtual destructor lets CloseHandle delete through the base and lets dynamic_cast tell a
    // snapshot from a process.
    virtual ~KernelObject() = default;
};

struct ProcessEntry
{
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD threads = 0;
    QString exeName;
};

struct Snapshot : KernelObject
{
    std::vector<ProcessEntry> entries;
    // Index of the entry the next Process32NextW returns; Process32FirstW resets it to 0.
    size_t next = 0;
};

struct ProcessObject : KernelObject
{
    DWORD pid = 0;
};

// Never destroyed: a thread that is still polling when the process exits (a process watcher
// inside its last pass) goes on using them while the exit runs the static destructors.
QMutex &handleLock()
{
    static QMutex *const lock = new QMutex;
    return *lock;
}

QSet<KernelObject *> &openHandles() // guarded by handleLock
{
    static QSet<KernelObject *> *const handles = new QSet<KernelObject *>;
    return *handles;
}

HANDLE registerHandle(KernelObject *object)
{
    QMutexLocker locker(&handleLock());
    openHandles().insert(object);
    // The object's address itself is the handle.
    return object;
}

template <class T> T *lookupHandle(HANDLE handle)
{
    QMutexLocker locker(&handleLock());
    auto *object = static_cast<KernelObject *>(handle);
    if (!openHandles().contains(object))
        return nullptr;
    // A handle of the other kind gives null, as does one never issued or already closed.
    return dynamic_cast<T *>(object);
}

QList<WinProcess::DriveMapping> defaultDrives()
{
    return {{QLatin1Char('C'), QStringLiteral("\\Device\\HarddiskVolume1"), QStringLiteral("/")}};
}

// Never destroyed either, for the same polling threads.
QMutex &driveLock()
{
    static QMutex *const lock = new QMutex;
    return *lock;
}

QList<WinProcess::DriveMapping> &driveMap() // guarded by driveLock
{
    static QList<WinProcess::DriveMapping> *const drives =
        new QList<WinProcess::DriveMapping>(defaultDrives());
    return *drives;
}

QList<WinProcess::DriveMapping> drivesCopy()
{
    QMutexLocker locker(&driveLock());
    return driveMap();
}

// Copies text and a terminator; false when it does not fit.
bool copyOut(const QString &text, LPWSTR buffer, DWORD size)
{
    // size counts the terminator, so a text of 5 units needs size 6.
    if (!buffer || static_cast<DWORD>(text.size()) + 1 > size)
        return false;
    std::copy(text.utf16(), text.utf16() + text.size(), buffer);
    buffer[text.size()] = 0;
    return true;
}

ProcessEntry readEntry(DWORD pid)
{
    ProcessEntry entry;
    entry.pid = pid;
    const QString dir = QStringLiteral("/proc/%1/").arg(pid);
    QFile stat(dir + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The name in parentheses may itself hold ')' or spaces, so the last ')' ends it, and
        // close + 2 skips that ')' and the space after it.
        const int close = line.lastIndexOf(')');
        if (close > 0) {
            const int open = line.indexOf('(');
            entry.exeName = QString::fromUtf8(line.mid(open + 1, close - open - 1));
            // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt
            // majflt cmajflt utime stime cutime cstime priority nice num_threads ...
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() > 17) {
                entry.parentPid = fields.at(1).toUInt();
                entry.threads = fields.at(17).toUInt();
            }
        }
    }
    // The file name of the exe link replaces the stat name when the link can be read; when it
    // cannot, the stat name stays.
    const QString exe = QFile::symLinkTarget(dir + QStringLiteral("exe"));
    if (!exe.isEmpty())
        entry.exeName = QFileInfo(exe).fileName();
    return entry;
}

void fillEntry(const ProcessEntry &from, PROCESSENTRY32W *to)
{
    to->cntUsage = 0;
    to->th32ProcessID = from.pid;
    to->th32DefaultHeapID = 0;
    to->th32ModuleID = 0;
    to->cntThreads = from.threads;
    to->th32ParentProcessID = from.parentPid;
    to->pcPriClassBase = 8;
    to->dwFlags = 0;
    // Cut to MAX_PATH - 1 units so that the name and its terminator always fit.
    if (!copyOut(from.exeName.left(MAX_PATH - 1), to->szExeFile, MAX_PATH))
        to->szExeFile[0] = 0;
}

BOOL nextEntry(HANDLE snapshot, PROCESSENTRY32W *entry, bool first)
{
    auto *object = lookupHandle<Snapshot>(snapshot);
    // The caller must set dwSize to exactly the structure's size.
    if (!object || !entry || entry->dwSize != sizeof(PROCESSENTRY32W))
        return FALSE;
    if (first)
        object->next = 0;
    if (object->next >= object->entries.size())
        return FALSE;
    fillEntry(object->entries[object->next++], entry);
    return TRUE;
}

} // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    // Only process snapshots are offered; the process id argument is not looked at.
    if (!(flags & TH32CS_SNAPPROCESS))
        return INVALID_HANDLE_VALUE;
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return INVALID_HANDLE_VALUE;
    auto *snapshot = new Snapshot;
    // The system idle process comes first, as on Windows; it cannot be opened.
    ProcessEntry idle;
    idle.exeName = QStringLiteral("[System Process]");
    snapshot->entries.push_back(idle);
    std::vector<DWORD> pids;
    for (const QString &name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const DWORD pid = name.toUInt(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    // The listing need not be in numeric order; sorting the numbers puts pid 9 before pid 10.
    std::sort(pids.begin(), pids.end());
    for (DWORD pid : pids)
        snapshot->entries.push_back(readEntry(pid));
    return registerHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W *entry)
{
    return nextEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W *entry)
{
    return nextEntry(snapshot, entry, false);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    // Pid 0, the idle entry of the snapshot, is refused, and the access and inheritance arguments
    // are not looked at. Failure is null, not INVALID_HANDLE_VALUE.
    if (processId == 0 || !QFileInfo(QStringLiteral("/proc/%1").arg(processId)).isDir())
        return nullptr;
    auto *process = new ProcessObject;
    process->pid = processId;
    return registerHandle(process);
}

BOOL CloseHandle(HANDLE handle)
{
    KernelObject *object = nullptr;
    {
        QMutexLocker locker(&handleLock());
        object = static_cast<KernelObject *>(handle);
        // A handle not in the set, including one already closed, fails here without being deleted;
        // the object is deleted only after the lock is released.
        if (!openHandles().remove(object))
            return FALSE;
    }
    delete object;
    return TRUE;
}

DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName, DWORD size)
{
    auto *object = lookupHandle<ProcessObject>(process);
    if (!object)
        return 0;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(object->pid));
    if (exe.isEmpty())
        return 0;
    // The drive whose folder holds the image, the longest such folder when several do.
    const WinProcess::DriveMapping *best = nullptr;
    int bestLength = -1;
    const QList<WinProcess::DriveMapping> drives = drivesCopy();
    for (const WinProcess::DriveMapping &drive : drives) {
        QString root = QDir::cleanPath(drive.root);
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
        // With C: on "/" and D: on "/home", the exe "/home/u/app" matches "/" (length 1) and
        // "/home/" (length 6), so D: wins and the rest is "u/app".
        if (exe.startsWith(root) && root.size() > bestLength) {
            best = &drive;
            bestLength = root.size();
        }
    }
    QString rest;
    QString device;
    if (best) {
        device = best->deviceName;
        rest = exe.mid(bestLength);
    } else {
        // Without a matching root, the whole path after its leading '/' goes under this device.
        device = QStringLiteral("\\Device\\Unmapped");
        rest = exe.mid(1);
    }
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString path = device + QLatin1Char('\\') + rest;
    if (!copyOut(path, imageFileName, size))
        return 0;
    // The length excludes the terminator; a buffer too small for the path and its terminator gives
    // 0.
    return static_cast<DWORD>(path.size());
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer)
{
    QString list;
    for (const WinProcess::DriveMapping &drive : drivesCopy())
        list += drive.letter + QStringLiteral(":\\") + QChar(0);
    // The list ends with an empty entry: a second NUL, which the length does not count.
    const DWORD length = static_cast<DWORD>(list.size());
    // With the default map the list is "C:\" and a NUL, length 4. A buffer of 5 or more gets it
    // and 4 is returned; a smaller or null one gets nothing and 5, the size needed.
    if (!buffer || length + 1 > bufferLength)
        return length + 1;
    std::copy(list.utf16(), list.utf16() + list.size(), buffer);
    buffer[length] = 0;
    return length;
}

DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxCount)
{
    if (!deviceName)
        return 0;
    const QString name = QString::fromUtf16(deviceName);
    for (const WinProcess::DriveMapping &drive : drivesCopy()) {
        // The name must be the letter and a colon alone, in either case: "c:" matches, "C:\" does
        // not.
        if (name.compare(drive.letter + QLatin1Char(':'), Qt::CaseInsensitive) != 0)
            continue;
        // Room for the device name and two NULs that end the one-entry list; the count returned
        // includes both.
        const DWORD needed = static_cast<DWORD>(drive.deviceName.size()) + 2;
        if (!targetPath || maxCount < needed)
            return 0;
        std::copy(drive.deviceName.utf16(), drive.deviceName.utf16() + drive.deviceName.size(),
                  targetPath);
        targetPath[needed - 2] = 0;
        targetPath[needed - 1] = 0;
        return needed;
    }
    return 0;
}

namespace WinProcess {

void setDriveMap(const QList<DriveMapping> &drives)
{
    QList<DriveMapping> sorted = drives;
    // Ordered by letter with case ignored, so GetLogicalDriveStringsW lists drives alphabetically.
    // The stable sort keeps the given order among entries of one letter, and the first of those
    // wins a lookup.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DriveMapping &a, const DriveMapping &b) {
                         return a.letter.toUpper() < b.letter.toUpper();
                     });
    QMutexLocker locker(&driveLock());
    driveMap() = sorted;
}

void resetDriveMap()
{
    QMutexLocker locker(&driveLock());
    // Back to the single C: drive on "/".
    driveMap() = defaultDrives();
}

} // namespace WinProcess
