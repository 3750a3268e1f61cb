// The elevated start of the staged updater at exit, as main runs it: the suite re-launches
// itself with "--exit <application directory>"; the child stages a client whose installed
// updater is read-only, leaves its event loop, destroys its application object and only then
// hands off. The elevation prompt must still come up on the display; the suite answers it
// with a key press, as a user would.

#include "childprocess.h"
#include "app/cefapplication.h"
#include "pspecific_wnd.h"
#include "app/quit.h"
#include "updatepackage.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace cef_logging {
// exitChild points this log at web.log in the application directory, which the refused row of
// promptAfterTheApplicationObject later searches for the result line.
void setLogFile(const std::string &absolutePath, int minimum);
}

namespace {

// It must match both the publisher that initTestCase writes to the settings and the name given to
// makeSigner, so that the signed updater copies name the configured publisher.
const char publisherName[] = "Varnok Elevation Publisher";
// promptWindows compares each top-level window's whole text to this string to find the elevation
// prompt.
const char promptTitle[] = "User Account Control";

// A file that cannot be opened gives an empty array, just as an empty file does, so callers cannot
// tell the two apart; placeUpdater treats empty as failure.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This is the child side of the suite, which main runs on "--exit <dir>". It returns 3 when
// staging fails or does not call for elevation, and 4 if an application object outlives its block.
// Otherwise it returns 0 and prints "started 0" or "started 1", which the parent compares exactly
// with its row.
int exitChild(const QString &appDir)
{
    cef_logging::setLogFile((appDir + QStringLiteral("/web.log")).toStdString(), 0);
    // Both globals point at the directory the parent prepared, with a trailing slash.
    appFolder = stagingRoot = appDir + QLatin1Char('/');
    // It is declared outside the block so that it outlives the QApplication, and launchUpdater can
    // use what staging recorded after the application object is gone.
    ClientHandOff handOff;
    {
        // QApplication keeps references to argc and argv, so they live in the same block and
        // outlast it.
        int argc = 1;
        char name[] = "tst_elevatedhandoff";
        char *argv[] = {name, nullptr};
        QApplication application(argc, argv);
        // The parent's init made the installed updater mode 0555, so staging must both succeed and
        // report that the updater needs elevation.
        if (!stageUpdater(handOff) || !handOff.updaterNeedsElevation)
            return 3;
        handOff.clientUpdatePending = true;
        // A zero-delay quit makes exec return once the loop has started, so the child passes
        // through a real event loop before the application object is destroyed.
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        application.exec();
    }
    // This checks that destroying the QApplication cleared the global instance, so the handoff
    // below really runs with no application object.
    if (QCoreApplication::instance())
        return 4;
    // The elevation prompt comes up during this call; the parent finds it and types a key at it.
    const bool started = launchUpdater(handOff);
    std::printf("started %d\n", int(started));
    // The parent reads all of standard output only after exit and compares it exactly, so the line
    // is flushed before returning.
    std::fflush(stdout);
    return 0;
}

// This struct carries the list of matches through the LPARAM of EnumWindows.
struct FoundWindows
{
    QList<HWND> windows;
};

// The callback returns TRUE every time, so enumeration visits all windows and collects each one
// whose title equals promptTitle. The 128-unit buffer holds at most 127 characters plus the
// terminator.
BOOL collectPrompt(HWND window, LPARAM found)
{
    char16_t title[128] = {};
    if (GetWindowTextW(window, title, 128) > 0 &&
        QString::fromUtf16(title) == QLatin1String(promptTitle))
        reinterpret_cast<FoundWindows *>(found)->windows << window;
    return TRUE;
}

QList<HWND> promptWindows()
{
    FoundWindows found;
    EnumWindows(collectPrompt, reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

// A key press and release sent to the window, as the X server would deliver a typed key.
bool typeKey(HWND window, KeySym symbol)
{
    // Each call opens its own connection to the display named by DISPLAY and closes it before
    // returning, so it returns false when no display can be opened.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XKeyEvent key = {};
    key.display = display;
    // The window handle is used directly as the X window id.
    key.window = Window(reinterpret_cast<uintptr_t>(window));
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, symbol);
    key.type = KeyPress;
    // sent is true only if XSendEvent accepted both the press and the release.
    bool sent =
        XSendEvent(display, key.window, True, KeyPressMask, reinterpret_cast<XEvent *>(&key)) != 0;
    key.type = KeyRelease;
    sent = XSendEvent(display, key.window, True, KeyReleaseMask,
                      reinterpret_cast<XEvent *>(&key)) != 0 &&
           sent;
    // XSync flushes both events to the server before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

} // namespace

class tst_elevatedhandoff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void promptAfterTheApplicationObject_data();
    void promptAfterTheApplicationObject();

private:
    QString app(const QString &name = QString()) const { return appDir->path() + "/" + name; }
    QString staged() const { return app("tupdates/client/ready/Updater.exe"); }
    QString installed() const { return app("Updater.exe"); }
    bool placeUpdater(const QString &path, const QByteArray &tail);

    // This directory lives for the whole run; XDG_CONFIG_HOME points at it, so the settings file
    // and trust anchor land inside it and the child inherits them.
    QTemporaryDir configDir;
    // It is recreated in init and reset in cleanup, so each row gets a fresh application
    // directory.
    std::unique_ptr<QTemporaryDir> appDir;
    UpdatePackage::Certificate signer;
};

void tst_elevatedhandoff::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the elevation prompt needs a display (run under xvfb-run)");
    QVERIFY(configDir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    const UpdatePackage::Certificate authority = UpdatePackage::makeAuthority("Elevation Root");
    signer = UpdatePackage::makeSigner(authority, publisherName);
    const QString anchor = configDir.filePath("updater-root.pem");
    QVERIFY(UpdatePackage::writeFile(anchor, authority.certificatePem));
    QVERIFY(QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path()));
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    settings.setValue("update/trustAnchor", anchor);
    settings.setValue("update/publisher", publisherName);
}

void tst_elevatedhandoff::init()
{
    appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(appDir->isValid());
    QVERIFY(placeUpdater(installed(), "installed"));
    QVERIFY(placeUpdater(staged(), "staged"));
    QVERIFY(UpdatePackage::writeFile(app("tupdates/client/ready/Varnok"), "new client"));
    // The read-only installed updater keeps the child's staging from overwriting it, which forces
    // the elevated path.
    QVERIFY(::chmod(QFile::encodeName(installed()).constData(), 0555) == 0);
}

void tst_elevatedhandoff::cleanup()
{
    if (appDir)
        ::chmod(QFile::encodeName(installed()).constData(), 0755);
    appDir.reset();
}

// Each step runs only if the one before it succeeded. The copy gets the bytes of STANDIN_UPDATER
// plus the tail, mode 0755, and a detached signature at path + ".p7s".
bool tst_elevatedhandoff::placeUpdater(const QString &path, const QByteArray &tail)
{
    // Bytes after the program's end do not keep it from running.
    const QByteArray program = readBytes(QStringLiteral(STANDIN_UPDATER));
    return !program.isEmpty() && QDir().mkpath(QFileInfo(path).path()) &&
           UpdatePackage::writeFile(path, program + tail) &&
           ::chmod(QFile::encodeName(path).constData(), 0755) == 0 &&
           UpdatePackage::signProgram(path, signer, path + ".p7s");
}

void tst_elevatedhandoff::promptAfterTheApplicationObject_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: the staged updater runs") << true;
    QTest::newRow("refused: the ready folder goes") << false;
}

void tst_elevatedhandoff::promptAfterTheApplicationObject()
{
    QFETCH(bool, accept);
    ChildProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child runs on the xcb platform, so its windows are X windows that promptWindows and
    // typeKey can reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("VARNOK_ELEVATION"));
    child.setProcessEnvironment(env);
    // The child's standard error goes straight through, which leaves standard output holding only
    // the "started" line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit"), app()});
    QVERIFY(child.waitForStarted());

    // The prompt shows once the child's application object is gone; a key it missed while
    // coming up is typed again.
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    // The loop polls every 300 ms for up to 60 s. Each pass types the key at every prompt found,
    // so a key the prompt missed while it was coming up is sent again.
    while (child.state() != QProcess::NotRunning && !waited.hasExpired(60000)) {
        const QList<HWND> prompts = promptWindows();
        for (const HWND prompt : prompts) {
            shown = true;
            // "y" accepts the prompt and Escape refuses it.
            typeKey(prompt, accept ? XK_y : XK_Escape);
        }
        child.waitForFinished(300);
    }
    QCOMPARE(child.state(), QProcess::NotRunning);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(shown, "no elevation prompt was shown");
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()),
             QStringLiteral("started %1\n").arg(int(accept)));
    // After it is answered, the prompt window must close.
    QTRY_VERIFY(promptWindows().isEmpty());

    if (accept) {
        // The updater that started records its argument count and then each argument, one per
        // line, so "1\n-update\n" means the single argument -update. The wait allows 10 s because
        // the started process writes these files by itself.
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(staged() + ".args"), QByteArray("1\n-update\n"), 10000);
        QCOMPARE(QDir(QString::fromUtf8(readBytes(staged() + ".cwd")).trimmed()).canonicalPath(),
                 QDir(app()).canonicalPath());
        // On acceptance the ready folder stays for the updater to take over.
        QVERIFY(QFileInfo::exists(app("tupdates/client/ready/Varnok")));
    } else {
        QVERIFY(!QFileInfo::exists(app("tupdates/client/ready")));
        QVERIFY2(readBytes(app("web.log")).contains(", result: 5"), readBytes(app("web.log")));
    }
    // The read-only installed updater must never have been started, in either row.
    QVERIFY(!QFileInfo::exists(installed() + ".args"));
}

int main(int argc, char *argv[])
{
    // "--exit <dir>" takes the child path before any Qt application object exists; any other
    // arguments run the test suite under a QCoreApplication.
    if (argc >= 3 && !std::strcmp(argv[1], "--exit"))
        return exitChild(QString::fromLocal8Bit(argv[2]));
    QCoreApplication application(argc, argv);
    tst_elevatedhandoff test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_elevatedhandoff.moc"
