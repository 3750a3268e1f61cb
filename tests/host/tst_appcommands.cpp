// The application and window commands through real page requests on the headless engine,
// with the application object over a conf.xml of the suite's own, a stand-in Update in the
// application directory and the elevation prompt answered by the suite.

#include <QDesktopServices>
#include <QtTest>

#include "hostfixture.h"
#include "desktop/autostart.h"
#include "desktop/filedialogs.h"
#include "app/cefapplication.h"
#include "browser/popwidget.h"
#include "watcher/process_moniter.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "app/quit.h"
#include "qxtglobalshortcut.h"
#include "specialfiles.h"
#include "winapi.h"

namespace {

// Settings file written before the application object starts. Its lines end in CRLF and the client
// element is indented by a tab, which setConfWritesOnlyExistingAttributes checks survive a
// rewrite. It has no IpAddress or MacAddress attributes, although the settings map holds both.
// showConf is F9, the key initTestCase hands to another program.
const QByteArray confXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                           "<root>\r\n"
                           "\t<client version=\"1.0\" autoStart=\"false\" closeFunc=\"closeapp\" "
                           "showConf=\"F9\" testTool=\"Ctrl+Alt+T\"/>\r\n"
                           "</root>\r\n";

// Every fixture path in the suite hangs off the test binary's own directory, where main also
// writes conf.xml and the pages.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// Same file that main writes from argv[0]'s directory, reached here through the application
// directory once the application object exists.
QString confPath()
{
    return appDir() + "/Resources/profiles/conf.xml";
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same in the checks below.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in upgrader: records that it ran and the image it found beside it.
void writeUpdateStandIn()
{
    // The script copies update.bin only when it is a regular file (-f) and otherwise writes an
    // empty image. It records its working directory in Update.cwd. It writes to a .tmp name and
    // renames last, so a test that waits for Update.image to appear reads it whole.
    QVERIFY(HostFixture::writeFile(appDir() + "/Update",
                               "#!/bin/sh\n"
                               "d=$(dirname \"$0\")\n"
                               "if [ -f \"$d/update.bin\" ]; then cp \"$d/update.bin\" "
                               "\"$d/Update.image.tmp\"; else : > \"$d/Update.image.tmp\"; fi\n"
                               "pwd > \"$d/Update.cwd\"\n"
                               "mv \"$d/Update.image.tmp\" \"$d/Update.image\"\n"));
    QVERIFY(QFile::setPermissions(appDir() + "/Update",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Also the folder of that name that a row may leave, so that no later row meets it.
void removeUpdateImage()
{
    // Only a real folder is emptied recursively. A symlink, even one that leads to a folder, goes
    // through QFile::remove, which deletes the link itself.
    const QString image = appDir() + "/update.bin";
    if (QFileInfo(image).isDir() && !QFileInfo(image).isSymLink())
        QDir(image).removeRecursively();
    else
        QFile::remove(image);
}

// view/link_out.html leads to a page outside view/, view/link_in.html to the main page. The
// page files are written anew with the main page, so the links are made each time.
void writeViewLinks()
{
    // outside.html sits beside view/, so link_out.html leads one level up and out of the folder
    // that loadurl and openView accept.
    const QString view = appDir() + "/view/";
    QVERIFY(HostFixture::writeFile(appDir() + "/outside.html", "<html><body>outside</body></html>"));
    // Old links are removed first because QFile::link fails when the name already exists.
    QFile::remove(view + "link_out.html");
    QFile::remove(view + "link_in.html");
    // Link targets are relative to the link's own folder: "../outside.html" resolves to
    // appDir/outside.html and "index.html" to view/index.html.
    QVERIFY(QFile::link("../outside.html", view + "link_out.html"));
    QVERIFY(QFile::link("index.html", view + "link_in.html"));
}

// PopWidget has no meta-object of its own, so findChildren cannot tell it from a QWidget.
int popupChildren(QWidget *window)
{
    // Only direct children are counted. A closed popup is deleted later rather than at once, so
    // callers poll this with QTRY_VERIFY.
    int count = 0;
    for (QObject *child : window->children())
        count += dynamic_cast<PopWidget *>(child) ? 1 : 0;
    return count;
}

// A shortcut setting answers "success:" plus one character, U+0001 when the key was registered and
// U+0000 when it was not. This is the same character getConf appends after the comma.
QString registrationAnswer(bool registered)
{
    return "success:" + QString(QChar(registered ? 1 : 0));
}

// A request text from a map: texts are escaped as JSON needs (NUL as \u0000).
QString requestText(const QVariantMap &request)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact));
}

} // namespace

// QtTest runs these slots in declaration order, with init and cleanup around each one. window,
// page, conf.xml and the settings in memory carry over from test to test. Several tests restore
// values such as version 1.0, closeFunc closeapp and showConf F9, because later tests and the
// original file expect them.
class tst_appcommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void executeUpdateFirmware_data();
    void executeUpdateFirmware();
    void executeUpdateFirmwareKeepsUpgraderFromStaleImage();
    void executeUpdateFirmwareWritesChangedProfiles_data();
    void executeUpdateFirmwareWritesChangedProfiles();
    void getConfReportsRegistrationCharacters();
    void setConfAutostartOnlyForExactTrue();
    void setConfShortcutAnswersRegistrationCharacter();
    void setConfUnknownKeyLeavesFileUnwritten();
    void setConfWithUnparsableTextAnswersNothing();
    void setConfThatCannotBeSavedAnswersNothing_data();
    void setConfThatCannotBeSavedAnswersNothing();
    void setConfWritesOnlyExistingAttributes();
    void setConfWithoutRequiredKeyDoesNothing();
    void closeAppQuitsWithCloseapp();
    void closeAppHidesOtherwise();
    void closeClientQuits();
    void navigationAndSmallCommandsAnswer();
    void showDevToolsIsSilent();
    void loadurlLoadsOnlyViewPages_data();
    void loadurlLoadsOnlyViewPages();
    void openViewOpensOneWindowPerAddress();
    void openViewRefusals_data();
    void openViewRefusals();
    void closeViewWithoutPopupOnlyRoutesBack();
    void closeViewClosesCurrentPopup();
    void popupMessageReachesMainPage();
    void loadAppRefusedAndAccepted();
    void openUrlThroughRegisteredHandler();
    void confChangedRestartsWatcher();
    void openFileDialogExeAnswersChosenPath_data();
    void openFileDialogExeAnswersChosenPath();

public slots:
    // Must be a slot: QDesktopServices::setUrlHandler calls it by the name "handleUrl".
    void handleUrl(const QUrl &url) { openedUrls << url; }

private:
    // Created in initTestCase after F9 is taken and deleted in cleanupTestCase before the runtime
    // stops.
    qcef *window = nullptr;
    // The main page's frame. It is replaced after a loadurl row navigates, since the old frame is
    // gone with the old page.
    CefRefPtr<CefFrame> page;
    // Filled by handleUrl for URLs of the "varnoktest" scheme.
    QList<QUrl> openedUrls;
    // XDG_CONFIG_HOME for the whole run, so the autostart entry is written under the suite's
    // folder.
    QString configHome;
};

// moc cannot read raw strings inside macro arguments; it needs only the class above.
#ifndef Q_MOC_RUN

void tst_appcommands::initTestCase()
{
    // Both variables are set before the window exists, so the autostart path and the registry file
    // resolve inside the application directory.
    configHome = appDir() + "/config";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    qputenv("VARNOK_REGISTRY_FILE", QFile::encodeName(appDir() + "/registry.json"));
    // Written once: every update test relies on the same script being beside the program.
    writeUpdateStandIn();
    // 600 bytes of 'F'. A request for FilePath "pad-2.00" is expected to copy exactly these bytes
    // to update.bin, which the upgrader then copies to Update.image.
    QVERIFY(HostFixture::writeFile(appDir() + "/Resources/firmware/pad-2.00.bin",
                               QByteArray(600, 'F')));
    // Beside the firmware folder: links that lead out of it, one that stays inside, a FIFO.
    const QString firmware = appDir() + "/Resources/firmware/";
    // Same size as the firmware but filled with 'O', so a copy made through out.bin would differ
    // in content.
    QVERIFY(HostFixture::writeFile(appDir() + "/Resources/outside.bin", QByteArray(600, 'O')));
    // Leftovers from an earlier run are removed because link and FIFO creation fail on an existing
    // name.
    for (const char *name : {"out.bin", "in.bin", "fifo.bin"})
        QFile::remove(firmware + name);
    QVERIFY(QFile::link("../outside.bin", firmware + "out.bin"));
    // A relative link that resolves inside the firmware folder; the "link inside the folder" row
    // expects it to be accepted.
    QVERIFY(QFile::link("pad-2.00.bin", firmware + "in.bin"));
    QVERIFY(SpecialFiles::make(SpecialFiles::Kind::Fifo, firmware + "fifo.bin"));
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    // Global shortcuts are emulated, so a key can be held by "another program" without a display.
    QxtGlobalShortcutTesting::setEmulated(true);
    // F9 belongs to another program: the "showConf" registration fails.
    QxtGlobalShortcutTesting::takeKey(QKeySequence("F9", QKeySequence::NativeText));
    window = new qcef;
    QVERIFY(!window->showConfShortcutRegistered());
    QVERIFY(window->testToolShortcutRegistered());
    // Fetched only after the window exists and has loaded its main page.
    page = HostFixture::mainPage();
    QVERIFY(page);
}

void tst_appcommands::init()
{
    // Several tests check that a command requested a quit, so the flag starts false for each one.
    quitRequested = false;
    // Removed so that the QTRY wait in the update tests can only see an image written by this
    // test's upgrader run.
    QFile::remove(appDir() + "/Update.image");
    removeUpdateImage();
    // Each test starts without a prompt, so loadApp is asked only through a prompt set by its own
    // test.
    WinShell::setElevationPrompt(nullptr);
}

void tst_appcommands::cleanup()
{
    // Reset after each test because loadAppRefusedAndAccepted's prompt captures locals by
    // reference, and those are gone once the test returns.
    WinShell::setElevationPrompt(nullptr);
    // Removes both a leftover file and the folder that
    // executeUpdateFirmwareKeepsUpgraderFromStaleImage creates under the same name.
    removeUpdateImage();
}

void tst_appcommands::cleanupTestCase()
{
    // The window goes before the runtime is stopped.
    delete window;
    HostFixture::stopRuntime();
}

void tst_appcommands::executeUpdateFirmware_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("copied");
    // FilePath names the firmware without ".bin"; this row expects pad-2.00.bin to be copied.
    QTest::newRow("firmware file")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"pad-2.00","HardwareID":"h","DevicePath":"p"})"
        << true;
    QTest::newRow("without FilePath") << R"({"funcname":"ExecuteUpdateFirmware"})" << false;
    QTest::newRow("missing file")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"nothing"})" << false;
    // A "../" that would come back into the same folder is still refused; the path is not resolved
    // first.
    QTest::newRow("traversal")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"../firmware/pad-2.00"})" << false;
    // sub/pad-2.00.bin exists (executeUpdateFirmware writes it), so only the rule against
    // separators stops this row.
    QTest::newRow("separator")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"sub/pad-2.00"})" << false;
    QTest::newRow("backslash")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"..\\firmware\\pad-2.00"})"
        << false;
    // out.bin leads to Resources/outside.bin. A copy through it would give 600 'O' bytes instead
    // of an empty image.
    QTest::newRow("link leading out of the folder")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"out"})" << false;
    // A link whose target stays in the folder is followed; the image equals the firmware's 600 'F'
    // bytes.
    QTest::newRow("link inside the folder")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"in"})" << true;
    QTest::newRow("fifo") << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"fifo"})" << false;
    // Cut at the NUL, the name would be pad-2.00 and match a real file; the refusal shows the
    // whole string is checked.
    QTest::newRow("NUL, with a firmware file before it")
        << R"({"funcname":"ExecuteUpdateFirmware","FilePath":"pad-2.00\u0000x"})" << false;
}

void tst_appcommands::executeUpdateFirmware()
{
    QFETCH(QString, request);
    QFETCH(bool, copied);
    // An old image is removed first in every case.
    QVERIFY(HostFixture::writeFile(appDir() + "/update.bin", "old image"));
    QVERIFY(HostFixture::writeFile(appDir() + "/Resources/firmware/sub/pad-2.00.bin", "nested"));
    // The command sends no answer, only a quit request, and the upgrader is started in every row.
    QVERIFY(HostFixture::askUnanswered(page, request));
    QVERIFY(quitRequested);
    // The upgrader ran in our working directory and found the new image or none.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(appDir() + "/Update.image"), 10000);
    // When nothing was copied, the script found no update.bin and wrote an empty image.
    QCOMPARE(readAll(appDir() + "/Update.image"),
             copied ? QByteArray(600, 'F') : QByteArray());
    // The upgrader must be started in the test's current directory, not in the application
    // directory.
    QCOMPARE(QString::fromUtf8(readAll(appDir() + "/Update.cwd")).trimmed(),
             QDir::currentPath());
    QCOMPARE(QFileInfo::exists(appDir() + "/update.bin"), copied);
    // No partial copy is left behind in any row.
    QVERIFY(!QFileInfo::exists(appDir() + "/update.bin.part"));
}

void tst_appcommands::executeUpdateFirmwareKeepsUpgraderFromStaleImage()
{
    // The old image cannot be removed (a folder of that name with a file in it): the
    // upgrader must not start on what is there, the quit happens all the same.
    const QString stale = appDir() + "/update.bin";
    // Writing into stale/kept makes update.bin a non-empty folder, which a plain file removal
    // cannot delete.
    QVERIFY(HostFixture::writeFile(stale + "/kept", "stale"));
    // The count is taken before the request, so an upgrader start of any kind would raise it.
    const int started = WinShell::programsStarted();
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"ExecuteUpdateFirmware","FilePath":"pad-2.00"})"));
    QVERIFY(quitRequested);
    QCOMPARE(WinShell::programsStarted(), started);
    QVERIFY(!QFileInfo::exists(appDir() + "/Update.image"));
    // The folder's content is left as it was; cleanup removes it afterwards.
    QCOMPARE(readAll(stale + "/kept"), QByteArray("stale"));
}

void tst_appcommands::executeUpdateFirmwareWritesChangedProfiles_data()
{
    QTest::addColumn<bool>("blocked"); // a later changed file can no longer be written
    QTest::newRow("all writable") << false;
    QTest::newRow("one file unwritable") << true;
}

void tst_appcommands::executeUpdateFirmwareWritesChangedProfiles()
{
    QFETCH(bool, blocked);
    // A reference into the window's own cache: the entries set here are what the update command
    // writes out.
    ProfileCache &cache = window->profileCache();
    const QString profile = appDir() + "/view/xml/firmware.xml";
    QVERIFY(HostFixture::writeFile(profile, "<root/>"));
    // The cached text ends in LF. The check below expects it on disk with CRLF, e.g. "<root
    // changed=\"1\"/>\r\n".
    QVERIFY(cache.setCachedText(profile, "<root changed=\"1\"/>\n"));
    if (blocked) {
        const QString gone = appDir() + "/view/gone/lost.xml";
        QVERIFY(HostFixture::writeFile(gone, "<lost/>"));
        QVERIFY(cache.setCachedText(gone, "<lost changed=\"1\"/>\n"));
        // The folder is removed after caching, so writing lost.xml fails while firmware.xml is
        // still written.
        QVERIFY(QDir(appDir() + "/view/gone").removeRecursively());
    }

    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"ExecuteUpdateFirmware","FilePath":"pad-2.00"})"));
    QVERIFY(quitRequested);
    QCOMPARE(readAll(profile), QByteArray("<root changed=\"1\"/>\r\n"));
    // A file that could not be written stays in the dirty list; with every write done the list is
    // empty.
    QCOMPARE(cache.dirtyFiles().isEmpty(), !blocked);
    // The upgrade goes on all the same.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(appDir() + "/Update.image"), 10000);
    QCOMPARE(readAll(appDir() + "/Update.image"), QByteArray(600, 'F'));
    // Assigning a fresh cache clears the dirty entry, so later updates do not retry the removed
    // file.
    cache = ProfileCache();
}

void tst_appcommands::getConfReportsRegistrationCharacters()
{
    // IpAddress and MacAddress come from the settings map because they depend on the machine.
    const QMap<QString, QString> settings = appInstance->confMap();
    const QString expected =
        QString(R"([{"IpAddress":"%1","MacAddress":"%2","autoStart":"%3","closeFunc":"%4",)"
                R"("showConf":"F9,\u0000","testTool":"Ctrl+Alt+T,\u0001","version":"1.0"}])")
            .arg(settings.value("IpAddress"), settings.value("MacAddress"),
                 settings.value("autoStart"), settings.value("closeFunc"));
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"getConf"})"), QStringList{"success:" + expected});
}

void tst_appcommands::setConfAutostartOnlyForExactTrue()
{
    const QString entry = autostartEntryPath();
    // Holds only because initTestCase pointed XDG_CONFIG_HOME at configHome before the window
    // existed.
    QVERIFY(entry.startsWith(configHome + "/autostart/"));
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"autoStart","confValue":"true"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(QFileInfo::exists(entry));
    QCOMPARE(appInstance->confValue("autoStart"), QString("true"));
    QVERIFY(readAll(confPath()).contains("autoStart=\"true\""));

    // "True" is saved to the file as given but removes the autostart entry: only the exact
    // lowercase "true" keeps one.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"autoStart","confValue":"True"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(readAll(confPath()).contains("autoStart=\"True\""));
}

void tst_appcommands::setConfShortcutAnswersRegistrationCharacter()
{
    // A free key registers and answers U+0001; the new value is written to conf.xml.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"showConf","confValue":"Ctrl+Alt+S"})"),
             QStringList{registrationAnswer(true)});
    QVERIFY(window->showConfShortcutRegistered());
    QVERIFY(readAll(confPath()).contains("showConf=\"Ctrl+Alt+S\""));
    // A key another program holds is reported, not refused.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"testTool","confValue":"F9"})"),
             QStringList{registrationAnswer(false)});
    QVERIFY(!window->testToolShortcutRegistered());
    QCOMPARE(appInstance->confValue("testTool"), QString("F9"));
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"testTool","confValue":"Ctrl+Alt+T"})"),
             QStringList{registrationAnswer(true)});
    // showConf goes back to F9, the value in confXml, and again fails to register.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"showConf","confValue":"F9"})"),
             QStringList{registrationAnswer(false)});
}

void tst_appcommands::setConfUnknownKeyLeavesFileUnwritten()
{
    const QByteArray before = readAll(confPath());
    const QDateTime written = QFileInfo(confPath()).lastModified();
    // Keys are matched case for case: "AutoStart" is not "autoStart". The answer is a failure with
    // code 0.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"AutoStart","confValue":"true"})"),
             QStringList{"failure:0:can't find conf name"});
    QCOMPARE(readAll(confPath()), before);
    // The modification time shows the file was not even rewritten with the same bytes.
    QCOMPARE(QFileInfo(confPath()).lastModified(), written);
    QVERIFY(!appInstance->confMap().contains("AutoStart"));
}

void tst_appcommands::setConfWithUnparsableTextAnswersNothing()
{
    const QString text = appInstance->confXmlText();
    const QByteArray before = readAll(confPath());
    // A truncated document the writer cannot parse. The value still changes in memory, but nothing
    // is written and no answer is sent.
    appInstance->setConfXmlText("<root><client version=");
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"setConf","confKey":"version","confValue":"9.9"})"));
    // Changed in memory, not on disk.
    QCOMPARE(appInstance->confValue("version"), QString("9.9"));
    QCOMPARE(readAll(confPath()), before);
    // The real text is put back first, so that setting version to 1.0 both answers and rewrites
    // the file.
    appInstance->setConfXmlText(text);
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"version","confValue":"1.0"})"),
             QStringList{"success:modify conf sucess"});
}

void tst_appcommands::setConfThatCannotBeSavedAnswersNothing_data()
{
    QTest::addColumn<bool>("readOnly"); // or a folder in the file's place
    QTest::newRow("read-only file") << true;
    QTest::newRow("folder in its place") << false;
}

void tst_appcommands::setConfThatCannotBeSavedAnswersNothing()
{
    QFETCH(bool, readOnly);
    const QByteArray before = readAll(confPath());
    const QString aside = confPath() + ".aside";
    if (readOnly) {
        // Read-only for everyone, so opening the file for writing fails.
        QVERIFY(QFile::setPermissions(confPath(),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        // In the folder row the real file is moved aside and an empty folder takes its name.
        QVERIFY(QFile::rename(confPath(), aside));
        QVERIFY(QDir().mkdir(confPath()));
    }
    // The result is kept and checked only after the file is restored, so a failed check cannot
    // leave conf.xml unwritable for the later tests.
    const bool unanswered = HostFixture::askUnanswered(
        page, R"({"funcname":"setConf","confKey":"version","confValue":"7.7"})");
    if (readOnly) {
        QVERIFY(QFile::setPermissions(confPath(), QFile::ReadOwner | QFile::WriteOwner));
    } else {
        QVERIFY(QDir().rmdir(confPath()));
        QVERIFY(QFile::rename(aside, confPath()));
    }
    QVERIFY(unanswered);
    QCOMPARE(readAll(confPath()), before);
    // Kept in memory: the next write that works carries it.
    QCOMPARE(appInstance->confValue("version"), QString("7.7"));
    // Any later successful write saves the whole document, so version 7.7 reaches the file along
    // with closeFunc.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"closeFunc","confValue":"closeapp"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(readAll(confPath()).contains("version=\"7.7\""));
    // Restores the version that later tests and the file started with.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"version","confValue":"1.0"})"),
             QStringList{"success:modify conf sucess"});
}

void tst_appcommands::setConfWritesOnlyExistingAttributes()
{
    // The settings hold the machine's addresses, the file does not: nothing is added.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"MacAddress","confValue":"x"})"),
             QStringList{"success:modify conf sucess"});
    const QByteArray bytes = readAll(confPath());
    QVERIFY(!bytes.contains("MacAddress"));
    // The rewrite keeps CRLF line ends and the tab before <client and adds no UTF-8 byte order
    // mark.
    QVERIFY(bytes.contains("\r\n\t<client "));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
}

void tst_appcommands::setConfWithoutRequiredKeyDoesNothing()
{
    // A missing confValue or a missing confKey gets no answer and changes nothing; version is
    // still the 1.0 restored earlier.
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"setConf","confKey":"version"})"));
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"setConf","confValue":"2"})"));
    QCOMPARE(appInstance->confValue("version"), QString("1.0"));
}

void tst_appcommands::closeAppQuitsWithCloseapp()
{
    // closeApp answers with the same text as setConf in both cases; only quitting or hiding tells
    // them apart.
    QVERIFY(appInstance->setConf("closeFunc", "closeapp"));
    window->show();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"closeApp"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(quitRequested);
    // Quitting is only requested here, so the window stays visible.
    QVERIFY(window->isVisible());
}

void tst_appcommands::closeAppHidesOtherwise()
{
    // Any closeFunc other than "closeapp" hides the window without asking to quit. closeapp is set
    // again at the end for later tests.
    QVERIFY(appInstance->setConf("closeFunc", "0"));
    window->show();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"closeApp"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(!quitRequested);
    QVERIFY(!window->isVisible());
    QVERIFY(appInstance->setConf("closeFunc", "closeapp"));
}

void tst_appcommands::closeClientQuits()
{
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"closeClient"})"),
             QStringList{"success:closeClient"});
    QVERIFY(quitRequested);
}

void tst_appcommands::navigationAndSmallCommandsAnswer()
{
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"goback"})"), QStringList{"success:goback"});
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"goforward"})"), QStringList{"success:goforward"});
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"checkUpdate"})"),
             QStringList{"success:checkUpdate success"});
    // Without their fields, openUrl, loadApp and sendMsgToMainBrowser all go unanswered.
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"openUrl"})"));
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"loadApp"})"));
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"sendMsgToMainBrowser"})"));
}

void tst_appcommands::showDevToolsIsSilent()
{
    // The popup map must not grow when developer tools open.
    const int listenerBefore = window->popupWindows().size();
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"showDevTools"})"));
    QCOMPARE(window->popupWindows().size(), listenerBefore);
    QVERIFY(!quitRequested);
}

void tst_appcommands::loadurlLoadsOnlyViewPages_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loads");
    // The query string makes the address differ from the one before, even when the current page is
    // already index.html, so the wait below can see the load.
    QTest::newRow("view page") << "/view/index.html?again=1" << true;
    QTest::newRow("dot segments inside") << "/view/./index.html?dots" << true;
    QTest::newRow("parent of view") << "/view/../Resources/profiles/conf.xml" << false;
    QTest::newRow("escaped dots") << "/view/%2e%2e/Resources/profiles/conf.xml" << false;
    QTest::newRow("backslashes") << "/view\\..\\Resources\\profiles\\conf.xml" << false;
    QTest::newRow("no leading slash") << "view/index.html" << false;
    QTest::newRow("outside") << "/Resources/profiles/conf.xml" << false;
    // link_out.html is a real file name inside view/ but resolves outside it, so it is refused.
    QTest::newRow("link leading out of view") << "/view/link_out.html" << false;
    QTest::newRow("link inside view") << "/view/link_in.html" << true;
    // Cut at the NUL, the path would be the accepted index.html.
    QTest::newRow("NUL") << QString("/view/index.html") + QChar(0) + "/x" << false;
    QTest::newRow("escaped NUL") << "/view/index.html%00/x" << false;
}

void tst_appcommands::loadurlLoadsOnlyViewPages()
{
    QFETCH(QString, url);
    QFETCH(bool, loads);
    QVERIFY(page);
    // Read before the request so a load can be told from no load.
    const QString before = page->GetURL().ToQString();
    writeViewLinks();
    const QString request = requestText({{"funcname", "loadurl"}, {"url", url}});
    // The address is read through the main browser each time, because the frame in page is gone
    // once the load starts.
    const auto address = [] {
        return g_clientHandler->mainBrowser()->GetMainFrame()->GetURL().ToQString();
    };
    if (loads) {
        // The page goes, and with it any request after this one: the new page is the answer.
        HostFixture::evaluate(page, "window.ask(" + HostFixture::quoted(request) + ")");
        QTRY_VERIFY_WITH_TIMEOUT(address() != before, 10000);
        // Lets the engine settle so the address read next is final; refused rows also wait, so a
        // late load would still be seen.
        CefTesting::waitForIdle();
    } else {
        QVERIFY(HostFixture::askUnanswered(page, request));
        CefTesting::waitForIdle();
    }
    const QString now = address();
    if (loads) {
        QVERIFY2(now != before, qPrintable(now));
        QVERIFY(now.startsWith("file:///"));
        // Later tests must ask the newly loaded main page.
        page = HostFixture::mainPage();
        QVERIFY(page);
    } else {
        QCOMPARE(now, before);
    }
}

void tst_appcommands::openViewOpensOneWindowPerAddress()
{
    const QString request =
        R"({"funcname":"openView","relativeUrl":"/view/macro.html?one","size":"320,240"})";
    // size "320,240" is width then height. openView sends no answer.
    QVERIFY(HostFixture::askUnanswered(page, request));
    QCOMPARE(window->popupWindows().size(), 1);
    const QString address = "file:///" + appDir() + "/view/macro.html?one";
    PopWidget *popup = window->popupWindows().value(address);
    QVERIFY(popup);
    QCOMPARE(popup->geometry().size(), QSize(320, 240));
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->parentWidget(), window);
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/macro.html?one"));
    // Requests are routed to the popup's view while it is open.
    QCOMPARE(g_clientHandler->listener(), popup->view);

    // The second request only sets the current address.
    g_clientHandler->setCurrentViewUrl("/view/other.html");
    QVERIFY(HostFixture::askUnanswered(page, request));
    QCOMPARE(window->popupWindows().size(), 1);
    QCOMPARE(window->popupWindows().value(address), popup);
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/macro.html?one"));

    // Its requests reach the main window's commands.
    CefRefPtr<CefFrame> popupPage = HostFixture::viewPage("/view/macro.html?one");
    QVERIFY(popupPage);
    // The popup page's requests are handled by the main window's commands and answered the same
    // way.
    QCOMPARE(HostFixture::ask(popupPage, R"({"funcname":"goback"})"), QStringList{"success:goback"});

    window->setCurrentPopup(popup);
    // closeView acts on the current popup. It leaves the map at once, but the widget is deleted
    // later, hence the polling.
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"closeView"})"));
    QVERIFY(window->popupWindows().isEmpty());
    QTRY_VERIFY(popupChildren(window) == 0);
}

void tst_appcommands::openViewRefusals_data()
{
    QTest::addColumn<QString>("relativeUrl");
    QTest::addColumn<QString>("size");
    // Both a plain and an escaped "..", even one that resolves to a file beside view/, are
    // refused.
    QTest::newRow("traversal") << "/view/../outside.html" << "300,200";
    QTest::newRow("escaped traversal") << "/view/%2E%2E/outside.html" << "300,200";
    // The size must have two parts: "300" and "" are refused even for a page inside view/.
    QTest::newRow("one size part") << "/view/macro.html?size" << "300";
    QTest::newRow("empty size") << "/view/macro.html?size" << "";
    QTest::newRow("link leading out of view") << "/view/link_out.html" << "300,200";
    QTest::newRow("NUL") << QString("/view/macro.html") + QChar(0) + "/x" << "300,200";
}

void tst_appcommands::openViewRefusals()
{
    QFETCH(QString, relativeUrl);
    QFETCH(QString, size);
    writeViewLinks();
    // Set beforehand so each row can show a refusal leaves the current address unchanged.
    g_clientHandler->setCurrentViewUrl("/view/before.html");
    QVERIFY(HostFixture::askUnanswered(
        page, requestText({{"funcname", "openView"}, {"relativeUrl", relativeUrl}, {"size", size}})));
    QVERIFY(window->popupWindows().isEmpty());
    QVERIFY(popupChildren(window) == 0);
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/before.html"));
}

void tst_appcommands::closeViewWithoutPopupOnlyRoutesBack()
{
    // No current popup and no listener: a request sent through the page would have nowhere to go,
    // so the command is run directly with a null callback.
    window->setCurrentPopup(nullptr);
    g_clientHandler->setListener(nullptr);
    g_clientHandler->setCurrentViewUrl("/view/kept.html");
    // Without a listener the request would be dropped: the command is run directly.
    window->dispatchJsCommand("closeView", {}, nullptr);
    // The listener is routed back to the main view; the current address and the empty map are left
    // as they were.
    QCOMPARE(g_clientHandler->listener(), window->mainView);
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/kept.html"));
    QVERIFY(window->popupWindows().isEmpty());
}

void tst_appcommands::closeViewClosesCurrentPopup()
{
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"openView","relativeUrl":"/view/macro.html?a","size":"200,100"})"));
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"openView","relativeUrl":"/view/macro.html?b","size":"200,100"})"));
    QCOMPARE(window->popupWindows().size(), 2);
    PopWidget *a = window->popupWindows().value("file:///" + appDir() + "/view/macro.html?a");
    // A QPointer that becomes null when b is deleted, which the QTRY below waits for.
    QPointer<PopWidget> b =
        window->popupWindows().value("file:///" + appDir() + "/view/macro.html?b");
    QVERIFY(a && b);
    window->setCurrentPopup(b);
    QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"closeView"})"));
    QTRY_VERIFY(!b);
    QCOMPARE(window->popupWindows().size(), 1);
    QCOMPARE(window->popupWindows().first(), a);
    // Closing the current popup leaves no active popup, even though a is still open.
    QVERIFY(!window->activePopup());
    // The current address is not reset by closing and stays at the closed popup's "?b".
    QCOMPARE(g_clientHandler->currentViewUrl(), QString("/view/macro.html?b"));
    // The same address opens anew.
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"openView","relativeUrl":"/view/macro.html?b","size":"200,100"})"));
    QCOMPARE(window->popupWindows().size(), 2);
    // A copy of the values, because each closeView removes an entry from the map while the loop
    // runs.
    const QList<PopWidget *> open = window->popupWindows().values();
    for (PopWidget *popup : open) {
        window->setCurrentPopup(popup);
        window->dispatchJsCommand("closeView", {}, nullptr);
    }
    QVERIFY(window->popupWindows().isEmpty());
    QTRY_VERIFY(popupChildren(window) == 0);
}

void tst_appcommands::popupMessageReachesMainPage()
{
    QVERIFY(HostFixture::askUnanswered(
        page, R"({"funcname":"openView","relativeUrl":"/view/macro.html?msg","size":"200,100"})"));
    CefRefPtr<CefFrame> popupPage = HostFixture::viewPage("/view/macro.html?msg");
    QVERIFY(popupPage);
    // Clears what the main page has recorded, so only this message is compared.
    HostFixture::evaluate(page, "window.received = []");
    const QString request =
        "{\"funcname\":\"sendMsgToMainBrowser\",\"msg\":\"hello \\\"main\\\"\"}";
    // The main page receives an onBrowserMsg event whose payload is a one-element array holding
    // the message, with its quotes escaped as in the request.
    const QString event = "onBrowserMsg:[\"hello \\\"main\\\"\"]";
    QCOMPARE(HostFixture::ask(popupPage, request),
             QStringList{"success:sendMsgToMainBrowser success"});
    QTRY_COMPARE(HostFixture::received(page), QStringList{event});
    // The popup is closed so later tests start with no popups open.
    window->setCurrentPopup(window->popupWindows().first());
    window->dispatchJsCommand("closeView", {}, nullptr);
}

void tst_appcommands::loadAppRefusedAndAccepted()
{
    const QString program = appDir() + "/started";
    // The script writes a file named after itself plus ".ran", which shows that it really ran.
    QVERIFY(HostFixture::writeFile(program, "#!/bin/sh\necho ran > \"$0.ran\"\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ExeOwner));
    QFile::remove(program + ".ran");
    QStringList asked;
    bool answer = false;
    // The prompt records each file it is asked about and gives the current value of answer, which
    // the test changes between requests.
    WinShell::setElevationPrompt([&](const QString &file, const QString &) {
        asked << file;
        return answer;
    });
    // The request names the program with ".exe", yet the prompt is expected to get the path
    // without it.
    const QString request = QString(R"({"funcname":"loadApp","path":"%1.exe"})").arg(program);
    // A refused prompt answers a failure with code 0 and does not start the program.
    QCOMPARE(HostFixture::ask(page, request), QStringList{"failure:0:loadApp failed!"});
    QCOMPARE(asked, QStringList{program});
    answer = true;
    QCOMPARE(HostFixture::ask(page, request), QStringList{"success:loadApp success!"});
    QTRY_VERIFY(QFileInfo::exists(program + ".ran"));
    QCOMPARE(asked.size(), 2);
    // A path that does not exist fails without reaching the prompt; asked is still 2 after both
    // this request and the next one.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"loadApp","path":"/nowhere/x.exe"})"),
             QStringList{"failure:0:loadApp failed!"});
    // Cut at the NUL, the path would name the program that was just started.
    const QString cut = requestText({{"funcname", "loadApp"}, {"path", program + QChar(0) + ".x"}});
    QCOMPARE(HostFixture::ask(page, cut), QStringList{"failure:0:loadApp failed!"});
    QCOMPARE(asked.size(), 2);
}

void tst_appcommands::openUrlThroughRegisteredHandler()
{
    // Sending varnoktest URLs to this object's handleUrl slot lets the test see what openUrl
    // opened without opening anything outside the suite.
    QDesktopServices::setUrlHandler("varnoktest", this, "handleUrl");
    openedUrls.clear();
    // The space in "a b" must survive; the URL that arrives has the decoded path "/a b".
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"openUrl","url":"varnoktest://127.0.0.1/a b"})"),
             QStringList{"success:open successed"});
    QCOMPARE(openedUrls.size(), 1);
    QCOMPARE(openedUrls.first().host(), QString("127.0.0.1"));
    QCOMPARE(openedUrls.first().path(), QString("/a b"));
    QDesktopServices::unsetUrlHandler("varnoktest");
}

void tst_appcommands::confChangedRestartsWatcher()
{
    // A watcher must exist before the command; afterwards a different object must have taken its
    // place.
    ProcessMoniter *before = window->processWatcher();
    QVERIFY(before);
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"confChanged"})"),
             QStringList{"success:confChanged"});
    QVERIFY(window->processWatcher());
    QVERIFY(window->processWatcher() != before);
}

void tst_appcommands::openFileDialogExeAnswersChosenPath_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("answers");

    // The answer carries the chosen path with native separators.
    QTest::newRow("chosen") << "/opt/My Tools/tool.exe"
                            << QStringList{"success:" + QDir::toNativeSeparators("/opt/My Tools/tool.exe")};
    // A cancelled dialog returns an empty path, and the command then sends no answer.
    QTest::newRow("cancelled") << QString() << QStringList();
}

void tst_appcommands::openFileDialogExeAnswersChosenPath()
{
    QFETCH(QString, chosen);
    QFETCH(QStringList, answers);

    // A home of the test's own, with its documents folder.
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.path() + "/Documents"));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    QList<FileDialogs::Request> asked;
    // The answerer records the request the command builds and returns the row's path in place of a
    // real dialog.
    FileDialogs::setAnswerer([&](const FileDialogs::Request &request) {
        asked << request;
        return chosen;
    });
    if (answers.isEmpty())
        QVERIFY(HostFixture::askUnanswered(page, R"({"funcname":"openFileDialogExe"})"));
    else
        QCOMPARE(HostFixture::ask(page, R"({"funcname":"openFileDialogExe"})"), answers);
    // The answerer and HOME are restored before the checks, so a failed check leaves neither
    // behind for later tests.
    FileDialogs::setAnswerer(nullptr);
    qputenv("HOME", savedHome);
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().kind == FileDialogs::Kind::Open);
    QCOMPARE(asked.first().parent, static_cast<QWidget *>(window));
    QCOMPARE(asked.first().caption, QString("Open"));
    // The dialog starts in HOME/Documents.
    QCOMPARE(asked.first().directory, home.path() + "/Documents");
    // The filter begins with the .exe pattern.
    QVERIFY(asked.first().filter.startsWith("(*.exe)"));
}

#endif // Q_MOC_RUN

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    // The window works without a display because tests run on the offscreen platform.
    qunsetenv("DISPLAY");
    // The settings file and the pages must be there before the application object reads them.
    if (!HostFixture::writeFile(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() +
                                "/Resources/profiles/conf.xml",
                            confXml))
        return 1;
    cefApplication app(argc, argv);
    // The pages are written only once the application object exists, and before any test runs.
    if (!HostFixture::writePages())
        return 1;
    return HostFixture::execPublished<tst_appcommands>(app, argc, argv);
}

#include "tst_appcommands.moc"
