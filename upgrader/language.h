#pragma once

// The three language files of Update and the lookup of a message by its five-digit id.

#include "win_types.h"

#include <QString>
#include <QStringList>

class QIODevice;

// 0 Simplified Chinese, 1 English, 2 Japanese.
constexpr int languageCount = 3;
extern QStringList languageLines[languageCount];
extern int languageIndex;

// A message id such as "10001".
using messageId = QString;

// Appends every line of the device, each with its line end as stored, decoded from UTF-8
// (a byte-order mark at the start is dropped).
void readLanguageLines(QIODevice &file, QStringList &lines);

// Registers the compiled-in resources (once) and fills the three lists from them.
void initUpdateResources();
void loadLanguageFiles();

// The text of the id in the current language, line end included; "" when it is missing.
QString lookupMessage(const messageId &id);

// The language index for a Windows UI language id.
int languageForUiLanguage(LANGID uiLanguage);
