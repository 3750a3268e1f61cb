// The disk full at every write of the user's files reachable from the page: the flushes of the
// minimise request and the profile commands, the exported pfd files, the client version a
// downloaded update stores or the exit puts back, and the tray's quit. Each row: what the page is
// answered or the program does, and that the old file stays byte-identical with no temporary file
// left.

#include <QtTest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>

#include "app/cefapplication.h"
#include "diskfull.h"
#include "commands/exported_files.h"
#include "desktop/filedialogs.h"
#include "hostfixture.h"
#include "pspecific_wnd.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "window/systemtray.h"
#include "updatedlg.h"

using namespace HostFixture;

namespace {

const QByteArray oldProfile("<root>\r\n<mode name=\"old\"/>\r\n</root>\r\n");
const QString oldText("<root>\n<mode name=\"old\"/>\n</root>\n"); // as the cache holds it

QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

const char confFile[] = "Resources/profiles/conf.xml";
const QByteArray oldConf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n"
                         "    <client version=\"1.0.0\" language=\"en\" closeFunc=\"0\"/>\r\n"
                         "</root>\r\n");

// Larger than the limit's 4 KiB.
QString bigValue()
{
    return QString(5000, QLatin1Char('v'));
}

QString largeProfile()
{
    return "<root>\n<mode name=\"" + bigValue() + "\"/>\n</root>\n";
}

// The current mode, of index 2, is the large one.
QString modesProfile()
{
    return "<root>\n<modes currentMode=\"2\">\n<mode index=\"1\" name=\"small\"/>\n"
           "<mode index=\"2\" name=\"" + bigValue() + "\"/>\n</modes>\n</root>\n";
}

} // namespace

class tst_faults_disk : public QObject
{
    Q_OBJECT

private:
    cefApplication *app = nullptr;
    qcef *window = nullptr;
    CefRefPtr<CefBrowser> page;
    QString profile;

    void writeOldProfile()
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(oldProfile), qint64(oldProfile.size()));
    }
    static QByteArray onDisk(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList filesIn(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startRuntime(new ClientApp));
        app = qobject_cast<cefApplication *>(QCoreApplication::instance());
        window = publishAndShowMainWindow();
        QVERIFY(window);
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        CefTesting::waitForIdle();
        const QString dir = QCoreApplication::applicationDirPath() + "/view/xml";
        QVERIFY(QDir().mkpath(dir));
        profile = dir + "/disk.xml";
    }
    void cleanupTestCase()
    {
        page = nullptr;
        unpublishApplication();
        closeAllBrowsers();
    }

    void pageWriteWithTheDiskFull_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("changeCached"); // a large profile change waits in the cache
        QTest::addColumn<QString>("file");      // under the application directory
        QTest::addColumn<QStringList>("answered"); // what the page gets with the disk full
        QTest::addColumn<QString>("save");          // writes the kept change once there is room
        QTest::addColumn<QString>("saved");         // its answer

        const QString profile = "view/xml/disk.xml";
        const QString savexml = R"({"funcname":"savexml"})";
        const QString savexmlAnswer = "success:save xml success";
        QTest::newRow("minimise") << R"({"funcname":"minisizeWindow"})" << true << profile
                                  << QStringList{"success:"} << savexml << savexmlAnswer;
        QTest::newRow("savexml") << savexml << true << profile << QStringList() << savexml
                                 << savexmlAnswer;
        // The edit is kept and answered; its write waits for the next flush with room.
        QTest::newRow("modifyProfile")
            << QString("{\"funcname\":\"modifyProfile\",\"filePath\":\"view/xml/disk.xml\","
                       "\"xpath\":\"/root/mode\",\"attribute\":\"name\","
                       "\"attributeValue\":\"%1\"}")
                   .arg(bigValue())
            << false << profile << QStringList{"success:modifyProfile success!"} << savexml
            << savexmlAnswer;
        QTest::newRow("closeApp, hiding") << R"({"funcname":"closeApp"})" << true << profile
                                          << QStringList{"success:modify conf sucess"} << savexml
                                          << savexmlAnswer;
        // Not saved, so not answered; the setting is kept in memory: the next conf.xml write
        // carries it.
        QTest::newRow("setConf")
            << QString("{\"funcname\":\"setConf\",\"confKey\":\"version\",\"confValue\":\"%1\"}")
                   .arg(bigValue())
            << false << confFile << QStringList()
            << R"({"funcname":"setConf","confKey":"language","confValue":"en"})"
            << "success:modify conf sucess";
    }

    void pageWriteWithTheDiskFull()
    {
        QFETCH(QString, request);
        QFETCH(bool, changeCached);
        QFETCH(QString, file);
        QFETCH(QStringList, answered);
        QFETCH(QString, save);
        QFETCH(QString, saved);

        // The old text cached and written, as after an earlier save.
        QVERIFY(window->profileCache().setCachedText(profile, oldText));
        QVERIFY(window->profileCache().flushDirtyXmlFiles());
        QCOMPARE(onDisk(profile), oldProfile);
        const QString path = QCoreApplication::applicationDirPath() + '/' + file;
        const QByteArray old = onDisk(path);
        QVERIFY(!old.isEmpty());
        const QString dir = QFileInfo(path).path();
        const QStringList before = filesIn(dir);
        if (changeCached)
            QVERIFY(window->profileCache().setCachedText(profile, largeProfile()));
        const QString marker = R"({"funcname":"ReadFileToStr","FilePath":"view/xml/none.xml"})";
        QStringList got;
        {
            DiskFull full;
            QVERIFY(full.held);
            evaluate(page, "window.answers = []");
            evaluate(page, QString("window.ask(%1); window.ask(%2)")
                               .arg(jsString(request), jsString(marker)));
            // Requests reach the commands in order: the marker's answer comes after the row's.
            QTRY_COMPARE(answers(page->GetMainFrame()).size(), answered.size() + 1);
            got = answers(page->GetMainFrame());
        }
        got.removeLast();
        QCOMPARE(got, answered);
        QCOMPARE(onDisk(path), old);
        QCOMPARE(filesIn(dir), before);

        // Nothing was lost: the change is written once there is room.
        window->showNormal();
        QTRY_VERIFY(window->isVisible() && !window->isMinimized());
        evaluate(page, QString("window.answers = []; window.ask(%1)").arg(jsString(save)));
        QTRY_COMPARE(answers(page->GetMainFrame()), QStringList{saved});
        QVERIFY(onDisk(path).contains(bigValue().toUtf8()));
        QCOMPARE(filesIn(dir), before);
    }

    void exportWithTheDiskFull_data()
    {
        QTest::addColumn<QString>("request"); // %1: the chosen pfd file
        QTest::addColumn<QString>("answered"); // with the disk full
        QTest::addColumn<QString>("saved");    // once there is room
        QTest::addColumn<QString>("exported"); // the decoded pfd holds it
        QTest::addColumn<QString>("index");    // and this mode index, if any

        QTest::newRow("saveXmlAs")
            << R"({"funcname":"saveXmlAs","srcFilePath":"view/xml/disk.xml",)"
               R"("desFilePath":"%1","xpath":"/root/modes"})"
            << "failure:0:saveXmlAs desFilePath is failed!" << "success:saveXmlAs success"
            << bigValue() << "index=\"2\"";
        // The file is chosen in the save dialog.
        QTest::newRow("SaveCommand")
            << QString(R"({"funcname":"SaveCommand","CommandString":"%1"})").arg(bigValue())
            << "failure:0:SaveCommand is failed!" << "success:SaveCommand Success!" << bigValue()
            << QString();
    }

    void exportWithTheDiskFull()
    {
        QFETCH(QString, request);
        QFETCH(QString, answered);
        QFETCH(QString, saved);
        QFETCH(QString, exported);
        QFETCH(QString, index);

        QVERIFY(window->profileCache().setCachedText(profile, modesProfile()));
        QVERIFY(window->profileCache().flushDirtyXmlFiles());
        const QString dir = QCoreApplication::applicationDirPath() + "/exports";
        QVERIFY(QDir().mkpath(dir));
        const QString target = dir + "/mode.pfd";
        QVERIFY(writePfdFile(target, "old"));
        const QByteArray old = onDisk(target);
        const QStringList before = filesIn(dir);
        FileDialogs::setAnswerer([&target](const FileDialogs::Request &) { return target; });
        const QString ask = QString("window.answers = []; window.ask(%1)")
                                .arg(jsString(request.contains("%1") ? request.arg(target)
                                                                     : request));
        {
            DiskFull full;
            QVERIFY(full.held);
            evaluate(page, ask);
            QTRY_COMPARE(answers(page->GetMainFrame()), QStringList{answered});
        }
        QCOMPARE(onDisk(target), old);
        QCOMPARE(filesIn(dir), before);

        evaluate(page, ask);
        QTRY_COMPARE(answers(page->GetMainFrame()), QStringList{saved});
        FileDialogs::setAnswerer(nullptr);
        QString payload;
        QVERIFY(readPfdFile(target, payload));
        QVERIFY(payload.contains(exported));
        QVERIFY(payload.contains(index));
        QCOMPARE(filesIn(dir), before);
    }

    void newProfileWithTheDiskFull_data()
    {
        QTest::addColumn<int>("size");
        // Taken whole by a buffered write: only its flush would meet the limit.
        QTest::newRow("smaller than a write buffer") << 5000;
        QTest::newRow("larger than a write buffer") << 64 * 1024;
    }

    // A new file is written at once: with the disk full it is not made at all, and the page is
    // not told that it was.
    void newProfileWithTheDiskFull()
    {
        QFETCH(int, size);
        const QString dir = QCoreApplication::applicationDirPath() + "/view/xml";
        const QString path = dir + "/new.xml";
        QFile::remove(path);
        const QStringList before = filesIn(dir);
        const QString value(size, QLatin1Char('v'));
        const QString request = QString("{\"funcname\":\"ModifyFileFromStr\","
                                        "\"FilePath\":\"view/xml/new.xml\","
                                        "\"ContentStr\":\"<n v='%1'/>\"}")
                                    .arg(value);
        const QString marker = R"({"funcname":"ReadFileToStr","FilePath":"view/xml/none.xml"})";
        QStringList got;
        {
            DiskFull full;
            QVERIFY(full.held);
            evaluate(page, "window.answers = []");
            evaluate(page, QString("window.ask(%1); window.ask(%2)")
                               .arg(jsString(request), jsString(marker)));
            QTRY_COMPARE(answers(page->GetMainFrame()).size(), 1);
            got = answers(page->GetMainFrame());
        }
        QCOMPARE(got, QStringList{"failure:0:queryProfile load xml file failed!"}); // the marker's
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(filesIn(dir), before);
        QVERIFY(!window->profileCache().isCached(path));

        evaluate(page, QString("window.answers = []; window.ask(%1)").arg(jsString(request)));
        QTRY_COMPARE(answers(page->GetMainFrame()), QStringList{"success:ModifyFileFromStr success"});
        QVERIFY(onDisk(path).contains(value.toUtf8()));
        window->profileCache() = ProfileCache();
        QVERIFY(QFile::remove(path));
    }

    void clientVersionWithTheDiskFull()
    {
        const QString conf = QCoreApplication::applicationDirPath() + '/' + confFile;
        {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(oldConf), qint64(oldConf.size()));
        }
        app->setConfXmlText(QString::fromUtf8(oldConf));
        QVERIFY(app->setConf("version", "1.0.0"));
        const QString dir = QFileInfo(conf).path();
        const QStringList before = filesIn(dir);
        // A client package unpacked and staged.
        stagingRoot = QCoreApplication::applicationDirPath() + '/';
        const QString ready = stagingRoot + "tupdates/client/ready";
        QVERIFY(QDir().mkpath(ready));
        updateDlg dialog(app);
        {
            DiskFull full;
            QVERIFY(full.held);
            dialog.on_clientPackageDownLoadFinished(bigValue());
        }
        QCOMPARE(dialog.findChild<QLabel *>("lb_text")->text(),
                 QStringLiteral("The download is complete,Restart now?"));
        QVERIFY(dialog.clientHandOff().clientUpdatePending);
        QCOMPARE(onDisk(conf), oldConf);
        QCOMPARE(filesIn(dir), before);

        // The version is kept in the held text: the next conf.xml write carries it.
        const QString language = R"({"funcname":"setConf","confKey":"language","confValue":"en"})";
        evaluate(page, "window.answers = []; window.ask(" + jsString(language) + ")");
        QTRY_COMPARE(answers(page->GetMainFrame()), QStringList{"success:modify conf sucess"});
        QVERIFY(onDisk(conf).contains("version=\"" + bigValue().toUtf8() + '"'));
        QCOMPARE(filesIn(dir), before);

        QVERIFY(QDir(stagingRoot + "tupdates").removeRecursively());
    }

    // At exit the updater could not be started: conf.xml's version goes back to the one the
    // program started with, or stays whole when that write fails.
    void startedVersionWithTheDiskFull()
    {
        const QString conf = QCoreApplication::applicationDirPath() + '/' + confFile;
        const QByteArray staged =
            "<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"2.0.1\" "
            "language=\"" +
            bigValue().toUtf8() + "\" />\r\n</root>\r\n";
        {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(staged), qint64(staged.size()));
        }
        const QString dir = QFileInfo(conf).path();
        const QStringList before = filesIn(dir);
        {
            DiskFull full;
            QVERIFY(full.held);
            handOffClientUpdate(ClientHandOff(), conf, "1.0.0");
        }
        QCOMPARE(onDisk(conf), staged);
        QCOMPARE(filesIn(dir), before);

        handOffClientUpdate(ClientHandOff(), conf, "1.0.0");
        QByteArray restored = staged;
        restored.replace("2.0.1", "1.0.0");
        QCOMPARE(onDisk(conf), restored);
        QCOMPARE(filesIn(dir), before);
    }

    // Last: the program quits all the same, and nothing more can be written after it.
    void trayQuitWithTheDiskFull()
    {
        writeOldProfile();
        const QString dir = QFileInfo(profile).path();
        const QStringList before = filesIn(dir);
        QVERIFY(window->profileCache().setCachedText(profile, largeProfile()));
        QVERIFY(window->trayIcon());
        {
            // Unpublished, the quit only sets its flag instead of ending this suite's loop.
            QMutexLocker locker(&appInstanceLock());
            appInstance = nullptr;
        }
        {
            DiskFull full;
            QVERIFY(full.held);
            QVERIFY(QMetaObject::invokeMethod(window->trayIcon(), "closeApp"));
        }
        {
            QMutexLocker locker(&appInstanceLock());
            appInstance = app;
        }
        QVERIFY(quitRequested);
        QCOMPARE(onDisk(profile), oldProfile);
        QCOMPARE(filesIn(dir), before);
    }
};

int main(int argc, char **argv)
{
    prepareEnvironment();
    {
        // conf.xml is read as the application object is made.
        const QString path = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + '/'
            + confFile;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(oldConf) < 0)
            return 1;
    }
    cefApplication app(argc, argv);
    tst_faults_disk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_disk.moc"
