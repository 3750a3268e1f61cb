#include "win_hooks.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Hook
{
    quintptr id = 0;
    int type = 0;
    HOOKPROC procedure = nullptr;
    QThread *thread = nullptr;
};

class XInputSource;

QMutex &hookLock()
{
    static QMutex lock;
    return lock;
}

std::vector<Hook> &chain() // guarded by hookLock; the hook installed last comes first
{
    static std::vector<Hook> hooks;
    return hooks;
}

quintptr nextHookId = 1;           // guarded by hookLock
QPointer<XInputSource> xSource;    // guarded by hookLock; lives on its own thread
QHash<QThread *, QObject *> &dispatchers() // guarded by hookLock; one per thread with hooks
{
    static QHash<QThread *, QObject *> objects;
    return objects;
}

// Evdev key codes (X keycode - 8) to the first set of PC scan codes and US virtual keys.
struct KeyEntry
{
    unsigned short evdev;
    unsigned short scan;
    bool extended;
    unsigned short vk;
};

const KeyEntry keyTable[] = {
    {1, 0x01, false, 0x1B},   {2, 0x02, false, 0x31},   {3, 0x03, false, 0x32},
    {4, 0x04, false, 0x33},   {5, 0x05, false, 0x34},   {6, 0x06, false, 0x35},
    {7, 0x07, false, 0x36},   {8, 0x08, false, 0x37},   {9, 0x09, false, 0x38},
    {10, 0x0A, false, 0x39},  {11, 0x0B, false, 0x30},  {12, 0x0C, false, 0xBD},
    {13, 0x0D, false, 0xBB},  {14, 0x0E, false, 0x08},  {15, 0x0F, false, 0x09},
    {16, 0x10, false, 'Q'},   {17, 0x11, false, 'W'},   {18, 0x12, false, 'E'},
    {19, 0x13, false, 'R'},   {20, 0x14, false, 'T'},   {21, 0x15, false, 'Y'},
    {22, 0x16, false, 'U'},   {23, 0x17, false, 'I'},   {24, 0x18, false, 'O'},
    {25, 0x19, false, 'P'},   {26, 0x1A, false, 0xDB},  {27, 0x1B, false, 0xDD},
    {28, 0x1C, false, 0x0D},  {29, 0x1D, false, 0xA2},  {30, 0x1E, false, 'A'},
    {31, 0x1F, false, 'S'},   {32, 0x20, false, 'D'},   {33, 0x21, false, 'F'},
    {34, 0x22, false, 'G'},   {35, 0x23, false, 'H'},   {36, 0x24, false, 'J'},
    {37, 0x25, false, 'K'},   {38, 0x26, false, 'L'},   {39, 0x27, false, 0xBA},
    {40, 0x28, false, 0xDE},  {41, 0x29, false, 0xC0},  {42, 0x2A, false, 0xA0},
    {43, 0x2B, false, 0xDC},  {44, 0x2C, false, 'Z'},   {45, 0x2D, false, 'X'},
    {46, 0x2E, false, 'C'},   {47, 0x2F, false, 'V'},   {48, 0x30, false, 'B'},
    {49, 0x31, false, 'N'},   {50, 0x32, false, 'M'},   {51, 0x33, false, 0xBC},
    {52, 0x34, false, 0xBE},  {53, 0x35, false, 0xBF},  {54, 0x36, false, 0xA1},
    {55, 0x37, false, 0x6A},  {56, 0x38, false, 0xA4},  {57, 0x39, false, 0x20},
    {58, 0x3A, false, 0x14},  {59, 0x3B, false, 0x70},  {60, 0x3C, false, 0x71},
    {61, 0x3D, false, 0x72},  {62, 0x3E, false, 0x73},  {63, 0x3F, false, 0x74},
    {64, 0x40, false, 0x75},  {65, 0x41, false, 0x76},  {66, 0x42, false, 0x77},
    {67, 0x43, false, 0x78},  {68, 0x44, false, 0x79},  {69, 0x45, true, 0x90},
    {70, 0x46, false, 0x91},  {71, 0x47, false, 0x67},  {72, 0x48, false, 0x68},
    {73, 0x49, false, 0x69},  {74, 0x4A, false, 0x6D},  {75, 0x4B, false, 0x64},
    {76, 0x4C, false, 0x65},  {77, 0x4D, false, 0x66},  {78, 0x4E, false, 0x6B},
    {79, 0x4F, false, 0x61},  {80, 0x50, false, 0x62},  {81, 0x51, false, 0x63},
    {82, 0x52, false, 0x60},  {83, 0x53, false, 0x6E},  {86, 0x56, false, 0xE2},
    {87, 0x57, false, 0x7A},  {88, 0x58, false, 0x7B},  {96, 0x1C, true, 0x0D},
    {97, 0x1D, true, 0xA3},   {98, 0x35, true, 0x6F},   {99, 0x37, true, 0x2C},
    {100, 0x38, true, 0xA5},  {102, 0x47, true, 0x24},  {103, 0x48, true, 0x26},
    {104, 0x49, true, 0x21},  {105, 0x4B, true, 0x25},  {106, 0x4D, true, 0x27},
    {107, 0x4F, true, 0x23},  {108, 0x50, true, 0x28},  {109, 0x51, true, 0x22},
    {110, 0x52, true, 0x2D},  {111, 0x53, true, 0x2E},  {119, 0x45, false, 0x13},
    {125, 0x5B, true, 0x5B},  {126, 0x5C, true, 0x5C},  {127, 0x5D, true, 0x5D},
    {183, 0x64, false, 0x7C}, {184, 0x65, false, 0x7D}, {185, 0x66, false, 0x7E},
    {186, 0x67, false, 0x7F}, {187, 0x68, false, 0x80}, {188, 0x69, false, 0x81},
    {189, 0x6A, false, 0x82}, {190, 0x6B, false, 0x83}, {191, 0x6C, false, 0x84},
    {192, 0x6D, false, 0x85}, {193, 0x6E, false, 0x86}, {194, 0x76, false, 0x87},
};

constexpr DWORD vkF10 = 0x79;

bool isAltKey(DWORD vk)
{
    return vk == 0xA4 || vk == 0xA5;
}

bool isControlKey(DWORD vk)
{
    return vk == 0xA2 || vk == 0xA3;
}

// Runs the chain of the current thread's hooks of the type.
LRESULT runChain(int type, WPARAM message, LPARAM record)
{
    HOOKPROC first = nullptr;
    {
        QMutexLocker locker(&hookLock());
        for (const Hook &hook : chain()) {
            if (hook.type == type && hook.thread == QThread::currentThread()) {
                first = hook.procedure;
                break;
            }
        }
    }
    return first ? first(HC_ACTION, message, record) : 0;
}

// Hands the record to every thread with a hook of the type; the calling thread's chain runs
// at once and its result is returned.
template <class Record> LRESULT deliver(int type, WPARAM message, const Record &record)
{
    QList<QObject *> others;
    bool here = false;
    {
        QMutexLocker locker(&hookLock());
        QList<QThread *> threads;
        for (const Hook &hook : chain()) {
            if (hook.type != type || threads.contains(hook.thread))
                continue;
            threads << hook.thread;
            if (hook.thread == QThread::currentThread())
                here = true;
            else if (QObject *dispatcher = dispatchers().value(hook.thread))
                others << dispatcher;
        }
    }
    for (QObject *dispatcher : others) {
        QMetaObject::invokeMethod(
            dispatcher,
            [type, message, record]() mutable {
                runChain(type, message, reinterpret_cast<LPARAM>(&record));
            },
            Qt::QueuedConnection);
    }
    if (!here)
        return 0;
    Record copy = record;
    return runChain(type, message, reinterpret_cast<LPARAM>(&copy));
}

// The X server's raw input of the whole desktop, read on the thread that created it.
class XInputSource : public QObject
{
public:
    XInputSource()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0, error = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 2)) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof bits;
        mask.mask = bits;
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        // Waits until the server has taken the selection: input after the hook is installed
        // is seen, whichever connection it comes from.
        XSync(display, False);
        notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    ~XInputSource() override
    {
        delete notifier;
        if (display)
            XCloseDisplay(display);
    }

    bool listening() const { return display != nullptr; }

private:
    void readEvents()
    {
        bool havePointer = false;
        POINT pointer{0, 0};
        while (display && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie *cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode ||
                !XGetEventData(display, cookie))
                continue;
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            switch (cookie->evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease:
                keyEvent(*raw, cookie->evtype == XI_RawKeyPress);
                break;
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
            case XI_RawMotion:
                if (!havePointer) {
                    pointer = pointerPosition();
                    havePointer = true;
                }
                mouseEvent(*raw, cookie->evtype, pointer);
                break;
            default:
                break;
            }
            XFreeEventData(display, cookie);
        }
    }

    void keyEvent(const XIRawEvent &raw, bool press)
    {
        const WinHooks::KeyTranslation key = WinHooks::translateKeycode(unsigned(raw.detail));
        if (!key.vkCode)
            return;
        if (press && isAltKey(key.vkCode))
            ++altHeld;
        if (press && isControlKey(key.vkCode))
            ++controlHeld;
        const bool alt = altHeld > 0;
        const bool system = alt && controlHeld == 0;
        KBDLLHOOKSTRUCT record{};
        record.vkCode = key.vkCode;
        record.scanCode = key.scanCode;
        record.flags = (key.extended ? LLKHF_EXTENDED : 0) | (press ? 0 : LLKHF_UP) |
                       (alt ? LLKHF_ALTDOWN : 0) | (injected(raw.sourceid) ? LLKHF_INJECTED : 0);
        record.time = DWORD(raw.time);
        WPARAM message;
        if (press)
            message = system || key.vkCode == vkF10 ? WM_SYSKEYDOWN : WM_KEYDOWN;
        else
            message = system && !isAltKey(key.vkCode) ? WM_SYSKEYUP : WM_KEYUP;
        if (!press && isAltKey(key.vkCode) && altHeld > 0)
            --altHeld;
        if (!press && isControlKey(key.vkCode) && controlHeld > 0)
            --controlHeld;
        deliver(WH_KEYBOARD_LL, message, record);
    }

    void mouseEvent(const XIRawEvent &raw, int type, POINT pointer)
    {
        MSLLHOOKSTRUCT record{};
        record.pt = pointer;
        record.time = DWORD(raw.time);
        record.flags = injected(raw.sourceid) ? LLMHF_INJECTED : 0;
        WPARAM message = 0;
        const bool press = type == XI_RawButtonPress;
        if (type == XI_RawMotion) {
            message = WM_MOUSEMOVE;
        } else {
            switch (raw.detail) {
            case 1:
                message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
                break;
            case 2:
                message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
                break;
            case 3:
                message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
                break;
            case 4:
            case 5:
            case 6:
            case 7: {
                // A wheel notch is one press and release here, one message there.
                if (!press)
                    return;
                const bool vertical = raw.detail <= 5;
                const int delta = (raw.detail == 4 || raw.detail == 7) ? WHEEL_DELTA
                                                                        : -WHEEL_DELTA;
                message = vertical ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
                record.mouseData = DWORD(uint16_t(int16_t(delta))) << 16;
                break;
            }
            case 8:
            case 9:
                message = press ? WM_XBUTTONDOWN : WM_XBUTTONUP;
                record.mouseData = DWORD(raw.detail == 8 ? XBUTTON1 : XBUTTON2) << 16;
                break;
            default:
                return;
            }
        }
        deliver(WH_MOUSE_LL, message, record);
    }

    POINT pointerPosition()
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                      &buttons);
        return POINT{rootX, rootY};
    }

    // Input made through the XTEST extension counts as injected, as SendInput's does.
    bool injected(int deviceId)
    {
        if (!injectedDevices.contains(deviceId)) {
            int count = 0;
            XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
            for (int i = 0; i < count; ++i) {
                injectedDevices.insert(devices[i].deviceid,
                                       std::strstr(devices[i].name, "XTEST") != nullptr);
            }
            if (devices)
                XIFreeDeviceInfo(devices);
            if (!injectedDevices.contains(deviceId))
                injectedDevices.insert(deviceId, false);
        }
        return injectedDevices.value(deviceId);
    }

    Display *display = nullptr;
    int opcode = 0;
    QSocketNotifier *notifier = nullptr;
    QHash<int, bool> injectedDevices;
    int altHeld = 0;
    int controlHeld = 0;
};

int hookCount(int type) // with hookLock held
{
    int count = 0;
    for (const Hook &hook : chain())
        count += hook.type == type ? 1 : 0;
    return count;
}

} // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC procedure, HINSTANCE, DWORD threadId)
{
    if ((idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) || !procedure || threadId != 0)
        return nullptr;
    QThread *thread = QThread::currentThread();
    bool startSource = false;
    quintptr id = 0;
    {
        QMutexLocker locker(&hookLock());
        id = nextHookId++;
        chain().insert(chain().begin(), Hook{id, idHook, procedure, thread});
        if (!dispatchers().contains(thread)) {
            auto *dispatcher = new QObject;
            QObject::connect(thread, &QThread::finished, dispatcher, [thread, dispatcher] {
                QMutexLocker inner(&hookLock());
                dispatchers().remove(thread);
                dispatcher->deleteLater();
            });
            dispatchers().insert(thread, dispatcher);
        }
        startSource = !xSource;
    }
    if (startSource) {
        auto *source = new XInputSource;
        QMutexLocker locker(&hookLock());
        if (xSource || chain().empty())
            delete source;
        else
            xSource = source;
    }
    return reinterpret_cast<HHOOK>(id);
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    const auto id = reinterpret_cast<quintptr>(hook);
    XInputSource *stopping = nullptr;
    {
        QMutexLocker locker(&hookLock());
        auto &hooks = chain();
        auto it = std::find_if(hooks.begin(), hooks.end(),
                               [id](const Hook &entry) { return entry.id == id; });
        if (it == hooks.end())
            return FALSE;
        hooks.erase(it);
        if (hooks.empty() && xSource) {
            stopping = xSource;
            xSource = nullptr;
        }
    }
    if (stopping) {
        // Nothing is heard once the last hook is gone.
        if (stopping->thread() == QThread::currentThread())
            delete stopping;
        else
            stopping->deleteLater();
    }
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam)
{
    const auto id = reinterpret_cast<quintptr>(hook);
    HOOKPROC next = nullptr;
    {
        QMutexLocker locker(&hookLock());
        const auto &hooks = chain();
        auto it = std::find_if(hooks.begin(), hooks.end(),
                               [id](const Hook &entry) { return entry.id == id; });
        if (it == hooks.end())
            return 0;
        const int type = it->type;
        QThread *thread = it->thread;
        for (++it; it != hooks.end(); ++it) {
            if (it->type == type && it->thread == thread) {
                next = it->procedure;
                break;
            }
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

WinHooks::KeyTranslation WinHooks::translateKeycode(unsigned int x11Keycode)
{
    KeyTranslation translation;
    if (x11Keycode < 8)
        return translation;
    const unsigned int evdev = x11Keycode - 8;
    for (const KeyEntry &entry : keyTable) {
        if (entry.evdev == evdev) {
            translation.scanCode = entry.scan;
            translation.extended = entry.extended;
            translation.vkCode = entry.vk;
            break;
        }
    }
    return translation;
}

LRESULT WinHooks::injectKeyboard(WPARAM message, const KBDLLHOOKSTRUCT &record)
{
    return deliver(WH_KEYBOARD_LL, message, record);
}

LRESULT WinHooks::injectMouse(WPARAM message, const MSLLHOOKSTRUCT &record)
{
    return deliver(WH_MOUSE_LL, message, record);
}

int WinHooks::installedHooks(int idHook)
{
    QMutexLocker locker(&hookLock());
    return hookCount(idHook);
}

bool WinHooks::listeningToX()
{
    QMutexLocker locker(&hookLock());
    return xSource && xSource->listening();
}
