/*
 * Carries the input settings of the process. Each setter keeps its value in the session variables
 * below and applies it where this desktop has an equivalent: the X pointer acceleration or the Qt
 * style hints. When asked, it also writes the profile text to the registry store. The getters
 * prefer what is live or set in this session, then, for speed and wheel lines, the stored profile,
 * then a built-in default. All session state sits behind one mutex; the X and Qt steps run after
 * it is released, but the profile read of the wheel lines happens while it is held.
 */
#include "win_input.h"

#include "win_registry.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMutex>
#include <QStyleHints>
#include <QThread>

#include <climits>
#include <cmath>
#include <functional>

// Xlib last: its macros (None, Status, Bool ...) clash with Qt's names.
#include <X11/Xlib.h>

namespace {

constexpr int defaultMouseSpeed = 10;
constexpr UINT defaultWheelLines = 3;
constexpr UINT defaultDoubleClickTime = 500;
constexpr UINT longestDoubleClickTime = 5000;
constexpr uintptr_t englishUnitedStatesLayout = 0x04090409;

const char16_t mouseKey[] = u"Control Panel\\Mouse";
const char16_t desktopKey[] = u"Control Panel\\Desktop";

QMutex sessionLock;         // guards every variable below
int sessionMouseSpeed = 0;  // 0: not set in this session
UINT sessionWheelLines = 0; // with wheelLinesSet
bool wheelLinesSet = false;
UINT sessionDoubleClickTime = 0; // 0: not set in this session
uintptr_t activeLayout = englishUnitedStatesLayout;
// Filled by every LoadKeyboardLayoutW call, whether or not its text is accepted, and handed out by
// lastKeyboardLayoutCall.
WinInput::KeyboardLayoutCall lastLayoutCall;

// A connection of its own per call: the pointer control is one request and its answer.
class XConnection
{
public:
    // Opens a display only when DISPLAY is set and not empty; otherwise display stays null, and
    // every user checks that before sending any request.
    XConnection()
    {
        const QByteArray name = qgetenv("DISPLAY");
        if (!name.isEmpty())
            display = XOpenDisplay(name.constData());
    }
    ~XConnection()
    {
        if (display)
            XCloseDisplay(display);
    }
    // Copying is deleted so that the one display is closed exactly once, by the destructor.
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    Display *display = nullptr;
};

// Speed 10 is the unaccelerated pointer; each step is a tenth of it.
bool applyXPointerSpeed(int speed)
{
    XConnection x;
    if (!x.display)
        return false;
    // Acceleration on, threshold left as it is, ratio speed/10: speed 15 sets 15/10. XSync waits
    // for the server to take the request before the connection closes.
    XChangePointerControl(x.display, 1, 0, speed, 10, 0);
    XSync(x.display, 0);
    return true;
}

// Writes what Windows keeps in the user profile for the setting.
bool storeProfileText(const char16_t *key, const char16_t *name, const QString &text)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the terminator: the text "12" is three UTF-16 units, so 6
    // bytes.
    const LONG status =
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.utf16()),
                       DWORD((text.size() + 1) * 2));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

bool storedProfileNumber(const char16_t *key, const char16_t *name, int &number)
{
    bool ok = false;
    // A value that does not parse as an integer leaves ok false; blanks around it are trimmed
    // first, so " 7 " reads as 7.
    number = WinRegistry::stringValue(HKEY_CURRENT_USER, QString::fromUtf16(key),
                                      QString::fromUtf16(name))
                 .trimmed()
                 .toInt(&ok);
    return ok;
}

// Runs a change of the program's Qt settings on the Qt main thread.
void onQtThread(const std::function<void()> &change)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without a QGuiApplication there are no style hints to change, so the change is dropped while
    // the caller's session value is still kept.
    if (!qobject_cast<QGuiApplication *>(app))
        return;
    if (QThread::currentThread() == app->thread())
        change();
    else
        QMetaObject::invokeMethod(app, change, Qt::QueuedConnection);
}

} // namespace

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    switch (uiAction) {
    case SPI_SETMOUSESPEED: {
        const intptr_t speed = reinterpret_cast<intptr_t>(pvParam);
        // The speed travels as the pointer's own value, not through it; 0 or 21 fail before any
        // state changes.
        if (speed < 1 || speed > 20)
            return FALSE;
        {
            QMutexLocker locker(&sessionLock);
            sessionMouseSpeed = int(speed);
        }
        // The result is not looked at: without an X display the session and, if asked, the profile
        // still take the speed.
        applyXPointerSpeed(int(speed));
        if (fWinIni & SPIF_UPDATEINIFILE)
            return storeProfileText(mouseKey, u"MouseSensitivity", QString::number(speed));
        return TRUE;
    }
    case SPI_GETMOUSESPEED: {
        if (!pvParam)
            return FALSE;
        // Sources in order: the live X acceleration, the value set in this session, the profile
        // text, then 10.
        int speed = WinInput::xPointerSpeed();
        if (speed == 0) {
            QMutexLocker locker(&sessionLock);
            speed = sessionMouseSpeed;
        }
        if (speed == 0 && !storedProfileNumber(mouseKey, u"MouseSensitivity", speed))
            speed = defaultMouseSpeed;
        *static_cast<int *>(pvParam) = speed;
        return TRUE;
    }
    case SPI_SETWHEELSCROLLLINES: {
        {
            QMutexLocker locker(&sessionLock);
            sessionWheelLines = uiParam;
            wheelLinesSet = true;
        }
        // Qt has no "a page per notch"; such values stay Windows' own.
        if (uiParam <= UINT(INT_MAX))
            onQtThread(
                [uiParam] { QGuiApplication::styleHints()->setWheelScrollLines(int(uiParam)); });
        if (fWinIni & SPIF_UPDATEINIFILE)
            return storeProfileText(desktopKey, u"WheelScrollLines", QString::number(uiParam));
        return TRUE;
    }
    case SPI_GETWHEELSCROLLLINES: {
        if (!pvParam)
            return FALSE;
        // The lock stays held across the registry read as well.
        QMutexLocker locker(&sessionLock);
        UINT lines = sessionWheelLines;
        // wheelLinesSet tells a value of 0 set in this session apart from no value set.
        if (!wheelLinesSet) {
            int stored = 0;
            lines = storedProfileNumber(desktopKey, u"WheelScrollLines", stored)
                        ? UINT(stored)
                        : defaultWheelLines;
        }
        *static_cast<UINT *>(pvParam) = lines;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL SetDoubleClickTime(UINT milliseconds)
{
    // For example, 0 becomes 500 and 9000 is held at 5000.
    UINT time = milliseconds == 0 ? defaultDoubleClickTime : milliseconds;
    if (time > longestDoubleClickTime)
        time = longestDoubleClickTime;
    {
        QMutexLocker locker(&sessionLock);
        sessionDoubleClickTime = time;
    }
    onQtThread([time] { QGuiApplication::styleHints()->setMouseDoubleClickInterval(int(time)); });
    return TRUE;
}

UINT GetDoubleClickTime()
{
    QMutexLocker locker(&sessionLock);
    return sessionDoubleClickTime ? sessionDoubleClickTime : defaultDoubleClickTime;
}

HKL LoadKeyboardLayoutW(LPCWSTR pwszKLID, UINT Flags)
{
    const QString text = pwszKLID ? QString::fromUtf16(pwszKLID) : QString();
    QMutexLocker locker(&sessionLock);
    // Recorded before the text is checked, so rejected calls are counted and remembered too.
    ++lastLayoutCall.calls;
    lastLayoutCall.klid = text;
    lastLayoutCall.flags = Flags;

    QString digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint id = digits.toUInt(&ok, 16);
    // Rejects text that is not hexadecimal, an empty or bare "0x" text, more than eight digits and
    // a low word of zero.
    if (!ok || digits.isEmpty() || digits.size() > 8 || (id & 0xFFFF) == 0)
        return nullptr;
    const uintptr_t language = id & 0xFFFF;
    const uintptr_t variant = id >> 16;
    // "00000409" gives language 0x409 and variant 0, so 0x04090409; "00010409" gives variant 1, so
    // 0xF0010409.
    const uintptr_t layout = variant == 0 ? (language << 16) | language
                                          : ((0xF000 | (variant & 0x0FFF)) << 16) | language;
    // Without KLF_ACTIVATE the handle is returned but the active layout stays as it was.
    if (Flags & KLF_ACTIVATE)
        activeLayout = layout;
    return reinterpret_cast<HKL>(layout);
}

HKL GetKeyboardLayout(DWORD idThread)
{
    Q_UNUSED(idThread)
    QMutexLocker locker(&sessionLock);
    return reinterpret_cast<HKL>(activeLayout);
}

int WinInput::xPointerSpeed()
{
    XConnection x;
    if (!x.display)
        return 0;
    int numerator = 0;
    int denominator = 0;
    int threshold = 0;
    XGetPointerControl(x.display, &numerator, &denominator, &threshold);
    // A zero denominator would divide by zero; such a reply counts as no X speed.
    if (denominator <= 0)
        return 0;
    // Rounded numerator*10/denominator: 3/2 gives 15 and 1/1 gives 10; anything outside 1 to 20 is
    // pinned to the nearer end.
    const int speed = int(std::lround(numerator * 10.0 / denominator));
    return qBound(1, speed, 20);
}

WinInput::KeyboardLayoutCall WinInput::lastKeyboardLayoutCall()
{
    QMutexLocker locker(&sessionLock);
    return lastLayoutCall;
}

void WinInput::resetSession()
{
    QMutexLocker locker(&sessionLock);
    sessionMouseSpeed = 0;
    sessionWheelLines = 0;
    wheelLinesSet = false;
    sessionDoubleClickTime = 0;
    activeLayout = englishUnitedStatesLayout;
    // Clears the recorded layout call and its count too.
    lastLayoutCall = KeyboardLayoutCall();
}
