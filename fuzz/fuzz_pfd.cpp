// An exported mode or command file ("pfd") as the import and "LoadCommand" read it.

#include "commands/exported_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString path = dir->filePath(QStringLiteral("input.pfd"));
    static const QString again = dir->filePath(QStringLiteral("again.pfd"));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    QString payload = QStringLiteral("untouched");
    if (!readPfdFile(path, payload)) {
        // A refused file gives no text.
        if (payload != QLatin1String("untouched"))
            __builtin_trap();
        return 0;
    }
    // What was read, written again, reads the same.
    QString back;
    if (!writePfdFile(again, payload) || !readPfdFile(again, back) || back != payload)
        __builtin_trap();
    return 0;
}
