// The page's mode file as the process watcher reads its program bindings, and on into its
// path mapping: each bound program, as a process image path in device form on any drive, maps
// back to the path that was bound.

#include "watcher/process_moniter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include "win_process.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_modefile";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static const QString dir = QCoreApplication::applicationDirPath() + "/view/xml";
    static const bool made = QDir().mkpath(dir);
    static QThread thread; // never started: the watcher only parses here
    static ProcessMoniter *watcher = new ProcessMoniter(&thread);
    Q_UNUSED(app)
    Q_UNUSED(made)

    QFile file(dir + "/configuration.xml");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    watcher->loadBindings();
    if (watcher->lastRunning.keys() != watcher->boundModes.keys())
        __builtin_trap();

    // Two volumes whose names share a prefix: the longer must never be taken for the shorter.
    static const bool mapped = [] {
        WinProcess::setDriveMap({{QLatin1Char('C'), QStringLiteral("\\Device\\HarddiskVolume1"),
                                  QStringLiteral("/")},
                                 {QLatin1Char('D'), QStringLiteral("\\Device\\HarddiskVolume10"),
                                  QStringLiteral("/")}});
        return true;
    }();
    Q_UNUSED(mapped)
    for (auto it = watcher->boundModes.cbegin(); it != watcher->boundModes.cend(); ++it) {
        const QString &bound = it.key();
        if (bound.isEmpty())
            __builtin_trap();
        // Only a drive-letter path of a mapped drive, as a Windows process path is.
        if (bound.size() < 3 || bound.at(1) != QLatin1Char(':') ||
            bound.at(2) != QLatin1Char('\\') || bound.contains(QChar(0)))
            continue;
        const QChar letter = bound.at(0);
        if (letter != QLatin1Char('C') && letter != QLatin1Char('D'))
            continue;
        const QString device = (letter == QLatin1Char('C')
                                    ? QStringLiteral("\\Device\\HarddiskVolume1")
                                    : QStringLiteral("\\Device\\HarddiskVolume10")) +
                               bound.mid(2);
        WCHAR output[MAX_PATH];
        const bool found = ProcessMoniter::devicePathToDosPath(
            reinterpret_cast<LPCWSTR>(device.utf16()), output);
        // Found exactly when the path fits with its terminator, and then it is the bound one.
        if (found != (bound.size() < MAX_PATH))
            __builtin_trap();
        if (found && QString::fromUtf16(reinterpret_cast<const char16_t *>(output)) != bound)
            __builtin_trap();
    }
    return 0;
}
