#include "regularfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool canNameFile(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(0));
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    if (!canNameFile(path))
        return false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer; O_NOCTTY keeps a terminal from
    // becoming ours.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    file.setFileName(path);
    // The handle is the file's from here on, also when the open fails.
    return file.open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

bool readRegularFile(const QString &path, QByteArray &bytes, qint64 maxBytes)
{
    QFile file;
    if (!openRegularFile(file, path))
        return false;
    QByteArray read = maxBytes < 0 ? file.readAll() : file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        return false;
    bytes = read;
    return true;
}
