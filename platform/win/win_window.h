#pragma once

// Window calls acting on Qt windows. A window handle is a Qt window id (QWidget::winId or
// QWindow::winId). Every call runs on the Qt main thread; from another thread it waits for
// the main thread, except once the application is quitting, when it fails at once.

#include "win_types.h"

#include <QSize>

#include <functional>

typedef struct HDWP__ *HDWP;

struct WINDOWPLACEMENT
{
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))

HWND GetAncestor(HWND hwnd, UINT flags);
BOOL GetWindowRect(HWND hwnd, RECT *rect);
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT *placement);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT *placement);
BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
HDWP BeginDeferWindowPos(int numWindows);
HDWP DeferWindowPos(HDWP posInfo, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy,
                    UINT flags);
BOOL EndDeferWindowPos(HDWP posInfo);
HWND SetFocus(HWND hwnd);

namespace WinLayer {
// Runs fn on the Qt main thread and returns once it has run (at once on that thread).
// False, with fn not run, when there is no application or it has begun to quit.
bool callOnGuiThread(const std::function<void()> &fn);
// From here on calls from other threads fail instead of waiting; pending ones are released.
// Called when the application is about to quit; exposed for tests.
void stopGuiThreadCalls();
// The size Windows gives a top-level window asked for size: at most the desktop's work
// area (of the primary screen) each way; zero and negative sizes pass unchanged.
QSize boundedToDesktop(const QSize &size);
} // namespace WinLayer
