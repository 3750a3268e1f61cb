#pragma once

// Files that must be written whole or not at all.

#include <QByteArray>
#include <QString>

// Replaces the file with the bytes through a temporary file renamed over it; on failure the
// old file, or its absence, stays as it was and no temporary file is left.
bool writeWholeFile(const QString &path, const QByteArray &bytes);
