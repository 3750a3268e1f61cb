// A language file of Update, read as the program reads its compiled-in ones, and every
// message id looked up in it.

#include "language.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    QStringList lines;
    readLanguageLines(file, lines);
    for (QStringList &list : languageLines)
        list = lines;
    for (languageIndex = 0; languageIndex < languageCount; ++languageIndex) {
        for (int id = 10000; id <= 10030; ++id)
            lookupMessage(QString::number(id));
        lookupMessage(QString());
        lookupMessage(QStringLiteral("1000"));
    }
    languageIndex = 1;
    for (QStringList &list : languageLines)
        list.clear();
    return 0;
}
