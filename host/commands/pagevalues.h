#pragma once

// The value conversions and reply helpers that every page command shares.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <initializer_list>

#include "cef_message_router.h"

namespace PageValues {

// True when the request holds every key; the first missing one ends the request unanswered.
bool hasKeys(const QVariantMap &args, std::initializer_list<QString> keys);

// The value as text; a number gives its decimal text, an absent key the empty text.
QString text(const QVariantMap &args, const QString &key);

// QVariant::toInt: numbers rounded, decimal texts read, true is 1; anything else 0.
int integer(const QVariantMap &args, const QString &key);

// Reads the text as strtol reads base 16, clamped to the signed 32-bit range.
int hexNumber(const QString &text);
int hexNumber(const QVariantMap &args, const QString &key);

// "0x0a,ff,3" -> bytes: split at every ",", each item a hex number, low 8 bits kept.
QByteArray hexItemList(const QString &text);
QByteArray hexItemList(const QVariantMap &args, const QString &key);

// Bytes -> "0x0a,0xff,0x00"; no bytes give the empty text.
QString hexItems(const QByteArray &bytes);

} // namespace PageValues

using QueryCallback = CefRefPtr<CefMessageRouterBrowserSide::Callback>;

// Answer once and drop this reference; the caller keeps its own until it returns.
void sendQuerySuccess(QueryCallback callback, const QString &text);
void sendQueryFailure(QueryCallback callback, int code, const QString &text);
