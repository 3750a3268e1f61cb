// The page's mode file as the process watcher reads its program bindings.

#include "watcher/process_moniter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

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
    return 0;
}
