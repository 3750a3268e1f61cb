// What a build puts into the application directory: pages and scripts are refreshed, while
// settings and profile files, once there, are the user's and survive a rebuild.

#include "childprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_viewinstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstInstallCopiesEverySampleFile();
    void rebuildKeepsUserFilesAndRefreshesPages_data();
    void rebuildKeepsUserFilesAndRefreshesPages();

private:
    bool install();
    static QByteArray read(const QString &path);
    static bool write(const QString &path, const QByteArray &bytes);
    QStringList sampleFiles() const; // relative to the application directory
    QString sourceOf(const QString &installed) const;

    // Replaced by init before every test function and data row, so each run installs into an empty
    // directory; the previous directory goes away with its QTemporaryDir.
    std::unique_ptr<QTemporaryDir> appDir;
};

void tst_viewinstall::init()
{
    appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(appDir->isValid());
}

// Runs the install script in CMake script mode against appDir and forwards its output. Returns
// true only when the script finishes within 60000 ms, exits normally and returns 0. The -D
// definitions come before -P because CMake applies only definitions given ahead of the script.
bool tst_viewinstall::install()
{
    ChildProcess cmake;
    cmake.setProcessChannelMode(QProcess::ForwardedChannels);
    cmake.start(QStringLiteral(CMAKE_COMMAND_PATH),
                {QStringLiteral("-DSOURCE_DIR=" VIEW_SOURCE_DIR),
                 QStringLiteral("-DAPP_DIR=") + appDir->path(), QStringLiteral("-P"),
                 QStringLiteral(VIEW_SOURCE_DIR "/install_files.cmake")});
    return cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit &&
           cmake.exitCode() == 0;
}

// A file that cannot be opened reads as an empty array.
QByteArray tst_viewinstall::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates an existing file, so afterwards it holds exactly these bytes; returns true
// only when every byte was written.
bool tst_viewinstall::write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lists every file under the source pages and Resources trees as it lands in the application
// directory. For example, pages/xml/configuration.xml becomes view/xml/configuration.xml, while
// Resources paths keep their prefix.
QStringList tst_viewinstall::sampleFiles() const
{
    QStringList files;
    for (const char *tree : {"pages", "Resources"}) {
        const QString root = QStringLiteral(VIEW_SOURCE_DIR "/") + QLatin1String(tree);
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = QDir(root).relativeFilePath(it.next());
            files << (qstrcmp(tree, "pages") == 0 ? QStringLiteral("view/")
                                                  : QStringLiteral("Resources/")) +
                         relative;
        }
    }
    return files;
}

// Maps an installed path back to its source. Replacing the four characters of view keeps the
// slash, so view/index.html becomes pages/index.html; Resources paths pass through unchanged.
QString tst_viewinstall::sourceOf(const QString &installed) const
{
    QString relative = installed;
    if (relative.startsWith(QLatin1String("view/")))
        relative.replace(0, 4, QStringLiteral("pages"));
    return QStringLiteral(VIEW_SOURCE_DIR "/") + relative;
}

void tst_viewinstall::firstInstallCopiesEverySampleFile()
{
    QVERIFY(install());
    const QStringList files = sampleFiles();
    // Both known files must be listed, so an empty or misplaced source tree cannot pass the loop
    // below without checking anything.
    QVERIFY(files.contains(QStringLiteral("Resources/profiles/conf.xml")));
    QVERIFY(files.contains(QStringLiteral("view/index.html")));
    for (const QString &file : files)
        QVERIFY2(read(appDir->filePath(file)) == read(sourceOf(file)), qPrintable(file));
}

void tst_viewinstall::rebuildKeepsUserFilesAndRefreshesPages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("kept"); // an edit survives the next build
    QTest::newRow("settings") << "Resources/profiles/conf.xml" << true;
    QTest::newRow("page's profile file") << "view/xml/configuration.xml" << true;
    QTest::newRow("page") << "view/index.html" << false;
    QTest::newRow("script") << "view/app.js" << false;
    QTest::newRow("style sheet") << "view/style.css" << false;
}

void tst_viewinstall::rebuildKeepsUserFilesAndRefreshesPages()
{
    QFETCH(QString, file);
    QFETCH(bool, kept);
    QVERIFY(install());
    const QString path = appDir->filePath(file);
    // Written over the row's file after a first install. A kept file must return these exact bytes
    // after the rebuild; any other file must match its source again.
    const QByteArray edited = "<root><client language=\"jp\"/></root>\r\n";
    QVERIFY(write(path, edited));

    QVERIFY(install());
    QCOMPARE(read(path), kept ? edited : read(sourceOf(file)));

    // A removed file of either kind comes back.
    QVERIFY(QFile::remove(path));
    QVERIFY(install());
    QCOMPARE(read(path), read(sourceOf(file)));
}

QTEST_GUILESS_MAIN(tst_viewinstall)
#include "tst_viewinstall.moc"
