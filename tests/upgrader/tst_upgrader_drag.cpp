// A left press on the title strip of a real X window hands the move or resize to the window
// manager. Runs on an X server of its own, where the suite plays the manager: it announces
// _NET_WM_MOVERESIZE and watches the root for the requests; XTest presses the button.

#include "tools.h"
#include "upgraderrun.h"

#include <QApplication>
#include <QPointer>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib last; its macros would rename Qt's and moc's identifiers.
#include "xlib_quiet.h"

namespace {

// _NET_WM_MOVERESIZE directions.
constexpr long sizeTopLeft = 0;
constexpr long sizeTop = 1;
constexpr long sizeTopRight = 2;
constexpr long sizeRight = 3;
constexpr long sizeLeft = 7;
constexpr long move = 8;
constexpr long noRequest = -1;

using FakeMotion = int (*)(Display *, int, int, int, unsigned long);
using FakeButton = int (*)(Display *, unsigned int, int, unsigned long);

// Counts the mouse presses that Qt delivers to widgets.
class PressCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

} // namespace

class tst_upgrader_drag : public QObject
{
    Q_OBJECT

public:
    explicit tst_upgrader_drag(Display *manager) : wm(manager) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pressOnTheStrip_data();
    void pressOnTheStrip();

private:
    Display *wm;
    void *xtest = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
    tools *window = nullptr;
    PressCounter *counter = nullptr;
};

void tst_upgrader_drag::initTestCase()
{
    xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtest)
        QSKIP("no XTest library to press buttons with");
    fakeMotion = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
    fakeButton = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    QVERIFY(fakeMotion && fakeButton);

    loadLanguageFiles();
    window = new tools;
    window->move(100, 100);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(window->pos(), QPoint(100, 100));
}

void tst_upgrader_drag::cleanupTestCase()
{
    delete window;
    // xtest stays loaded: the manager's connection holds its close hook.
}

void tst_upgrader_drag::pressOnTheStrip_data()
{
    QTest::addColumn<QPoint>("at"); // relative to the window
    QTest::addColumn<long>("direction");
    QTest::newRow("middle of the strip") << QPoint(250, 20) << move;
    QTest::newRow("x = 0") << QPoint(0, 20) << move;
    QTest::newRow("left band") << QPoint(2, 20) << sizeLeft;
    QTest::newRow("right band") << QPoint(497, 20) << sizeRight;
    QTest::newRow("top band") << QPoint(250, 2) << sizeTop;
    QTest::newRow("top left") << QPoint(3, 3) << sizeTopLeft;
    QTest::newRow("top right") << QPoint(498, 1) << sizeTopRight;
    QTest::newRow("language button") << QPoint(-1, -1) << noRequest;
    QTest::newRow("below the strip") << QPoint(250, 120) << noRequest;
}

void tst_upgrader_drag::pressOnTheStrip()
{
    QFETCH(QPoint, at);
    QFETCH(long, direction);
    if (at == QPoint(-1, -1)) {
        const QWidget *button = widget<QWidget>(*window, "pb_lng");
        at = button->mapTo(window, button->rect().center());
    }
    const QPoint global = window->pos() + at;
    const Atom moveResize = XInternAtom(wm, "_NET_WM_MOVERESIZE", 0);
    XEvent event;
    XSync(wm, 0);
    while (XCheckTypedEvent(wm, ClientMessage, &event)) {
    }
    PressCounter presses;
    counter = &presses;
    qApp->installEventFilter(&presses);

    fakeMotion(wm, -1, global.x(), global.y(), 0);
    fakeButton(wm, 1, 1, 0);
    XSync(wm, 0);
    // Let go away from the buttons, so that nothing is clicked; also when a check fails.
    struct Release
    {
        tst_upgrader_drag *test;
        ~Release()
        {
            test->fakeMotion(test->wm, -1, test->window->x() + 250, test->window->y() + 120, 0);
            test->fakeButton(test->wm, 1, 0, 0);
            XSync(test->wm, 0);
            qApp->removeEventFilter(&counter());
        }
        PressCounter &counter() const { return *test->counter; }
    } release{this};

    bool requested = false;
    if (direction == noRequest) {
        QTRY_VERIFY(presses.presses > 0);
    } else {
        QTRY_VERIFY(requested ||
                    (XSync(wm, 0), requested = XCheckTypedEvent(wm, ClientMessage, &event)));
    }
    if (direction == noRequest) {
        XSync(wm, 0);
        QVERIFY(!XCheckTypedEvent(wm, ClientMessage, &event));
        return;
    }
    QCOMPARE(presses.presses, 0); // the manager has the press
    QCOMPARE(event.xclient.message_type, moveResize);
    QCOMPARE(event.xclient.window, Window(window->winId()));
    QCOMPARE(event.xclient.data.l[0], long(global.x()));
    QCOMPARE(event.xclient.data.l[1], long(global.y()));
    QCOMPARE(event.xclient.data.l[2], direction);
    QCOMPARE(event.xclient.data.l[3], 1L); // the left button
}

namespace {

// Starts Xvfb; its display name, or empty when it did not come up.
QByteArray startServer(pid_t *pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    *pid = fork();
    if (*pid == 0) {
        close(fds[0]);
        // Ends with the suite, and keeps none of its output channels open after it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const QByteArray fd = QByteArray::number(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0",
               "1024x768x24", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    QByteArray number;
    char c = 0;
    while (*pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.isEmpty() ? QByteArray() : ":" + number;
}

void setAtoms(Display *d, Window w, const char *property, const char *type,
              std::initializer_list<long> values)
{
    std::vector<long> items(values);
    XChangeProperty(d, w, XInternAtom(d, property, 0), XInternAtom(d, type, 0), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(items.data()), int(items.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    pid_t server = -1;
    const QByteArray display = startServer(&server);
    if (display.isEmpty()) {
        std::fprintf(stderr, "no Xvfb to run on\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    if (Display *wm = XOpenDisplay(display.constData())) {
        // The stand-in manager, announced before Qt looks for one.
        const Window root = DefaultRootWindow(wm);
        const Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
        setAtoms(wm, check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {long(check)});
        setAtoms(wm, root, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {long(check)});
        setAtoms(wm, root, "_NET_SUPPORTED", "ATOM",
                 {long(XInternAtom(wm, "_NET_WM_MOVERESIZE", 0))});
        XSelectInput(wm, root, SubstructureNotifyMask);
        XSync(wm, 0);
        {
            QApplication app(argc, argv);
            tst_upgrader_drag test(wm);
            result = QTest::qExec(&test, argc, argv);
        }
        XCloseDisplay(wm);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return result;
}

#include "tst_upgrader_drag.moc"
