#pragma once

// Low-level keyboard and mouse hooks fed by the X server's raw input: while a hook is
// installed, the XInput2 raw key and button events of the root window (the whole desktop,
// nothing swallowed) are translated into the Windows hook records and handed to the hook
// procedures on the thread that installed them, through its event loop. Tests inject records.

#include "win_types.h"

typedef uintptr_t ULONG_PTR;
typedef struct HHOOK__ *HHOOK;
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

#define WH_KEYBOARD_LL 13
#define WH_MOUSE_LL 14
#define HC_ACTION 0

#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_MOUSEHWHEEL 0x020E

#define LLKHF_EXTENDED 0x01
#define LLKHF_INJECTED 0x10
#define LLKHF_ALTDOWN 0x20
#define LLKHF_UP 0x80
#define LLMHF_INJECTED 0x01

#define WHEEL_DELTA 120
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002

struct KBDLLHOOKSTRUCT
{
    DWORD vkCode;
    DWORD scanCode;
    DWORD flags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

struct MSLLHOOKSTRUCT
{
    POINT pt;
    DWORD mouseData;
    DWORD flags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

// Only the two low-level types, for all threads (threadId 0). Null on failure.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook after this one in the chain (installed earlier, same thread); 0 at its end.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

namespace WinHooks {

// One key of the X server's keyboard (evdev keycode) as the hooks see it.
struct KeyTranslation
{
    DWORD scanCode = 0;
    bool extended = false;
    DWORD vkCode = 0; // 0: a key the table does not know; such keys are not reported
};
KeyTranslation translateKeycode(unsigned int x11Keycode);

// Test control: runs the chain of every thread with a hook of the type. On the calling
// thread's own chain it runs at once and its result is returned; other threads get the
// record through their event loop. Returns 0 when the calling thread has no such hook.
LRESULT injectKeyboard(WPARAM message, const KBDLLHOOKSTRUCT &record);
LRESULT injectMouse(WPARAM message, const MSLLHOOKSTRUCT &record);

// Installed hooks of the type, for tests.
int installedHooks(int idHook);
// Whether the X server's raw input is being listened to (some hook installed and a display
// with XInput 2.2 reachable).
bool listeningToX();

} // namespace WinHooks
