#pragma once

// Top-level window calls over the X server, reaching the windows of every process. A window
// handle is an X window id, which is what a Qt winId is under the xcb platform. Safe from any
// thread; the layer keeps an X connection of its own. Without a display there are no windows.

#include "win_types.h"

typedef BOOL (*WNDENUMPROC)(HWND hwnd, LPARAM lParam);

// Calls fn for each top-level client window, topmost first, until fn returns FALSE. With a
// window manager the clients are the windows it manages (inside their frames); without one,
// the mapped children of the root window. FALSE when fn stopped the enumeration (or is null).
// Windows closed while it runs may still be passed to fn; calls on them fail.
BOOL EnumWindows(WNDENUMPROC fn, LPARAM lParam);

// The owner's process id (from _NET_WM_PID) into *processId when processId is not null. The
// result is the owner's main thread id, which on Linux equals the process id; 0 when the
// window does not exist or does not say who owns it.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId);

// The title into buffer, cut to maxCount - 1 UTF-16 units and NUL-terminated. The result is
// the number of units copied; 0 for an empty title, a missing window or no room.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);

// Maps and raises the window and gives it the input focus; through the window manager
// (_NET_ACTIVE_WINDOW) when one supports it. FALSE when the window does not exist or
// nothing could be requested.
BOOL SetForegroundWindow(HWND hwnd);
