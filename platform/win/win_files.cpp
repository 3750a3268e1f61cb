/*
 * Implements a set of Windows file calls on POSIX: copy, delete, create folder, find
 * first/next/close and shell delete. Paths are converted from backslashes to slashes, and errno
 * values are translated into Windows error codes kept per thread for GetLastError. Each call first
 * checks a fault table keyed by call and normalised path, so tests can force an error code a set
 * number of times and read how often it was hit. A find handle is a heap Finder holding a snapshot
 * of the matching entries taken at FindFirstFileExW; FindNextFileW walks the snapshot and
 * FindClose frees it, with a locked set of live handles guarding both.
 */
#include "win_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// thread_local, so each thread reads the error of its own last call.
thread_local DWORD lastError = ERROR_SUCCESS;

BOOL fail(DWORD error)
{
    lastError = error;
    return FALSE;
}

// Success also resets the code, so GetLastError after a success returns ERROR_SUCCESS.
BOOL succeed()
{
    lastError = ERROR_SUCCESS;
    return TRUE;
}

// Reads up to the NUL terminator. A null pointer gives an empty string.
QString fromWide(LPCWSTR text)
{
    if (!text)
        return QString();
    int length = 0;
    while (text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

// Used for fault-table keys and the root test. Relative paths are resolved against the working
// directory and ".." is collapsed: with cwd /tmp, "dir\a\..\b" becomes /tmp/dir/b.
QString normalised(const QString &path)
{
    QString local = path;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QFileInfo(local).absoluteFilePath());
}

// errno of a failed POSIX call in Windows terms.
DWORD errorFromErrno(int error)
{
    // Any errno not listed becomes ERROR_WRITE_FAULT. EISDIR, EROFS and ETXTBSY all count as
    // access denied.
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

struct FaultKey
{
    WinFiles::Call call;
    QString path;
    bool operator<(const FaultKey &other) const
    {
        return call != other.call ? call < other.call : path < other.path;
    }
};

struct Fault
{
    DWORD error = 0;
    // -1 fails every call, 0 means used up (the entry stays, so hits remain readable), and n > 0
    // counts down. With times 2, the next two calls fail and the third runs normally.
    int remaining = -1; // -1: every call
    int hits = 0;
};

QMutex &faultLock()
{
    static QMutex lock;
    return lock;
}

QMap<FaultKey, Fault> &faults() // guarded by faultLock
{
    static QMap<FaultKey, Fault> table;
    return table;
}

// The forced error of this call, or 0 when none applies (the use is counted).
DWORD forcedError(WinFiles::Call call, const QString &path)
{
    QMutexLocker locker(&faultLock());
    auto it = faults().find(FaultKey{call, normalised(path)});
    // A used-up fault does not count a hit.
    if (it == faults().end() || it->remaining == 0)
        return 0;
    if (it->remaining > 0)
        --it->remaining;
    ++it->hits;
    return it->error;
}

// No write bit for anyone: the read-only attribute.
bool isReadOnly(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // A failed stat counts as writable.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool parentExists(const QString &path)
{
    // Lets callers tell ERROR_FILE_NOT_FOUND (the folder exists) from ERROR_PATH_NOT_FOUND (it
    // does not).
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

struct Finder
{
    QString folder;
    // A snapshot taken at FindFirstFileExW; later changes in the folder are not seen.
    std::vector<std::pair<QString, bool>> entries; // name, is a folder
    size_t next = 0; // used by the one thread that lists with the handle
};

QMutex &finderLock()
{
    static QMutex lock;
    return lock;
}

// Lets FindNextFileW and FindClose reject unknown or closed handles with ERROR_INVALID_HANDLE
// instead of using them.
QSet<Finder *> &openFinders() // guarded by finderLock
{
    static QSet<Finder *> finders;
    return finders;
}

void fillFindData(const QString &folder, const std::pair<QString, bool> &entry,
                  WIN32_FIND_DATAW *data)
{
    // Zeroing leaves cFileName NUL-terminated and all times zero.
    std::memset(data, 0, sizeof *data);
    const QFileInfo info(folder + QLatin1Char('/') + entry.first);
    data->dwFileAttributes = entry.second ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // For files, read-only replaces NORMAL; folders always get DIRECTORY alone.
    if (!entry.second && isReadOnly(info.absoluteFilePath()))
        data->dwFileAttributes = FILE_ATTRIBUTE_READONLY;
    const quint64 size = entry.second ? 0 : quint64(info.size());
    // The size is split into 32-bit halves. 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    // Cut to MAX_PATH - 1 units, so the last element keeps its zero from the memset.
    const QString name = entry.first.left(MAX_PATH - 1);
    std::memcpy(data->cFileName, name.utf16(), size_t(name.size()) * sizeof(WCHAR));
}

bool removeEntry(const QString &path, DWORD *error)
{
    const QFileInfo info(path);
    // A link to a folder goes to unlink below, which removes the link without following it.
    if (info.isDir() && !info.isSymLink()) {
        // The folder and all its contents are removed. Any failure is reported as access denied.
        if (!QDir(path).removeRecursively()) {
            *error = ERROR_ACCESS_DENIED;
            return false;
        }
        return true;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        *error = errorFromErrno(errno);
        return false;
    }
    return true;
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    if (!existingFileName || !newFileName)
        return fail(ERROR_INVALID_PARAMETER);
    const QString source = WinFiles::localPath(existingFileName);
    const QString target = WinFiles::localPath(newFileName);
    // The fault is looked up by the target path.
    if (const DWORD error = forcedError(WinFiles::Call::CopyFile, target))
        return fail(error);

    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists())
        return fail(parentExists(source) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (sourceInfo.isDir())
        return fail(ERROR_ACCESS_DENIED);
    if (!parentExists(target))
        return fail(ERROR_PATH_NOT_FOUND);
    const QFileInfo targetInfo(target);
    if (targetInfo.exists()) {
        if (failIfExists)
            return fail(ERROR_FILE_EXISTS);
        // Overwriting a folder or a read-only file is refused.
        if (targetInfo.isDir() || isReadOnly(target))
            return fail(ERROR_ACCESS_DENIED);
    }

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(ERROR_ACCESS_DENIED);

    // Written beside the target and renamed over it: a failed copy leaves the old file whole.
    const QByteArray staging = QFile::encodeName(target + QStringLiteral(".copy-XXXXXX"));
    // Copies the template with its NUL, because mkstemp replaces the XXXXXX in place.
    std::vector<char> name(staging.constData(), staging.constData() + staging.size() + 1);
    // The temporary file lies in the target's folder, so the rename below stays on one file
    // system.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail(errorFromErrno(errno));
    QFile out;
    // With AutoCloseHandle, out.close() closes fd. The fchmod therefore has to come before it.
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    char buffer[65536];
    // Copies in 64 KiB chunks. A read error or a short write ends the loop.
    while (written) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            written = false;
            break;
        }
        if (got == 0)
            break;
        written = out.write(buffer, got) == got;
    }
    // Flushes QFile's buffer to fd before the mode is set.
    written = written && out.flush();
    struct stat sourceStat;
    // The source's permission bits carry over, including read-only. 0644 is used when stat fails.
    const mode_t mode = ::stat(QFile::encodeName(source).constData(), &sourceStat) == 0
                            ? mode_t(sourceStat.st_mode & 07777)
                            : mode_t(0644);
    written = written && ::fchmod(fd, mode) == 0;
    out.close();
    if (!written || ::rename(name.data(), QFile::encodeName(target).constData()) != 0) {
        // Saved before unlink can overwrite errno.
        const int error = errno;
        ::unlink(name.data());
        // Copy or write failures report ERROR_WRITE_FAULT; a failed rename reports its own errno.
        return fail(written ? errorFromErrno(error) : ERROR_WRITE_FAULT);
    }
    return succeed();
}

BOOL DeleteFileW(LPCWSTR fileName)
{
    if (!fileName)
        return fail(ERROR_INVALID_PARAMETER);
    const QString path = WinFiles::localPath(fileName);
    if (const DWORD error = forcedError(WinFiles::Call::DeleteFile, path))
        return fail(error);
    const QFileInfo info(path);
    // A dangling link has exists() false but is still a link, so it can be deleted.
    if (!info.exists() && !info.isSymLink())
        return fail(parentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (info.isDir() && !info.isSymLink())
        return fail(ERROR_ACCESS_DENIED);
    // For a link, only the link itself is removed, so the target's read-only state does not
    // matter.
    if (!info.isSymLink() && isReadOnly(path))
        return fail(ERROR_ACCESS_DENIED);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return fail(errorFromErrno(errno));
    return succeed();
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes)
{
    Q_UNUSED(securityAttributes)
    if (!pathName)
        return fail(ERROR_INVALID_PARAMETER);
    QString path = WinFiles::localPath(pathName);
    // "C:\x\new\" names the folder "new", as on Windows.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The fault is looked up by the trimmed path.
    if (const DWORD error = forcedError(WinFiles::Call::CreateDirectory, path))
        return fail(error);
    // An existing file counts as already existing, just as a folder does.
    if (QFileInfo::exists(path))
        return fail(ERROR_ALREADY_EXISTS);
    if (!parentExists(path))
        return fail(ERROR_PATH_NOT_FOUND);
    // The process umask applies to the 0777 mode.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno));
    return succeed();
}

HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevelId, LPVOID findFileData,
                        FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags)
{
    Q_UNUSED(infoLevelId)
    Q_UNUSED(searchFilter)
    Q_UNUSED(additionalFlags)
    if (!fileName || !findFileData) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const QString spec = WinFiles::localPath(fileName);
    const int cut = spec.lastIndexOf(QLatin1Char('/'));
    const QString folder = cut < 0    ? QStringLiteral(".")
                           : cut == 0 ? QStringLiteral("/")
                                      : spec.left(cut);
    const QString pattern = spec.mid(cut + 1);
    if (const DWORD error = forcedError(WinFiles::Call::FindFirstFile, folder)) {
        fail(error);
        return INVALID_HANDLE_VALUE;
    }
    // A spec ending in a slash leaves an empty pattern, which is refused here.
    if (pattern.isEmpty() || !QFileInfo(folder).isDir()) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Listing needs read permission on the folder, and reading entries needs execute permission.
    if (!QFileInfo(folder).isReadable() || ::access(QFile::encodeName(folder).constData(), X_OK)) {
        fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    // Whole names are matched against the wildcard, ignoring case.
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    auto finder = new Finder;
    finder->folder = folder;
    // "." and ".." first, as Windows lists them for every folder below a root.
    if (normalised(folder) != QStringLiteral("/")) {
        for (const QString &dot : {QStringLiteral("."), QStringLiteral("..")}) {
            if (match.match(dot).hasMatch())
                finder->entries.emplace_back(dot, true);
        }
    }
    // Hidden and system entries are listed. The real dot entries are left out; matching dots were
    // added above.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (match.match(info.fileName()).hasMatch())
            finder->entries.emplace_back(info.fileName(), info.isDir());
    }
    // With no match, no handle is created.
    if (finder->entries.empty()) {
        delete finder;
        fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Q_UNUSED(searchOp) // only a hint on Windows too
    {
        QMutexLocker locker(&finderLock());
        openFinders().insert(finder);
    }
    // The first entry is returned at once, so the walk continues from index 1.
    fillFindData(folder, finder->entries[0], static_cast<WIN32_FIND_DATAW *>(findFileData));
    finder->next = 1;
    succeed();
    // The handle is the Finder pointer itself.
    return finder;
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData)
{
    return FindFirstFileExW(fileName, FindExInfoStandard, findFileData, FindExSearchNameMatch,
                            nullptr, 0);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData)
{
    auto *finder = static_cast<Finder *>(findFile);
    QString folder;
    {
        QMutexLocker locker(&finderLock());
        if (!openFinders().contains(finder))
            return fail(ERROR_INVALID_HANDLE);
        folder = finder->folder;
    }
    if (!findFileData)
        return fail(ERROR_INVALID_PARAMETER);
    if (const DWORD error = forcedError(WinFiles::Call::FindNextFile, folder))
        return fail(error);
    // Running out does not close the handle; FindClose is still needed.
    if (finder->next >= finder->entries.size())
        return fail(ERROR_NO_MORE_FILES);
    fillFindData(folder, finder->entries[finder->next++], findFileData);
    return succeed();
}

BOOL FindClose(HANDLE findFile)
{
    auto *finder = static_cast<Finder *>(findFile);
    {
        QMutexLocker locker(&finderLock());
        // Returns false for an unknown or already closed handle, so a second close is reported
        // instead of deleting twice.
        if (!openFinders().remove(finder))
            return fail(ERROR_INVALID_HANDLE);
    }
    delete finder;
    return succeed();
}

// Only FO_DELETE is handled and its flags are ignored. Errors come back as the return value;
// lastError is not touched.
int SHFileOperationW(LPSHFILEOPSTRUCTW fileOp)
{
    if (!fileOp || !fileOp->pFrom)
        return ERROR_INVALID_PARAMETER;
    fileOp->fAnyOperationsAborted = FALSE;
    if (fileOp->wFunc != FO_DELETE)
        return ERROR_INVALID_FUNCTION;
    QStringList paths;
    // pFrom lists strings, each ended by a NUL, with an empty string at the end. "a\0b\0\0" gives
    // a and b.
    for (const WCHAR *p = fileOp->pFrom; *p;) {
        const QString path = fromWide(p);
        paths << path;
        p += path.size() + 1;
    }
    int result = 0;
    // Every path is tried even after a failure. The result keeps only the first error.
    for (QString path : paths) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (const DWORD error = forcedError(WinFiles::Call::ShellDelete, path)) {
            if (result == 0)
                result = int(error);
            continue;
        }
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            if (result == 0)
                result = ERROR_FILE_NOT_FOUND;
            continue;
        }
        DWORD error = 0;
        // Folders are removed together with their contents.
        if (!removeEntry(path, &error) && result == 0)
            result = int(error);
    }
    return result;
}

namespace WinFiles {

QString localPath(LPCWSTR path)
{
    QString text = fromWide(path);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

void setFault(Call call, const QString &path, DWORD error, int times)
{
    QMutexLocker locker(&faultLock());
    // Replaces any earlier fault for the same call and path, and resets its hits.
    faults()[FaultKey{call, normalised(path)}] = Fault{error, times, 0};
}

int faultHits(Call call, const QString &path)
{
    QMutexLocker locker(&faultLock());
    // An unknown call and path give a default Fault, so 0 hits.
    return faults().value(FaultKey{call, normalised(path)}).hits;
}

void clearFaults()
{
    QMutexLocker locker(&faultLock());
    faults().clear();
}

} // namespace WinFiles
