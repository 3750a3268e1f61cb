#pragma once

// Starting with the desktop session: the machine-wide Run value "Plimsoe" names this
// executable with "-autostart". The user's XDG autostart entry, which the session here
// really starts, follows that value: written when the value is, removed with it.

#include <QString>

// Nothing is reported: a key that cannot be opened or a value that cannot be changed
// leaves things as they were.
void setAutostart(bool on);
// The same for another executable.
void setAutostart(bool on, const QString &executable);

// The command text of the Run value: the quoted native path of the executable (this one
// unless named), then " -autostart".
QString autostartCommand();
QString autostartCommand(const QString &executable);

// The Run key below HKEY_LOCAL_MACHINE (its 32-bit view) and the value's name.
extern const char16_t autostartRunKey[];
extern const char16_t autostartValueName[];
// The autostart entry: $XDG_CONFIG_HOME (or ~/.config) + "/autostart/Plimsoe.desktop".
QString autostartEntryPath();
