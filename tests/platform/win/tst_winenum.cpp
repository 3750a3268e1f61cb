// Top-level window calls over the X server, against windows this suite creates (Qt windows
// under xcb and bare X windows of a connection of its own), and the process-wide system calls.

#include "winapi.h"

#include "childprocess.h"
#include "privatexserver.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <QtTest>

#include <memory>

// Xlib last; its macros would rename Qt's and moc's identifiers.
#include "xlib_quiet.h"

namespace {

// When this variable is set, main runs checkWithoutDisplay and exits with its result instead of
// running the tests; withoutDisplayThereAreNoWindows sets it for the child process it starts.
const char childVariable[] = "VARNOK_WINENUM_NO_DISPLAY_CHILD";

// Under xcb the window id Qt reports is the X window, and the HWND carries that id as its value.
// handle() below encodes bare X windows the same way, so both kinds can be compared with what
// EnumWindows reports.
HWND handleOf(QWidget *widget)
{
    return reinterpret_cast<HWND>(widget->winId());
}

HWND handle(Window w)
{
    return reinterpret_cast<HWND>(uintptr_t(w));
}

// EnumWindows callback: the LPARAM is the address of the vector to fill, and returning TRUE asks
// for the next window.
BOOL collectWindow(HWND hwnd, LPARAM list)
{
    reinterpret_cast<QVector<HWND> *>(list)->append(hwnd);
    return TRUE;
}

// Keeps the order EnumWindows reports, which the stacking tests below read as topmost first.
QVector<HWND> topLevelWindows()
{
    QVector<HWND> list;
    EnumWindows(collectWindow, LPARAM(&list));
    return list;
}

QString windowText(HWND hwnd)
{
    WCHAR buffer[1024];
    // The returned count, not a terminator, bounds the string; titles longer than 1023 units come
    // back cut.
    const int length = GetWindowTextW(hwnd, buffer, 1024);
    return QString::fromUtf16(buffer, length);
}

std::unique_ptr<QWidget> shownWindow(const QString &title)
{
    auto widget = std::make_unique<QWidget>();
    widget->setWindowTitle(title);
    widget->resize(240, 120);
    widget->show();
    // Returns null when the window is not exposed in time, so each caller checks the result with
    // QVERIFY.
    if (!QTest::qWaitForWindowExposed(widget.get()))
        return nullptr;
    return widget;
}

// The calls without a display: what the child process checks, 0 when all held.
int checkWithoutDisplay()
{
    // Each failed check returns its own code, 1 to 4, so the parent's exit-code comparison shows
    // which one broke. With no display, the enumeration must still report success after calling
    // the callback zero times.
    int calls = 0;
    const BOOL finished = EnumWindows(
        [](HWND, LPARAM count) {
            ++*reinterpret_cast<int *>(count);
            return TRUE;
        },
        LPARAM(&calls));
    if (!finished || calls != 0)
        return 1;
    // Any non-null handle value serves here: with no server, there is no window it could name.
    const HWND some = reinterpret_cast<HWND>(uintptr_t(0x200001));
    // The out values start non-zero, pid at 7 and the buffer at 'x', so the checks see the failing
    // calls clear them to 0.
    DWORD pid = 7;
    WCHAR buffer[8] = {u'x'};
    if (GetWindowThreadProcessId(some, &pid) != 0 || pid != 0)
        return 2;
    if (GetWindowTextW(some, buffer, 8) != 0 || buffer[0] != 0)
        return 3;
    if (SetForegroundWindow(some))
        return 4;
    return 0;
}

} // namespace

class tst_winenum : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ownWindowsAreFoundWithProcessAndTitle_data();
    void ownWindowsAreFoundWithProcessAndTitle();
    void enumerationIsTopmostFirst();
    void enumerationStopsWhenTheCallbackSaysSo();
    void titleIsCutToTheBuffer_data();
    void titleIsCutToTheBuffer();
    void titleComesFromEitherName_data();
    void titleComesFromEitherName();
    void windowWithoutOwnerOrGone();
    void foregroundWindowIsRaisedAndFocused_data();
    void foregroundWindowIsRaisedAndFocused();
    void windowManagerFramesAndActivation();
    void withoutDisplayThereAreNoWindows();
    void errorModeIsKept();
    void moduleHandles();

private:
    bool requireX();
    void setName(Window window, const char *property, const char *type, const QByteArray *value);

    Display *x = nullptr; // the suite's own connection, for what Qt does not offer
};

// Calls QTest::qSkip directly instead of QSKIP, because QSKIP's return would only leave this
// helper; the false result makes the test function return itself. x is null on the offscreen
// platform, so both conditions skip there.
bool tst_winenum::requireX()
{
    if (!x || QGuiApplication::platformName() != QLatin1String("xcb")) {
        QTest::qSkip("needs an X display", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void tst_winenum::initTestCase()
{
    // Opened only under xcb; cleanupTestCase closes it, and requireX treats null as no display.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        x = XOpenDisplay(nullptr);
}

void tst_winenum::cleanupTestCase()
{
    if (x)
        XCloseDisplay(x);
}

void tst_winenum::ownWindowsAreFoundWithProcessAndTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("ascii") << "Plain window";
    QTest::newRow("non-latin") << QString::fromUtf8("設定 – Ünïcode ✓");
    // A character outside the basic plane takes two UTF-16 units, so the count compared below
    // includes both halves of the pair.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("pad \xF0\x9F\x8E\xAE (2)");
}

void tst_winenum::ownWindowsAreFoundWithProcessAndTitle()
{
    if (!requireX())
        return;
    QFETCH(QString, title);
    auto widget = shownWindow(title);
    QVERIFY(widget);
    const HWND hwnd = handleOf(widget.get());
    QTRY_VERIFY(topLevelWindows().contains(hwnd));

    DWORD pid = 0;
    // The call returns the process id as well as storing it, and with a null out pointer it still
    // returns it.
    QCOMPARE(GetWindowThreadProcessId(hwnd, &pid), DWORD(QCoreApplication::applicationPid()));
    QCOMPARE(pid, DWORD(QCoreApplication::applicationPid()));
    QCOMPARE(GetWindowThreadProcessId(hwnd, nullptr), pid);
    WCHAR buffer[1024];
    QCOMPARE(GetWindowTextW(hwnd, buffer, 1024), title.size());
    // Read up to the terminator, so this also checks that one was written after the title.
    QCOMPARE(QString::fromUtf16(buffer), title);

    // A hidden window is no longer a top-level window of the desktop.
    widget->hide();
    // Hiding takes effect on the server asynchronously, hence the retrying check.
    QTRY_VERIFY(!topLevelWindows().contains(hwnd));
}

void tst_winenum::enumerationIsTopmostFirst()
{
    if (!requireX())
        return;
    auto lower = shownWindow(QStringLiteral("lower"));
    auto upper = shownWindow(QStringLiteral("upper"));
    QVERIFY(lower && upper);
    const HWND a = handleOf(lower.get());
    const HWND b = handleOf(upper.get());
    // Raised again while waiting: on a loaded display the order is what is tested, not how
    // soon one request takes effect.
    const auto isAbove = [](QWidget *raised, HWND top, HWND bottom) {
        raised->raise();
        const QVector<HWND> windows = topLevelWindows();
        return windows.indexOf(top) >= 0 && windows.indexOf(top) < windows.indexOf(bottom);
    };
    QTRY_VERIFY_WITH_TIMEOUT(isAbove(upper.get(), b, a), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(isAbove(lower.get(), a, b), 15000);
}

void tst_winenum::enumerationStopsWhenTheCallbackSaysSo()
{
    if (!requireX())
        return;
    auto first = shownWindow(QStringLiteral("stop here"));
    auto second = shownWindow(QStringLiteral("go on"));
    QVERIFY(first && second);
    QTRY_VERIFY(topLevelWindows().contains(handleOf(first.get())));
    QTRY_VERIFY(topLevelWindows().contains(handleOf(second.get())));

    // The callback reads titles while the enumeration runs, as the instance search does.
    struct Search
    {
        QStringList seen;
        HWND found = nullptr;
    } search;
    // Returning FALSE from the callback stops the walk and makes EnumWindows return FALSE. The
    // title count of 1, and that title being last, show that no window was visited after the stop.
    const BOOL finished = EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            s->seen.append(windowText(hwnd));
            if (s->seen.last() != QLatin1String("stop here"))
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        LPARAM(&search));
    QCOMPARE(finished, FALSE);
    QCOMPARE(search.found, handleOf(first.get()));
    QCOMPARE(search.seen.count(QStringLiteral("stop here")), 1);
    QCOMPARE(search.seen.last(), QStringLiteral("stop here"));

    // Run to the end it reports TRUE; no callback at all is an error.
    int calls = 0;
    QCOMPARE(EnumWindows(
                 [](HWND, LPARAM count) -> BOOL {
                     ++*reinterpret_cast<int *>(count);
                     return TRUE;
                 },
                 LPARAM(&calls)),
             TRUE);
    // At least the two windows shown here are listed.
    QVERIFY(calls >= 2);
    QCOMPARE(EnumWindows(nullptr, 0), FALSE);
}

void tst_winenum::titleIsCutToTheBuffer_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    // The title has 20 characters, and a size of n copies at most n-1 of them plus a terminator.
    // So 20 gives 19 characters, 21 or more give all 20, 1 gives only the terminator, and 0 writes
    // nothing.
    QTest::newRow("no room") << 0 << QString();
    QTest::newRow("room for the terminator only") << 1 << QString();
    QTest::newRow("one character") << 2 << "O";
    QTest::newRow("one short") << 20 << "Ostrel Varnok Confi";
    QTest::newRow("exactly") << 21 << "Ostrel Varnok Config";
    QTest::newRow("large") << 1024 << "Ostrel Varnok Config";
}

void tst_winenum::titleIsCutToTheBuffer()
{
    if (!requireX())
        return;
    QFETCH(int, size);
    QFETCH(QString, expected);
    auto widget = shownWindow(QStringLiteral("Ostrel Varnok Config"));
    QVERIFY(widget);

    // Guard units after the buffer show any write past its end.
    std::vector<WCHAR> buffer(size_t(size) + 4, u'#');
    const int copied = GetWindowTextW(handleOf(widget.get()), buffer.data(), size);
    QCOMPARE(copied, expected.size());
    if (size > 0) {
        QCOMPARE(QString::fromUtf16(buffer.data(), copied), expected);
        // The terminator sits right after the copied characters, still inside the buffer since
        // copied is below size.
        QCOMPARE(buffer[size_t(copied)], WCHAR(0));
    } else {
        // With size 0, not even a terminator is written.
        QCOMPARE(buffer[0], WCHAR(u'#'));
    }
    // Nothing from size onward was touched; for size 0 this covers the whole buffer.
    for (size_t i = size_t(size); i < buffer.size(); ++i)
        QCOMPARE(buffer[i], WCHAR(u'#'));
    // A null buffer copies nothing and returns 0, even with a non-zero size.
    QCOMPARE(GetWindowTextW(handleOf(widget.get()), nullptr, 16), 0);
}

// A null value removes the property; otherwise its bytes replace the property whole, as format-8
// data of the given type, on the suite's own connection.
void tst_winenum::setName(Window window, const char *property, const char *type,
                          const QByteArray *value)
{
    const Atom name = XInternAtom(x, property, 0);
    if (!value) {
        XDeleteProperty(x, window, name);
        return;
    }
    XChangeProperty(x, window, name, XInternAtom(x, type, 0), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(value->constData()), value->size());
}

void tst_winenum::titleComesFromEitherName_data()
{
    // Null: the property is absent.
    QTest::addColumn<QByteArray>("netName");    // UTF-8
    QTest::addColumn<QByteArray>("legacyName"); // Latin-1
    QTest::addColumn<QString>("expected");
    // _NET_WM_NAME wins when both properties exist, and its bytes are read as UTF-8.
    QTest::newRow("utf-8 name first") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                    "e \xE2\x9C\x93")
                                      << QByteArray("other") << QString::fromUtf8("Grüße ✓");
    // Without _NET_WM_NAME, WM_NAME is used and its bytes are read as Latin-1.
    QTest::newRow("legacy name only")
        << QByteArray() << QByteArray("Caf\xE9") << QString::fromUtf8("Café");
    // A present but empty _NET_WM_NAME, and no name at all, both give an empty title.
    QTest::newRow("empty utf-8 name") << QByteArray("") << QByteArray() << QString();
    QTest::newRow("no name") << QByteArray() << QByteArray() << QString();
}

void tst_winenum::titleComesFromEitherName()
{
    if (!requireX())
        return;
    QFETCH(QByteArray, netName);
    QFETCH(QByteArray, legacyName);
    QFETCH(QString, expected);
    auto widget = shownWindow(QStringLiteral("set by Qt"));
    QVERIFY(widget);
    const Window window = Window(widget->winId());
    // Both properties are set or removed here, so Qt's own title plays no part in the result.
    setName(window, "_NET_WM_NAME", "UTF8_STRING", netName.isNull() ? nullptr : &netName);
    setName(window, "WM_NAME", "STRING", legacyName.isNull() ? nullptr : &legacyName);
    // Flushes the changes to the server before the title is read.
    XSync(x, 0);

    // Only the first unit starts as '#', so an empty expected title also checks that a terminator
    // was written.
    WCHAR buffer[64] = {u'#'};
    QCOMPARE(GetWindowTextW(handleOf(widget.get()), buffer, 64), expected.size());
    QCOMPARE(QString::fromUtf16(buffer), expected);
}

void tst_winenum::windowWithoutOwnerOrGone()
{
    if (!requireX())
        return;
    // A bare window of another connection: listed, but it does not say who owns it.
    const Window bare = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 80, 40, 0, 0, 0);
    XStoreName(x, bare, "bare");
    XMapWindow(x, bare);
    XSync(x, 0);
    const HWND hwnd = reinterpret_cast<HWND>(uintptr_t(bare));
    QTRY_VERIFY(topLevelWindows().contains(hwnd));
    // Preset to 7 so the check sees the call write 0.
    DWORD pid = 7;
    QCOMPARE(GetWindowThreadProcessId(hwnd, &pid), DWORD(0));
    QCOMPARE(pid, DWORD(0));
    QCOMPARE(windowText(hwnd), QStringLiteral("bare"));

    // Once destroyed, every call on it fails without harm.
    XDestroyWindow(x, bare);
    XSync(x, 0);
    QTRY_VERIFY(!topLevelWindows().contains(hwnd));
    // A destroyed handle and a null one behave alike: owner 0, an empty terminated text, and no
    // foreground change.
    for (HWND gone : {hwnd, HWND(nullptr)}) {
        pid = 7;
        QCOMPARE(GetWindowThreadProcessId(gone, &pid), DWORD(0));
        QCOMPARE(pid, DWORD(0));
        WCHAR buffer[8] = {u'#'};
        QCOMPARE(GetWindowTextW(gone, buffer, 8), 0);
        QCOMPARE(buffer[0], WCHAR(0));
        QCOMPARE(SetForegroundWindow(gone), FALSE);
    }
}

void tst_winenum::foregroundWindowIsRaisedAndFocused_data()
{
    QTest::addColumn<bool>("mapped");
    QTest::newRow("covered by a focused window") << true;
    QTest::newRow("hidden") << false;
}

void tst_winenum::foregroundWindowIsRaisedAndFocused()
{
    QFETCH(bool, mapped);
    // Focus and stacking on a server of the suite's own: nothing else takes them meanwhile.
    PrivateXServer server;
    if (!server.isRunning())
        QSKIP("needs Xvfb");
    server.useAsDisplay();
    // The deleter closes the connection on every exit, including one through a failed QVERIFY or
    // QCOMPARE.
    const std::unique_ptr<Display, int (*)(Display *)> connection(
        XOpenDisplay(server.name().constData()), XCloseDisplay);
    QVERIFY(connection);
    Display *d = connection.get();
    const Window root = DefaultRootWindow(d);
    const Window target = XCreateSimpleWindow(d, root, 0, 0, 200, 100, 0, 0, 0);
    const Window other = XCreateSimpleWindow(d, root, 50, 50, 200, 100, 0, 0, 0);
    // In the hidden row, target stays unmapped, so SetForegroundWindow must map it as well as
    // raise and focus it.
    if (mapped)
        XMapWindow(d, target);
    XMapWindow(d, other);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, 0);
    // Before the call, the focused window other is on top.
    QCOMPARE(topLevelWindows().first(), handle(other));

    QCOMPARE(SetForegroundWindow(handle(target)), TRUE);
    XSync(d, 0);
    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(d, target, &attributes));
    QCOMPARE(attributes.map_state, IsViewable);
    // Exactly these two windows are listed, with target now above other.
    QCOMPARE(topLevelWindows(), (QVector<HWND>{handle(target), handle(other)}));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    QCOMPARE(focus, target);
}

namespace {

void setCardinals(Display *d, Window w, const char *property, const char *type,
                  std::initializer_list<long> values)
{
    // Xlib takes format-32 property data as an array of long, whatever the width of long.
    std::vector<long> items(values);
    XChangeProperty(d, w, XInternAtom(d, property, 0), XInternAtom(d, type, 0), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(items.data()), int(items.size()));
}

} // namespace

void tst_winenum::windowManagerFramesAndActivation()
{
    PrivateXServer server;
    if (!server.isRunning())
        QSKIP("needs Xvfb");
    server.useAsDisplay();
    const std::unique_ptr<Display, int (*)(Display *)> connection(
        XOpenDisplay(server.name().constData()), XCloseDisplay);
    QVERIFY(connection);
    Display *wm = connection.get();
    const Window root = DefaultRootWindow(wm);

    // The stand-in manager: a check window naming itself, _NET_ACTIVE_WINDOW supported, and
    // an eye on the root for the requests sent to it.
    const Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
    // The check window must name itself and be named on the root for a manager to count as
    // present.
    setCardinals(wm, check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {long(check)});
    setCardinals(wm, root, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {long(check)});
    setCardinals(wm, root, "_NET_SUPPORTED", "ATOM",
                 {long(XInternAtom(wm, "_NET_ACTIVE_WINDOW", 0))});
    // This selection lets ClientMessages sent to the root with the substructure masks reach this
    // connection.
    XSelectInput(wm, root, SubstructureNotifyMask);

    // Bottom to top: a frame holding a managed client, an unmanaged popup, and a managed
    // window that was not reparented.
    const Window frame = XCreateSimpleWindow(wm, root, 0, 0, 200, 100, 0, 0, 0);
    // The client is a child of the frame, so only the frame is a direct child of the root. Its
    // WM_STATE marks it as the managed client, with state 1 being NormalState.
    const Window client = XCreateSimpleWindow(wm, frame, 0, 20, 200, 80, 0, 0, 0);
    setCardinals(wm, client, "WM_STATE", "WM_STATE", {1, 0});
    setCardinals(wm, client, "_NET_WM_PID", "CARDINAL", {4242});
    const QByteArray clientName = "framed";
    XChangeProperty(wm, client, XInternAtom(wm, "_NET_WM_NAME", 0),
                    XInternAtom(wm, "UTF8_STRING", 0), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(clientName.constData()),
                    clientName.size());
    const Window popup = XCreateSimpleWindow(wm, root, 10, 10, 50, 50, 0, 0, 0);
    const Window plain = XCreateSimpleWindow(wm, root, 20, 20, 50, 50, 0, 0, 0);
    setCardinals(wm, plain, "WM_STATE", "WM_STATE", {1, 0});
    // Mapped in creation order, so the stack from the bottom is frame, popup, plain.
    for (Window w : {client, frame, popup, plain})
        XMapWindow(wm, w);
    XSync(wm, 0);

    // Topmost first: plain, then the frame reported as its client. The popup has no WM_STATE and
    // is left out while a manager is present.
    QCOMPARE(topLevelWindows(), (QVector<HWND>{handle(plain), handle(client)}));
    DWORD pid = 0;
    // The process id and title are read from the client, not from its frame.
    QCOMPARE(GetWindowThreadProcessId(handle(client), &pid), DWORD(4242));
    QCOMPARE(windowText(handle(client)), QStringLiteral("framed"));

    // Activation goes through the manager, as a request from a pager-like tool.
    XEvent event;
    // Drains earlier ClientMessages so the one read below comes from this call.
    while (XCheckTypedEvent(wm, ClientMessage, &event)) {
    }
    QCOMPARE(SetForegroundWindow(handle(client)), TRUE);
    bool requested = false;
    // On each retry, the comma expression syncs and then checks. Once a message is found,
    // requested stays true and event keeps that message.
    QTRY_VERIFY(requested ||
                (XSync(wm, 0), requested = XCheckTypedEvent(wm, ClientMessage, &event)));
    QCOMPARE(event.xclient.message_type, XInternAtom(wm, "_NET_ACTIVE_WINDOW", 0));
    QCOMPARE(event.xclient.window, client);
    // Under EWMH, a source indication of 2 in the first data item marks the request as coming from
    // a pager.
    QCOMPARE(event.xclient.data.l[0], 2L);

    // Once the manager is gone, mapped windows of the root count, frames still lead to their
    // clients, and activation is direct.
    XDeleteProperty(wm, root, XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", 0));
    XSync(wm, 0);
    // Now the popup counts too: topmost first come plain, popup, and then the frame as its client.
    QCOMPARE(topLevelWindows(), (QVector<HWND>{handle(plain), handle(popup), handle(client)}));
    QCOMPARE(SetForegroundWindow(handle(popup)), TRUE);
    XSync(wm, 0);
    // No request goes to a manager this time; the focus check below shows the call set focus
    // directly.
    QVERIFY(!XCheckTypedEvent(wm, ClientMessage, &event));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(wm, &focus, &revert);
    QCOMPARE(focus, popup);
}

void tst_winenum::withoutDisplayThereAreNoWindows()
{
    // Starts this same executable with DISPLAY removed and the child variable set, so main runs
    // checkWithoutDisplay. Exit code 0 means every check held, and 1 to 4 name the one that
    // failed. Output is forwarded so the child's messages appear in this log.
    ChildProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void tst_winenum::errorModeIsKept()
{
    // SetErrorMode returns the mode it replaces, so each call checks that the one before was
    // stored exactly; the last call puts back the mode the process had.
    const UINT before = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    QCOMPARE(SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS),
             UINT(SEM_NOGPFAULTERRORBOX));
    QCOMPARE(SetErrorMode(before), UINT(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS));
}

void tst_winenum::moduleHandles()
{
    const HMODULE self = GetModuleHandleW(nullptr);
    QVERIFY(self);
    // The executable's handle is the same on each call.
    QCOMPARE(GetModuleHandleW(nullptr), self);
    // A library this suite links is loaded; another name is not loaded by asking.
    QVERIFY(GetModuleHandleW(u"libX11.so.6"));
    QVERIFY(!GetModuleHandleW(u"libnot-a-module.so"));
    // An empty name gives null too.
    QVERIFY(!GetModuleHandleW(u""));
}

int main(int argc, char **argv)
{
    // The child branch comes before QApplication, so it never needs a display.
    if (qEnvironmentVariableIsSet(childVariable))
        return checkWithoutDisplay();
    // Real X windows where a display exists.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    // On the offscreen platform, initTestCase opens no X connection, so every test that calls
    // requireX skips.
    QApplication app(argc, argv);
    tst_winenum test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winenum.moc"
