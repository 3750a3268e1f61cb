// The baseline of the start-up figure: a bare QtWebEngine program showing one page in a
// window of the given size, with a persistent profile in the given folder. Like Varnok, it
// appends the page's console lines to web.log in the working folder.
//
//   startup_bare <page file> <profile folder> <width> <height>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>

namespace {

class ConsolePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message,
                                  int lineNumber, const QString &sourceId) override
    {
        QFile log(QStringLiteral("web.log"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("MMdd/HHmmss.zzz"));
        log.write(QStringLiteral("[%1:INFO:CONSOLE(%2)] \"%3\", source: %4 (%2)\n")
                      .arg(stamp)
                      .arg(lineNumber)
                      .arg(message, sourceId)
                      .toUtf8());
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: startup_bare <page file> <profile folder> <width> <height>\n");
        return 1;
    }
    // What Varnok's browser layer sets before QtWebEngine starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QString page = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int width = QString::fromLocal8Bit(argv[3]).toInt();
    const int height = QString::fromLocal8Bit(argv[4]).toInt();
    if (width <= 0 || height <= 0 || !QFile::exists(page) || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "startup_bare: bad page, folder or size\n");
        return 1;
    }

    QWebEngineProfile profile(QStringLiteral("bare"));
    profile.setPersistentStoragePath(folder);
    profile.setCachePath(folder);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    int result = 0;
    {
        // The view and its page go before the profile they use.
        QWebEngineView view;
        view.setPage(new ConsolePage(&profile, &view));
        view.resize(width, height);
        view.load(QUrl::fromLocalFile(page));
        view.show();
        result = application.exec();
    }
    return result;
}
