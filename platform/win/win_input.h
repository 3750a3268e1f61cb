#pragma once

// Input settings: pointer speed, wheel lines, double-click time, keyboard layout.
//
// Where this desktop has the setting it is applied there too: the pointer speed as the X
// server's pointer acceleration (speed / 10, read back with XGetPointerControl), the wheel
// lines and the double-click time as the running program's Qt values. What Windows keeps in
// the user profile (SPIF_UPDATEINIFILE) goes to the registry store, under
// HKEY_CURRENT_USER\Control Panel\Mouse and \Desktop, as Windows writes it. The keyboard
// layout is the process's own, kept in memory.

#include "win_types.h"

#include <QString>

typedef void *PVOID;
typedef struct HKL__ *HKL;

#define SPI_GETWHEELSCROLLLINES 0x0068
#define SPI_SETWHEELSCROLLLINES 0x0069
#define SPI_GETMOUSESPEED 0x0070
#define SPI_SETMOUSESPEED 0x0071

#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDCHANGE 0x0002

#define KLF_ACTIVATE 0x00000001
#define KLF_SUBSTITUTE_OK 0x00000002
#define KLF_REORDER 0x00000008
#define KLF_REPLACELANG 0x00000010
#define KLF_NOTELLSHELL 0x00000080
#define KLF_SETFORPROCESS 0x00000100

// SPI_SETMOUSESPEED: the speed (1 to 20) is the pointer argument's value; anything else
// fails. SPI_SETWHEELSCROLLLINES: the lines are uiParam. SPI_GET*: pvParam points to a UINT
// (lines) or an int (speed). FALSE for an action not offered here.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// 0 sets the default of 500 ms; longer than 5000 ms is held at 5000. Applies to the running
// program's Qt double-click interval (from the Qt main thread; queued to it from others).
BOOL SetDoubleClickTime(UINT milliseconds);
UINT GetDoubleClickTime();

// The layout id is hexadecimal text ("00000409"; a "0x" prefix is read too). Null for a text
// that is no such number. KLF_ACTIVATE makes it the process's active layout.
HKL LoadKeyboardLayoutW(LPCWSTR pwszKLID, UINT Flags);
// The process's active layout (the thread id is not looked at).
HKL GetKeyboardLayout(DWORD idThread);

// Control for tests.
namespace WinInput {

// The X server's pointer acceleration as a speed of 1 to 20, or 0 without an X display.
int xPointerSpeed();
// The last LoadKeyboardLayoutW call: its text, its flags, and how many were made.
struct KeyboardLayoutCall
{
    int calls = 0;
    QString klid;
    UINT flags = 0;
};
KeyboardLayoutCall lastKeyboardLayoutCall();
// Forgets the session values (speed, lines, time, layout) of this process.
void resetSession();

} // namespace WinInput
