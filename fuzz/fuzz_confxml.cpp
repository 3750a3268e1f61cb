// conf.xml's bytes as the application reads its client settings from them, and on into what
// acts on the values: the window size bounded to the desktop, the two global shortcut keys
// registered (emulated: no X server), and the client version put back into the file as the
// exit's hand-off does when no update started.

#include "app/cefapplication.h"
#include "fuzz_files.h"
#include "pspecific_wnd.h"
#include "qxtglobalshortcut.h"
#include "winapi.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Harness
{
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_confxml";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication *app = nullptr;
    QTemporaryDir dir;
    QString confPath = dir.filePath(QStringLiteral("conf.xml"));
};

// The window's size as the main window takes it from "clientSize": at most the desktop.
void windowSize(const QMap<QString, QString> &settings)
{
    if (!settings.contains(QStringLiteral("clientSize")))
        return;
    const QStringList parts = settings.value(QStringLiteral("clientSize")).split(QLatin1Char(','));
    if (parts.size() < 2)
        return;
    const QSize asked(parts.at(0).toInt(), parts.at(1).toInt());
    const QSize size = WinLayer::boundedToDesktop(asked.expandedTo(QSize(0, 0)));
    const QSize desktop = QGuiApplication::primaryScreen()->availableSize();
    if (size.width() < 0 || size.height() < 0 || size.width() > desktop.width() ||
        size.height() > desktop.height())
        __builtin_trap();
}

// The two shortcuts as the main window registers them: one key cannot be had twice, and
// a released one is free again.
void shortcuts(const QMap<QString, QString> &settings)
{
    const QKeySequence showConf(settings.value(QStringLiteral("showConf")),
                                QKeySequence::NativeText);
    const QKeySequence testTool(settings.value(QStringLiteral("testTool")),
                                QKeySequence::NativeText);
    bool first = false;
    {
        QxtGlobalShortcut one;
        QxtGlobalShortcut two;
        first = one.setShortcut(showConf);
        const bool second = two.setShortcut(testTool);
        if (first && second && showConf == testTool)
            __builtin_trap();
    }
    if (first) {
        QxtGlobalShortcut again;
        if (!again.setShortcut(showConf))
            __builtin_trap();
    }
}

// The version put back: read again, the file gives that version and every other setting
// as before.
void restoreVersion(const Harness &harness, const QByteArray &bytes,
                    const QMap<QString, QString> &settings)
{
    if (!settings.contains(QStringLiteral("version")) || !writeFile(harness.confPath, bytes))
        return;
    const QString wanted = settings.value(QStringLiteral("version")) + QStringLiteral(".1");
    restoreClientVersion(harness.confPath, wanted);
    QMap<QString, QString> after;
    if (!readConfSettings(readFile(harness.confPath), after))
        __builtin_trap();
    QMap<QString, QString> expected = settings;
    expected.insert(QStringLiteral("version"), wanted);
    if (after != expected)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QMap<QString, QString> settings;
    settings.insert(QStringLiteral("kept"), QStringLiteral("1"));
    if (!readConfSettings(bytes, settings)) {
        // A refused file leaves what was read before.
        if (settings.size() != 1 || settings.value(QStringLiteral("kept")) != QLatin1String("1"))
            __builtin_trap();
        return 0;
    }
    windowSize(settings);
    shortcuts(settings);
    restoreVersion(*harness, bytes, settings);
    return 0;
}
