/*
 * Works out which Windows language id the interface should use. GetUserDefaultUILanguage tries
 * three sources in order: an id set in the process, then the VARNOK_UI_LANGUAGE variable, then the
 * system locale's name looked up in a fixed table. The override is an atomic, so any thread may
 * set or read it without a lock.
 */
#include "win_uilanguage.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <atomic>

namespace {

// Holds 0 when nothing is set. Because 0 counts as unset, setUserDefaultUILanguage(0) clears the
// override rather than forcing an id of 0.
std::atomic<LANGID> overrideId{0};

struct LocaleLanguage
{
    const char *name; // language, or language_COUNTRY
    LANGID id;
};

// Region-specific ids first; a bare language gives its primary id.
const LocaleLanguage localeLanguages[] = {
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"zh", 0x0804},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en", 0x0409},    {"ja_JP", 0x0411}, {"ja", 0x0411},
    {"ko_KR", 0x0412}, {"ko", 0x0412},    {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807},
    {"de", 0x0407},    {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"fr", 0x040C},    {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es", 0x0C0A},    {"it", 0x0410},    {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"pt", 0x0416},    {"ru", 0x0419},    {"nl", 0x0413},    {"pl", 0x0415},    {"sv", 0x041D},
    {"tr", 0x041F},
};

constexpr LANGID englishUnitedStates = 0x0409;

LANGID environmentId()
{
    const QByteArray text = qgetenv("VARNOK_UI_LANGUAGE").trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    // Base 0 lets toUInt read "0x0411" as hex and "1041" as decimal. Unparsable text, zero, or a
    // value wider than 16 bits all give 0, which the caller treats as unset.
    const uint value = text.toUInt(&ok, 0);
    return ok && value > 0 && value <= 0xFFFF ? static_cast<LANGID>(value) : 0;
}

} // namespace

LANGID languageIdFromLocaleName(const char *localeName)
{
    // "ja_JP.UTF-8" and "ja-JP" name the same locale.
    QString name = QString::fromLatin1(localeName).section(QLatin1Char('.'), 0, 0);
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Example: "de_LU.UTF-8" becomes "de_LU" and matches no entry in the first loop. The second
    // loop then finds "de" and gives the same id as de_DE. An unlisted language such as "fi" falls
    // through to the en_US id.
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    for (const LocaleLanguage &entry : localeLanguages) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.id;
    }
    for (const LocaleLanguage &entry : localeLanguages) {
        if (language.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.id;
    }
    return englishUnitedStates;
}

void setUserDefaultUILanguage(LANGID id)
{
    overrideId = id;
}

LANGID GetUserDefaultUILanguage()
{
    if (const LANGID id = overrideId)
        return id;
    if (const LANGID id = environmentId())
        return id;
    return languageIdFromLocaleName(QLocale::system().name().toLatin1().constData());
}
