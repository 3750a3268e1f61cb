#pragma once

// Process calls over /proc: Toolhelp snapshots, OpenProcess, GetProcessImageFileNameW, and the
// drive calls that map device paths back to drive letters. The drive map is configurable; by
// default drive C: is \Device\HarddiskVolume1 and holds "/".

#include "win_types.h"

#include <QList>
#include <QString>

#include <cstdint>

typedef uintptr_t ULONG_PTR;

#define TH32CS_SNAPPROCESS 0x00000002
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

struct PROCESSENTRY32W
{
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W *entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W *entry);
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Closes a snapshot or process handle; FALSE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

// The image path in device form (\Device\HarddiskVolume1\usr\bin\x); the count of characters
// written without the terminator, 0 when it cannot be read or does not fit.
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName, DWORD size);

// "C:\<NUL>D:\<NUL><NUL>": the length without the last NUL, or the size needed when the
// buffer is too small.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
// For "C:": the device name and two NULs; the count stored, 0 for an unknown drive or a
// buffer too small.
DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxCount);

namespace WinProcess {

struct DriveMapping
{
    QChar letter;       // 'C'
    QString deviceName; // "\Device\HarddiskVolume1"
    QString root;       // the folder of this machine the drive stands for, e.g. "/"
};

// Test control: replaces the drive map (kept in letter order); resetDriveMap restores C: = "/".
void setDriveMap(const QList<DriveMapping> &drives);
void resetDriveMap();

} // namespace WinProcess
