/*
 * Finds and builds folders that belong to one user. cacheHome takes XDG_CACHE_HOME, else HOME,
 * else the account database. privateFolder creates the base, then walks the given levels through
 * open directory descriptors, making or checking each one so that it is a real folder owned by
 * this user with no group or other access. sessionFolder prefers Qt's runtime folder and otherwise
 * uses a private folder under the cache home. Failures return an empty string, with a reason in
 * *why when the caller passes one.
 */
#include "win_userfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString accountHome()
{
    // getpwuid_r writes the account's strings into this buffer. If 16 KiB is too small the call
    // fails, and no home folder is returned.
    std::vector<char> buffer(16384);
    passwd account{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &account, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return QString();
    return QFile::decodeName(found->pw_dir);
}

// Makes the missing folders of path, each with mode 0700 as the base directory rules ask.
bool makeFolders(const QString &path, QString *why)
{
    QStringList missing;
    QString folder = QDir::cleanPath(path);
    // Climbs from path to the first ancestor that exists, collecting the missing folders so they
    // can be made top-down. The root ends the loop because its parent is itself. Example: if /a
    // exists, /a/b/c gives [/a/b, /a/b/c].
    while (!QFileInfo::exists(folder)) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &level : qAsConst(missing)) {
        // EEXIST is accepted, so a folder that appeared in the meantime is not an error. Folders
        // that already existed keep their own mode.
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot create %1: %2").arg(level, systemError(errno));
            return false;
        }
    }
    return true;
}

} // namespace

namespace WinUserFolders {

QString cacheHome()
{
    const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home))
        home = accountHome();
    if (!QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home + QStringLiteral("/.cache"));
}

QString privateFolder(const QString &base, const QStringList &levels, QString *why)
{
    QString reason;
    const auto fail = [&](const QString &text) {
        if (why)
            *why = text;
        return QString();
    };
    if (!QDir::isAbsolutePath(base))
        return fail(QStringLiteral("\"%1\" is not an absolute path").arg(base));
    if (!makeFolders(base, &reason))
        return fail(reason);
    QString path = QDir::cleanPath(base);
    int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(QStringLiteral("cannot open %1: %2").arg(path, systemError(errno)));

    // Each level is made and checked through the folder opened above it, so nothing can be
    // swapped in between the check and the use.
    for (const QString &level : levels) {
        // A name containing a slash, or "." or "..", would let mkdirat or openat reach outside the
        // folder that is open. Only a single plain name is accepted.
        if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..") ||
            level.contains(QLatin1Char('/'))) {
            ::close(folder);
            return fail(QStringLiteral("\"%1\" is not a folder name").arg(level));
        }
        path += QLatin1Char('/') + level;
        const QByteArray name = QFile::encodeName(level);
        if (::mkdirat(folder, name.constData(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(folder);
            return fail(QStringLiteral("cannot create %1: %2").arg(path, systemError(error)));
        }
        // O_NOFOLLOW makes a symbolic link at this name fail with ELOOP instead of being followed.
        // errno is saved before close() can overwrite it.
        const int next =
            ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        if (next < 0) {
            if (error == ELOOP || error == ENOTDIR)
                return fail(QStringLiteral("%1 is a link or a file, not a folder").arg(path));
            return fail(QStringLiteral("cannot open %1: %2").arg(path, systemError(error)));
        }
        folder = next;
        struct stat info = {};
        if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
            ::close(folder);
            return fail(QStringLiteral("%1 is not a folder").arg(path));
        }
        // A level that already existed may belong to someone else, so it is refused rather than
        // used.
        if (info.st_uid != ::geteuid()) {
            ::close(folder);
            return fail(QStringLiteral("%1 belongs to another user").arg(path));
        }
        // Clears the group and other bits and keeps the owner's. Example: mode 0755 becomes 0700.
        if ((info.st_mode & 077) != 0 && ::fchmod(folder, info.st_mode & 0700) != 0) {
            const int chmodError = errno;
            ::close(folder);
            return fail(
                QStringLiteral("cannot close %1 to others: %2").arg(path, systemError(chmodError)));
        }
    }
    ::close(folder);
    return path;
}

QString sessionFolder(const QString &application, QString *why)
{
    // Qt gives the runtime folder only when it is this user's, with mode 0700.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString cache = cacheHome();
    if (cache.isEmpty()) {
        if (why)
            *why = QStringLiteral("neither a runtime folder nor a home folder is known");
        return QString();
    }
    return privateFolder(cache, {application}, why);
}

} // namespace WinUserFolders
