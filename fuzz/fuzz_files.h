#pragma once

// What the targets that write files look at after each input.

#include <QDir>
#include <QDirIterator>
#include <QStringList>

// Every path below the folder, relative to it, hidden and special files included.
inline QStringList everythingIn(const QString &dir)
{
    QStringList paths;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(dir).relativeFilePath(it.next()));
    return paths;
}
