#pragma once

// The "pfd" files in which the user keeps an exported mode or a command string: the magic
// 0x0A0B0C0D and one byte block holding the Base64 text of the UTF-8 payload, big-endian.

#include <QString>

// False when the file cannot be read, has another magic or ends early.
bool readPfdFile(const QString &path, QString &payload);

// Replaces the file whole: a write that fails leaves an existing file as it was.
bool writePfdFile(const QString &path, const QString &payload);
