#include "profiles/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>

#include <sys/stat.h>

#include "regularfile.h"

namespace {

// The temporary files of earlier replaces of the file that never reached their rename (the
// program killed, the power cut). Only this program's own naming is matched, never a name a
// user may have given a copy.
void removeLeftoverParts(const QFileInfo &target)
{
    const QDir dir = target.absoluteDir();
    const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(target.fileName()) +
                                 QStringLiteral("\\.[A-Za-z0-9]{6}\\.part$"));
    const QStringList parts =
        dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : parts) {
        if (own.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

bool writeWholeFile(const QString &path, const QByteArray &bytes)
{
    return writeWholeFileWith(
        path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); });
}

// No sync to disk: it cost more than a whole profile edit, and a replacing rename keeps the old
// or the new content across a crash of the system on the file systems in use.
bool writeWholeFileWith(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (!canNameFile(path))
        return false;
    QFileInfo target(path);
    for (int links = 0; target.isSymLink() && links < 32; ++links)
        target.setFile(target.symLinkTarget());
    const QByteArray targetName = QFile::encodeName(target.filePath());
    // The rename would put a regular file in place of whatever is there.
    struct stat status;
    const bool exists = ::lstat(targetName.constData(), &status) == 0;
    if (exists && (!S_ISREG(status.st_mode) || !target.isWritable()))
        return false;
    // First, so that what they hold is free for the new content.
    removeLeftoverParts(target);
    QTemporaryFile file(target.filePath() + QStringLiteral(".XXXXXX.part"));
    if (!file.open())
        return false;
    // flush: a short write of the buffered rest shows only there.
    if (!write(file) || !file.flush())
        return false;
    const QFile::Permissions permissions = exists ? target.permissions()
                                                  : QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadUser | QFile::WriteUser |
                                                        QFile::ReadGroup | QFile::ReadOther;
    if (!file.setPermissions(permissions))
        return false;
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), targetName.constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}
