#pragma once

// GetUserDefaultUILanguage, derived here from the user's locale. Tests and whole-program
// runs can set the id instead: setUserDefaultUILanguage() in the process, or the
// environment variable VARNOK_UI_LANGUAGE (hex such as "0x0411", or decimal).

#include "win_types.h"

LANGID GetUserDefaultUILanguage();

// Overrides the id for this process; 0 goes back to the environment and the locale.
void setUserDefaultUILanguage(LANGID id);

// The Windows language id of a locale name such as "ja_JP" or "zh_TW".
LANGID languageIdFromLocaleName(const char *localeName);
