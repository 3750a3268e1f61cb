#pragma once

// The registry: a persistent per-user store with an inspection API for tests.
//
// All keys, of every root, live in one file (JSON), by default
// <user configuration folder>/varnok/registry.json; the environment variable
// VARNOK_REGISTRY_FILE or WinRegistry::setStorePath() names another. Every call reads the
// file afresh and every change replaces it atomically, so several processes (a test and the
// program it started) see one registry. A file that does not parse is renamed aside and a
// fresh store begins. Key and value names compare without regard to case, as on Windows.

#include "win_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;
typedef DWORD *LPDWORD;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x0000

#define REG_CREATED_NEW_KEY 0x0001
#define REG_OPENED_EXISTING_KEY 0x0002

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// Beyond the shared codes of win_types.h.
#define ERROR_BAD_PATHNAME 161
#define ERROR_MORE_DATA 234
#define ERROR_KEY_DELETED 1018

// Keys have no class and no security descriptor here: lpClass and lpSecurityAttributes are
// ignored. Volatile keys are not offered: dwOptions must be REG_OPTION_NON_VOLATILE.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
// Needs KEY_SET_VALUE on the handle. At most WinRegistry::maxValueSize bytes.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData);
// Needs KEY_QUERY_VALUE. lpData null asks for the size only; too small a buffer gives
// ERROR_MORE_DATA with the size needed in *lpcbData.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      BYTE *lpData, LPDWORD lpcbData);
// Needs KEY_SET_VALUE.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegCloseKey(HKEY hKey);

// Inspection and control for tests. Paths are "HKEY_CURRENT_USER" style roots with
// backslash-separated key paths below them, without a leading backslash.
namespace WinRegistry {

constexpr int maxValueSize = 64 * 1024;

struct Value
{
    bool exists = false;
    DWORD type = REG_NONE;
    QByteArray data;
};

// The store file; an empty path goes back to the environment and the default location.
QString storePath();
void setStorePath(const QString &path);

bool keyExists(HKEY root, const QString &path);
Value value(HKEY root, const QString &path, const QString &name);
QStringList valueNames(HKEY root, const QString &path);
// REG_SZ data as text, up to its first NUL.
QString stringValue(HKEY root, const QString &path, const QString &name);

// Puts the store back to a new machine's: only the keys Windows always has.
void reset();
// Removes a key with everything below it; false when it did not exist.
bool removeKey(HKEY root, const QString &path);
// Refuses write access (KEY_SET_VALUE, KEY_CREATE_SUB_KEY) under the root from now on,
// as for a process without the rights; false allows it again. Kept per process.
void setWriteDenied(HKEY root, bool denied);
// Handles still open in this process.
int openHandles();

} // namespace WinRegistry
