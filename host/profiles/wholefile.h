#pragma once

// Files that must be written whole or not at all.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

// Replaces the file with the bytes through a temporary file renamed over it; on failure the
// old file, or its absence, stays as it was and no temporary file is left. A link is written
// through: the link stays, the file it names gets the bytes. Only a regular file is replaced:
// a folder, device, FIFO or socket at the path, a file that cannot be written and a path that
// can name no file (NUL) fail, and what is there stays as it is.
bool writeWholeFile(const QString &path, const QByteArray &bytes);

// As writeWholeFile, with the content written into the new file by write, which returns
// false when it could not write all of it.
bool writeWholeFileWith(const QString &path, const std::function<bool(QIODevice &)> &write);
