#pragma once

// File calls over POSIX: copy, delete, folder listing, shell delete, last error.
//
// Paths are Windows paths as the system builds them: "\" and "/" both separate. A file
// without any write permission bit stands for the read-only attribute: copying over it or
// deleting it is refused with ERROR_ACCESS_DENIED, as on Windows. Tests can also force any
// call to fail with an error of their choice (WinFiles::setFault), which they need where a
// refusal does not exist here (the suites run as root).

#include "win_types.h"

#include <QString>

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

typedef void *LPVOID;
typedef const void *LPCVOID;
typedef WORD FILEOP_FLAGS;
typedef const WCHAR *PCZZWSTR; // a list of strings, each NUL-terminated, ended by one more NUL
typedef const WCHAR *PCWSTR;

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW *LPWIN32_FIND_DATAW;

enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic, FindExInfoMaxInfoLevel };
enum FINDEX_SEARCH_OPS {
    FindExSearchNameMatch,
    FindExSearchLimitToDirectories,
    FindExSearchLimitToDevices,
    FindExSearchMaxSearchOp
};

#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

#define FOF_SILENT 0x0004
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_NOERRORUI 0x0400

struct SHFILEOPSTRUCTW
{
    HWND hwnd;
    UINT wFunc;
    PCZZWSTR pFrom;
    PCZZWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    PCWSTR lpszProgressTitle;
};
typedef SHFILEOPSTRUCTW *LPSHFILEOPSTRUCTW;

// The calling thread's last error, as set by the calls below (each sets it, 0 on success).
DWORD GetLastError();
void SetLastError(DWORD error);

// Copies the file's bytes and permissions; an existing target is replaced unless
// failIfExists. The target never holds a half-written copy.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL DeleteFileW(LPCWSTR fileName);
// One level: the parent must exist.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);

// fileName: a folder, a separator and a pattern of "*" and "?" ("C:\x\*"). The listing of a
// folder below the root begins with "." and ".."; entries follow in no fixed order. A
// missing folder fails with ERROR_PATH_NOT_FOUND, a pattern that matches nothing with
// ERROR_FILE_NOT_FOUND. FindNextFileW fails with ERROR_NO_MORE_FILES at the end.
HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevelId, LPVOID findFileData,
                        FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags);
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
BOOL FindClose(HANDLE findFile);

// FO_DELETE only: every path of pFrom, a file or a folder with its contents, is removed for
// good (there is no recycle bin here and no user interface). 0 when all went; otherwise an
// error code (ERROR_FILE_NOT_FOUND for a path that does not exist, else the error of the
// first entry that could not be removed, what could be removed being gone).
int SHFileOperationW(LPSHFILEOPSTRUCTW fileOp);

namespace WinFiles {

enum class Call { CopyFile, DeleteFile, CreateDirectory, FindFirstFile, FindNextFile, ShellDelete };

// Test control: the next `times` calls (-1: every call) of `call` whose path is `path` fail
// with `error` without touching anything. The path compared is the copy's target, the
// listing's folder, the shell delete's path, else the one path of the call; both sides are
// compared as cleaned absolute paths, with "\" read as "/". A fault replaces an earlier one
// of the same call and path.
void setFault(Call call, const QString &path, DWORD error, int times = -1);
// How many calls of `call` on `path` failed through a fault so far.
int faultHits(Call call, const QString &path);
void clearFaults();

// A Windows path of this machine's file system: "\" becomes "/".
QString localPath(LPCWSTR path);

} // namespace WinFiles
