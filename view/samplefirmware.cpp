// Writes the sample firmware image that the page's firmware button hands to Update: a
// valid image for the simulated gamepad.

#include "firmwareimage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(path).absolutePath());
    FirmwareFile::Builder image;
    image.payload = FirmwareFile::payloadOfSize(32 * 1024);
    return image.writeTo(path) ? 0 : 1;
}
