// The folders kept per user: the user's cache folder and the private folders below it, made
// and checked in a scratch folder where links, files and loose modes are set up first.

#include "winapi.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission and special bits of the path itself, masked with 07777, or -1 when lstat
// fails. Because lstat does not follow links, a link placed in a folder's spot is reported with
// its own mode and not its target's.
int modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class tst_winuserfolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cacheHomeFollowsTheBaseDirectoryRules_data();
    void cacheHomeFollowsTheBaseDirectoryRules();
    void privateFolderIsMadeOrChecked_data();
    void privateFolderIsMadeOrChecked();

private:
    // A fresh temporary folder is made for each test function in init and deleted in cleanup, so
    // one case's leftovers are gone before the next case starts.
    std::unique_ptr<QTemporaryDir> scratch;
    QByteArray savedHome;
    QByteArray savedCache;
};

void tst_winuserfolders::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // Both variables are saved before any case changes them. qgetenv gives a null array for an
    // unset variable, which is how cleanup knows to unset XDG_CACHE_HOME again rather than set it
    // to an empty value.
    savedHome = qgetenv("HOME");
    savedCache = qgetenv("XDG_CACHE_HOME");
}

void tst_winuserfolders::cleanup()
{
    qputenv("HOME", savedHome);
    if (savedCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);
    // Resetting the pointer deletes the temporary folder and everything a case made in it.
    scratch.reset();
}

void tst_winuserfolders::cacheHomeFollowsTheBaseDirectoryRules_data()
{
    QTest::addColumn<QString>("cacheHome"); // "-": unset; %s: the scratch folder
    QTest::addColumn<QString>("expected");
    // The trailing slash of an absolute value is expected to be dropped: "<scratch>/elsewhere/"
    // must come back as "<scratch>/elsewhere".
    QTest::newRow("absolute XDG_CACHE_HOME") << "%s/elsewhere/" << "%s/elsewhere";
    QTest::newRow("relative XDG_CACHE_HOME is ignored") << "relative/cache" << "%s/home/.cache";
    QTest::newRow("empty XDG_CACHE_HOME") << "" << "%s/home/.cache";
    QTest::newRow("no XDG_CACHE_HOME") << "-" << "%s/home/.cache";
}

void tst_winuserfolders::cacheHomeFollowsTheBaseDirectoryRules()
{
    QFETCH(QString, cacheHome);
    QFETCH(QString, expected);
    // HOME is set for every row, so the fallback rows compare against "<scratch>/home/.cache"
    // rather than the real home. The home folder itself is never created.
    qputenv("HOME", QFile::encodeName(scratch->filePath("home")));
    if (cacheHome == "-")
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.replace("%s", scratch->path())));
    QCOMPARE(WinUserFolders::cacheHome(), expected.replace("%s", scratch->path()));
}

void tst_winuserfolders::privateFolderIsMadeOrChecked_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("why"); // part of the reason for a refusal
    QTest::newRow("nothing there yet") << "" << true << "";
    QTest::newRow("base missing too") << "no base" << true << "";
    QTest::newRow("own folders already there") << "own" << true << "";
    QTest::newRow("own folder open to others") << "open" << true << "";
    QTest::newRow("link in place of the first level") << "link first" << false << "is a link";
    QTest::newRow("link in place of the last level") << "link last" << false << "is a link";
    QTest::newRow("file in place of a level") << "file" << false << "is a link or a file";
    QTest::newRow("another user's folder") << "foreign" << false << "belongs to another user";
    QTest::newRow("relative base") << "relative" << false << "not an absolute path";
}

void tst_winuserfolders::privateFolderIsMadeOrChecked()
{
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    QFETCH(QString, why);
    // base is not const because the "no base" and "relative" rows swap it after the scratch
    // folders are set up.
    QString base = scratch->filePath("cache");
    const QString first = base + "/Varnok";
    const QString last = first + "/Cache";
    const QString elsewhere = scratch->filePath("elsewhere");
    // The link rows point at this folder, and it must still be empty afterwards, showing that
    // nothing was created through a link.
    QVERIFY(QDir().mkpath(elsewhere));
    if (setup != "no base")
        QVERIFY(QDir().mkpath(base));
    // The real base was not made for this row, and base moves to three missing levels, so
    // privateFolder must create the whole chain.
    if (setup == "no base")
        base = scratch->filePath("made/below/cache");
    // In these rows the first level exists before the call. "own" also creates the last level,
    // "open" loosens the first level to 0755, which the usable check later expects back at 0700,
    // and "foreign" hands it to another user.
    if (setup == "own" || setup == "open" || setup == "link last" || setup == "foreign")
        QVERIFY(QDir().mkpath(first));
    if (setup == "own")
        QVERIFY(QDir().mkpath(last));
    if (setup == "open")
        QCOMPARE(::chmod(QFile::encodeName(first).constData(), 0755), 0);
    if (setup == "link first")
        QVERIFY(QFile::link(elsewhere, first));
    if (setup == "link last")
        QVERIFY(QFile::link(elsewhere, last));
    // An empty regular file takes the first level's place, and the scope closes it straight away.
    if (setup == "file") {
        QFile file(first);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (setup == "foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QCOMPARE(::chown(QFile::encodeName(first).constData(), 65534, 65534), 0);
    }
    if (setup == "relative")
        base = "relative/cache";

    QString reason;
    const QString folder =
        WinUserFolders::privateFolder(base, {QStringLiteral("Varnok"), QStringLiteral("Cache")},
                                      &reason);
    // In usable rows both levels must end at mode 0700, including a first level that existed with
    // looser bits. In the "no base" row the created base must be 0700 as well.
    if (usable) {
        QCOMPARE(folder, QDir::cleanPath(base + "/Varnok/Cache"));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(QFileInfo(folder).path()), 0700);
        if (setup == "no base")
            QCOMPARE(modeOf(base), 0700);
    } else {
        QCOMPARE(folder, QString());
        QVERIFY2(reason.contains(why), qPrintable(reason));
        // Nothing was made through a link, and what was there is as it was.
        QVERIFY(QDir(elsewhere).isEmpty());
        // When the first level belongs to another user, the call must stop before creating the
        // last level inside it.
        if (setup == "foreign")
            QVERIFY(!QFileInfo::exists(last));
    }
}

QTEST_GUILESS_MAIN(tst_winuserfolders)
#include "tst_winuserfolders.moc"
