/*
 * Implements the guard as a POSIX record lock on a file in the user's session folder. claim opens
 * or creates the file, checks that it is a regular file, then takes a non-blocking write lock and
 * keeps the descriptor until destruction; closing the descriptor drops the lock. A busy lock
 * returns false quietly, and any other failure is reported on standard error.
 */
#include "singleinstance.h"

#include "winapi.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void reportGuardFailure(const QString &why)
{
    std::fprintf(stderr, "Update: no single-instance guard, quitting: %s\n",
                 why.toLocal8Bit().constData());
}

} // namespace

SingleInstance::SingleInstance(const QString &key) : key(key) {}

SingleInstance::~SingleInstance()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

QString SingleInstance::guardFile(const QString &key, QString *why)
{
    const QString folder = WinUserFolders::sessionFolder(QStringLiteral("Varnok"), why);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key + QStringLiteral(".lock");
}

bool SingleInstance::claim()
{
    // A second claim on the same object returns true without opening the file again.
    if (descriptor >= 0)
        return true;
    QString why;
    const QString path = guardFile(key, &why);
    if (path.isEmpty()) {
        reportGuardFailure(why);
        return false;
    }
    const int file = ::open(QFile::encodeName(path).constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info = {};
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        reportGuardFailure(path + QStringLiteral(": ") +
                           (file < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                     : QStringLiteral("not a regular file")));
        if (file >= 0)
            ::close(file);
        return false;
    }
    // A record lock, not flock: others can ask who holds it without taking it.
    struct flock lock = {};
    // The zeroed start and length make the lock cover the whole file.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file, F_SETLK, &lock) != 0) {
        // errno is saved first because close may change it; EACCES and EAGAIN mean another process
        // holds the lock.
        const int error = errno;
        ::close(file);
        if (error != EACCES && error != EAGAIN)
            reportGuardFailure(path + QStringLiteral(": ") +
                               QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    descriptor = file;
    return true;
}
