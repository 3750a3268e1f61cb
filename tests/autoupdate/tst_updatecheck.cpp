// The update check against the stand-in service on loopback: the query it sends, which
// answers open the dialog on which page, and the log line of each answer.

#include "httprequestworker.h"
#include "updatedlg.h"
#include "updatehost.h"
#include "updateservice.h"
#include "updatesettings.h"
#include "updatesystem.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

namespace cef_logging {
void setLogFile(const std::string &absolutePath, int minimum);
}

// An application with a main window, or none, and nothing else.
class FakeHost : public UpdateHost
{
public:
    // Each configuration call gives back empty text, ignores what it is given, or reports the
    // write as failed, so the host holds no conf.xml text of its own.
    QString confXmlText() const override { return {}; }
    void setConfXmlText(const QString &) override {}
    bool writeConfXml() override { return false; }
    QString confValue(const QString &) const override { return {}; }
    // The only member a test changes: while window stays null there is nothing to centre the
    // dialog on.
    QWidget *dialogCentreWindow() const override { return window; }

    // Not owned; a test points it at a window on its own stack, which outlives the check that uses
    // it.
    QWidget *window = nullptr;
};

// One service and one log directory serve every test function in turn, and init empties both
// before each one, so request counts and log text belong to the current test alone.
class tst_updatecheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void queryCarriesKeysInOrder_data();
    void queryCarriesKeysInOrder();
    void answers_data();
    void answers();
    void dialogIsCentredOnNothingWithoutMainWindow();
    void dialogIsCentredOnHostsMainWindow_data();
    void dialogIsCentredOnHostsMainWindow();
    void needupdateLeadsToCloseApp();
    void replacedWhileDialogRunsGoesAfterItsLoop();
    void silentServiceEndsTheQueryAsFailed();

private:
    // Runs one check; while it runs, the page of each dialog it opens is recorded and the
    // dialog closed. Returns once the check's handler has finished.
    QStringList runCheck(UpdateCheck &check, bool showLatest, const QString &device = {},
                         const QString &firmware = {});
    QString logText();

    // Listens for the whole run; each test sets the answer it needs before it starts a check.
    UpdateService service;
    // Holds web.log, which init deletes so that logText returns only the lines written during the
    // current test.
    QTemporaryDir logDir;
};

void tst_updatecheck::initTestCase()
{
    QVERIFY(service.listen());
    QVERIFY(logDir.isValid());
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    // Written before any check runs, so the upgrade URL is built from this service's address; the
    // comparison below confirms that the path is appended to its base URL.
    settings.setValue(QStringLiteral("update/host"), service.hostAndPort());
    settings.sync();
    QCOMPARE(UpdateSettings::upgradeUrl(), service.baseUrl() + QStringLiteral("/api/system/upgrade"));
    // Minimum passed as 0; answers later expects INFO lines from updatesystem.cpp in this file.
    cef_logging::setLogFile(logDir.filePath(QStringLiteral("web.log")).toStdString(), 0);
}

void tst_updatecheck::init()
{
    // Without this, requestsFor would also count the requests of earlier tests, and
    // queryCarriesKeysInOrder expects exactly one.
    service.clearRequests();
    QFile::remove(logDir.filePath(QStringLiteral("web.log")));
}

QString tst_updatecheck::logText()
{
    QFile file(logDir.filePath(QStringLiteral("web.log")));
    // Empty when nothing has been logged since init removed the file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList tst_updatecheck::runCheck(UpdateCheck &check, bool showLatest, const QString &device,
                                      const QString &firmware)
{
    QStringList pages;
    // Version 1.0.3 here is the value queryCarriesKeysInOrder expects as version=1.0.3 at the end
    // of the query.
    check.queryUpgrade(device, firmware, QStringLiteral("1.0.3"), showLatest);
    // If queryUpgrade created no worker, the marker returned here can never equal an expected page
    // list, so the test fails instead of waiting.
    auto *worker = check.findChild<HttpRequestWorker *>();
    if (!worker)
        return {QStringLiteral("no worker")};
    // Connected after the check's own handler: it fires once that handler has returned.
    QSignalSpy done(worker, &HttpRequestWorker::on_execution_finished);
    // The dialog's modal loop runs inside the check's handler, so a timer is the only way to act
    // while it is open. Every 20 ms it records the current page's object name and rejects the
    // dialog, which lets the loop and then the handler return.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<updateDlg *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        pages << dialog->findChild<QStackedWidget *>()->currentWidget()->objectName();
        dialog->reject();
    });
    poll.start(20);
    // A 10 s limit; on timeout the pages seen so far are still returned and the caller's
    // comparison decides the outcome.
    done.wait(10000);
    return pages;
}

void tst_updatecheck::queryCarriesKeysInOrder_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QByteArray>("query");
    // The keys appear in alphabetical order and empty values are still sent as empty keys; the
    // space in "v2 beta" is sent as %20, giving fwversion=v2%20beta.
    QTest::newRow("no gamepad") << "" << ""
                                << QByteArray("deviceid=&fwversion=&noencrypt=1&test=1&version=1.0.3");
    QTest::newRow("gamepad") << "0A1B" << "v2 beta"
                             << QByteArray("deviceid=0A1B&fwversion=v2%20beta&noencrypt=1&test=1&version=1.0.3");
}

void tst_updatecheck::queryCarriesKeysInOrder()
{
    QFETCH(QString, device);
    QFETCH(QString, firmware);
    QFETCH(QByteArray, query);
    // This answer only has to let the check finish; the test looks only at the request the service
    // recorded.
    service.setUpgradeAnswer("{\"code\":2}");
    UpdateCheck check;
    runCheck(check, false, device, firmware);
    const QList<UpdateService::Request> seen = service.requestsFor("/api/system/upgrade");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).method, QByteArray("GET"));
    QCOMPARE(seen.at(0).query, query);
}

void tst_updatecheck::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("showLatest");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<int>("findNewVersion");

    // Rows show FindNewVersion fired once for any code 0 answer that has ret. pageFirst opens only
    // when type is the text "0" and deployment is not empty. Code is accepted both as 0 and as
    // "0". Code 1 opens pageInfo only when showLatest is set. A missing code, a body that is not a
    // JSON object, and a 500 reply open nothing and fire nothing.
    const QByteArray both =
        R"({"code":0,"ret":{"type":"0","deployment":"client,html","clientPackage":"http://127.0.0.1:1/c.bin"}})";
    QTest::newRow("client and html") << both << 200 << false << QStringList{"pageFirst"} << 1;
    QTest::newRow("html alone")
        << QByteArray(R"({"code":0,"ret":{"type":"0","deployment":"html"}})") << 200 << false
        << QStringList{"pageFirst"} << 1;
    QTest::newRow("code as text 0")
        << QByteArray(R"({"code":"0","ret":{"type":"0","deployment":"html"}})") << 200 << false
        << QStringList{"pageFirst"} << 1;
    QTest::newRow("type as number 0")
        << QByteArray(R"({"code":0,"ret":{"type":0,"deployment":"html"}})") << 200 << true
        << QStringList{} << 1;
    QTest::newRow("type 1") << QByteArray(R"({"code":0,"ret":{"type":"1","deployment":"html"}})")
                            << 200 << true << QStringList{} << 1;
    QTest::newRow("empty deployment")
        << QByteArray(R"({"code":0,"ret":{"type":"0","deployment":""}})") << 200 << true
        << QStringList{} << 1;
    QTest::newRow("no ret") << QByteArray(R"({"code":0})") << 200 << true << QStringList{} << 0;
    QTest::newRow("code 1 without showLatest") << QByteArray(R"({"code":1})") << 200 << false
                                               << QStringList{} << 0;
    QTest::newRow("code 1 with showLatest") << QByteArray(R"({"code":1})") << 200 << true
                                            << QStringList{"pageInfo"} << 0;
    QTest::newRow("no code") << QByteArray(R"({"ret":{}})") << 200 << true << QStringList{} << 0;
    QTest::newRow("not JSON") << QByteArray("<html>hi</html>") << 200 << true << QStringList{} << 0;
    QTest::newRow("array") << QByteArray("[1]") << 200 << true << QStringList{} << 0;
    QTest::newRow("error reply") << QByteArray(R"({"code":1})") << 500 << true << QStringList{}
                                 << 0;
}

void tst_updatecheck::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(bool, showLatest);
    QFETCH(QStringList, pages);
    QFETCH(int, findNewVersion);
    service.setUpgradeAnswer(answer, status);
    UpdateCheck check;
    // Counts FindNewVersion emissions during the whole check, including any that come before a
    // dialog opens.
    QSignalSpy found(&check, &UpdateCheck::FindNewVersion);
    QCOMPARE(runCheck(check, showLatest), pages);
    QCOMPARE(found.size(), findNewVersion);
    // The check keeps its dialog after the modal loop ends: the pointer is non-null exactly when a
    // page was recorded.
    QCOMPARE(check.currentDialog() != nullptr, !pages.isEmpty());

    const QString log = logText();
    // Every answer, good or bad, leaves an INFO line from updatesystem.cpp.
    QVERIFY2(log.contains(QStringLiteral(":INFO:updatesystem.cpp(")), qPrintable(log));
    // With a 200 reply the body appears verbatim in the log; any other reply logs a line
    // containing "] Error: " instead.
    if (status == 200)
        QVERIFY2(log.contains(QString::fromUtf8(answer)), qPrintable(log));
    else
        QVERIFY2(log.contains(QStringLiteral("] Error: ")), qPrintable(log));
}

void tst_updatecheck::dialogIsCentredOnNothingWithoutMainWindow()
{
    // No application object is published here: the dialog keeps its own place and size.
    service.setUpgradeAnswer(R"({"code":1})");
    UpdateCheck check;
    QCOMPARE(runCheck(check, true), QStringList{QStringLiteral("pageInfo")});
    // Only the size can be checked: 600x380, the same fixed size that tst_updatedlg checks.
    QCOMPARE(check.currentDialog()->size(), QSize(600, 380));
}

void tst_updatecheck::dialogIsCentredOnHostsMainWindow_data()
{
    QTest::addColumn<bool>("withWindow");
    QTest::addColumn<QRect>("placed"); // null: the dialog keeps its own place
    // The window is set to 100,50 with size 800x600, and the dialog is expected at the rectangle
    // given here, inside that window.
    QTest::newRow("main window") << true << QRect(199, 159, 600, 380);
    QTest::newRow("no main window yet") << false << QRect();
}

void tst_updatecheck::dialogIsCentredOnHostsMainWindow()
{
    QFETCH(bool, withWindow);
    QFETCH(QRect, placed);
    QWidget window;
    window.setGeometry(100, 50, 800, 600);
    FakeHost host;
    if (withWindow)
        host.window = &window;
    service.setUpgradeAnswer(R"({"code":1})");
    UpdateCheck check(&host);
    QCOMPARE(runCheck(check, true), QStringList{QStringLiteral("pageInfo")});
    if (placed.isNull()) {
        QCOMPARE(check.currentDialog()->size(), QSize(600, 380));
        // The size stays fixed, and the dialog is not moved to the position it would take over the
        // main window.
        QVERIFY(check.currentDialog()->pos() != QPoint(199, 159));
    } else {
        QCOMPARE(check.currentDialog()->geometry(), placed);
    }
}

void tst_updatecheck::needupdateLeadsToCloseApp()
{
    UpdateCheck check;
    QSignalSpy closing(&check, &UpdateCheck::closeApp);
    service.setUpgradeAnswer(R"({"code":0,"ret":{"type":"0","deployment":"html"}})");
    // Stays -1 unless the timer found the dialog; the QTRY below then waits on it.
    int closingInLoop = -1;
    // The dialog's modal loop runs inside the check's handler: act from a timer within it.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<updateDlg *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        // Inside the modal loop, updateNow must already have led to closeApp; closingInLoop
        // records the count at that moment.
        dialog->updateNow();
        closingInLoop = closing.size();
        dialog->reject();
    });
    poll.start(20);
    // Empty device, firmware and version are enough; the answer alone decides that the dialog
    // opens.
    check.queryUpgrade({}, {}, {}, false);
    QTRY_COMPARE_WITH_TIMEOUT(closingInLoop, 1, 10000);
    // Exactly one closeApp in total: nothing more is emitted after the dialog's loop returns.
    QCOMPARE(closing.size(), 1);
}

void tst_updatecheck::replacedWhileDialogRunsGoesAfterItsLoop()
{
    service.setUpgradeAnswer(R"({"code":0,"ret":{"type":"0","deployment":"html"}})");
    auto *first = new UpdateCheck;
    // Turns null once the check is deleted, which is how the test sees when the deletion happened.
    QPointer<UpdateCheck> guard(first);
    bool aliveAfterRelease = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!qobject_cast<updateDlg *>(QApplication::activeModalWidget()))
            return;
        poll.stop();
        // From inside the dialog's modal loop, as a page command would come.
        first->release();
        // Delivers pending deferred deletions at once. If release had deleted the check while its
        // handler was still on the stack, guard would already be null here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveAfterRelease = !guard.isNull();
    });
    poll.start(20);
    first->queryUpgrade({}, {}, {}, false);
    // Deletion must still happen, but only after the modal loop and the handler have returned.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    QVERIFY(aliveAfterRelease);
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_updatecheck::silentServiceEndsTheQueryAsFailed()
{
    // The default limit is 30 s; the lower value written below lets the silent service time out
    // within the 20 s wait.
    QCOMPARE(UpdateSettings::transferTimeoutMs(), 30000);
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("update/transferTimeout"), 1500);
    settings.sync();
    service.setSilent(true);
    // The guard runs even when a QVERIFY returns early, so the service answers again and the
    // timeout key is removed for whatever runs next.
    const auto restore = qScopeGuard([this] {
        service.setSilent(false);
        QSettings(UpdateSettings::settingsFile(), QSettings::IniFormat)
            .remove(QStringLiteral("update/transferTimeout"));
    });
    UpdateCheck check;
    check.queryUpgrade({}, {}, QStringLiteral("1.0.3"), true);
    auto *worker = check.findChild<HttpRequestWorker *>();
    QVERIFY(worker);
    QSignalSpy done(worker, &HttpRequestWorker::on_execution_finished);
    // First wait until the request has reached the service, then wait for the worker to give up on
    // the missing answer.
    QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor("/api/system/upgrade").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QVERIFY(worker->errorType != QNetworkReply::NoError);
    QVERIFY(!check.currentDialog());
    const QString log = logText();
    // The error string that the worker reports is exactly what follows "] Error: " in the log.
    QVERIFY2(log.contains(QStringLiteral("] Error: ") + worker->errorString), qPrintable(log));
}

int main(int argc, char *argv[])
{
    // Set before QApplication is built, so the dialogs need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    // Set before the application object exists; config lives until main returns, so settings under
    // the XDG config location go into a directory that is removed at exit.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    tst_updatecheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatecheck.moc"
