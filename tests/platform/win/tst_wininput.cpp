// The input settings of the Windows layer: Windows' validation and results, the pointer
// speed as the X server's acceleration, the Qt values of the running program and what goes
// to the user profile in the registry store.

#include "privatexserver.h"
#include "winapi.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

#include "../support/xlib_quiet.h"

namespace {

// SPI_SETMOUSESPEED and SPI_SETWHEELSCROLLLINES take the value itself in pvParam, not a pointer to
// it, hence the integer cast to PVOID.
PVOID speedArgument(intptr_t speed)
{
    return reinterpret_cast<PVOID>(speed);
}

// Acceleration as XGetPointerControl reports it: numerator over denominator, plus the threshold.
struct PointerControl
{
    int numerator = 0;
    int denominator = 0;
    int threshold = 0;
};

// Reads through a connection of its own; without a server every field stays 0, which fails the
// denominator check of the caller.
PointerControl pointerControl(const QByteArray &display)
{
    PointerControl control;
    Display *connection = XOpenDisplay(display.constData());
    if (!connection)
        return control;
    XGetPointerControl(connection, &control.numerator, &control.denominator, &control.threshold);
    XCloseDisplay(connection);
    return control;
}

} // namespace

class tst_wininput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void mouseSpeedOutsideOneToTwentyFails_data();
    void mouseSpeedOutsideOneToTwentyFails();
    void mouseSpeedBecomesTheXPointerAcceleration_data();
    void mouseSpeedBecomesTheXPointerAcceleration();
    void mouseSpeedWithoutDisplayIsKeptForTheSession();
    void wheelLinesReachQtAndTheProfile();
    void doubleClickTimeFollowsWindowsLimits_data();
    void doubleClickTimeFollowsWindowsLimits();
    void keyboardLayoutTexts_data();
    void keyboardLayoutTexts();
    void unknownActionFails();

private:
    // Holds the registry store file for the whole test case.
    QTemporaryDir dir;
    PrivateXServer server;
    // Stays open for the whole case; see initTestCase.
    Display *desktopClient = nullptr;
};

void tst_wininput::initTestCase()
{
    QVERIFY(dir.isValid());
    // Every registry write of this case goes to a file inside dir.
    WinRegistry::setStorePath(dir.filePath("registry.json"));
    // Without a server the case still runs; only the test that needs X is skipped.
    if (!server.isRunning())
        return;
    server.useAsDisplay();
    // The server resets its settings when its last client leaves; a desktop always has
    // clients of its own.
    desktopClient = XOpenDisplay(server.name().constData());
    QVERIFY(desktopClient);
}

void tst_wininput::cleanupTestCase()
{
    if (desktopClient)
        XCloseDisplay(desktopClient);
}

void tst_wininput::init()
{
    // Each test starts with an empty store and a fresh session, so a value left by another test
    // cannot pass its checks.
    WinRegistry::reset();
    WinInput::resetSession();
}

// Speeds below 1 and above 20, a negative one and one beyond 32 bits.
void tst_wininput::mouseSpeedOutsideOneToTwentyFails_data()
{
    QTest::addColumn<qlonglong>("speed");
    QTest::newRow("0") << 0LL;
    QTest::newRow("21") << 21LL;
    QTest::newRow("-1") << -1LL;
    QTest::newRow("huge") << 0x100000005LL;
}

// A refused speed leaves the X pointer speed as it was and writes nothing to the profile, even
// with SPIF_UPDATEINIFILE.
void tst_wininput::mouseSpeedOutsideOneToTwentyFails()
{
    QFETCH(qlonglong, speed);
    const int before = WinInput::xPointerSpeed();
    QCOMPARE(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, speedArgument(intptr_t(speed)),
                                   SPIF_UPDATEINIFILE),
             FALSE);
    QCOMPARE(WinInput::xPointerSpeed(), before);
    QVERIFY(
        !WinRegistry::value(HKEY_CURRENT_USER, "Control Panel\\Mouse", "MouseSensitivity").exists);
}

// Both ends of the range and two values between.
void tst_wininput::mouseSpeedBecomesTheXPointerAcceleration_data()
{
    QTest::addColumn<int>("speed");
    for (int speed : {1, 7, 10, 20})
        QTest::addRow("%d", speed) << speed;
}

// A valid speed becomes the X acceleration, comes back from SPI_GETMOUSESPEED and, with
// SPIF_UPDATEINIFILE, is stored as the text MouseSensitivity.
void tst_wininput::mouseSpeedBecomesTheXPointerAcceleration()
{
    QFETCH(int, speed);
    if (!server.isRunning())
        QSKIP("needs Xvfb");
    QCOMPARE(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, speedArgument(speed), SPIF_UPDATEINIFILE),
             TRUE);
    // Read back by another client, straight from the server.
    const PointerControl control = pointerControl(server.name());
    QVERIFY(control.denominator > 0);
    // Acceleration is speed over ten: for speed 7, a numerator of 7 over 10 gives 7 * 10.0 / 10 =
    // 7; qRound lets other pairs pass if their ratio rounds back.
    QCOMPARE(qRound(control.numerator * 10.0 / control.denominator), speed);
    QCOMPARE(WinInput::xPointerSpeed(), speed);
    int current = 0;
    QCOMPARE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &current, 0), TRUE);
    QCOMPARE(current, speed);
    QCOMPARE(
        WinRegistry::stringValue(HKEY_CURRENT_USER, "Control Panel\\Mouse", "MouseSensitivity"),
        QString::number(speed));
}

// With DISPLAY unset there is no X speed to read (0), the session starts at 10, and a set without
// SPIF_UPDATEINIFILE holds only for the session.
void tst_wininput::mouseSpeedWithoutDisplayIsKeptForTheSession()
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    QCOMPARE(WinInput::xPointerSpeed(), 0);
    int current = 0;
    QCOMPARE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &current, 0), TRUE);
    QCOMPARE(current, 10);
    // Without SPIF_UPDATEINIFILE nothing reaches the profile.
    QCOMPARE(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, speedArgument(4), 0), TRUE);
    QCOMPARE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &current, 0), TRUE);
    QCOMPARE(current, 4);
    QVERIFY(
        !WinRegistry::value(HKEY_CURRENT_USER, "Control Panel\\Mouse", "MouseSensitivity").exists);
    // Later tests need DISPLAY back to reach the server.
    qputenv("DISPLAY", display);
}

// Wheel lines set with SPIF_UPDATEINIFILE reach QStyleHints and are stored under Control
// Panel\Desktop as REG_SZ text.
void tst_wininput::wheelLinesReachQtAndTheProfile()
{
    QCOMPARE(
        SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 7, speedArgument(7), SPIF_UPDATEINIFILE),
        TRUE);
    QCOMPARE(QGuiApplication::styleHints()->wheelScrollLines(), 7);
    UINT lines = 0;
    QCOMPARE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0), TRUE);
    QCOMPARE(lines, UINT(7));
    const WinRegistry::Value stored =
        WinRegistry::value(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WheelScrollLines");
    QCOMPARE(stored.type, DWORD(REG_SZ));
    QCOMPARE(
        WinRegistry::stringValue(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WheelScrollLines"),
        QString("7"));
    // Windows' "a page per notch" is taken, but Qt keeps its last value.
    QCOMPARE(SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, UINT(-1), nullptr, 0), TRUE);
    QCOMPARE(QGuiApplication::styleHints()->wheelScrollLines(), 7);
    QCOMPARE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0), TRUE);
    // UINT(-1) is kept and read back as it was given.
    QCOMPARE(lines, UINT(-1));
}

// Each row gives the time asked for and the time expected back: 0 gives 500 and anything above
// 5000 is held at 5000.
void tst_wininput::doubleClickTimeFollowsWindowsLimits_data()
{
    QTest::addColumn<uint>("requested");
    QTest::addColumn<int>("applied");
    QTest::newRow("970") << 970u << 970;
    QTest::newRow("200") << 200u << 200;
    QTest::newRow("0 is the default") << 0u << 500;
    QTest::newRow("held at 5000") << 9000u << 5000;
}

// The applied time must be the same from GetDoubleClickTime and from Qt's double-click interval.
void tst_wininput::doubleClickTimeFollowsWindowsLimits()
{
    QFETCH(uint, requested);
    QFETCH(int, applied);
    QCOMPARE(SetDoubleClickTime(requested), TRUE);
    QCOMPARE(GetDoubleClickTime(), UINT(applied));
    QCOMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval(), applied);
}

// Each row gives a layout text and the handle expected back; 0 marks a text that must be refused.
void tst_wininput::keyboardLayoutTexts_data()
{
    QTest::addColumn<QString>("klid");
    QTest::addColumn<quintptr>("layout"); // 0: refused
    QTest::newRow("0x0409") << "0x0409" << quintptr(0x04090409);
    QTest::newRow("00000407") << "00000407" << quintptr(0x04070407);
    QTest::newRow("variant") << "00010409" << quintptr(0xF0010409);
    QTest::newRow("empty") << "" << quintptr(0);
    QTest::newRow("not hex") << "zz" << quintptr(0);
    QTest::newRow("no language") << "00010000" << quintptr(0);
    QTest::newRow("too long") << "000000409" << quintptr(0);
}

void tst_wininput::keyboardLayoutTexts()
{
    QFETCH(QString, klid);
    QFETCH(quintptr, layout);
    // A known layout is made active first, so a refused text shows up as GetKeyboardLayout still
    // returning it.
    LoadKeyboardLayoutW(u"00000411", KLF_ACTIVATE);
    const HKL before = GetKeyboardLayout(0);
    const HKL loaded = LoadKeyboardLayoutW(reinterpret_cast<LPCWSTR>(klid.utf16()),
                                           KLF_ACTIVATE | KLF_SETFORPROCESS);
    QCOMPARE(reinterpret_cast<quintptr>(loaded), layout);
    // An accepted text becomes the active layout; a refused one changes nothing.
    QCOMPARE(GetKeyboardLayout(0), layout ? loaded : before);
    // lastKeyboardLayoutCall holds the text and flags of the second call, refused or not.
    QCOMPARE(WinInput::lastKeyboardLayoutCall().klid, klid);
    QCOMPARE(WinInput::lastKeyboardLayoutCall().flags, UINT(0x101));
    // Without KLF_ACTIVATE the layout is loaded, not made active.
    LoadKeyboardLayoutW(u"00000411", 0);
    QCOMPARE(GetKeyboardLayout(0), layout ? loaded : before);
}

// An unknown action fails, and so does a get with a null pvParam.
void tst_wininput::unknownActionFails()
{
    UINT value = 0;
    QCOMPARE(SystemParametersInfoW(0x1234, 0, &value, 0), FALSE);
    QCOMPARE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, nullptr, 0), FALSE);
}

int main(int argc, char **argv)
{
    // Offscreen lets QGuiApplication start without a display; a platform the caller already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tst_wininput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wininput.moc"
