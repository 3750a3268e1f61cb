/*
 * Checks the upgrader's language support: the three embedded language files, message lookup by id,
 * the mapping from a Windows LANGID to a file index, and how the tools window shows and re-renders
 * its texts. Tests set the global languageIndex and call lookupMessage, which answers from the
 * lines loaded for that index. A tools window picks its own index when it is built and empties the
 * loaded lines when it is destroyed. init reloads the files before each test and cleanup removes
 * both language overrides, so no test sees another's changes.
 */
#include "language.h"
#include "tools.h"
#include "win_uilanguage.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

class tst_upgrader_language : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void filesAreUtf8WithBomAndCrLf_data();
    void filesAreUtf8WithBomAndCrLf();
    void everyMessageIdIsInEveryFile();
    void lookup_data();
    void lookup();
    void lookupMatchesOnlyLinesStartingWithTheId();
    void languageFromUiLanguage_data();
    void languageFromUiLanguage();
    void uiLanguageFromLocaleAndOverrides();
    void windowStartsInTheUserLanguage_data();
    void windowStartsInTheUserLanguage();
    void menuSwitchRerendersRecordedTexts();
    void windowDestructionEmptiesTheLists();
};

// Tests replace or empty languageLines and move languageIndex, so each one starts again from
// freshly loaded files and English, index 1 (the lookup rows find English text there).
void tst_upgrader_language::init()
{
    loadLanguageFiles();
    languageIndex = 1;
    // 0 clears the forced UI language, so GetUserDefaultUILanguage falls back to the
    // VARNOK_UI_LANGUAGE variable and then to the system locale, as
    // uiLanguageFromLocaleAndOverrides shows.
    setUserDefaultUILanguage(0);
}

void tst_upgrader_language::cleanup()
{
    setUserDefaultUILanguage(0);
    // uiLanguageFromLocaleAndOverrides leaves this variable set to an unparsable value; removing
    // it keeps the next window's language from depending on that test.
    qunsetenv("VARNOK_UI_LANGUAGE");
}

void tst_upgrader_language::filesAreUtf8WithBomAndCrLf_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("name");
    QTest::newRow("Simplified Chinese") << ":/LNG/CNlng"
                                        << "简体中文";
    QTest::newRow("English") << ":/LNG/ENlng"
                             << "English";
    QTest::newRow("Japanese") << ":/LNG/JPlng"
                              << "日本語";
}

void tst_upgrader_language::filesAreUtf8WithBomAndCrLf()
{
    QFETCH(QString, resource);
    QFETCH(QString, name);
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // After the 3-byte UTF-8 byte-order mark, the header must be exactly [LOCAL], LNG = name and
    // [MAIN], each ended by CR LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF[LOCAL]\r\nLNG = " + name.toUtf8() + "\r\n[MAIN]\r\n"));
    // There is no line end after the last line, which is why the last message of each file comes
    // back without CR LF in lookup_data.
    QVERIFY(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
    // Equal counts mean every LF and every CR belongs to a CR LF pair: "a\r\nb\n" has two LF but
    // only one pair, so it fails.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(bytes.count('\r'), bytes.count("\r\n"));
    // With the mark skipped, decoding and re-encoding gives back the same bytes only if they were
    // valid UTF-8, since bad sequences turn into replacement characters.
    const QByteArray text = bytes.mid(3);
    QCOMPARE(QString::fromUtf8(text).toUtf8(), text); // valid UTF-8
}

void tst_upgrader_language::everyMessageIdIsInEveryFile()
{
    const QStringList ids =
        QStringLiteral(
            "10000 10001 10002 10003 10004 10005 10006 10007 10008 10009 10010 10013 10014 10015 "
            "10016 10017 10018 10019 10020 10021 10022 10023 10024 10025 10027 20001 20002 20003")
            .split(QLatin1Char(' '));
    for (int language = 0; language < languageCount; ++language) {
        languageIndex = language;
        for (const QString &id : ids) {
            const QString text = lookupMessage(id);
            QVERIFY2(id == QLatin1String("10000") ? text == QLatin1String("\r\n")
                                                  : !text.trimmed().isEmpty(),
                     qPrintable(QStringLiteral("%1 in language %2").arg(id).arg(language)));
        }
    }
}

void tst_upgrader_language::lookup_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    // Index 0 is the Chinese file, 1 English and 2 Japanese. Found text keeps its CR LF and any
    // trailing spaces.
    QTest::newRow("line end kept") << 1 << "10001"
                                   << "Update\r\n";
    QTest::newRow("last line has none") << 1 << "20003"
                                        << "lost libdc.dll,Program cannot be used normally";
    QTest::newRow("Chinese trailing spaces") << 0 << "10008"
                                             << "正在升级   \r\n";
    QTest::newRow("Japanese") << 2 << "10017"
                              << "デバイス検索中...\r\n";
    QTest::newRow("Japanese last line") << 2 << "20003"
                                        << "libdc.dllファイルがない為、使用できません";
    QTest::newRow("empty message") << 1 << "10000"
                                   << "\r\n";
    // An id with no line, a longer id, an empty id, header text and an index outside 0 to 2 all
    // give an empty string, while a four-character id comes back unchanged.
    QTest::newRow("unknown id") << 1 << "10011"
                                << "";
    QTest::newRow("six characters") << 1 << "100010"
                                    << "";
    QTest::newRow("four characters") << 1 << "1000"
                                     << "1000";
    QTest::newRow("empty id") << 1 << ""
                              << "";
    QTest::newRow("header text") << 1 << "LOCAL"
                                 << "";
    QTest::newRow("language out of range") << 3 << "10001"
                                           << "";
    QTest::newRow("negative language") << -1 << "10001"
                                       << "";
}

void tst_upgrader_language::lookup()
{
    QFETCH(int, language);
    QFETCH(QString, id);
    QFETCH(QString, text);
    languageIndex = language;
    QCOMPARE(lookupMessage(id), text);
}

void tst_upgrader_language::lookupMatchesOnlyLinesStartingWithTheId()
{
    QBuffer file;
    // The lines cover a blank line, an id in mid-line, a repeated id, a ':' in place of '=' and a
    // last line without a line end.
    file.setData("\xEF\xBB\xBF"
                 "10001=first\r\n"
                 "\r\n"
                 "continued text 10002=no\r\n"
                 "10001=second\r\n"
                 "10002:separator not checked\r\n"
                 "10003=last");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines;
    readLanguageLines(file, lines);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.first(), QStringLiteral("10001=first\r\n")); // byte-order mark dropped
    QCOMPARE(lines.at(1), QStringLiteral("\r\n"));

    languageLines[1] = lines;
    languageIndex = 1;
    // The first of the two 10001 lines wins, and "continued text 10002=no" is skipped because it
    // does not start with the id.
    QCOMPARE(lookupMessage(QStringLiteral("10001")), QStringLiteral("first\r\n"));
    // The character after the id is dropped whatever it is, so ':' works like '='.
    QCOMPARE(lookupMessage(QStringLiteral("10002")), QStringLiteral("separator not checked\r\n"));
    QCOMPARE(lookupMessage(QStringLiteral("10003")), QStringLiteral("last"));
}

void tst_upgrader_language::languageFromUiLanguage_data()
{
    QTest::addColumn<int>("uiLanguage");
    QTest::addColumn<int>("language");
    // Only Chinese PRC (0x0804) picks file 0 and Japanese (0x0411) file 2. The other Chinese
    // variants and any other language fall back to English, 1.
    QTest::newRow("English, United Kingdom") << 0x0809 << 1;
    QTest::newRow("English, United States") << 0x0409 << 1;
    QTest::newRow("Chinese, Taiwan") << 0x0404 << 1;
    QTest::newRow("Chinese, Hong Kong") << 0x0C04 << 1;
    QTest::newRow("Chinese, Singapore") << 0x1004 << 1;
    QTest::newRow("Japanese") << 0x0411 << 2;
    QTest::newRow("Chinese, PRC") << 0x0804 << 0;
    QTest::newRow("German") << 0x0407 << 1;
}

void tst_upgrader_language::languageFromUiLanguage()
{
    QFETCH(int, uiLanguage);
    QFETCH(int, language);
    QCOMPARE(languageForUiLanguage(static_cast<LANGID>(uiLanguage)), language);
}

void tst_upgrader_language::uiLanguageFromLocaleAndOverrides()
{
    // Both '_' and '-' separate language and region, an encoding suffix is ignored, a bare "ja" is
    // enough, and "C" or an empty name give US English.
    QCOMPARE(languageIdFromLocaleName("ja_JP.UTF-8"), LANGID(0x0411));
    QCOMPARE(languageIdFromLocaleName("zh_TW"), LANGID(0x0404));
    QCOMPARE(languageIdFromLocaleName("zh-CN"), LANGID(0x0804));
    QCOMPARE(languageIdFromLocaleName("en_GB"), LANGID(0x0809));
    QCOMPARE(languageIdFromLocaleName("ja"), LANGID(0x0411));
    QCOMPARE(languageIdFromLocaleName("C"), LANGID(0x0409));
    QCOMPARE(languageIdFromLocaleName(""), LANGID(0x0409));

    // The variable is read as hexadecimal with 0x or as decimal: 2052 is 0x0804. A value given to
    // setUserDefaultUILanguage wins over it until 0 is set.
    qputenv("VARNOK_UI_LANGUAGE", "0x0411");
    QCOMPARE(GetUserDefaultUILanguage(), LANGID(0x0411));
    qputenv("VARNOK_UI_LANGUAGE", "2052");
    QCOMPARE(GetUserDefaultUILanguage(), LANGID(0x0804));
    setUserDefaultUILanguage(0x0809);
    QCOMPARE(GetUserDefaultUILanguage(), LANGID(0x0809));
    setUserDefaultUILanguage(0);
    qputenv("VARNOK_UI_LANGUAGE", "not a number");
    QCOMPARE(GetUserDefaultUILanguage(),
             languageIdFromLocaleName(QLocale::system().name().toLatin1().constData()));
}

void tst_upgrader_language::windowStartsInTheUserLanguage_data()
{
    QTest::addColumn<int>("uiLanguage");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("button");
    QTest::newRow("English, United Kingdom") << 0x0809 << 1 << "Update\r\n";
    QTest::newRow("Chinese, Taiwan") << 0x0404 << 1 << "Update\r\n";
    QTest::newRow("Japanese") << 0x0411 << 2 << "開始\r\n";
    QTest::newRow("Chinese, PRC") << 0x0804 << 0 << "开始升级\r\n";
}

void tst_upgrader_language::windowStartsInTheUserLanguage()
{
    QFETCH(int, uiLanguage);
    QFETCH(int, language);
    QFETCH(QString, button);
    setUserDefaultUILanguage(static_cast<LANGID>(uiLanguage));
    // 1 - language differs from each row's expected index (0 gives 1, 1 gives 0, 2 gives -1), so
    // the check proves that the constructor chose the index.
    languageIndex = 1 - language; // anything else
    tools window;
    QCOMPARE(languageIndex, language);
    QCOMPARE(window.findChild<QPushButton *>("pb_update")->text(), button);
}

void tst_upgrader_language::menuSwitchRerendersRecordedTexts()
{
    setUserDefaultUILanguage(0x0409);
    tools window;
    window.showFailure();
    auto *value = window.findChild<QLabel *>("lb_value");
    auto *version = window.findChild<QLabel *>("lb_fversion");
    value->setText(QStringLiteral("75%"));
    version->setText(QStringLiteral("Firmware Ver.2.00"));

    // The window's one menu lists the languages in file order, each under its own name, so an
    // entry's index equals the languageIndex it selects.
    const QList<QAction *> entries = window.findChild<QMenu *>()->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("简体中文"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("English"));
    QCOMPARE(entries.at(2)->text(), QStringLiteral("日本語"));

    struct Expected
    {
        int entry;
        const char *result;
        const char *button;
    };
    // After showFailure the English button reads "Upgrade..." instead of the "Update" of a fresh
    // window, so each switch renders the message that the failure state chose, not the start text.
    const Expected switches[] = {{2, "アップデートに失敗しました\r\n", "開始\r\n"},
                                 {0, "升级失败\r\n", "开始升级\r\n"},
                                 {1, "Failed!\r\n", "Upgrade...\r\n"}};
    for (const Expected &expected : switches) {
        entries.at(expected.entry)->trigger();
        QCOMPARE(languageIndex, expected.entry);
        QCOMPARE(window.findChild<QLabel *>("lb_result")->text(),
                 QString::fromUtf8(expected.result));
        QCOMPARE(window.findChild<QPushButton *>("pb_update")->text(),
                 QString::fromUtf8(expected.button));
        QCOMPARE(value->text(), QStringLiteral("75%"));
        QCOMPARE(version->text(), QStringLiteral("Firmware Ver.2.00"));
    }
}

void tst_upgrader_language::windowDestructionEmptiesTheLists()
{
    {
        tools window;
    }
    // Destroying the window empties every language's lines, so lookups give empty text until
    // loadLanguageFiles runs again in the next init.
    for (const QStringList &lines : languageLines)
        QVERIFY(lines.isEmpty());
    QCOMPARE(lookupMessage(QStringLiteral("10001")), QString());
}

QTEST_MAIN(tst_upgrader_language)
#include "tst_upgrader_language.moc"
