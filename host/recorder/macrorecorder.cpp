/*
 * Turns low-level keyboard and mouse hook callbacks into macro items sent through the global
 * client handler: kind "0" for a key, "1" for a mouse button and "2" for the delay before either.
 * startRecord installs both hooks and resets the delay clock. Each hook callback first reports the
 * delay through delayItem, then the item through sendItem, and always passes the event on. The
 * file-scope state is shared by both hooks, and heldKeys drops repeated presses of a key that is
 * held down.
 */
#include "recorder/macrorecorder.h"

#include <QString>
#include <QTime>

#include "browser/clienthandler.h"

QMap<quint32, quint32> heldKeys;
const char macroViewUrl[] = "/view/macro.html?undefined, top";

namespace {

// Qt main thread only, like every hook call.
HHOOK keyboardHook = nullptr;
HHOOK mouseHook = nullptr;
bool recording = false;
bool firstItem = false;
int lastItemTime = 0; // milliseconds since midnight

// Wraps to 0 at midnight, which delayItem corrects for.
int millisecondsOfDay()
{
    return QTime::currentTime().msecsSinceStartOfDay();
}

void sendItem(const QString &kind, const QString &value, const QString &param,
              const QString &code)
{
    if (CefRefPtr<ClientHandler> handler = g_clientHandler)
        handler->sendMacroItem(kind, value, param, code, handler->currentViewUrl());
}

// The delay since the last item, then the last item time moves on. A press skips the delay
// as the first item of a recording.
void delayItem(bool press, const QString &code)
{
    const int now = millisecondsOfDay();
    if (press && firstItem) {
        firstItem = false;
        lastItemTime = now;
        return;
    }
    // Example: the last item came at 86,399,000 ms (23:59:59) and now is 500 ms, so 500 −
    // 86,399,000 + 86,400,000 gives 1,500 ms.
    int elapsed = now - lastItemTime;
    // Across midnight the time of day starts again from 0.
    if (elapsed < 0)
        elapsed += 24 * 60 * 60 * 1000;
    lastItemTime = now;
    sendItem(QStringLiteral("2"), QString::number(elapsed), QStringLiteral("0"), code);
}

void removeHooks()
{
    UnhookWindowsHookEx(keyboardHook);
    UnhookWindowsHookEx(mouseHook);
    recordHooksActive = false;
}

} // namespace

bool startRecord()
{
    if (recording) {
        removeHooks();
        recording = false;
    }
    // Low-level hooks take the executable's module handle and thread id 0, so they see input for
    // the whole desktop.
    const HMODULE module = GetModuleHandleW(nullptr);
    keyboardHook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHookProc, module, 0);
    if (!keyboardHook)
        return false;
    recordHooksActive = true;
    mouseHook = SetWindowsHookExW(WH_MOUSE_LL, mouseHookProc, module, 0);
    if (!mouseHook)
        return false;
    // Reset only once both hooks are in place, so the first press of the new recording sends no
    // delay item.
    firstItem = true;
    lastItemTime = millisecondsOfDay();
    recording = true;
    return true;
}

void stopRecord()
{
    removeHooks();
}

LRESULT keyboardHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code < 0)
        return CallNextHookEx(keyboardHook, code, wParam, lParam);
    // Every keyboard event points the handler's view address at macroViewUrl, so the items sent
    // below are reported for that address.
    if (CefRefPtr<ClientHandler> handler = g_clientHandler)
        handler->setCurrentViewUrl(QString::fromLatin1(macroViewUrl));
    auto *event = reinterpret_cast<KBDLLHOOKSTRUCT *>(lParam);
    // Keypad Enter is told from main Enter by its extended flag; it is passed on changed too.
    if (event->vkCode == 13 && event->scanCode == 0x1C &&
        (event->flags == LLKHF_EXTENDED || event->flags == (LLKHF_EXTENDED | LLKHF_UP)))
        event->vkCode = 0x6C;

    const quint32 scanCode = event->scanCode;
    const quint32 extended = event->flags & LLKHF_EXTENDED;
    const QString vk = QString::number(event->vkCode);
    const QString scan = QString::number(scanCode);
    // A press is recorded only when its scan code is not held, or was held with the other extended
    // flag. Auto-repeat downs of a held key are dropped until its release removes the entry.
    if (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN) {
        const auto held = heldKeys.constFind(scanCode);
        if (held == heldKeys.constEnd() || held.value() != extended) {
            delayItem(true, vk);
            sendItem(QStringLiteral("0"), QStringLiteral("1"), scan, vk);
            heldKeys[scanCode] = extended;
        }
    } else if (wParam == WM_KEYUP || wParam == WM_SYSKEYUP) {
        // Releases are always recorded, even for a key pressed before the recording began.
        delayItem(false, vk);
        sendItem(QStringLiteral("0"), QStringLiteral("0"), scan, vk);
        heldKeys.remove(scanCode);
    }
    return CallNextHookEx(keyboardHook, code, wParam, lParam);
}

LRESULT mouseHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    // Negative codes are only passed on, as the hook protocol requires.
    if (code >= 0) {
        QString button;
        bool press = false;
        switch (wParam) {
        case WM_LBUTTONDOWN:
            press = true;
            Q_FALLTHROUGH();
        case WM_LBUTTONUP:
            button = QStringLiteral("0");
            break;
        case WM_RBUTTONDOWN:
            press = true;
            Q_FALLTHROUGH();
        case WM_RBUTTONUP:
            button = QStringLiteral("1");
            break;
        case WM_MBUTTONDOWN:
            press = true;
            Q_FALLTHROUGH();
        case WM_MBUTTONUP:
            button = QStringLiteral("2");
            break;
        // Moves, wheel turns and any other message leave button empty, so nothing is sent.
        default:
            break;
        }
        if (!button.isEmpty()) {
            // Mouse delays carry code "0", since there is no key code.
            delayItem(press, QStringLiteral("0"));
            sendItem(QStringLiteral("1"), press ? QStringLiteral("1") : QStringLiteral("0"),
                     button, QStringLiteral("0"));
        }
    }
    return CallNextHookEx(mouseHook, code, wParam, lParam);
}
