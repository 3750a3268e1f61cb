/*
 * Holds the three language files as lists of lines, loaded from compiled-in resources, and looks
 * messages up in the list chosen by the shared languageIndex. A line's first five characters are
 * its id, and its text starts after one separator: for the line "10001 x", mid(6) gives "x"
 * onward.
 */
#include "language.h"

#include <QFile>

QStringList languageLines[languageCount];
int languageIndex = 1;

namespace {
const char *const languageResources[languageCount] = {":/LNG/CNlng", ":/LNG/ENlng", ":/LNG/JPlng"};
}

// Kept at file scope outside any namespace, as Q_INIT_RESOURCE requires; the static flag in
// initUpdateResources makes it run only once.
static void registerUpdateResources()
{
    Q_INIT_RESOURCE(update);
}

void initUpdateResources()
{
    static const bool registered = (registerUpdateResources(), true);
    Q_UNUSED(registered);
}

void readLanguageLines(QIODevice &file, QStringList &lines)
{
    bool first = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (first && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        first = false;
        lines.append(QString::fromUtf8(line));
    }
}

void loadLanguageFiles()
{
    initUpdateResources();
    for (int i = 0; i < languageCount; ++i) {
        languageLines[i].clear();
        QFile file(QString::fromLatin1(languageResources[i]));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        readLanguageLines(file, languageLines[i]);
        file.close();
    }
}

QString lookupMessage(const messageId &id)
{
    // An id shorter than five characters is returned unchanged.
    if (id.size() < 5)
        return id;
    if (languageIndex < 0 || languageIndex >= languageCount)
        return QString();
    for (const QString &line : languageLines[languageIndex]) {
        if (line.leftRef(5) == id)
            return line.mid(6);
    }
    return QString();
}

int languageForUiLanguage(LANGID uiLanguage)
{
    if ((uiLanguage & 0xFF) == 0x09)
        return 1;
    switch (uiLanguage) {
    case 0x0411:
        return 2;
    case 0x0804:
        return 0;
    default:
        return 1;
    }
}
