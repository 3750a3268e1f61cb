// Real signed packages from the stand-in service through the update dialog: web pages and a
// client downloading at once, each reaching its end (pages installed, updater staged and
// started), and a page file that stays locked while the pages are installed.

#include "app/cefapplication.h"
#include "pspecific_wnd.h"
#include "app/quit.h"
#include "updatedlg.h"
#include "updatepackage.h"
#include "updateservice.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

namespace cef_logging {
// Declared here so initTestCase can send the engine's log to web.log beside the test binary, with
// a minimum of 0.
void setLogFile(const std::string &absolutePath, int minimum);
}

namespace {

// The same string names the signing certificate made in initTestCase and is stored as
// update/publisher in the settings.
const char publisherName[] = "Varnok Flow Publisher";
// Client configuration at version 1.0.0. main writes it before the application object exists and
// init restores it before every row, so the 2.0.1 client package is newer each time.
const QByteArray startConf = "<?xml version=\"1.0\"?>\n<root>\n\t<client version=\"1.0.0\" />\n</root>\n";

// Path inside the application directory. With no name it is the directory with a trailing slash;
// app("view/index.html") gives <dir>/view/index.html.
QString app(const QString &name = QString())
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Empty when the file cannot be opened, so a missing file never matches any non-empty expected
// content.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and then writes through the package code's own writer. It
// returns false if either step fails.
bool put(const QString &path, const QByteArray &bytes)
{
    return QDir().mkpath(QFileInfo(path).path()) && UpdatePackage::writeFile(path, bytes);
}

// Finds a dialog widget by objectName. It is null when no child of type T has that name, and
// callers dereference it without checking.
template <typename T> T *child(updateDlg &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Uses the first QStackedWidget found in the dialog and returns its current page's objectName,
// such as pageFirst.
QString currentPage(updateDlg &dialog)
{
    return dialog.findChild<QStackedWidget *>()->currentWidget()->objectName();
}

} // namespace

class tst_updateflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoKindsDownloadAtOnce_data();
    void twoKindsDownloadAtOnce();
    void lockedPageFile_data();
    void lockedPageFile();

private:
    // Becomes XDG_CONFIG_HOME, so the keys, the trust anchor and the update settings live here for
    // the whole run.
    QTemporaryDir configDir;
    UpdateService service;
    QByteArray updaterProgram;
};

void tst_updateflow::initTestCase()
{
    QVERIFY(configDir.isValid());
    // Set before UpdateSettings::settingsFile is used below, so the settings file is placed in the
    // temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    cef_logging::setLogFile(app("web.log").toStdString(), 0);
    // One key signs both package envelopes. A separate authority and signer pair signs the updater
    // program itself.
    const UpdatePackage::KeyPair key = UpdatePackage::makeSigningKey();
    const UpdatePackage::Certificate authority = UpdatePackage::makeAuthority("Flow Root");
    const UpdatePackage::Certificate signer = UpdatePackage::makeSigner(authority, publisherName);
    QVERIFY(put(configDir.filePath("package.pem"), key.publicPem));
    QVERIFY(put(configDir.filePath("anchor.pem"), authority.certificatePem));
    QVERIFY(QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path()));
    {
        // Kept in its own scope so QSettings is destroyed, and its values written out, before any
        // dialog reads them.
        QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
        settings.setValue("update/packagePublicKey", configDir.filePath("package.pem"));
        settings.setValue("update/trustAnchor", configDir.filePath("anchor.pem"));
        settings.setValue("update/publisher", publisherName);
    }

    // The client package carries the stand-in updater without its mode bits, as any package.
    updaterProgram = readBytes(QStringLiteral(STANDIN_UPDATER));
    QVERIFY(!updaterProgram.isEmpty());
    // The signature is made over a copy with the same bytes. Its detached .p7s travels in the
    // package next to the updater.
    const QString signedCopy = configDir.filePath("Updater.exe");
    QVERIFY(put(signedCopy, updaterProgram));
    QVERIFY(UpdatePackage::signProgram(signedCopy, signer, signedCopy + ".p7s"));
    // The client package, version 2.0.1, holds the updater and its signature under c/. The pages
    // package, version 3.1, holds two files under v/, one of them in a sub-folder.
    const QByteArray client = UpdatePackage::build(
        UpdatePackage::payload("2.0.1", {{"c/Updater.exe", updaterProgram},
                                         {"c/Updater.exe.p7s", readBytes(signedCopy + ".p7s")}}),
        key.privatePem);
    const QByteArray pages = UpdatePackage::build(
        UpdatePackage::payload("3.1", {{"v/index.html", "<html>new pages</html>"},
                                       {"v/css/style.css", "body { color: red }"}}),
        key.privatePem);
    QVERIFY(service.listen());
    // Both packages are registered once and served to every row.
    service.addFile("/files/client.pkg", client);
    service.addFile("/files/pages.pkg", pages);
}

void tst_updateflow::init()
{
    // Removes the staging folder, the installed pages and any updater files left by an earlier
    // row. Each row then starts from the old pages and configuration version 1.0.0.
    QDir(app("tupdates")).removeRecursively();
    QDir(app("view")).removeRecursively();
    // Updater.exe.args and .cwd appear only after the updater has run, so clearing them lets a row
    // wait for fresh ones.
    for (const char *name : {"Updater.exe", "Updater.exe.p7s", "Updater.exe.args", "Updater.exe.cwd"})
        QFile::remove(app(name));
    QVERIFY(put(app("view/index.html"), "<html>old pages</html>"));
    QVERIFY(put(app("Resources/profiles/conf.xml"), startConf));
    // The application object's copy of the configuration is reset as well as the file.
    appInstance->setConfXmlText(QString::fromUtf8(startConf));
    service.clearRequests();
    WinFiles::clearFaults();
    WinMessageBox::clearShownBoxes();
}

void tst_updateflow::cleanup()
{
    // Turned off here so a row that fails while downloads are held leaves no hold behind for the
    // next one.
    service.setHoldFiles(false);
    WinFiles::clearFaults();
    WinMessageBox::setAnswerer(nullptr);
}

void tst_updateflow::twoKindsDownloadAtOnce_data()
{
    QTest::addColumn<bool>("pagesFirst");
    QTest::newRow("pages finish first") << true;
    QTest::newRow("client finishes first") << false;
}

void tst_updateflow::twoKindsDownloadAtOnce()
{
    QFETCH(bool, pagesFirst);
    // Held files are not sent until releaseHeld, which lets each row choose which download
    // completes first.
    service.setHoldFiles(true);
    updateDlg dialog(appInstance);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Both package URLs are given along with the kinds client and html. The pages URL carries its
    // version 3.1 in the query.
    dialog.setData({{"clientPackage", service.baseUrl() + "/files/client.pkg"},
                    {"devicePackage", service.baseUrl() + "/files/pages.pkg?v=3.1"}},
                   {QStringLiteral("client"), QStringLiteral("html")});
    dialog.show();
    // Clicking this button starts both downloads, as the wait for two held requests below shows.
    child<QPushButton>(dialog, "uninstallButton")->click();
    // Both requests are in flight before either package has sent a byte.
    QTRY_COMPARE_WITH_TIMEOUT(service.heldPaths().size(), 2, 10000);

    const auto pagesInstalled = [] {
        return readBytes(app("view/index.html")) == "<html>new pages</html>" &&
               readBytes(app("view/css/style.css")) == "body { color: red }";
    };
    // Pages first: the dialog closes with one accept and the pages installed. The html staging
    // folder is gone and no client is pending until its package is released.
    if (pagesFirst) {
        service.releaseHeld("/files/pages.pkg");
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 10000);
        QCOMPARE(accepted.size(), 1);
        QVERIFY(pagesInstalled());
        QVERIFY(!QFileInfo::exists(app("tupdates/html/ready")));
        QVERIFY(!dialog.clientHandOff().clientUpdatePending);
        // The client goes on behind the closed dialog and still gets staged.
        service.releaseHeld("/files/client.pkg");
        QTRY_VERIFY_WITH_TIMEOUT(dialog.clientHandOff().clientUpdatePending, 10000);
        QVERIFY(dialog.isHidden());
    } else {
        // Client first: it is staged while the dialog stays open on pageFirst with a Restart Now
        // button, and the old pages stay until their own package arrives.
        service.releaseHeld("/files/client.pkg");
        QTRY_VERIFY_WITH_TIMEOUT(dialog.clientHandOff().clientUpdatePending, 10000);
        QCOMPARE(currentPage(dialog), QStringLiteral("pageFirst"));
        QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->text(), QStringLiteral("Restart Now"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(readBytes(app("view/index.html")), QByteArray("<html>old pages</html>"));
        service.releaseHeld("/files/pages.pkg");
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 10000);
        QCOMPARE(accepted.size(), 1);
        QVERIFY(pagesInstalled());
    }
    // In either order, progress ends at 100, conf.xml carries 2.0.1, and Updater.exe is copied out
    // of the staging folder while the ready folder itself remains.
    QCOMPARE(child<QProgressBar>(dialog, "pb_install")->value(), 100);
    QVERIFY2(readBytes(app("Resources/profiles/conf.xml")).contains("version=\"2.0.1\""),
             readBytes(app("Resources/profiles/conf.xml")).constData());
    QCOMPARE(readBytes(app("Updater.exe")), updaterProgram);
    QVERIFY(!QFileInfo::exists(app("tupdates/client/ready/Updater.exe")));
    QVERIFY(QFileInfo::exists(app("tupdates/client/ready")));

    // At exit the installed copy passes its signature check and runs.
    QVERIFY(launchUpdater(dialog.clientHandOff()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(app("Updater.exe.args")), 10000);
    // The first wait only sees the file appear. This one retries the exact comparison while the
    // updater may still be writing it.
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(app("Updater.exe.args")), QByteArray("1\n-update\n"), 5000);
}

void tst_updateflow::lockedPageFile_data()
{
    QTest::addColumn<int>("lockedTries"); // -1: for good
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("installed");
    // 30 failing copies make up one round that ends in a box. After Retry, the next copy succeeds.
    QTest::newRow("retry once the file is free") << 30 << QList<int>{IDRETRY} << true;
    // The copy never succeeds: the first box is answered Retry, and after a second round of 30
    // failures the second box is answered Cancel.
    QTest::newRow("retry, then cancel") << -1 << QList<int>{IDRETRY, IDCANCEL} << false;
    QTest::newRow("cancel") << -1 << QList<int>{IDCANCEL} << false;
}

void tst_updateflow::lockedPageFile()
{
    QFETCH(int, lockedTries);
    QFETCH(QList<int>, answers);
    QFETCH(bool, installed);
    // The root's files are listed before the sub-folder's: index.html is copied first.
    QVERIFY(put(app("tupdates/html/ready/index.html"), "<html>new pages</html>"));
    QVERIFY(put(app("tupdates/html/ready/js/locked.js"), "new();"));
    QVERIFY(put(app("view/js/locked.js"), "old();"));
    // CopyFile onto view/js/locked.js fails with ERROR_ACCESS_DENIED for lockedTries calls; -1
    // keeps it failing.
    WinFiles::setFault(WinFiles::Call::CopyFile, app("view/js/locked.js"), ERROR_ACCESS_DENIED,
                       lockedTries);
    QList<int> pending = answers;
    QList<UINT> types;
    // Records each box's type and answers from the list in order. Once the list is used up it
    // answers Cancel, so an unexpected extra box ends the install instead of waiting.
    WinMessageBox::setAnswerer([&](const QString &, const QString &, UINT type) {
        types << type;
        return pending.isEmpty() ? IDCANCEL : pending.takeFirst();
    });

    // Only the row whose file frees up installs. The Cancel rows return false.
    QCOMPARE(installHtmlPackage(), installed);
    // Every scripted answer was asked for, so no box was skipped.
    QVERIFY(pending.isEmpty());
    const QStringList boxes = WinMessageBox::shownBoxes();
    QCOMPARE(boxes.size(), answers.size());
    for (const QString &box : boxes) {
        // Each recorded box starts with its title, a bar and the message, and ends with the locked
        // file's name.
        QVERIFY2(box.startsWith(QStringLiteral("Update error!|Failed to update qcef :(\n")), qPrintable(box));
        QVERIFY2(box.endsWith(QStringLiteral("locked.js is not accessible.")), qPrintable(box));
    }
    // There is one box per answer. In the "retry, then cancel" row, for example, two boxes were
    // shown and the copy was tried 30 times before each, 60 times in all.
    QCOMPARE(types.size(), answers.size());
    for (const UINT type : qAsConst(types))
        QCOMPARE(type, UINT(MB_ICONERROR | MB_RETRYCANCEL));
    // Every answer but the last one started another round of 30 tries.
    QCOMPARE(WinFiles::faultHits(WinFiles::Call::CopyFile, app("view/js/locked.js")),
             30 * answers.size());
    // The locked file holds the new content only when the install went through.
    QCOMPARE(readBytes(app("view/js/locked.js")), QByteArray(installed ? "new();" : "old();"));
    // What was copied before the locked file stays.
    QCOMPARE(readBytes(app("view/index.html")), QByteArray("<html>new pages</html>"));
    // The ready folder is removed even when the install was cancelled.
    QVERIFY(!QFileInfo::exists(app("tupdates/html/ready")));
}

int main(int argc, char *argv[])
{
    // Set before any application object exists, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before the application object, which reads it.
    if (!put(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() +
                 QStringLiteral("/Resources/profiles/conf.xml"),
             startConf))
        return 1;
    // Built after conf.xml is written just above.
    cefApplication application(argc, argv);
    // The object handed to the dialogs as their host, without the single-instance start.
    appInstance = &application;
    // The staging root and the install folder are both the application directory, so tupdates/ and
    // view/ land beside the test binary.
    stagingRoot = appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    tst_updateflow test;
    const int result = QTest::qExec(&test, argc, argv);
    // Cleared before application goes out of scope, since it points at that local object.
    appInstance = nullptr;
    return result;
}

#include "tst_updateflow.moc"
