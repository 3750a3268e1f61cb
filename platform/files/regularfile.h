#pragma once

// Files read on the page's or the user's behalf. On Windows a file name never holds NUL and
// never names a FIFO, a device or a socket; here both can happen, and a FIFO would block its
// reader until someone writes. Such paths are treated as files that cannot be opened.

#include <QByteArray>
#include <QFile>
#include <QString>

// Whether the text can be a file's path at all: not empty and without NUL (which the system
// would take as the end of the name, so that another file would be named).
bool canNameFile(const QString &path);

// Opens the file for reading (mode: ReadOnly, optionally with Text) when it is a regular file,
// links followed. The type is checked on the opened file, and the open never waits.
bool openRegularFile(QFile &file, const QString &path,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);

// The file's bytes, at most maxBytes of them when maxBytes is not negative. False when it
// cannot be opened as above or a read fails.
bool readRegularFile(const QString &path, QByteArray &bytes, qint64 maxBytes = -1);
