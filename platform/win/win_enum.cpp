#include "win_enum.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Xlib last: its macros (None, Status, Bool ...) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One connection for the whole process, opened on first use. Xlib is not used from several
// threads at once here: every use holds displayLock.
std::mutex displayLock;
Display *sharedDisplay = nullptr; // guarded by displayLock
QByteArray sharedDisplayName;     // the DISPLAY it was opened for

// Xlib reports errors through a process-wide handler. While a call of this layer runs, its
// errors are caught here; errors of other connections go on to the handler found before.
// Written under displayLock; read by the handler, which may run on any thread.
std::atomic<Display *> trappedDisplay{nullptr};
std::atomic<XErrorHandler> previousHandler{nullptr};
int trappedErrors = 0; // guarded by displayLock

int trapHandler(Display *display, XErrorEvent *event)
{
    if (display == trappedDisplay.load()) {
        ++trappedErrors;
        return 0;
    }
    const XErrorHandler previous = previousHandler.load();
    return previous ? previous(display, event) : 0;
}

// Holds the connection for one call of the layer and catches its X errors.
class Session
{
public:
    Session() : locker(displayLock)
    {
        const QByteArray name = qgetenv("DISPLAY");
        if (sharedDisplay && name != sharedDisplayName) {
            XCloseDisplay(sharedDisplay);
            sharedDisplay = nullptr;
        }
        if (!sharedDisplay && !name.isEmpty()) {
            sharedDisplay = XOpenDisplay(name.constData());
            sharedDisplayName = name;
        }
        display = sharedDisplay;
        if (!display)
            return;
        trappedDisplay = display;
        trappedErrors = 0;
        previousHandler = XSetErrorHandler(trapHandler);
    }
    ~Session()
    {
        if (!display)
            return;
        XSync(display, False);
        XSetErrorHandler(previousHandler.load());
        trappedDisplay = nullptr;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // True when every request so far succeeded; waits for the server's answers.
    bool succeeded()
    {
        XSync(display, False);
        return trappedErrors == 0;
    }
    void clearErrors()
    {
        XSync(display, False);
        trappedErrors = 0;
    }

    Atom atom(const char *name) { return XInternAtom(display, name, False); }
    Window root() const { return DefaultRootWindow(display); }

    // The window's property of the given type (AnyPropertyType: any), as raw items.
    struct Property
    {
        bool exists = false;
        Atom type = 0;
        int format = 0;
        QByteArray data; // the items, each format / 8 bytes (long for 32)
        unsigned long items = 0;
    };
    Property property(Window window, Atom name, Atom type = AnyPropertyType)
    {
        Property result;
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        // Long enough for any title; longer values are cut at 1 MiB.
        const int status = XGetWindowProperty(display, window, name, 0, 1L << 18, False, type,
                                              &actualType, &actualFormat, &items, &after, &data);
        if (status == Success && actualType != 0) {
            result.exists = true;
            result.type = actualType;
            result.format = actualFormat;
            result.items = items;
            const size_t itemSize = actualFormat == 32   ? sizeof(long)
                                    : actualFormat == 16 ? sizeof(short)
                                                         : 1;
            if (data)
                result.data =
                    QByteArray(reinterpret_cast<const char *>(data), int(items * itemSize));
        }
        if (data)
            XFree(data);
        return result;
    }
    bool hasProperty(Window window, Atom name)
    {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, window, name, 0, 0, False, AnyPropertyType,
                                              &actualType, &actualFormat, &items, &after, &data);
        if (data)
            XFree(data);
        return status == Success && actualType != 0;
    }
    // The children in stacking order, bottom first; empty when the window is gone.
    std::vector<Window> children(Window window)
    {
        std::vector<Window> result;
        Window rootReturn = 0;
        Window parent = 0;
        Window *list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &rootReturn, &parent, &list, &count) && list)
            result.assign(list, list + count);
        if (list)
            XFree(list);
        return result;
    }
    bool exists(Window window)
    {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
    }

    Display *display = nullptr;

private:
    std::lock_guard<std::mutex> locker;
};

Window windowOf(HWND hwnd)
{
    return static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd));
}

HWND handleOf(Window window)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

// A running window manager announces itself with a check window naming itself.
bool windowManagerRunning(Session &session)
{
    const Atom check = session.atom("_NET_SUPPORTING_WM_CHECK");
    const Session::Property fromRoot = session.property(session.root(), check, XA_WINDOW);
    if (fromRoot.format != 32 || fromRoot.items < 1)
        return false;
    const Window child = Window(*reinterpret_cast<const long *>(fromRoot.data.constData()));
    const Session::Property fromChild = session.property(child, check, XA_WINDOW);
    const bool running =
        fromChild.format == 32 && fromChild.items >= 1 &&
        Window(*reinterpret_cast<const long *>(fromChild.data.constData())) == child;
    session.clearErrors(); // a stale check window is just no window manager
    return running;
}

bool windowManagerSupports(Session &session, Atom feature)
{
    if (!windowManagerRunning(session))
        return false;
    const Session::Property supported =
        session.property(session.root(), session.atom("_NET_SUPPORTED"), XA_ATOM);
    if (supported.format != 32)
        return false;
    const long *atoms = reinterpret_cast<const long *>(supported.data.constData());
    return std::find(atoms, atoms + supported.items, long(feature)) != atoms + supported.items;
}

// The managed client inside a window manager's frame: the first window below it, depth
// first, that carries WM_STATE. 0 when there is none.
Window clientBelow(Session &session, Window frame, Atom wmState, int depth = 0)
{
    if (depth > 8)
        return 0;
    const std::vector<Window> below = session.children(frame);
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (session.hasProperty(*it, wmState))
            return *it;
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (const Window found = clientBelow(session, *it, wmState, depth + 1))
            return found;
    }
    return 0;
}

QString titleOf(Session &session, Window window)
{
    const Session::Property netName =
        session.property(window, session.atom("_NET_WM_NAME"), session.atom("UTF8_STRING"));
    if (netName.type == session.atom("UTF8_STRING") && netName.format == 8)
        return QString::fromUtf8(netName.data);

    const Session::Property name = session.property(window, XA_WM_NAME);
    if (!name.exists || name.format != 8)
        return QString();
    if (name.type == XA_STRING)
        return QString::fromLatin1(name.data);
    if (name.type == session.atom("UTF8_STRING"))
        return QString::fromUtf8(name.data);
    // Compound text and other encodings: Xlib converts them.
    QByteArray bytes = name.data;
    XTextProperty text;
    text.value = reinterpret_cast<unsigned char *>(bytes.data());
    text.encoding = name.type;
    text.format = name.format;
    text.nitems = static_cast<unsigned long>(name.data.size());
    char **list = nullptr;
    int count = 0;
    QString result;
    if (Xutf8TextPropertyToTextList(session.display, &text, &list, &count) >= Success && list) {
        if (count > 0)
            result = QString::fromUtf8(list[0]);
        XFreeStringList(list);
    } else {
        result = QString::fromLatin1(name.data);
    }
    return result;
}

} // namespace

BOOL EnumWindows(WNDENUMPROC fn, LPARAM lParam)
{
    if (!fn)
        return FALSE;
    std::vector<Window> clients;
    {
        Session session;
        if (!session.display)
            return TRUE;
        const Atom wmState = session.atom("WM_STATE");
        const bool managed = windowManagerRunning(session);
        const std::vector<Window> topLevel = session.children(session.root());
        for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) {
            const Window window = *it;
            if (session.hasProperty(window, wmState)) {
                clients.push_back(window);
            } else if (const Window client = clientBelow(session, window, wmState)) {
                clients.push_back(client);
            } else if (!managed) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(session.display, window, &attributes) &&
                    attributes.map_state != IsUnmapped)
                    clients.push_back(window);
            }
        }
    }
    // fn may call this layer again: the connection is free while it runs.
    for (const Window window : clients) {
        if (!fn(handleOf(window), lParam))
            return FALSE;
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId)
{
    DWORD pid = 0;
    if (const Window window = windowOf(hwnd)) {
        Session session;
        if (session.display) {
            const Session::Property property =
                session.property(window, session.atom("_NET_WM_PID"), XA_CARDINAL);
            if (session.succeeded() && property.format == 32 && property.items >= 1)
                pid = DWORD(*reinterpret_cast<const unsigned long *>(property.data.constData()));
        }
    }
    if (processId)
        *processId = pid;
    return pid;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount)
{
    if (!buffer || maxCount <= 0)
        return 0;
    buffer[0] = 0;
    const Window window = windowOf(hwnd);
    if (!window)
        return 0;
    QString title;
    {
        Session session;
        if (!session.display)
            return 0;
        title = titleOf(session, window);
        if (!session.succeeded())
            return 0;
    }
    const int length = std::min(title.size(), maxCount - 1);
    std::memcpy(buffer, title.utf16(), size_t(length) * sizeof(WCHAR));
    buffer[length] = 0;
    return length;
}

BOOL SetForegroundWindow(HWND hwnd)
{
    const Window window = windowOf(hwnd);
    if (!window)
        return FALSE;
    Session session;
    if (!session.display || !session.exists(window)) {
        return FALSE;
    }
    session.clearErrors();

    const Atom activeWindow = session.atom("_NET_ACTIVE_WINDOW");
    const bool throughManager = windowManagerSupports(session, activeWindow);
    if (throughManager) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // the request comes from a pager-like tool, not the app
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(session.display, session.root(), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XRaiseWindow(session.display, window);
    XMapRaised(session.display, window);
    const bool sent = session.succeeded();
    if (!sent)
        return FALSE; // gone in the meantime
    // Only a viewable window takes the focus; under a window manager the map may still be
    // on its way, and the manager focuses the window itself.
    XSetInputFocus(session.display, window, RevertToParent, CurrentTime);
    const bool focused = session.succeeded();
    session.clearErrors();
    return (throughManager || focused) ? TRUE : FALSE;
}
