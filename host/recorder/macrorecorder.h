#pragma once

// The macro recorder: while the page records, the desktop's key presses and releases, the
// left, right and middle button presses and releases and the delay before each go to the
// macro page as "macroItem" events. Nothing is swallowed. Qt main thread only.

#include <QMap>

#include "winapi.h"

// True when both hooks are installed; a second call while recording starts afresh.
bool startRecord();
void stopRecord();

LRESULT keyboardHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT mouseHookProc(int code, WPARAM wParam, LPARAM lParam);

// Scan code -> extended flag of the keys seen pressed and not yet released. It outlives the
// recordings, so a key held across a stop is not pressed again at the next start.
extern QMap<quint32, quint32> heldKeys; // Qt main thread only

// The address keyboard input is recorded for.
extern const char macroViewUrl[];
