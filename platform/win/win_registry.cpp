/*
 * Emulates the Windows registry calls over one JSON file that holds every key of every root. Each
 * call takes the process-wide mutex, then a Transaction, which takes a lock file that other
 * processes also honour, reads the whole store afresh, and for a change writes it back through
 * QSaveFile. A handle is a counter value mapped to the full path and access it was opened with;
 * the four predefined roots resolve without an entry. Keys and values are indexed by lower-cased
 * name but keep the spelling they were first given, so lookups ignore case. The WinRegistry
 * functions inspect, reset and restrict the same store for tests.
 */
#include "win_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// Limits in characters for one part of a key path and for a value name; longer ones give
// ERROR_INVALID_PARAMETER.
constexpr int maxKeyNameLength = 255;
constexpr int maxValueNameLength = 16383;
// How long a Transaction waits for another process's lock. Failing to get it does not stop the
// read; only commit() refuses.
constexpr int lockTimeoutMs = 5000;

// One value as stored: name keeps the caller's spelling, and data holds raw bytes, written to the
// file as hex.
struct StoredValue
{
    QString name;
    DWORD type = REG_NONE;
    QByteArray data;
};

struct StoredKey
{
    QString name;                      // full path with root, as first created
    QMap<QString, StoredValue> values; // by lower-case name
};

// Every key of every root by lower-case full path ("hkey_current_user\software\...").
using Store = QMap<QString, StoredKey>;

// What an opened handle stands for. The path is looked up in the store again on every call, so a
// key removed after opening gives ERROR_KEY_DELETED rather than a stale answer.
struct OpenKey
{
    QString path; // full path with root, as the caller spelt it
    REGSAM access = 0;
};

QMutex registryLock; // guards every variable below
QString storeOverride;
QMap<uintptr_t, OpenKey> handles;
// Handle values start here and only ever increase, in steps of 4, so a closed handle's value is
// not handed out again in this process.
uintptr_t nextHandle = 0x1000;
// Checked on every write call, so it applies to handles that are already open, but only in this
// process.
QSet<QString> deniedRoots; // root names

// Maps the four predefined handle values to their root names. nullptr for any other value, which
// callers then look up as an opened handle.
const char *rootName(HKEY root)
{
    switch (reinterpret_cast<uintptr_t>(root)) {
    case 0x80000000u:
        return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
        return "HKEY_CURRENT_USER";
    case 0x80000002u:
        return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
        return "HKEY_USERS";
    default:
        return nullptr;
    }
}

QString lower(const QString &text)
{
    return text.toLower();
}

// The text before the first backslash, e.g. "HKEY_CURRENT_USER\Software\Run" gives
// "HKEY_CURRENT_USER"; a path with no separator is returned whole.
QString rootOf(const QString &path)
{
    return path.section(QLatin1Char('\\'), 0, 0);
}

const char *const rootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                 "HKEY_USERS"};

// Adds the key and every key above it that is missing.
void addWithParents(Store &store, const QString &path)
{
    // For "A\B\C" this inserts "A", "A\B" and "A\B\C" where missing, each under its lower-cased
    // path. Keys already present keep their earlier spelling.
    const QStringList parts = path.split(QLatin1Char('\\'));
    QString prefix;
    for (const QString &part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('\\') + part;
        if (!store.contains(lower(prefix)))
            store.insert(lower(prefix), StoredKey{prefix, {}});
    }
}

// On Windows the roots always exist, and a key never exists without its parent: a store
// file that says otherwise (hand-edited, or from an older version) is read as if they did.
void completeTree(Store &store)
{
    for (const char *root : rootNames)
        addWithParents(store, QString::fromLatin1(root));
    // Compares without case, because names read from the file keep whatever spelling they were
    // written with.
    const auto isRoot = [](const QString &name) {
        for (const char *root : rootNames) {
            if (name.compare(QLatin1String(root), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    // Iterates a copy, because addWithParents inserts into the store during the loop. A key whose
    // first part is not a known root gets no parents added.
    const QList<StoredKey> keys = store.values();
    for (const StoredKey &key : keys) {
        if (isRoot(rootOf(key.name)))
            addWithParents(store, key.name);
    }
}

// The keys a new Windows installation always has.
Store freshStore()
{
    Store store;
    const auto add = [&store](const QString &path) { addWithParents(store, path); };
    for (const char *root : rootNames)
        add(QString::fromLatin1(root));
    add(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    add(QStringLiteral("HKEY_CURRENT_USER\\Control Panel\\Mouse"));
    add(QStringLiteral("HKEY_CURRENT_USER\\Control Panel\\Desktop"));
    add(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    add(QStringLiteral(
        "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"));
    return store;
}

// The environment variable takes precedence over the standard per-user configuration folder.
QString defaultStorePath()
{
    const QString fromEnvironment = qEnvironmentVariable("VARNOK_REGISTRY_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/varnok/registry.json");
}

// Caller must hold registryLock, since storeOverride is read here.
QString currentStorePathLocked()
{
    return storeOverride.isEmpty() ? defaultStorePath() : storeOverride;
}

// Any malformed part rejects the whole file: a document that is not an object, "keys" not an
// object, a key that is not an object or has an empty name, a value without a numeric type and
// string data, or decoded data over maxValueSize. Two key names that differ only in case land on
// one entry, and the later one replaces the earlier.
bool parseStore(const QByteArray &bytes, Store &store)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue keys = document.object().value(QStringLiteral("keys"));
    if (!keys.isObject())
        return false;
    const QJsonObject keyObjects = keys.toObject();
    for (auto key = keyObjects.begin(); key != keyObjects.end(); ++key) {
        if (!key.value().isObject() || key.key().isEmpty())
            return false;
        StoredKey stored{key.key(), {}};
        const QJsonObject values = key.value().toObject();
        for (auto value = values.begin(); value != values.end(); ++value) {
            // A value that is not an object turns into an empty object, which then fails the type
            // check below.
            const QJsonObject fields = value.value().toObject();
            const QJsonValue type = fields.value(QStringLiteral("type"));
            const QJsonValue data = fields.value(QStringLiteral("data"));
            if (!type.isDouble() || !data.isString())
                return false;
            StoredValue entry{value.key(), DWORD(type.toInt()),
                              QByteArray::fromHex(data.toString().toLatin1())};
            if (entry.data.size() > WinRegistry::maxValueSize)
                return false;
            stored.values.insert(lower(value.key()), entry);
        }
        store.insert(lower(key.key()), stored);
    }
    return true;
}

// Writes keys and values under their stored spellings. QJsonObject keeps its keys sorted, so the
// file lists them in name order.
QByteArray serializeStore(const Store &store)
{
    QJsonObject keys;
    for (const StoredKey &key : store) {
        QJsonObject values;
        for (const StoredValue &value : key.values) {
            QJsonObject fields;
            fields.insert(QStringLiteral("type"), qint64(value.type));
            fields.insert(QStringLiteral("data"), QString::fromLatin1(value.data.toHex()));
            values.insert(value.name, fields);
        }
        keys.insert(key.name, values);
    }
    QJsonObject root;
    root.insert(QStringLiteral("keys"), keys);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// QSaveFile writes to a temporary file and renames it over the store on commit, so a concurrent
// reader sees either the old file or the new one whole. On a short write the old file is left
// untouched, and false is returned.
bool writeStore(const QString &path, const Store &store)
{
    // Creates the folder in case the store path points somewhere new.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered: a buffered write takes every byte, and a flush cut short by a full disk would
    // still let the commit replace the store with a cut copy.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = serializeStore(store);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Reads the store; a file that does not parse is renamed aside and a new store written.
Store readStore(const QString &path)
{
    Store store;
    QFile file(path);
    // A missing file is not written here; the caller's commit creates it on the first change.
    if (!file.exists())
        return freshStore();
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "win_registry: cannot read" << path << "- using a new store";
        return freshStore();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (parseStore(bytes, store)) {
        completeTree(store);
        return store;
    }
    // A UTC timestamp down to the millisecond keeps successive broken files from overwriting one
    // another.
    const QString aside =
        path + QStringLiteral(".broken-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    const bool kept = QFile::rename(path, aside);
    qWarning().noquote() << "win_registry: store" << path << "does not parse;"
                         << (kept ? "kept as " + aside : QStringLiteral("could not keep it"))
                         << "and started a new one";
    store = freshStore();
    // The new store is written at once, so the next call does not find the same broken file; a
    // failed write is not reported.
    writeStore(path, store);
    return store;
}

// One read-modify-write of the store, under a lock that other processes respect too.
class Transaction
{
public:
    // The lock is constructed from path, so path must stay declared before lock. The lock is
    // released when the QLockFile member is destroyed, at the end of the caller's scope.
    Transaction() : path(currentStorePathLocked()), lock(path + QStringLiteral(".lock"))
    {
        // The lock file sits beside the store, so its folder must exist before tryLock can create
        // it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        locked = lock.tryLock(lockTimeoutMs);
        store = readStore(path);
    }
    bool commit()
    {
        // Without the lock another process may be in the middle of its own read-modify-write, so
        // nothing is written.
        if (!locked)
            return false;
        return writeStore(path, store);
    }

    QString path;
    QLockFile lock;
    bool locked = false;
    Store store;
};

// Splits and checks a sub-key text: no leading separator, no empty or overlong part; one
// trailing separator is allowed.
LONG subKeyParts(LPCWSTR subKey, QStringList &parts)
{
    // Example: "Software\App\" gives ["Software", "App"], and "Software\\App" fails on the empty
    // part. A null or empty sub-key gives no parts, which means the base key itself.
    parts.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    QString text = QString::fromUtf16(subKey);
    if (text.startsWith(QLatin1Char('\\')))
        return ERROR_BAD_PATHNAME;
    if (text.endsWith(QLatin1Char('\\')))
        text.chop(1);
    parts = text.split(QLatin1Char('\\'));
    for (const QString &part : parts) {
        if (part.isEmpty())
            return ERROR_BAD_PATHNAME;
        if (part.size() > maxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// The full path and access of a handle: a predefined root or one opened here.
bool resolveHandleLocked(HKEY key, QString &path, REGSAM &access)
{
    // The predefined roots carry full access here, so only deniedRoots restricts writes under
    // them.
    if (const char *root = rootName(key)) {
        path = QString::fromLatin1(root);
        access = KEY_ALL_ACCESS;
        return true;
    }
    const auto open = handles.constFind(reinterpret_cast<uintptr_t>(key));
    if (open == handles.constEnd())
        return false;
    path = open->path;
    access = open->access;
    return true;
}

bool wantsWrite(REGSAM access)
{
    return access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
}

// Caller must hold registryLock.
HKEY newHandleLocked(const QString &path, REGSAM access)
{
    const uintptr_t handle = nextHandle;
    nextHandle += 4;
    handles.insert(handle, OpenKey{path, access});
    return reinterpret_cast<HKEY>(handle);
}

// Example: base "HKEY_CURRENT_USER" with ["Software", "App"] gives
// "HKEY_CURRENT_USER\Software\App"; with no parts it gives the base.
QString joined(const QString &base, const QStringList &parts)
{
    return parts.isEmpty() ? base : base + QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
}

// Arguments are checked before the mutex is taken. Creating needs KEY_CREATE_SUB_KEY on the base
// handle, and asking for write access under a denied root is refused even for a plain open. A
// handle is handed out only after any creation has been committed, and opening a key that already
// exists writes nothing.
LONG openOrCreate(HKEY key, LPCWSTR subKey, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    QStringList parts;
    if (const LONG status = subKeyParts(subKey, parts))
        return status;

    QMutexLocker locker(&registryLock);
    QString base;
    REGSAM baseAccess = 0;
    if (!resolveHandleLocked(key, base, baseAccess))
        return ERROR_INVALID_HANDLE;
    if (create && !(baseAccess & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    const QString path = joined(base, parts);
    if (wantsWrite(access) && deniedRoots.contains(lower(rootOf(path))))
        return ERROR_ACCESS_DENIED;

    Transaction transaction;
    // The base handle may name a key that removeKey has deleted since it was opened.
    if (!transaction.store.contains(lower(base)))
        return ERROR_KEY_DELETED;
    bool existed = transaction.store.contains(lower(path));
    if (!existed) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // Missing parts are added under the spelling of the base path and of this call; keys
        // already present keep their own spelling.
        QString prefix = base;
        for (const QString &part : parts) {
            prefix += QLatin1Char('\\') + part;
            if (!transaction.store.contains(lower(prefix)))
                transaction.store.insert(lower(prefix), StoredKey{prefix, {}});
        }
        if (!transaction.commit())
            return ERROR_WRITE_FAULT;
    }
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = newHandleLocked(path, access);
    return ERROR_SUCCESS;
}

QString valueNameOf(LPCWSTR name)
{
    return name ? QString::fromUtf16(name) : QString();
}

HKEY rootHandle(const QString &name)
{
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
        if (name.compare(QLatin1String(rootName(root)), Qt::CaseInsensitive) == 0)
            return root;
    }
    return nullptr;
}

QString inspectedPath(HKEY root, const QString &path)
{
    const char *name = rootName(root);
    if (!name)
        return QString();
    return path.isEmpty() ? QString::fromLatin1(name) : QString::fromLatin1(name) + '\\' + path;
}

} // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition)
{
    Q_UNUSED(Reserved)
    Q_UNUSED(lpClass)
    Q_UNUSED(lpSecurityAttributes)
    if (dwOptions != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    return openOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    Q_UNUSED(ulOptions)
    return openOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData)
{
    Q_UNUSED(Reserved)
    const QString name = valueNameOf(lpValueName);
    // These checks need no lock. A null name and an empty one address the same default value, and
    // null data with size 0 stores an empty value.
    if (name.size() > maxValueNameLength || cbData > DWORD(WinRegistry::maxValueSize) ||
        (!lpData && cbData > 0))
        return ERROR_INVALID_PARAMETER;

    QMutexLocker locker(&registryLock);
    QString path;
    REGSAM access = 0;
    if (!resolveHandleLocked(hKey, path, access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE) || deniedRoots.contains(lower(rootOf(path))))
        return ERROR_ACCESS_DENIED;
    Transaction transaction;
    auto key = transaction.store.find(lower(path));
    if (key == transaction.store.end())
        return ERROR_KEY_DELETED;
    // Inserting replaces any earlier value of the same name without regard to case, and the new
    // spelling replaces the old.
    key->values.insert(
        lower(name),
        StoredValue{name, dwType, QByteArray(reinterpret_cast<const char *>(lpData), int(cbData))});
    return transaction.commit() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// There is no deniedRoots check here, so reads still work under a root whose writes are denied.
// Example: a value of 10 bytes and *lpcbData of 8 give *lpcbData = 10, ERROR_MORE_DATA, and no
// bytes copied.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      BYTE *lpData, LPDWORD lpcbData)
{
    Q_UNUSED(lpReserved)
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    QMutexLocker locker(&registryLock);
    QString path;
    REGSAM access = 0;
    if (!resolveHandleLocked(hKey, path, access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    Transaction transaction;
    const auto key = transaction.store.constFind(lower(path));
    if (key == transaction.store.constEnd())
        return ERROR_KEY_DELETED;
    const auto value = key->values.constFind(lower(valueNameOf(lpValueName)));
    if (value == key->values.constEnd())
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = value->type;
    const DWORD size = DWORD(value->data.size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::copy(value->data.cbegin(), value->data.cend(), reinterpret_cast<char *>(lpData));
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    QMutexLocker locker(&registryLock);
    QString path;
    REGSAM access = 0;
    if (!resolveHandleLocked(hKey, path, access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE) || deniedRoots.contains(lower(rootOf(path))))
        return ERROR_ACCESS_DENIED;
    Transaction transaction;
    auto key = transaction.store.find(lower(path));
    if (key == transaction.store.end())
        return ERROR_KEY_DELETED;
    // When nothing is removed the call returns before commit, so the file is not rewritten.
    if (key->values.remove(lower(valueNameOf(lpValueName))) == 0)
        return ERROR_FILE_NOT_FOUND;
    return transaction.commit() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Predefined roots are never in the handle map and need no lock. Closing a handle a second time
// gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey)
{
    if (rootName(hKey))
        return ERROR_SUCCESS;
    QMutexLocker locker(&registryLock);
    return handles.remove(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

QString WinRegistry::storePath()
{
    QMutexLocker locker(&registryLock);
    return currentStorePathLocked();
}

// Handles that are already open keep their paths and are looked up in whatever store this names
// next.
void WinRegistry::setStorePath(const QString &path)
{
    QMutexLocker locker(&registryLock);
    storeOverride = path;
}

// Even a read goes through a Transaction, so it waits for writers, and a store that does not parse
// is set aside and replaced here too. An unknown root gives an empty path, and the result is
// false.
bool WinRegistry::keyExists(HKEY root, const QString &path)
{
    const QString full = inspectedPath(root, path);
    QMutexLocker locker(&registryLock);
    Transaction transaction;
    return !full.isEmpty() && transaction.store.contains(lower(full));
}

WinRegistry::Value WinRegistry::value(HKEY root, const QString &path, const QString &name)
{
    const QString full = inspectedPath(root, path);
    QMutexLocker locker(&registryLock);
    Transaction transaction;
    Value result;
    const auto key = transaction.store.constFind(lower(full));
    if (key == transaction.store.constEnd())
        return result;
    const auto value = key->values.constFind(lower(name));
    if (value == key->values.constEnd())
        return result;
    result.exists = true;
    result.type = value->type;
    result.data = value->data;
    return result;
}

// Names come in the order of their lower-cased form, because the values map is keyed that way.
QStringList WinRegistry::valueNames(HKEY root, const QString &path)
{
    const QString full = inspectedPath(root, path);
    QMutexLocker locker(&registryLock);
    Transaction transaction;
    QStringList names;
    const auto key = transaction.store.constFind(lower(full));
    if (key != transaction.store.constEnd()) {
        for (const StoredValue &value : key->values)
            names << value.name;
    }
    return names;
}

// The data is read as UTF-16 code units; an odd last byte is dropped by the division. Example: the
// 6 bytes of "h", "i" and a NUL give 3 units and length 2, so "hi". A missing value has empty data
// and gives an empty string.
QString WinRegistry::stringValue(HKEY root, const QString &path, const QString &name)
{
    const Value stored = value(root, path, name);
    const int characters = stored.data.size() / 2;
    const auto *text = reinterpret_cast<const char16_t *>(stored.data.constData());
    int length = 0;
    while (length < characters && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

// Replaces every key and value; a failed commit is not reported.
void WinRegistry::reset()
{
    QMutexLocker locker(&registryLock);
    Transaction transaction;
    transaction.store = freshStore();
    transaction.commit();
}

// The path is lower-cased before the checks. rootHandle matches only a bare root name, so a root
// itself is never removed, and an unknown root gives an empty path and false.
bool WinRegistry::removeKey(HKEY root, const QString &path)
{
    const QString full = lower(inspectedPath(root, path));
    if (full.isEmpty() || rootHandle(full))
        return false;
    QMutexLocker locker(&registryLock);
    Transaction transaction;
    if (!transaction.store.remove(full))
        return false;
    // Matching on the path plus a separator keeps "...\Run" from also removing a sibling such as
    // "...\RunOnce".
    const QString below = full + QLatin1Char('\\');
    for (auto key = transaction.store.begin(); key != transaction.store.end();) {
        if (key.key().startsWith(below))
            key = transaction.store.erase(key);
        else
            ++key;
    }
    return transaction.commit();
}

// A value that is not one of the four predefined roots is ignored.
void WinRegistry::setWriteDenied(HKEY root, bool denied)
{
    const char *name = rootName(root);
    if (!name)
        return;
    QMutexLocker locker(&registryLock);
    if (denied)
        deniedRoots.insert(lower(QString::fromLatin1(name)));
    else
        deniedRoots.remove(lower(QString::fromLatin1(name)));
}

int WinRegistry::openHandles()
{
    QMutexLocker locker(&registryLock);
    return handles.size();
}
