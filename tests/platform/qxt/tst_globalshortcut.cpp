/*
 * Tests the global-shortcut class in two modes. In the emulated mode, switched on through the
 * testing hooks, keys are held and pressed inside the process. In the real X11 mode, a second Xlib
 * connection grabs keys or fakes presses through the XTest library, which is loaded at run time.
 * cleanup runs after each test function and data row, releasing every held key and turning
 * emulation off, so the X11 tests start unemulated. The last test takes two key texts from the
 * sample settings file and checks that each one registers and is delivered when typed.
 */
#include <QX11Info>
#include <QXmlStreamReader>
#include <QtTest>

#include "qxtglobalshortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

class tst_globalshortcut : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void emulatedRegistration_data();
    void emulatedRegistration();
    void newKeyReplacesOldRegistration();
    void failedRegistrationHoldsNothing();
    void destructionReleasesKey();
    void emulatedPressEmitsActivated();
    void x11KeyTakenByAnotherClientFails();
    void x11KeyPressActivatesShortcut();
    void sampleSettingsKeysReachTheProgram_data();
    void sampleSettingsKeysReachTheProgram();

private:
    // Opens a separate connection to the default display, so its grabs and fake key events come
    // from a second client; each caller closes it.
    static Display *otherClient();
};

static QKeySequence key(const char *text)
{
    // Parses with NativeText, the same form the data rows' strings are written in.
    return QKeySequence(QString::fromLatin1(text), QKeySequence::NativeText);
}

void tst_globalshortcut::cleanup()
{
    // Runs after every test function and after each data row. Without the release, a key held in
    // one row would make the next row's registration fail. Leaving emulation on would fail the X11
    // tests' isEmulated check.
    QxtGlobalShortcutTesting::releaseAllKeys();
    QxtGlobalShortcutTesting::setEmulated(false);
}

void tst_globalshortcut::emulatedRegistration_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("takenByOther"); // empty: nothing taken
    QTest::addColumn<bool>("registered");
    QTest::newRow("free key") << "Ctrl+Alt+S"
                              << "" << true;
    QTest::newRow("function key") << "Shift+F12"
                                  << "" << true;
    QTest::newRow("taken key") << "Ctrl+Alt+S"
                               << "Ctrl+Alt+S" << false;
    // Holding is per full combination: Ctrl+S held by another holder does not block Ctrl+Alt+S.
    QTest::newRow("same key, other modifiers") << "Ctrl+Alt+S"
                                               << "Ctrl+S" << true;
    QTest::newRow("empty text") << ""
                                << "" << false;
    // A modifier with no key and a key name that does not parse both fail to register and hold
    // nothing.
    QTest::newRow("modifier alone") << "Ctrl"
                                    << "" << false;
    QTest::newRow("no key sequence") << "Ctrl+Alt+Nonsense"
                                     << "" << false;
}

void tst_globalshortcut::emulatedRegistration()
{
    QFETCH(QString, text);
    QFETCH(QString, takenByOther);
    QFETCH(bool, registered);
    QxtGlobalShortcutTesting::setEmulated(true);
    // takeKey marks the key as held by someone else before the shortcut tries it.
    if (!takenByOther.isEmpty())
        QxtGlobalShortcutTesting::takeKey(QKeySequence(takenByOther, QKeySequence::NativeText));
    QxtGlobalShortcut shortcut;
    const QKeySequence sequence(text, QKeySequence::NativeText);
    QCOMPARE(shortcut.setShortcut(sequence), registered);
    QCOMPARE(shortcut.isRegistered(), registered);
    // isHeld must agree with the result, so a failed registration leaves the key free.
    QCOMPARE(QxtGlobalShortcutTesting::isHeld(sequence), registered);
}

void tst_globalshortcut::newKeyReplacesOldRegistration()
{
    QxtGlobalShortcutTesting::setEmulated(true);
    QxtGlobalShortcut first;
    QxtGlobalShortcut second;
    QVERIFY(first.setShortcut(key("Ctrl+Alt+A")));
    QVERIFY(!second.setShortcut(key("Ctrl+Alt+A"))); // one holder per key in this process too
    // Moving first to B releases A, which is why second can take A two lines below.
    QVERIFY(first.setShortcut(key("Ctrl+Alt+B")));
    QVERIFY(!QxtGlobalShortcutTesting::isHeld(key("Ctrl+Alt+A")));
    QVERIFY(second.setShortcut(key("Ctrl+Alt+A")));
    QVERIFY(first.setShortcut(key("Ctrl+Alt+B"))); // registering its own key again works
}

void tst_globalshortcut::failedRegistrationHoldsNothing()
{
    QxtGlobalShortcutTesting::setEmulated(true);
    QxtGlobalShortcutTesting::takeKey(key("Ctrl+Alt+T"));
    QxtGlobalShortcut shortcut;
    QVERIFY(shortcut.setShortcut(key("Ctrl+Alt+C")));
    // A failed change drops the old key too, so afterwards the shortcut holds neither C nor T.
    QVERIFY(!shortcut.setShortcut(key("Ctrl+Alt+T")));
    QVERIFY(!shortcut.isRegistered());
    QVERIFY(!QxtGlobalShortcutTesting::isHeld(key("Ctrl+Alt+C")));
    // With nothing registered, unsetShortcut reports false.
    QVERIFY(!shortcut.unsetShortcut());
}

void tst_globalshortcut::destructionReleasesKey()
{
    QxtGlobalShortcutTesting::setEmulated(true);
    {
        // The constructor that takes a sequence registers at once. Leaving the block destroys the
        // shortcut, which must free the key for the later setShortcut.
        QxtGlobalShortcut shortcut(key("Ctrl+Alt+D"));
        QVERIFY(shortcut.isRegistered());
    }
    QVERIFY(!QxtGlobalShortcutTesting::isHeld(key("Ctrl+Alt+D")));
    QxtGlobalShortcut again;
    QVERIFY(again.setShortcut(key("Ctrl+Alt+D")));
}

void tst_globalshortcut::emulatedPressEmitsActivated()
{
    QxtGlobalShortcutTesting::setEmulated(true);
    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    // press reports whether some holder took the key. It is false before registration, and false
    // for Ctrl+P, which differs from Ctrl+Alt+P by one modifier.
    QVERIFY(!QxtGlobalShortcutTesting::press(key("Ctrl+Alt+P")));
    QVERIFY(shortcut.setShortcut(key("Ctrl+Alt+P")));
    QVERIFY(!QxtGlobalShortcutTesting::press(key("Ctrl+P")));
    QVERIFY(QxtGlobalShortcutTesting::press(key("Ctrl+Alt+P")));
    // Checked without waiting, since in emulation the signal is emitted during press itself.
    QCOMPARE(activated.count(), 1);
}

Display *tst_globalshortcut::otherClient()
{
    return XOpenDisplay(nullptr);
}

void tst_globalshortcut::x11KeyTakenByAnotherClientFails()
{
    if (!QX11Info::isPlatformX11())
        QSKIP("needs an X display");
    // Relies on cleanup having switched emulation off after the earlier tests.
    QVERIFY(!QxtGlobalShortcutTesting::isEmulated());
    Display *other = otherClient();
    QVERIFY(other);
    // Keycodes belong to the server, so the code found on this connection also serves the later
    // connection.
    const int code = XKeysymToKeycode(other, XK_F9);
    XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    // XSync makes sure the other client's grab has reached the server before the shortcut tries
    // the same combination.
    XSync(other, False);

    QxtGlobalShortcut shortcut;
    QVERIFY(!shortcut.setShortcut(key("Ctrl+Alt+F9")));
    QVERIFY(!shortcut.isRegistered());
    // Grabs are per modifier set, so Ctrl+Shift+F9 is still free while Ctrl+Alt+F9 is taken.
    QVERIFY(shortcut.setShortcut(key("Ctrl+Shift+F9")));

    XUngrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);
    QxtGlobalShortcut freed;
    QVERIFY(freed.setShortcut(key("Ctrl+Alt+F9")));
    // Our own grab now blocks another client.
    other = otherClient();
    bool refused = false;
    // The handler is a captureless lambda so it can convert to an Xlib function pointer; it
    // reaches the local flag through this static pointer instead of a capture.
    static bool *refusedFlag;
    refusedFlag = &refused;
    // Xlib reports the refused grab asynchronously as a BadAccess error. The handler records it
    // during the XSync below and returns 0, so Xlib's default handler, which would end the
    // process, is not used.
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *event) {
        if (event->error_code == BadAccess)
            *refusedFlag = true;
        return 0;
    });
    XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    // The previous handler is restored before the connection closes.
    XSetErrorHandler(previous);
    XCloseDisplay(other);
    QVERIFY(refused);
}

void tst_globalshortcut::x11KeyPressActivatesShortcut()
{
    if (!QX11Info::isPlatformX11())
        QSKIP("needs an X display");
    using FakeKey = int (*)(Display *, unsigned int, int, unsigned long);
    // XTest is loaded at run time, and without it the test is skipped rather than failed.
    void *xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtest)
        QSKIP("no XTest library to press keys with");
    auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtest, "XTestFakeKeyEvent"));
    QVERIFY(fakeKey);

    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    QVERIFY(shortcut.setShortcut(key("Ctrl+Alt+K")));

    Display *other = otherClient();
    QVERIFY(other);
    const unsigned int ctrl = XKeysymToKeycode(other, XK_Control_L);
    const unsigned int alt = XKeysymToKeycode(other, XK_Alt_L);
    const unsigned int k = XKeysymToKeycode(other, XK_k);
    const unsigned int j = XKeysymToKeycode(other, XK_j);
    // J is already held with Ctrl+Alt when K goes down; the shortcut must still fire exactly once.
    for (unsigned int code : {ctrl, alt, j, k})
        fakeKey(other, code, True, 0);
    for (unsigned int code : {k, j, alt, ctrl})
        fakeKey(other, code, False, 0);
    XSync(other, False);
    QTRY_COMPARE(activated.count(), 1);

    // From here on, presses of Ctrl+Alt+K must no longer be reported.
    shortcut.unsetShortcut();
    // A shortcut still set, pressed after: once it is reported, the keys before it came too.
    QxtGlobalShortcut marker;
    QSignalSpy markerActivated(&marker, &QxtGlobalShortcut::activated);
    QVERIFY(marker.setShortcut(key("Ctrl+Alt+J")));
    // K is typed before J, so by the time the marker's count reaches 1 the K press has been
    // processed, and activated staying at 1 shows it went unreported.
    for (unsigned int code : {ctrl, alt, k})
        fakeKey(other, code, True, 0);
    for (unsigned int code : {k, alt, ctrl})
        fakeKey(other, code, False, 0);
    for (unsigned int code : {ctrl, alt, j})
        fakeKey(other, code, True, 0);
    for (unsigned int code : {j, alt, ctrl})
        fakeKey(other, code, False, 0);
    XSync(other, False);
    QTRY_COMPARE(markerActivated.count(), 1);
    QCOMPARE(activated.count(), 1);
    XCloseDisplay(other);
    dlclose(xtest);
}

void tst_globalshortcut::sampleSettingsKeysReachTheProgram_data()
{
    QTest::addColumn<QString>("text");
    // The file is found under a source directory taken from the environment; if it cannot be
    // opened, the check fails with its path in the message.
    QFile conf(qEnvironmentVariable("VARNOK_SOURCE_DIR") +
               QStringLiteral("/view/Resources/profiles/conf.xml"));
    QVERIFY2(conf.open(QIODevice::ReadOnly), qPrintable(conf.fileName()));
    QXmlStreamReader xml(&conf);
    // Walks start elements from the top. The root element is entered rather than skipped so that
    // its children are read, and any other element is skipped whole. At the first client element,
    // one row is added for each of the two attributes, and the function returns.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("client")) {
            for (const char *name : {"showConf", "testTool"})
                QTest::newRow(name) << xml.attributes().value(QLatin1String(name)).toString();
            return;
        }
        if (xml.name() != QLatin1String("root"))
            xml.skipCurrentElement();
    }
    // Reached only when no client element was found.
    QFAIL("no client element");
}

void tst_globalshortcut::sampleSettingsKeysReachTheProgram()
{
    QFETCH(QString, text);
    const QKeySequence sequence = key(text.toLatin1().constData());
    // Only a single chord can be registered and typed by the code below.
    QCOMPARE(sequence.count(), 1);
    // The first element holds key and modifiers in one int. For example, Ctrl+Shift+F5 gives
    // ControlModifier|ShiftModifier|Key_F5, which the next two lines split into the modifier bits
    // and Key_F5.
    const int combined = sequence[0];
    const int modifiers = combined & int(Qt::KeyboardModifierMask);
    const int keyCode = combined & ~int(Qt::KeyboardModifierMask);
    // A desktop X server keeps Ctrl+Alt with a function key (console switch) and with
    // Backspace (server exit) for itself; a bare virtual display does not, so say it here.
    const bool ctrlAlt = (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier);
    QVERIFY2(!(ctrlAlt && keyCode >= Qt::Key_F1 && keyCode <= Qt::Key_F12), qPrintable(text));
    QVERIFY2(!(ctrlAlt && keyCode == Qt::Key_Backspace), qPrintable(text));

    if (!QX11Info::isPlatformX11())
        QSKIP("needs an X display");
    using FakeKey = int (*)(Display *, unsigned int, int, unsigned long);
    void *xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtest)
        QSKIP("no XTest library to press keys with");
    auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtest, "XTestFakeKeyEvent"));
    QVERIFY(fakeKey);

    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    QVERIFY(shortcut.setShortcut(sequence));
    Display *other = otherClient();
    QVERIFY(other);
    // The modifiers go first, in this fixed order, and the key goes last; only Control, Alt and
    // Shift are turned into keys.
    QList<unsigned int> codes;
    if (modifiers & Qt::ControlModifier)
        codes << XKeysymToKeycode(other, XK_Control_L);
    if (modifiers & Qt::AltModifier)
        codes << XKeysymToKeycode(other, XK_Alt_L);
    if (modifiers & Qt::ShiftModifier)
        codes << XKeysymToKeycode(other, XK_Shift_L);
    // The key's portable name is used as the X keysym name: Key_F5 gives "F5" and so XK_F5. A name
    // that X does not know fails the check below, with the name in the message.
    const QString keyName = QKeySequence(keyCode).toString(QKeySequence::PortableText);
    const KeySym keySym = XStringToKeysym(keyName.toLatin1().constData());
    QVERIFY2(keySym != NoSymbol, qPrintable(keyName));
    codes << XKeysymToKeycode(other, keySym);
    for (unsigned int code : codes)
        fakeKey(other, code, True, 0);
    // Released in reverse order: the key first, the modifiers last.
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        fakeKey(other, *it, False, 0);
    XSync(other, False);
    QTRY_COMPARE(activated.count(), 1);
    XCloseDisplay(other);
    dlclose(xtest);
}

QTEST_MAIN(tst_globalshortcut)
#include "tst_globalshortcut.moc"
