/*
 * Converts the values of a page request's QVariantMap into text, integers and byte lists and back,
 * and passes replies on to the CEF callback. hexNumber does the parsing that both hexItemList
 * overloads rest on, while hexItems writes bytes in the comma form that hexItemList reads back.
 */
#include "commands/pagevalues.h"

#include <QStringList>

#include <climits>
#include <cstdlib>

namespace PageValues {

bool hasKeys(const QVariantMap &args, std::initializer_list<QString> keys)
{
    for (const QString &key : keys) {
        // A key that is present with a null value still counts as present.
        if (!args.contains(key))
            return false;
    }
    return true;
}

QString text(const QVariantMap &args, const QString &key)
{
    return args.value(key).toString();
}

int integer(const QVariantMap &args, const QString &key)
{
    return args.value(key).toInt();
}

int hexNumber(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // long long holds every 32-bit value and saturates itself beyond its own range.
    const long long value = std::strtoll(bytes.constData(), nullptr, 16);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int hexNumber(const QVariantMap &args, const QString &key)
{
    return hexNumber(text(args, key));
}

QByteArray hexItemList(const QString &text)
{
    const QStringList items = text.split(QLatin1Char(','));
    QByteArray bytes;
    bytes.reserve(items.size());
    // "-1" parses to -1, whose low byte is 0xff. An empty item, as in "" or "1,,2", gives a zero
    // byte.
    for (const QString &item : items)
        bytes.append(static_cast<char>(hexNumber(item) & 0xff));
    return bytes;
}

QByteArray hexItemList(const QVariantMap &args, const QString &key)
{
    return hexItemList(text(args, key));
}

QString hexItems(const QByteArray &bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    // Five characters per byte: "0x", two digits and the comma.
    out.reserve(bytes.size() * 5);
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (i > 0)
            out.append(QLatin1Char(','));
        out.append(QLatin1String("0x"));
        out.append(QLatin1Char(digits[byte >> 4]));
        out.append(QLatin1Char(digits[byte & 0x0f]));
    }
    return out;
}

} // namespace PageValues

void sendQuerySuccess(QueryCallback callback, const QString &text)
{
    // With a null callback, the reply is dropped and nothing is sent.
    if (callback)
        callback->Success(CefString(text.toStdU16String()));
}

void sendQueryFailure(QueryCallback callback, int code, const QString &text)
{
    if (callback)
        callback->Failure(code, CefString(text.toStdU16String()));
}
