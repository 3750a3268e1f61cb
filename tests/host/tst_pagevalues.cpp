/*
 * Checks the PageValues helpers that read the arguments of a page request from a JSON-derived
 * QVariantMap as text, integers, hex numbers and comma-separated hex byte lists, along with the
 * formatter hexItems and the reply helpers sendQuerySuccess and sendQueryFailure. Each _data slot
 * builds rows that its matching slot checks. The hex readers are checked on raw text and through a
 * map key, so both overloads must agree. The suite runs without an application object through
 * QTEST_APPLESS_MAIN.
 */
#include <QtTest>

#include "commands/pagevalues.h"
#include "recordingcallback.h"

#include <climits>

class tst_pagevalues : public QObject
{
    Q_OBJECT
private slots:
    void textOfKey_data();
    void textOfKey();
    void integerOfKey_data();
    void integerOfKey();
    void hexNumberReadsLikeStrtol_data();
    void hexNumberReadsLikeStrtol();
    void hexItemListKeepsLowByteOfEveryItem_data();
    void hexItemListKeepsLowByteOfEveryItem();
    void hexItemsFormatsLowerCasePairs_data();
    void hexItemsFormatsLowerCasePairs();
    void hexItemsRoundTrip();
    void replyHelpersAnswerOnceAndDropTheirReference();
};

// Turns the JSON text of a row into the map the helpers take; malformed JSON yields an empty
// object, so every key then reads as absent.
static QVariantMap argsFromJson(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// Numbers come back in their shortest decimal form (12, -3, 1.5) and true as "true"; a null or
// absent key reads as an empty string rather than failing.
void tst_pagevalues::textOfKey_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("string") << QByteArray(R"({"k":"abc"})") << "abc";
    QTest::newRow("integral number") << QByteArray(R"({"k":12})") << "12";
    QTest::newRow("negative number") << QByteArray(R"({"k":-3})") << "-3";
    QTest::newRow("fraction") << QByteArray(R"({"k":1.5})") << "1.5";
    QTest::newRow("true") << QByteArray(R"({"k":true})") << "true";
    QTest::newRow("null") << QByteArray(R"({"k":null})") << "";
    QTest::newRow("absent") << QByteArray(R"({"other":"x"})") << "";
    QTest::newRow("unicode") << QByteArray(R"({"k":"\u958b\u304f"})") << QString::fromUtf8("開く");
}

void tst_pagevalues::textOfKey()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(PageValues::text(argsFromJson(json), "k"), expected);
}

// Fractions round to the nearest integer (2.6 gives 3, 2.4 gives 2). Text counts only when it is
// all decimal digits, so "0x10" and "12ab" both give 0. true gives 1, while arrays, null and an
// absent key give 0.
void tst_pagevalues::integerOfKey_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << QByteArray(R"({"k":42})") << 42;
    QTest::newRow("rounded up") << QByteArray(R"({"k":2.6})") << 3;
    QTest::newRow("rounded down") << QByteArray(R"({"k":2.4})") << 2;
    QTest::newRow("negative") << QByteArray(R"({"k":-7})") << -7;
    QTest::newRow("decimal text") << QByteArray(R"({"k":"123"})") << 123;
    QTest::newRow("hex text is no decimal") << QByteArray(R"({"k":"0x10"})") << 0;
    QTest::newRow("text with letters") << QByteArray(R"({"k":"12ab"})") << 0;
    QTest::newRow("true") << QByteArray(R"({"k":true})") << 1;
    QTest::newRow("false") << QByteArray(R"({"k":false})") << 0;
    QTest::newRow("array") << QByteArray(R"({"k":[1]})") << 0;
    QTest::newRow("null") << QByteArray(R"({"k":null})") << 0;
    QTest::newRow("absent") << QByteArray(R"({})") << 0;
}

void tst_pagevalues::integerOfKey()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    QCOMPARE(PageValues::integer(argsFromJson(json), "k"), expected);
}

// Each row reads like strtol in base 16: optional white space, a sign and a 0x or 0X prefix, then
// digits up to the first other character. "0x" alone and "0xg" read 0. Values out of int range
// clamp instead of wrapping: "80000000" is one past 0x7fffffff and gives INT_MAX.
void tst_pagevalues::hexNumberReadsLikeStrtol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain digits") << "ff" << 0xff;
    QTest::newRow("upper-case digits") << "AbC" << 0xabc;
    QTest::newRow("0x prefix") << "0x1f" << 0x1f;
    QTest::newRow("0X prefix") << "0X1F" << 0x1f;
    QTest::newRow("prefix without digits") << "0x" << 0;
    QTest::newRow("prefix then non-digit") << "0xg" << 0;
    QTest::newRow("leading white space") << " \t\n10" << 0x10;
    QTest::newRow("plus sign") << "+0x10" << 0x10;
    QTest::newRow("minus sign") << "-0x10" << -0x10;
    QTest::newRow("space after sign") << "- 10" << 0;
    QTest::newRow("stops at first other character") << "12zz34" << 0x12;
    QTest::newRow("stops at comma") << "a,b" << 0xa;
    QTest::newRow("no digits") << "zz" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("largest int") << "7fffffff" << INT_MAX;
    QTest::newRow("one beyond largest") << "80000000" << INT_MAX;
    QTest::newRow("far beyond") << "0xffffffffffffffffffff" << INT_MAX;
    QTest::newRow("smallest int") << "-80000000" << INT_MIN;
    QTest::newRow("one below smallest") << "-80000001" << INT_MIN;
    QTest::newRow("far below") << "-ffffffffffffffffffff" << INT_MIN;
}

void tst_pagevalues::hexNumberReadsLikeStrtol()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(PageValues::hexNumber(text), expected);
    QCOMPARE(PageValues::hexNumber(QVariantMap{{"k", text}}, "k"), expected);
}

// Each comma-separated item is read as a hex number and only its low byte is kept: "0x1234" gives
// 0x34, "100" (0x100) gives 0x00, and both -1 and an item clamped to INT_MAX give 0xff. Every
// empty item, including a trailing one and the empty text itself, yields a zero byte, so "1,,2,"
// gives four bytes.
void tst_pagevalues::hexItemListKeepsLowByteOfEveryItem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("prefixed items") << "0x0a,0xff,0x00" << QByteArray::fromHex("0aff00");
    QTest::newRow("bare items") << "1,2,ab" << QByteArray::fromHex("0102ab");
    QTest::newRow("low 8 bits") << "0x1234,100" << QByteArray::fromHex("3400");
    QTest::newRow("negative item") << "-1" << QByteArray::fromHex("ff");
    QTest::newRow("empty items kept") << "1,,2," << QByteArray::fromHex("01000200");
    QTest::newRow("no trimming after digits") << "1 ,2" << QByteArray::fromHex("0102");
    QTest::newRow("empty text is one zero byte") << "" << QByteArray::fromHex("00");
    QTest::newRow("clamped item") << "0xfffffffff" << QByteArray::fromHex("ff");
}

void tst_pagevalues::hexItemListKeepsLowByteOfEveryItem()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(PageValues::hexItemList(text), expected);
    QCOMPARE(PageValues::hexItemList(QVariantMap{{"k", text}}, "k"), expected);
}

// Each byte is written as 0x followed by two lower-case digits, and the items are joined by
// commas. Bytes from 0x80 upward must still come out as two digits, never as a sign-extended
// value.
void tst_pagevalues::hexItemsFormatsLowerCasePairs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QByteArray() << "";
    QTest::newRow("one") << QByteArray::fromHex("0a") << "0x0a";
    QTest::newRow("several") << QByteArray::fromHex("0aff00") << "0x0a,0xff,0x00";
    QTest::newRow("high bytes") << QByteArray::fromHex("80abcdef") << "0x80,0xab,0xcd,0xef";
}

void tst_pagevalues::hexItemsFormatsLowerCasePairs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(PageValues::hexItems(bytes), expected);
}

// Formatting all 256 byte values and reading them back must return the same bytes, so the writer
// and the reader agree on every value.
void tst_pagevalues::hexItemsRoundTrip()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    QCOMPARE(PageValues::hexItemList(PageValues::hexItems(all)), all);
}

// Each helper must answer its callback exactly once and pass the success text through unchanged,
// non-ASCII included. It must also keep no reference: HasOneRef shows that only the test's
// CefRefPtr still holds the callback.
void tst_pagevalues::replyHelpersAnswerOnceAndDropTheirReference()
{
    CefRefPtr<RecordingCallback> success = new RecordingCallback;
    sendQuerySuccess(success.get(), QString::fromUtf8("0x0a,0xff \u00e9開"));
    QCOMPARE(success->answers, QStringList{QString::fromUtf8("success:0x0a,0xff \u00e9開")});
    QVERIFY(success->HasOneRef());

    CefRefPtr<RecordingCallback> failure = new RecordingCallback;
    sendQueryFailure(failure.get(), 0, "open failed");
    sendQuerySuccess(nullptr, "nobody listens"); // no callback: nothing happens
    QCOMPARE(failure->answers, QStringList{"failure:0:open failed"});
    QVERIFY(failure->HasOneRef());
}

QTEST_APPLESS_MAIN(tst_pagevalues)
#include "tst_pagevalues.moc"
