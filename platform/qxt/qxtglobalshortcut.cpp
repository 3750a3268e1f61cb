/*
 * Registers a system-wide key either as an X11 key grab on the root window or as an entry in an
 * in-process emulated table, and reports presses through activated(). setShortcut reduces the
 * first key of a sequence to a key symbol and a modifier mask. In emulated mode it stores them
 * directly. Under X it turns the symbol into a key code, grabs it with every lock variant, and
 * installs a native event filter that looks each key press up in the shared registry to find its
 * owner. unsetShortcut removes the entry from whichever table holds it and ungrabs X keys. The
 * testing functions drive the emulated table.
 */
#include "qxtglobalshortcut.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

using KeyId = QPair<unsigned int, unsigned int>; // key code, modifier mask

// Process-wide state shared by every shortcut and the filter. x11 is keyed by key code plus mask,
// while emulated and takenByOthers are keyed by key symbol plus mask. forceEmulation is read only
// when a registration is made.
struct Registry
{
    QHash<KeyId, QxtGlobalShortcut *> x11;      // grabs of this process
    QHash<KeyId, QxtGlobalShortcut *> emulated; // emulated registrations of this process
    QSet<KeyId> takenByOthers;                  // emulated keys of other programs
    bool forceEmulation = false;
    bool filterInstalled = false;
};

// Registrations happen on the GUI thread only, like the shortcuts' owners.
Registry &registry()
{
    static Registry instance;
    return instance;
}

// Maps a Qt key to an X key symbol, or 0 when there is none, which splitKey rejects. F keys go by
// offset, so Key_F5 gives XK_F1 + 4. Printable ASCII keeps its value, except that upper-case
// letters become lower-case symbols: Key_A (0x41) gives 0x61.
unsigned int keySymbol(int key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + static_cast<unsigned int>(key - Qt::Key_F1);
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return static_cast<unsigned int>(key >= Qt::Key_A && key <= Qt::Key_Z ? key + 0x20 : key);
    switch (key) {
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Tab:
        return XK_Tab;
    case Qt::Key_Backspace:
        return XK_BackSpace;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Enter:
        return XK_KP_Enter;
    case Qt::Key_Insert:
        return XK_Insert;
    case Qt::Key_Delete:
        return XK_Delete;
    case Qt::Key_Pause:
        return XK_Pause;
    case Qt::Key_Print:
        return XK_Print;
    case Qt::Key_Home:
        return XK_Home;
    case Qt::Key_End:
        return XK_End;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_PageUp:
        return XK_Prior;
    case Qt::Key_PageDown:
        return XK_Next;
    default:
        return 0;
    }
}

// Alt maps to Mod1 and Meta to Mod4. Any other Qt modifier, such as the keypad flag, is dropped.
unsigned int modifierMask(Qt::KeyboardModifiers modifiers)
{
    unsigned int mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

// The first key of a sequence as key symbol and modifier mask; false when it cannot be a
// system-wide shortcut (empty, a lone modifier, a key without a symbol).
bool splitKey(const QKeySequence &sequence, unsigned int *symbol, unsigned int *mask)
{
    if (sequence.isEmpty())
        return false;
    // Only the first key of a multi-key sequence counts. Ctrl+Shift+F5, for example, splits into
    // XK_F5 with ShiftMask | ControlMask.
    const int combined = sequence[0];
    *symbol = keySymbol(combined & ~Qt::KeyboardModifierMask);
    *mask = modifierMask(Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    return *symbol != 0;
}

bool useX11()
{
    // X11 is used only when emulation is not forced, the platform is X11 and a display connection
    // exists.
    return !registry().forceEmulation && QX11Info::isPlatformX11() && QX11Info::display();
}

// NumLock and CapsLock must not stop a shortcut, so every grab is made with both variants.
const unsigned int lockVariants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

// Set by recordGrabError during grab(). It is a global because an Xlib error handler gets no user
// data.
bool grabFailed = false;

// While installed, this swallows every X error. Only BadAccess, which X sends when another client
// already holds the combination, marks the grab as failed.
int recordGrabError(Display *, XErrorEvent *event)
{
    if (event->error_code == BadAccess)
        grabFailed = true;
    return 0;
}

void ungrab(Display *display, unsigned int code, unsigned int mask)
{
    const Window root = DefaultRootWindow(display);
    for (unsigned int variant : lockVariants)
        XUngrabKey(display, static_cast<int>(code), mask | variant, root);
}

bool grab(Display *display, unsigned int code, unsigned int mask)
{
    const Window root = DefaultRootWindow(display);
    // Flushes earlier requests, so their errors arrive before the trap handler is in place.
    XSync(display, False);
    grabFailed = false;
    XErrorHandler previous = XSetErrorHandler(recordGrabError);
    for (unsigned int variant : lockVariants)
        XGrabKey(display, static_cast<int>(code), mask | variant, root, True, GrabModeAsync,
                 GrabModeAsync);
    // Waits for the server's answers to all four grabs, so a BadAccess reaches the handler before
    // it is removed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (grabFailed) {
        // A failed variant leaves the others grabbed: give all of them back.
        previous = XSetErrorHandler(recordGrabError);
        ungrab(display, code, mask);
        XSync(display, False);
        XSetErrorHandler(previous);
        return false;
    }
    return true;
}

class KeyPressFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The high bit marks events delivered by SendEvent. Masking it lets those presses match
        // too.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        auto *press = static_cast<xcb_key_press_event_t *>(message);
        // Lock bits are dropped, so a press with NumLock or CapsLock on finds the entry that was
        // stored without them.
        const unsigned int mask = press->state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        QxtGlobalShortcut *shortcut = registry().x11.value(KeyId(press->detail, mask));
        if (!shortcut)
            return false;
        emit shortcut->activated();
        // Returning true consumes the press, so Qt does not deliver it further.
        return true;
    }
};

void installFilter()
{
    // Needs an application object. Until one exists, nothing is installed and the flag stays
    // false, so the next X registration tries again.
    if (registry().filterInstalled || !QCoreApplication::instance())
        return;
    // Static, so the filter lives as long as the process; it is never removed.
    static KeyPressFilter filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    registry().filterInstalled = true;
}

} // namespace

QxtGlobalShortcut::QxtGlobalShortcut(QObject *parent) : QObject(parent) {}

QxtGlobalShortcut::QxtGlobalShortcut(const QKeySequence &shortcut, QObject *parent)
    : QObject(parent)
{
    setShortcut(shortcut);
}

// Removes the registration so that no table keeps a pointer to a destroyed object.
QxtGlobalShortcut::~QxtGlobalShortcut()
{
    unsetShortcut();
}

QKeySequence QxtGlobalShortcut::shortcut() const
{
    return sequence;
}

bool QxtGlobalShortcut::isRegistered() const
{
    return registered;
}

bool QxtGlobalShortcut::setShortcut(const QKeySequence &shortcut)
{
    // The new sequence is stored even when registration then fails, so shortcut() returns it while
    // isRegistered() is false.
    unsetShortcut();
    sequence = shortcut;
    unsigned int symbol = 0;
    unsigned int mask = 0;
    if (!splitKey(shortcut, &symbol, &mask))
        return false;

    Registry &state = registry();
    if (!useX11()) {
        const KeyId id(symbol, mask);
        // Refused when "another program" holds the key or a shortcut of this process already does.
        if (state.takenByOthers.contains(id) || state.emulated.contains(id))
            return false;
        state.emulated.insert(id, this);
        // In the emulated table keyCode holds the key symbol, matching the table's key.
        keyCode = symbol;
        modifiers = mask;
        emulatedRegistration = true;
        registered = true;
        return true;
    }

    Display *display = QX11Info::display();
    // Returns 0 when the current keyboard map has no key for the symbol.
    const unsigned int code = XKeysymToKeycode(display, symbol);
    const KeyId id(code, mask);
    // Each key maps to one shortcut of this process, so a second claim on it is refused.
    if (code == 0 || state.x11.contains(id))
        return false;
    if (!grab(display, code, mask))
        return false;
    installFilter();
    state.x11.insert(id, this);
    keyCode = code;
    modifiers = mask;
    emulatedRegistration = false;
    registered = true;
    return true;
}

bool QxtGlobalShortcut::unsetShortcut()
{
    if (!registered)
        return false;
    Registry &state = registry();
    const KeyId id(keyCode, modifiers);
    // Removal follows the table used at registration, not the current useX11(), because
    // forceEmulation may have changed since.
    if (emulatedRegistration) {
        state.emulated.remove(id);
    } else {
        state.x11.remove(id);
        // The table entry is removed even without a display. The ungrab happens only when there is
        // one.
        if (QX11Info::isPlatformX11() && QX11Info::display()) {
            ungrab(QX11Info::display(), keyCode, modifiers);
            // Waits until the server has processed the ungrabs before returning.
            XSync(QX11Info::display(), False);
        }
    }
    registered = false;
    keyCode = 0;
    modifiers = 0;
    return true;
}

namespace QxtGlobalShortcutTesting {

void setEmulated(bool emulated)
{
    // Affects only later setShortcut calls; existing registrations stay in their tables.
    registry().forceEmulation = emulated;
}

bool isEmulated()
{
    return !useX11();
}

void takeKey(const QKeySequence &key)
{
    unsigned int symbol = 0;
    unsigned int mask = 0;
    if (splitKey(key, &symbol, &mask))
        registry().takenByOthers.insert(KeyId(symbol, mask));
}

void releaseAllKeys()
{
    // Clears only the keys of "other programs"; this process's emulated registrations stay.
    registry().takenByOthers.clear();
}

bool isHeld(const QKeySequence &key)
{
    unsigned int symbol = 0;
    unsigned int mask = 0;
    if (!splitKey(key, &symbol, &mask))
        return false;
    // The emulated table is checked by symbol, the X table by the key code derived from that same
    // symbol.
    if (registry().emulated.contains(KeyId(symbol, mask)))
        return true;
    if (!QX11Info::isPlatformX11() || !QX11Info::display())
        return false;
    const unsigned int code = XKeysymToKeycode(QX11Info::display(), symbol);
    return registry().x11.contains(KeyId(code, mask));
}

bool press(const QKeySequence &key)
{
    unsigned int symbol = 0;
    unsigned int mask = 0;
    if (!splitKey(key, &symbol, &mask))
        return false;
    // Only emulated registrations can be pressed here; X grabs are not reached.
    QxtGlobalShortcut *shortcut = registry().emulated.value(KeyId(symbol, mask));
    if (!shortcut)
        return false;
    emit shortcut->activated();
    return true;
}

} // namespace QxtGlobalShortcutTesting
