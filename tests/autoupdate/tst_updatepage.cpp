// The page's "checkUpdate" end to end: a real page request on the headless engine reaches the
// dispatcher, the application object asks the stand-in service on loopback with the attached
// gamepad and the client version, and the page gets its answer while the dialog follows.

#include <QtTest>

#include "hostfixture.h"
#include "app/cefapplication.h"
#include "pspecific_wnd.h"
#include "window/qcef.h"
#include "updatedlg.h"
#include "updateservice.h"
#include "updatesettings.h"

#include <QApplication>
#include <QStackedWidget>

namespace {

const QByteArray confXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                           "<root>\r\n\t<client version=\"1.0.3\" closeFunc=\"0\"/>\r\n</root>\r\n";

QByteArray logFrom(qint64 mark)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/web.log"));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(mark))
        return {};
    return file.readAll();
}

} // namespace

class tst_updatepage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void checkAnswersThenShowsTheDialog_data();
    void checkAnswersThenShowsTheDialog();
    void stagedClientOutlivesTheCheckThatStagedIt();

private:
    // The dialog runs modally inside the check's handler, wherever the suite waits: a timer
    // notes the page each one opens on and closes it, so that no dialog can hold a wait.
    void closeDialogs();

    QStringList opened;
    QTimer dialogCloser;
    UpdateService service;
    QTemporaryDir configDir;
    CefRefPtr<CefFrame> page;
};

// moc cannot read raw strings inside macro arguments; it needs only the class above.
#ifndef Q_MOC_RUN

void tst_updatepage::closeDialogs()
{
    auto *dialog = qobject_cast<updateDlg *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    opened << dialog->findChild<QStackedWidget *>()->currentWidget()->objectName();
    dialog->reject();
}

void tst_updatepage::initTestCase()
{
    connect(&dialogCloser, &QTimer::timeout, this, &tst_updatepage::closeDialogs);
    dialogCloser.start(20);
    QVERIFY(configDir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    QVERIFY(service.listen());
    // The check at start finds nothing newer and shows nothing.
    service.setUpgradeAnswer(R"({"code":1})");
    QVERIFY(QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path()));
    {
        QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
        settings.setValue("update/host", service.hostAndPort());
    }
    QFile::remove(QCoreApplication::applicationDirPath() + "/web.log");
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    QVERIFY(HostFixture::publishAndShowMainWindow());
    page = HostFixture::mainPage();
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(service.requestsFor("/api/system/upgrade").size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(logFrom(0).contains(R"({"code":1})"), 10000);
    QVERIFY2(opened.isEmpty(), qPrintable("the check at start opened " + opened.join(", ")));
}

void tst_updatepage::cleanupTestCase()
{
    page = nullptr;
    HostFixture::unpublishApplication();
    HostFixture::closeAllBrowsers();
}

void tst_updatepage::checkAnswersThenShowsTheDialog_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("pages"); // of the dialogs that opened
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("nothing newer") << QByteArray(R"({"code":1})") << 200
                                   << QStringList{"pageInfo"} << QByteArray(R"({"code":1})");
    const QByteArray offer = R"({"code":0,"ret":{"type":"0","deployment":"html"}})";
    QTest::newRow("an update") << offer << 200 << QStringList{"pageFirst"} << offer;
    QTest::newRow("service error") << QByteArray("{}") << 500 << QStringList{}
                                   << QByteArray("] Error: ");
}

void tst_updatepage::checkAnswersThenShowsTheDialog()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QStringList, pages);
    QFETCH(QByteArray, logged);
    service.setUpgradeAnswer(answer, status);
    service.clearRequests();
    const qint64 mark = QFileInfo(QCoreApplication::applicationDirPath() + "/web.log").size();

    opened.clear();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"checkUpdate"})"),
             QStringList{"success:checkUpdate success"});
    // The check's handler logs once it is done, after any dialog has closed.
    QTRY_VERIFY_WITH_TIMEOUT(logFrom(mark).contains(logged), 10000);
    QCOMPARE(opened, pages);

    const QList<UpdateService::Request> seen = service.requestsFor("/api/system/upgrade");
    QCOMPARE(seen.size(), 1);
    const auto devices = appInstance->deviceMap();
    QVERIFY(!devices.isEmpty());
    const QByteArray query = "deviceid=" + QUrl::toPercentEncoding(devices.first().DeviceID) +
                             "&fwversion=" + QUrl::toPercentEncoding(devices.first().Version) +
                             "&noencrypt=1&test=1&version=1.0.3";
    QCOMPARE(seen.at(0).query, query);
}

void tst_updatepage::stagedClientOutlivesTheCheckThatStagedIt()
{
    const QString ready = stagingRoot + QStringLiteral("tupdates/client/ready");
    QVERIFY(QDir().mkpath(ready));
    // This row answers the dialogs itself (its poll below closes every one it sees).
    dialogCloser.stop();
    const auto cleanup = qScopeGuard([&] {
        dialogCloser.start();
        QDir(stagingRoot + QStringLiteral("tupdates")).removeRecursively();
        HostFixture::writeFile(QCoreApplication::applicationDirPath() +
                               QStringLiteral("/Resources/profiles/conf.xml"),
                           confXml);
    });
    QVERIFY(!appInstance->clientHandOff()->clientUpdatePending);

    // A client package unpacked while the offer's dialog runs.
    service.setUpgradeAnswer(R"({"code":0,"ret":{"type":"0","deployment":"client"}})");
    bool staged = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<updateDlg *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (!staged) {
            dialog->on_clientPackageDownLoadFinished(QStringLiteral("1.0.4"));
            staged = dialog->clientHandOff().clientUpdatePending;
        }
        dialog->reject();
    });
    poll.start(20);
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"checkUpdate"})"),
             QStringList{"success:checkUpdate success"});
    QTRY_VERIFY_WITH_TIMEOUT(staged, 10000);
    const std::shared_ptr<const ClientHandOff> handOff = appInstance->clientHandOff();
    QVERIFY(handOff->clientUpdatePending);

    // A later check replaces that one: the exit still hands the staged client over.
    service.setUpgradeAnswer(R"({"code":2})");
    const qint64 mark = QFileInfo(QCoreApplication::applicationDirPath() + "/web.log").size();
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"checkUpdate"})"),
             QStringList{"success:checkUpdate success"});
    QTRY_VERIFY_WITH_TIMEOUT(logFrom(mark).contains(R"({"code":2})"), 10000);
    QCOMPARE(appInstance->clientHandOff(), handOff);
    QVERIFY(appInstance->clientHandOff()->clientUpdatePending);
}

#endif // Q_MOC_RUN

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    qunsetenv("DISPLAY");
    // One gamepad, read when the application object loads the library.
    qputenv("DCSIM_SCENARIO", ONE_GAMEPAD_SCENARIO);
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    if (!HostFixture::writeFile(dir + "/Resources/profiles/conf.xml", confXml))
        return 1;
    cefApplication app(argc, argv);
    if (!HostFixture::writePages())
        return 1;
    tst_updatepage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatepage.moc"
