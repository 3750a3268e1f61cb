#pragma once

// Starting with the desktop session: the Run value "Plimsoe" names this executable with
// "-autostart"; the same command goes into the user's XDG autostart folder, which the
// session here really starts.

#include <QString>

// Nothing is reported: a key that cannot be opened or a value that cannot be changed
// leaves things as they were.
void setAutostart(bool on);

// The command text of the Run value: the quoted native path of this executable, then
// " -autostart".
QString autostartCommand();
// The autostart entry: $XDG_CONFIG_HOME (or ~/.config) + "/autostart/Plimsoe.desktop".
QString autostartEntryPath();
