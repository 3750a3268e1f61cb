// The low-level hook chain of the Windows layer and its key table.

#include <QtTest>

#include "winapi.h"

namespace {

// Log of procedure calls in the order they ran; cleanup empties it between tests.
QStringList calls;
// Handles the procedures pass on to CallNextHookEx; cleanup unhooks whichever are set.
HHOOK first = nullptr;
HHOOK second = nullptr;
// The answer of secondProc; chainRunsLastInstalledFirst sets it to 1 to see the chain's answer
// come back out of injectKeyboard.
LRESULT secondResult = 0;

// Logs code and wParam, overwrites vkCode and hands on, so the next hook's log shows whether it
// got the same record.
LRESULT firstProc(int code, WPARAM wParam, LPARAM lParam)
{
    calls << QString("first:%1:%2").arg(code).arg(wParam);
    // Changes to the record reach the hooks after this one.
    reinterpret_cast<KBDLLHOOKSTRUCT *>(lParam)->vkCode = 99;
    return CallNextHookEx(first, code, wParam, lParam);
}

// Logs the vkCode it receives and ends the chain by answering without CallNextHookEx.
LRESULT secondProc(int code, WPARAM wParam, LPARAM lParam)
{
    calls << QString("second:%1:%2:vk%3")
                 .arg(code)
                 .arg(wParam)
                 .arg(reinterpret_cast<KBDLLHOOKSTRUCT *>(lParam)->vkCode);
    return secondResult;
}

// Logs the message, the x coordinate and whether it runs on the main thread, to show on which
// thread the layer ran the procedure.
LRESULT mouseProc(int, WPARAM wParam, LPARAM lParam)
{
    calls << QString("mouse:%1:%2:%3")
                 .arg(wParam)
                 .arg(reinterpret_cast<MSLLHOOKSTRUCT *>(lParam)->pt.x)
                 .arg(QThread::currentThread() == QCoreApplication::instance()->thread() ? "main" : "other");
    return 0;
}

} // namespace

class tst_winhooks : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void onlyLowLevelHooksForAllThreads();
    void chainRunsLastInstalledFirst();
    void unhookedProcedureIsNotCalled();
    void recordsOfOtherThreadsArriveThroughTheirLoop();
    void keyTable_data();
    void keyTable();
};

// Unhooks whatever a test left and resets the shared state, so each test starts with an empty
// chain and log.
void tst_winhooks::cleanup()
{
    for (HHOOK *hook : {&first, &second}) {
        if (*hook)
            UnhookWindowsHookEx(*hook);
        *hook = nullptr;
    }
    calls.clear();
    secondResult = 0;
}

// Only low-level hooks for every thread (thread id 0) with a procedure are taken; none of the
// refused installs counts, and an unknown handle cannot be unhooked.
void tst_winhooks::onlyLowLevelHooksForAllThreads()
{
    QVERIFY(!SetWindowsHookExW(2, secondProc, nullptr, 0));           // WH_KEYBOARD
    QVERIFY(!SetWindowsHookExW(WH_KEYBOARD_LL, secondProc, nullptr, 7)); // one thread
    QVERIFY(!SetWindowsHookExW(WH_KEYBOARD_LL, nullptr, nullptr, 0));
    QCOMPARE(WinHooks::installedHooks(WH_KEYBOARD_LL), 0);
    QVERIFY(!UnhookWindowsHookEx(reinterpret_cast<HHOOK>(quintptr(12345))));
    // Without a hook nothing runs.
    QCOMPARE(WinHooks::injectKeyboard(WM_KEYDOWN, KBDLLHOOKSTRUCT{}), LRESULT(0));
}

// Installing second and then first makes first run first; 256 and 257 in the log are WM_KEYDOWN
// and WM_KEYUP.
void tst_winhooks::chainRunsLastInstalledFirst()
{
    second = SetWindowsHookExW(WH_KEYBOARD_LL, secondProc, GetModuleHandleW(nullptr), 0);
    first = SetWindowsHookExW(WH_KEYBOARD_LL, firstProc, GetModuleHandleW(nullptr), 0);
    QVERIFY(first && second && first != second);
    QCOMPARE(WinHooks::installedHooks(WH_KEYBOARD_LL), 2);
    QCOMPARE(WinHooks::installedHooks(WH_MOUSE_LL), 0);
    secondResult = 1;
    KBDLLHOOKSTRUCT record{};
    record.vkCode = 65;
    QCOMPARE(WinHooks::injectKeyboard(WM_KEYDOWN, record), LRESULT(1));
    // vk99 in second's entry shows the change made by firstProc reached it, and second's answer of
    // 1 is what injectKeyboard returns.
    QCOMPARE(calls, (QStringList{"first:0:256", "second:0:256:vk99"}));
    // The end of the chain answers 0.
    QCOMPARE(CallNextHookEx(second, 0, WM_KEYUP, reinterpret_cast<LPARAM>(&record)), LRESULT(0));
}

// After second is unhooked only first runs; its CallNextHookEx then reaches the end of the chain.
void tst_winhooks::unhookedProcedureIsNotCalled()
{
    second = SetWindowsHookExW(WH_KEYBOARD_LL, secondProc, nullptr, 0);
    first = SetWindowsHookExW(WH_KEYBOARD_LL, firstProc, nullptr, 0);
    QVERIFY(UnhookWindowsHookEx(second));
    QVERIFY(!UnhookWindowsHookEx(second));
    // Cleared so cleanup does not unhook it a second time.
    second = nullptr;
    WinHooks::injectKeyboard(WM_KEYUP, KBDLLHOOKSTRUCT{});
    QCOMPARE(calls, QStringList{"first:0:257"});
}

// A hook installed on another thread runs there: injectMouse returns 0 at once on the main thread,
// and QTRY_COMPARE spins until that thread has logged the call.
void tst_winhooks::recordsOfOtherThreadsArriveThroughTheirLoop()
{
    QThread thread;
    QObject *installer = new QObject;
    installer->moveToThread(&thread);
    thread.start();
    HHOOK mouse = nullptr;
    // BlockingQueuedConnection runs the lambda on the installer's thread and waits, so mouse is
    // set when the check runs.
    QMetaObject::invokeMethod(
        installer, [&] { mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseProc, nullptr, 0); },
        Qt::BlockingQueuedConnection);
    QVERIFY(mouse);
    MSLLHOOKSTRUCT record{};
    record.pt.x = 17;
    // Not this thread's hook: nothing runs here, the record goes to the hook's thread.
    QCOMPARE(WinHooks::injectMouse(WM_LBUTTONDOWN, record), LRESULT(0));
    QTRY_COMPARE(calls, QStringList{"mouse:513:17:other"});
    QVERIFY(UnhookWindowsHookEx(mouse));
    delete installer;
    thread.quit();
    // The join waits at most five seconds.
    QVERIFY(thread.wait(5000));
}

// Each row maps an X keycode to the expected scan code, extended flag and virtual key; 255 and 3
// expect all zeros.
void tst_winhooks::keyTable_data()
{
    QTest::addColumn<uint>("keycode"); // X keycodes of an evdev keymap
    QTest::addColumn<uint>("scan");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<uint>("vk");
    QTest::newRow("A") << 38u << 0x1Eu << false << 0x41u;
    QTest::newRow("Enter") << 36u << 0x1Cu << false << 0x0Du;
    // Enter and keypad Enter share scan code and virtual key and differ only in the extended flag;
    // Up and keypad 8 share the scan code too.
    QTest::newRow("keypad Enter") << 104u << 0x1Cu << true << 0x0Du;
    QTest::newRow("left Ctrl") << 37u << 0x1Du << false << 0xA2u;
    QTest::newRow("right Ctrl") << 105u << 0x1Du << true << 0xA3u;
    QTest::newRow("right Shift") << 62u << 0x36u << false << 0xA1u;
    QTest::newRow("right Alt") << 108u << 0x38u << true << 0xA5u;
    QTest::newRow("Up") << 111u << 0x48u << true << 0x26u;
    QTest::newRow("keypad 8") << 80u << 0x48u << false << 0x68u;
    QTest::newRow("F10") << 76u << 0x44u << false << 0x79u;
    QTest::newRow("left Windows") << 133u << 0x5Bu << true << 0x5Bu;
    QTest::newRow("unknown") << 255u << 0u << false << 0u;
    QTest::newRow("below the range") << 3u << 0u << false << 0u;
}

void tst_winhooks::keyTable()
{
    QFETCH(uint, keycode);
    QFETCH(uint, scan);
    QFETCH(bool, extended);
    QFETCH(uint, vk);
    const WinHooks::KeyTranslation key = WinHooks::translateKeycode(keycode);
    QCOMPARE(uint(key.scanCode), scan);
    QCOMPARE(key.extended, extended);
    QCOMPARE(uint(key.vkCode), vk);
}

int main(int argc, char **argv)
{
    // Only injected records: the shared display's input stays out.
    qunsetenv("DISPLAY");
    QCoreApplication app(argc, argv);
    tst_winhooks test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winhooks.moc"
