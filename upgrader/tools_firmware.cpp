#include "tools.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include "regularfile.h"

bool tools::loadFirmware()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/update.bin");
    if (!QFile::exists(path)) {
        showProgress(QStringLiteral("10002"));
        return false;
    }
    // A FIFO or device in its place cannot be opened as the image: one would block the start.
    QFile file;
    if (!openRegularFile(file, path)) {
        showProgress(QStringLiteral("10003"));
        return false;
    }
    // Bytes past the image are never used; a huge file is not read whole.
    image.assign(file.read(FirmwareImage::size));
    file.close();
    lb_fversion->setText(QStringLiteral("Firmware Ver.2.00"));
    return image.headerValid();
}
