// The downloader's hand-over to the unpacker, apart from the unpacker itself so that the
// hand-off at exit does not pull in the downloader.

#include "psupdatedownloader.h"

#include "packageunpack.h"

void PsUpdateDownloader::unpackUpdatePackage()
{
    QString version;
    if (unpackPackageFile(file.fileName(), kind, &version))
        emit unpressFinished(version);
}
