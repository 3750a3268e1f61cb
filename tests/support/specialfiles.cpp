/*
 * Creates FIFOs, character device nodes and socket files at a path, names these kinds for test
 * tables, and reports what lies at a path. FifoUnblocker runs one watcher thread from construction
 * to destruction. That thread and release() share the released flag under lock, and wake lets
 * release() cut any wait short. The thread's finding is kept in an atomic, so unblocked() reads it
 * without the lock.
 */
#include "specialfiles.h"

#include <QFile>

#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpecialFiles {

bool make(Kind kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Kind::CharacterDevice:
        // The numbers of the null device: writing to it loses the bytes, reading ends at once.
        return ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must keep room for the terminating zero, which the zeroed address already
        // supplies, so a name as long as sun_path is refused.
        if (size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // The socket file stays once the socket is closed.
        const bool bound =
            ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    }
    // Reached only for a value outside the enumeration.
    return false;
}

const char *name(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return "fifo";
    case Kind::CharacterDevice:
        return "character device";
    case Kind::Socket:
        return "socket";
    }
    return "?";
}

QString typeAt(const QString &path)
{
    struct stat status;
    // Any lstat failure, not only a missing path, reads as "nothing".
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    if (S_ISREG(status.st_mode))
        return QStringLiteral("file");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(status.st_mode))
        return QStringLiteral("character device");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("socket");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("other");
}

} // namespace SpecialFiles

FifoUnblocker::FifoUnblocker(const QString &fifo, int graceMs) : path(fifo)
{
    // path is set in the initializer list before the thread starts, and watch reaches the other
    // members through this.
    watcher = std::thread([this, graceMs] { watch(graceMs); });
}

FifoUnblocker::~FifoUnblocker()
{
    // Release comes first; otherwise join would wait out the grace time and, at a FIFO nobody
    // reads, would wait for ever.
    release();
    watcher.join();
}

void FifoUnblocker::release()
{
    std::lock_guard<std::mutex> locker(lock);
    released = true;
    wake.notify_all();
}

void FifoUnblocker::watch(int graceMs)
{
    const QByteArray name = QFile::encodeName(path);
    std::unique_lock<std::mutex> locker(lock);
    // True means release() came first; the predicate also absorbs spurious wakeups.
    if (wake.wait_for(locker, std::chrono::milliseconds(graceMs), [this] { return released; }))
        return;
    // Anything else at the path never blocks its reader: a device would even open here.
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    // wait_for drops the lock while waiting, so release() is held up for at most one non-blocking
    // open. The FIFO is polled every 20 ms.
    while (!wake.wait_for(locker, std::chrono::milliseconds(20), [this] { return released; })) {
        // Opens only while a reader holds the FIFO, as one blocked in its open or read does.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            // Stored before returning; the watcher ends after freeing one reader.
            freed = true;
            return;
        }
    }
}
