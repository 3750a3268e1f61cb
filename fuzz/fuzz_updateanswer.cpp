// The update service's answer as the update check reads it, once as the check at start-up and
// once as the page's "checkUpdate" (which also shows that nothing is newer). A dialog that
// the answer opens is closed again at once.

#include "httprequestworker.h"
#include "updatedlg.h"
#include "updatesettings.h"
#include "updatesystem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace cef_logging {
// The browser runtime's own switch of the log; the lines are formatted all the same.
void setLogFile(const std::string &absolutePath, int minimum);
} // namespace cef_logging

namespace {

struct Harness
{
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
        QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
        {
            // No service listens there: the one real query fails at once.
            QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1:1"));
        }
        cef_logging::setLogFile(configDir.filePath(QStringLiteral("web.log")).toStdString(), 3);
        static int argc = 1;
        static char name[] = "fuzz_updateanswer";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // No network plugins: their threads would outlive the application object.
        QCoreApplication::setLibraryPaths(QStringList());

        // The page's check remembers to show the information page: only a query sets that.
        pageCheck = new UpdateCheck;
        pageCheck->queryUpgrade(QString(), QString(), QStringLiteral("1.0.0"), true);
        HttpRequestWorker *query = pageCheck->findChild<HttpRequestWorker *>();
        bool answered = false;
        QObject::connect(query, &HttpRequestWorker::on_execution_finished,
                         [&answered] { answered = true; });
        QElapsedTimer clock;
        clock.start();
        while (!answered && !clock.hasExpired(10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!answered)
            __builtin_trap();
        startCheck = new UpdateCheck;
        worker = new HttpRequestWorker;
    }

    // Opens and replaces a dialog once, so that Qt's window statics exist before the exit
    // handler that deletes the dialogs is registered (handlers run in reverse order).
    void warmUp();

    // At exit, before the leak check: the network manager's thread goes with the checks.
    ~Harness()
    {
        delete worker;
        delete startCheck;
        delete pageCheck;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete app;
    }

    QTemporaryDir configDir;
    QApplication *app = nullptr;
    UpdateCheck *startCheck = nullptr;
    UpdateCheck *pageCheck = nullptr;
    HttpRequestWorker *worker = nullptr;
};

// Hands the answer to the check; true when it opened a dialog, which is closed at once.
bool answer(UpdateCheck *check, HttpRequestWorker *worker)
{
    bool opened = false;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [check, &opened] {
        if (updateDlg *dialog = check->currentDialog()) {
            if (dialog->isVisible()) {
                opened = true;
                dialog->reject();
            }
        }
    });
    closer.start();
    check->handle_doCheckUpdate(worker);
    closer.stop();
    return opened;
}

Harness *harness = nullptr;

void Harness::warmUp()
{
    worker->response = R"({"code":0,"ret":{"type":"0","deployment":"html"}})";
    if (!answer(startCheck, worker) || !answer(startCheck, worker))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!harness) {
        harness = new Harness;
        harness->warmUp();
        std::atexit([] { delete harness; });
    }
    harness->worker->response = QByteArray(reinterpret_cast<const char *>(data), int(size));
    harness->worker->errorType = QNetworkReply::NoError;
    const bool atStart = answer(harness->startCheck, harness->worker);
    const bool onPage = answer(harness->pageCheck, harness->worker);
    // The page's check shows whatever the start's check shows, and perhaps the information.
    if (atStart && !onPage)
        __builtin_trap();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
