#pragma once

// The unpacker of PsUpdateDownloader: a downloaded package that passes its checks
// (packagechecks.h) has its files written into the kind's "temp" folder, which then becomes
// "ready".

#include <QString>

// Verifies the package file of the kind, writes its files into the kind's "ready" folder and
// deletes the file. True (with the package's version) when all of it succeeded; after a failure
// the kind's staging folder is gone. Any thread; each kind touches only its own folder.
bool unpackPackageFile(const QString &packagePath, const QString &kind, QString *packageVersion);
