// Two real starts of the program on an X display: the later one brings the first one's window
// forward and quits. The suite watches from a connection of its own and covers the first
// window with a window of its own, so that only the later start can bring it back. The display
// is a server of the suite's own where Xvfb is there, so that no other suite moves the focus.

#include "winapi.h"

#include "childprocess.h"
#include "privatexserver.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

// Xlib last; its macros would rename Qt's and moc's identifiers.
#include "xlib_quiet.h"

namespace {

const QString instanceName = QStringLiteral("Global\\{08EFFF06-0EBE-4F0A-BA97-E9C3E7126F36}");
const QString mainTitle = QStringLiteral("Ostrel Varnok Config");

QString programPath()
{
    return qEnvironmentVariable("VARNOK_APP_BIN") + QStringLiteral("/Varnok");
}

struct Search
{
    DWORD pid;
    HWND found;
};

// The program's main window among the desktop's top-level windows; null while it has none.
HWND mainWindowOf(qint64 pid)
{
    Search search{DWORD(pid), nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            WCHAR title[256];
            const int length = GetWindowTextW(hwnd, title, 256);
            if (owner != s->pid || QString::fromUtf16(title, length) != mainTitle)
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        LPARAM(&search));
    return search.found;
}

Window xWindow(HWND hwnd)
{
    return Window(reinterpret_cast<uintptr_t>(hwnd));
}

} // namespace

class tst_singleinstance_activate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void laterStartBringsTheFirstWindowForward();
    void windowClosedToTheTrayIsShownAgain();

private:
    QProcess *startProgram(const QStringList &arguments = {});
    // Starts the first instance and waits for its main window to be shown.
    void startFirstInstance(QProcess **first, HWND *window);
    void runLaterStart();
    void coverWithObserver(HWND window);
    bool isViewable(Window window);
    Window topLevelOf(Window window);
    bool isAbove(Window upper, Window lower);
    Window inputFocus();
    Window activeWindow(); // the window manager's choice; 0 without one

    std::unique_ptr<PrivateXServer> server;
    Display *x = nullptr;
    Window observer = 0;
    QTemporaryDir workDir; // the programs' working directory (their web.log)
    std::unique_ptr<QTemporaryDir> runtimeDir;
    std::vector<std::unique_ptr<ChildProcess>> programs;
};

void tst_singleinstance_activate::initTestCase()
{
    QVERIFY(QFileInfo(programPath()).isExecutable());
    QVERIFY(workDir.isValid());
    server = std::make_unique<PrivateXServer>();
    server->useAsDisplay(); // the programs' display too
    x = XOpenDisplay(nullptr);
    if (!x)
        QSKIP("needs an X display");
}

void tst_singleinstance_activate::init()
{
    // A runtime directory per test: its instances never meet those of another test.
    runtimeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runtimeDir->isValid());
}

void tst_singleinstance_activate::cleanup()
{
    programs.clear();
    if (observer) {
        XDestroyWindow(x, observer);
        XSync(x, 0);
        observer = 0;
    }
}

void tst_singleinstance_activate::cleanupTestCase()
{
    if (x)
        XCloseDisplay(x);
    server.reset();
}

QProcess *tst_singleinstance_activate::startProgram(const QStringList &arguments)
{
    auto process = std::make_unique<ChildProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VARNOK_CEF_ENGINE"), QStringLiteral("headless"));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(workDir.path());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(programPath(), arguments);
    programs.push_back(std::move(process));
    return programs.back().get();
}

void tst_singleinstance_activate::startFirstInstance(QProcess **first, HWND *window)
{
    *first = startProgram();
    QTRY_VERIFY_WITH_TIMEOUT((*window = mainWindowOf((*first)->processId())) != nullptr, 20000);
    QTRY_VERIFY(isViewable(xWindow(*window)));
}

void tst_singleinstance_activate::runLaterStart()
{
    QProcess *later = startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
}

void tst_singleinstance_activate::coverWithObserver(HWND window)
{
    const Window root = DefaultRootWindow(x);
    observer = XCreateSimpleWindow(x, root, 0, 0, 800, 600, 0, 0, 0);
    XStoreName(x, observer, "observer");
    XMapRaised(x, observer);
    XSync(x, 0);
    QTRY_VERIFY(isViewable(observer));
    XSetInputFocus(x, observer, RevertToParent, CurrentTime);
    XSync(x, 0);
    QTRY_COMPARE(inputFocus(), observer);
    QTRY_VERIFY(isAbove(observer, xWindow(window)));
}

bool tst_singleinstance_activate::isViewable(Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

Window tst_singleinstance_activate::topLevelOf(Window window)
{
    // Up to the child of the root: a window manager's frame, or the window itself.
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

bool tst_singleinstance_activate::isAbove(Window upper, Window lower)
{
    const Window a = topLevelOf(upper);
    const Window b = topLevelOf(lower);
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return false;
    int ia = -1;
    int ib = -1;
    for (unsigned int i = 0; i < count; ++i) { // bottom first
        if (children[i] == a)
            ia = int(i);
        if (children[i] == b)
            ib = int(i);
    }
    if (children)
        XFree(children);
    return ia >= 0 && ib >= 0 && ia > ib;
}

Window tst_singleinstance_activate::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return focus;
}

Window tst_singleinstance_activate::activeWindow()
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", 0), 0, 1,
                           0, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        format == 32 && items == 1)
        active = Window(*reinterpret_cast<long *>(data));
    if (data)
        XFree(data);
    return active;
}

void tst_singleinstance_activate::laterStartBringsTheFirstWindowForward()
{
    QProcess *first = nullptr;
    HWND window = nullptr;
    startFirstInstance(&first, &window);
    if (QTest::currentTestFailed())
        return;
    coverWithObserver(window);
    if (QTest::currentTestFailed())
        return;
    const bool managed = activeWindow() != 0;

    runLaterStart();
    if (QTest::currentTestFailed())
        return;

    if (managed) {
        QTRY_COMPARE(activeWindow(), xWindow(window));
    } else {
        QTRY_VERIFY(isAbove(xWindow(window), observer));
        QTRY_COMPARE(inputFocus(), xWindow(window));
    }
    QCOMPARE(first->state(), QProcess::Running);
}

void tst_singleinstance_activate::windowClosedToTheTrayIsShownAgain()
{
    QProcess *first = nullptr;
    HWND window = nullptr;
    startFirstInstance(&first, &window);
    if (QTest::currentTestFailed())
        return;

    // Closing the window only hides it: the first instance stays in the tray.
    XEvent close;
    std::memset(&close, 0, sizeof close);
    close.xclient.type = ClientMessage;
    close.xclient.window = xWindow(window);
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", 0);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", 0));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, xWindow(window), 0, NoEventMask, &close);
    XSync(x, 0);
    QTRY_VERIFY(!isViewable(xWindow(window)));
    QTRY_VERIFY(!mainWindowOf(first->processId()));
    QCOMPARE(first->state(), QProcess::Running);

    runLaterStart();
    if (QTest::currentTestFailed())
        return;

    QTRY_VERIFY(isViewable(xWindow(window)));
    QTRY_COMPARE(mainWindowOf(first->processId()), window);
    QCOMPARE(first->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_singleinstance_activate)
#include "tst_singleinstance_activate.moc"
