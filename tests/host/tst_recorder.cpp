// The macro recorder through real page requests: the macro page opened with "openView"
// receives the items; hook records are injected, and one run takes real X input (XTest)
// from an X server of the suite's own.

#include <QtTest>

#include "hostfixture.h"
#include "recorder/macrorecorder.h"
#include "privatexserver.h"
#include "window/qcef.h"
#include "winapi.h"

#include "xlib_quiet.h"
#include <X11/keysym.h>

#include <dlfcn.h>

namespace {

struct Input
{
    bool keyboard;
    WPARAM message;
    DWORD vk;
    DWORD scan;
    DWORD flags;
};

Input key(WPARAM message, DWORD vk, DWORD scan, DWORD flags = 0)
{
    return {true, message, vk, scan, flags};
}

Input mouse(WPARAM message, DWORD mouseData = 0)
{
    return {false, message, 0, mouseData, 0};
}

void inject(const Input &input)
{
    if (input.keyboard) {
        KBDLLHOOKSTRUCT record{};
        record.vkCode = input.vk;
        record.scanCode = input.scan;
        record.flags = input.flags;
        WinHooks::injectKeyboard(input.message, record);
    } else {
        MSLLHOOKSTRUCT record{};
        record.mouseData = input.scan;
        WinHooks::injectMouse(input.message, record);
    }
}

QList<DWORD> probeSeen; // virtual keys the hook after the recorder's got
HHOOK probeHook = nullptr;

LRESULT probe(int code, WPARAM wParam, LPARAM lParam)
{
    probeSeen << reinterpret_cast<KBDLLHOOKSTRUCT *>(lParam)->vkCode;
    return CallNextHookEx(probeHook, code, wParam, lParam);
}

} // namespace

Q_DECLARE_METATYPE(QList<Input>)

class tst_recorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void recordsInput_data();
    void recordsInput();
    void startAndStopAnswerAndSwitchHooks();
    void restartedRecordingStartsAfresh();
    void keyHeldAcrossStopStaysHeld();
    void keypadEnterIsPassedOnChanged();
    void keyboardAddressIsTheMacroPage();
    void realXInputReachesMacroPage();

private:
    // The items the macro page received, delays as "2,*,0,<code>" (their values are checked
    // to be whole non-negative numbers).
    QStringList items(int expected);

    qcef *window = nullptr;
    CefRefPtr<CefFrame> page;
    CefRefPtr<CefFrame> macro;
};

void tst_recorder::initTestCase()
{
    QVERIFY(HostFixture::writePages());
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    window = new qcef(QMap<QString, QString>{});
    page = HostFixture::mainPage();
    QVERIFY(page);
    // The macro page, under the address the keyboard hook sends to.
    QVERIFY(HostFixture::askUnanswered(
        page, QString(R"({"funcname":"openView","relativeUrl":"%1","size":"300,200"})")
                  .arg(macroViewUrl)));
    macro = HostFixture::viewPage(macroViewUrl);
    QVERIFY(macro);
}

void tst_recorder::init()
{
    heldKeys.clear();
    HostFixture::evaluate(macro, "window.received = []");
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"startRecord"})"),
             QStringList{"success:startRecord success!"});
}

void tst_recorder::cleanup()
{
    stopRecord();
    if (probeHook) {
        UnhookWindowsHookEx(probeHook);
        probeHook = nullptr;
    }
}

void tst_recorder::cleanupTestCase()
{
    delete window;
    HostFixture::stopRuntime();
}

QStringList tst_recorder::items(int expected)
{
    QStringList result;
    QElapsedTimer timer;
    timer.start();
    do {
        result = HostFixture::received(macro);
        if (result.size() >= expected)
            break;
        QTest::qWait(10);
    } while (timer.elapsed() < 10000);
    if (expected == 0) {
        QTest::qWait(200);
        result = HostFixture::received(macro);
    }
    QStringList normalised;
    for (const QString &entry : result) {
        QStringList fields =
            QJsonDocument::fromJson(entry.mid(entry.indexOf(':') + 1).toUtf8()).toVariant()
                .toStringList();
        if (fields.value(0) == "2") {
            bool number = false;
            const int delay = fields.value(1).toInt(&number);
            if (!number || delay < 0)
                fields[1] = "bad:" + fields[1];
            else
                fields[1] = "*";
        }
        normalised << fields.join(',');
    }
    return normalised;
}

void tst_recorder::recordsInput_data()
{
    QTest::addColumn<QList<Input>>("inputs");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("press and release A")
        << QList<Input>{key(WM_KEYDOWN, 'A', 0x1E), key(WM_KEYUP, 'A', 0x1E, LLKHF_UP)}
        << QStringList{"0,1,30,65", "2,*,0,65", "0,0,30,65"};
    QTest::newRow("auto-repeat is one press")
        << QList<Input>{key(WM_KEYDOWN, 'A', 0x1E), key(WM_KEYDOWN, 'A', 0x1E),
                        key(WM_KEYDOWN, 'A', 0x1E), key(WM_KEYUP, 'A', 0x1E, LLKHF_UP)}
        << QStringList{"0,1,30,65", "2,*,0,65", "0,0,30,65"};
    QTest::newRow("left and right Ctrl")
        << QList<Input>{key(WM_KEYDOWN, 0xA2, 0x1D), key(WM_KEYDOWN, 0xA3, 0x1D, LLKHF_EXTENDED),
                        key(WM_KEYUP, 0xA3, 0x1D, LLKHF_EXTENDED | LLKHF_UP),
                        key(WM_KEYUP, 0xA2, 0x1D, LLKHF_UP)}
        << QStringList{"0,1,29,162", "2,*,0,163", "0,1,29,163", "2,*,0,163",
                       "0,0,29,163", "2,*,0,162", "0,0,29,162"};
    QTest::newRow("keypad Enter is 108")
        << QList<Input>{key(WM_KEYDOWN, 13, 0x1C, LLKHF_EXTENDED),
                        key(WM_KEYUP, 13, 0x1C, LLKHF_EXTENDED | LLKHF_UP)}
        << QStringList{"0,1,28,108", "2,*,0,108", "0,0,28,108"};
    QTest::newRow("main Enter is 13")
        << QList<Input>{key(WM_KEYDOWN, 13, 0x1C), key(WM_KEYUP, 13, 0x1C, LLKHF_UP)}
        << QStringList{"0,1,28,13", "2,*,0,13", "0,0,28,13"};
    QTest::newRow("injected keypad Enter keeps 13") // flags other than exactly 1 or 0x81
        << QList<Input>{key(WM_KEYDOWN, 13, 0x1C, LLKHF_EXTENDED | LLKHF_INJECTED)}
        << QStringList{"0,1,28,13"};
    QTest::newRow("release first")
        << QList<Input>{key(WM_KEYUP, 'A', 0x1E, LLKHF_UP), key(WM_KEYDOWN, 'B', 0x30),
                        key(WM_KEYUP, 'B', 0x30, LLKHF_UP)}
        << QStringList{"2,*,0,65", "0,0,30,65", "0,1,48,66", "2,*,0,66", "0,0,48,66"};
    QTest::newRow("system keys")
        << QList<Input>{key(WM_SYSKEYDOWN, 0xA4, 0x38, LLKHF_ALTDOWN),
                        key(WM_SYSKEYUP, 0xA4, 0x38, LLKHF_UP)}
        << QStringList{"0,1,56,164", "2,*,0,164", "0,0,56,164"};
    QTest::newRow("other keyboard messages") << QList<Input>{key(0x0102, 'A', 0x1E)}
                                             << QStringList{};
    QTest::newRow("buttons")
        << QList<Input>{mouse(WM_LBUTTONDOWN), mouse(WM_LBUTTONUP), mouse(WM_RBUTTONDOWN),
                        mouse(WM_RBUTTONUP), mouse(WM_MBUTTONDOWN), mouse(WM_MBUTTONUP)}
        << QStringList{"1,1,0,0", "2,*,0,0", "1,0,0,0", "2,*,0,0", "1,1,1,0", "2,*,0,0",
                       "1,0,1,0", "2,*,0,0", "1,1,2,0", "2,*,0,0", "1,0,2,0"};
    QTest::newRow("moves, wheels, double clicks and side buttons")
        << QList<Input>{mouse(WM_MOUSEMOVE), mouse(WM_MOUSEWHEEL, DWORD(WHEEL_DELTA) << 16),
                        mouse(WM_MOUSEHWHEEL, DWORD(WHEEL_DELTA) << 16),
                        mouse(WM_LBUTTONDBLCLK), mouse(WM_XBUTTONDOWN, XBUTTON1 << 16),
                        mouse(WM_XBUTTONUP, XBUTTON1 << 16)}
        << QStringList{};
}

void tst_recorder::recordsInput()
{
    QFETCH(QList<Input>, inputs);
    QFETCH(QStringList, expected);
    for (const Input &input : inputs)
        inject(input);
    QCOMPARE(items(expected.size()), expected);
}

void tst_recorder::startAndStopAnswerAndSwitchHooks()
{
    QCOMPARE(WinHooks::installedHooks(WH_KEYBOARD_LL), 1);
    QCOMPARE(WinHooks::installedHooks(WH_MOUSE_LL), 1);
    QVERIFY(recordHooksActive);
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"stopRecord"})"),
             QStringList{"success:stopRecord success"});
    QCOMPARE(WinHooks::installedHooks(WH_KEYBOARD_LL), 0);
    QCOMPARE(WinHooks::installedHooks(WH_MOUSE_LL), 0);
    QVERIFY(!recordHooksActive);
    inject(key(WM_KEYDOWN, 'A', 0x1E));
    inject(mouse(WM_LBUTTONDOWN));
    QCOMPARE(items(0), QStringList());
}

void tst_recorder::restartedRecordingStartsAfresh()
{
    inject(key(WM_KEYDOWN, 'A', 0x1E));
    inject(key(WM_KEYUP, 'A', 0x1E, LLKHF_UP));
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"startRecord"})"),
             QStringList{"success:startRecord success!"});
    // The hooks were replaced, not added to.
    QCOMPARE(WinHooks::installedHooks(WH_KEYBOARD_LL), 1);
    QCOMPARE(WinHooks::installedHooks(WH_MOUSE_LL), 1);
    inject(mouse(WM_LBUTTONDOWN));
    inject(mouse(WM_LBUTTONUP));
    // The first press of the new recording has no delay item again.
    QCOMPARE(items(6), (QStringList{"0,1,30,65", "2,*,0,65", "0,0,30,65", "1,1,0,0", "2,*,0,0",
                                    "1,0,0,0"}));
}

void tst_recorder::keyHeldAcrossStopStaysHeld()
{
    inject(key(WM_KEYDOWN, 'A', 0x1E));
    stopRecord();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"startRecord"})"),
             QStringList{"success:startRecord success!"});
    inject(key(WM_KEYDOWN, 'A', 0x1E));
    inject(key(WM_KEYUP, 'A', 0x1E, LLKHF_UP));
    QCOMPARE(items(3), (QStringList{"0,1,30,65", "2,*,0,65", "0,0,30,65"}));
    QVERIFY(heldKeys.isEmpty());
}

void tst_recorder::keypadEnterIsPassedOnChanged()
{
    // The probe is installed first, so it comes after the recorder in the chain.
    stopRecord();
    probeSeen.clear();
    probeHook = SetWindowsHookExW(WH_KEYBOARD_LL, probe, nullptr, 0);
    QVERIFY(probeHook);
    QVERIFY(startRecord());
    inject(key(WM_KEYDOWN, 13, 0x1C, LLKHF_EXTENDED));
    inject(key(WM_KEYDOWN, 13, 0x1C));
    QCOMPARE(probeSeen, (QList<DWORD>{108, 13}));

    // A negative code goes on at once, unchanged and unrecorded.
    KBDLLHOOKSTRUCT record{};
    record.vkCode = 13;
    record.scanCode = 0x1C;
    record.flags = LLKHF_EXTENDED | LLKHF_UP;
    keyboardHookProc(-1, WM_KEYUP, reinterpret_cast<LPARAM>(&record));
    QCOMPARE(probeSeen, (QList<DWORD>{108, 13, 13}));
    // The two Enter keys share a scan code and differ in the extended flag.
    QCOMPARE(items(3), (QStringList{"0,1,28,108", "2,*,0,13", "0,1,28,13"}));
    heldKeys.clear();
}

void tst_recorder::keyboardAddressIsTheMacroPage()
{
    // Keys point the current address at the macro page; buttons leave it as it is.
    g_clientHandler->setCurrentViewUrl("/view/elsewhere.html");
    inject(mouse(WM_LBUTTONDOWN));
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/elsewhere.html"));
    inject(key(WM_KEYDOWN, 'A', 0x1E));
    QCOMPARE(g_clientHandler->currentViewUrl(), QString(macroViewUrl));
    inject(key(WM_KEYUP, 'A', 0x1E, LLKHF_UP));
    // The button's item went to a page that is not there; as the first press it took the
    // recording's first-item turn, so the key press has a delay item.
    QCOMPARE(items(4), (QStringList{"2,*,0,65", "0,1,30,65", "2,*,0,65", "0,0,30,65"}));
}

void tst_recorder::realXInputReachesMacroPage()
{
    using FakeKey = int (*)(Display *, unsigned int, int, unsigned long);
    using FakeButton = int (*)(Display *, unsigned int, int, unsigned long);
    using FakeMotion = int (*)(Display *, int, int, int, unsigned long);
    void *xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtest)
        QSKIP("no XTest library to press keys with");
    auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtest, "XTestFakeKeyEvent"));
    auto fakeButton = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    auto fakeMotion = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
    QVERIFY(fakeKey && fakeButton && fakeMotion);

    PrivateXServer server;
    if (!server.isRunning())
        QSKIP("no Xvfb to run an X server of our own");
    server.useAsDisplay();
    // The hooks listen to the display they find when they are installed.
    stopRecord();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"startRecord"})"),
             QStringList{"success:startRecord success!"});
    QVERIFY(WinHooks::listeningToX());

    Display *display = XOpenDisplay(server.name().constData());
    QVERIFY(display);
    // Nothing may listen to the server when it goes, whatever the outcome.
    struct Closer
    {
        Display *display;
        ~Closer()
        {
            stopRecord();
            XCloseDisplay(display);
        }
    } closer{display};
    const unsigned int a = XKeysymToKeycode(display, XK_a);
    const unsigned int keypadEnter = XKeysymToKeycode(display, XK_KP_Enter);
    // The server took the hooks' selection before startRecord answered.
    fakeMotion(display, 0, 100, 100, 0);
    fakeKey(display, a, 1, 0);
    fakeKey(display, a, 0, 0);
    fakeButton(display, 1, 1, 0);
    fakeButton(display, 1, 0, 0);
    fakeButton(display, 4, 1, 0); // a wheel notch
    fakeButton(display, 4, 0, 0);
    fakeKey(display, keypadEnter, 1, 0);
    fakeKey(display, keypadEnter, 0, 0);
    XSync(display, 0);
    // Keypad Enter arrives with its scan code and extended flag; XTest input counts as
    // injected, as SendInput's does, so its virtual key stays 13.
    const QStringList expected{"0,1,30,65", "2,*,0,65", "0,0,30,65", "2,*,0,0",
                               "1,1,0,0",   "2,*,0,0",  "1,0,0,0",   "2,*,0,13",
                               "0,1,28,13", "2,*,0,13", "0,0,28,13"};
    QCOMPARE(items(expected.size()), expected);
    stopRecord();
    QVERIFY(!WinHooks::listeningToX());
}

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    // Input that other suites press on the shared display must not reach the recorder: only
    // the X server of the real-input case is listened to.
    qunsetenv("DISPLAY");
    QApplication app(argc, argv);
    tst_recorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recorder.moc"
