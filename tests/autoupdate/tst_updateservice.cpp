// The stand-in update service answers as a real one does: it offers only what is newer than
// the client that asks, so an installed update is not offered again.

#include "httprequestworker.h"
#include "updatepackage.h"
#include "updateservice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// Queries UpdateService the way the update check does and checks which parts of a fixed offer it
// returns for a given client version.
class tst_updateservice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offersOnlyWhatIsNewer_data();
    void offersOnlyWhatIsNewer();

private:
    // The answer to the query the update check sends for this client version.
    QJsonObject ask(const QString &clientVersion);

    UpdateService service;
    // Signs the served packages. The service reads versions from them, as the rows without an
    // offered version show.
    QByteArray privateKey;
};

void tst_updateservice::initTestCase()
{
    privateKey = UpdatePackage::makeSigningKey().privatePem;
    QVERIFY(service.listen());
    // Every package carries the same single file and differs only in its payload version.
    const auto package = [this](const QString &version) {
        return UpdatePackage::build(
            UpdatePackage::payload(version, {{QStringLiteral("p/file.txt"), "content"}}),
            privateKey);
    };
    service.addFile("/files/client-1.0.1.pkg", package(QStringLiteral("1.0.1")));
    service.addFile("/files/pages-1.0.1.pkg", package(QStringLiteral("1.0.1")));
    service.addFile("/files/pages-1.2.pkg", package(QStringLiteral("1.2")));
    // Not a package, so no version can be read from it.
    service.addFile("/files/broken.pkg", "not a package");
}

QJsonObject tst_updateservice::ask(const QString &clientVersion)
{
    HttpRequestWorker worker;
    QSignalSpy done(&worker, &HttpRequestWorker::on_execution_finished);
    HttpRequestSpec spec(service.baseUrl() + QStringLiteral("/api/system/upgrade"),
                         QStringLiteral("GET"));
    // deviceid and fwversion are sent empty; only version changes between rows.
    spec.variables.insert(QStringLiteral("deviceid"), QString());
    spec.variables.insert(QStringLiteral("test"), QStringLiteral("1"));
    spec.variables.insert(QStringLiteral("fwversion"), QString());
    spec.variables.insert(QStringLiteral("version"), clientVersion);
    spec.variables.insert(QStringLiteral("noencrypt"), QStringLiteral("1"));
    worker.runRequest(spec);
    // On a timeout the empty object makes code read -1, so the row's comparison fails.
    if (!done.wait(10000))
        return {};
    // Bad JSON gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(worker.response).object();
}

void tst_updateservice::offersOnlyWhatIsNewer_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("offeredVersion"); // the offer's "version"; empty: none
    QTest::addColumn<QString>("clientPackage");
    QTest::addColumn<QString>("devicePackage");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("deployment"); // of an answer with code 0

    // 1.0.0 is older than 1.0.1, so both parts are offered and deployment stays client,html.
    QTest::newRow("older client: everything") << "1.0.0"
                                              << "1.0.1"
                                              << "/files/client-1.0.1.pkg"
                                              << "/files/pages-1.0.1.pkg" << 0 << "client,html";
    // The client already has the offered 1.0.1, so code 1 comes back and nothing is offered.
    QTest::newRow("the offered version installed: nothing") << "1.0.1"
                                                            << "1.0.1"
                                                            << "/files/client-1.0.1.pkg"
                                                            << "/files/pages-1.0.1.pkg" << 1 << "";
    QTest::newRow("newer client: nothing") << "2.0"
                                           << "1.0.1"
                                           << "/files/client-1.0.1.pkg"
                                           << "/files/pages-1.0.1.pkg" << 1 << "";
    // The client package is 1.0.1 like the client, but the pages package is 1.2, so deployment
    // shrinks to html.
    QTest::newRow("pages newer than the client: the pages")
        << "1.0.1"
        << "1.0.1"
        << "/files/client-1.0.1.pkg"
        << "/files/pages-1.2.pkg" << 0 << "html";
    // Compared as text, 1.0.10 would sort before 1.0.9. Compared as numbers, 10 > 9 makes the
    // offer newer. No version can be read from the broken packages, so the offer's version decides
    // alone.
    QTest::newRow("numbers compared as numbers") << "1.0.9"
                                                 << "1.0.10"
                                                 << "/files/broken.pkg"
                                                 << "/files/broken.pkg" << 0 << "client,html";
    QTest::newRow("no client version: everything")
        << ""
        << "1.0.1"
        << "/files/client-1.0.1.pkg"
        << "/files/pages-1.0.1.pkg" << 0 << "client,html";
    // With no offered version the packages decide: client 1.0.1 is not newer, pages 1.2 is, so
    // only html remains.
    QTest::newRow("packages' versions without the offer's")
        << "1.0.1"
        << ""
        << "/files/client-1.0.1.pkg"
        << "/files/pages-1.2.pkg" << 0 << "html";
    // No version can be read from the offer, the broken package or the missing one, so the offer
    // passes through as set.
    QTest::newRow("no version anywhere: as set") << "9.9"
                                                 << ""
                                                 << "/files/broken.pkg"
                                                 << "/files/missing.pkg" << 0 << "client,html";
}

void tst_updateservice::offersOnlyWhatIsNewer()
{
    QFETCH(QString, client);
    QFETCH(QString, offeredVersion);
    QFETCH(QString, clientPackage);
    QFETCH(QString, devicePackage);
    QFETCH(int, code);
    QFETCH(QString, deployment);
    QJsonObject ret{{"type", "0"},
                    {"deployment", "client,html"},
                    {"clientPackage", service.baseUrl() + clientPackage},
                    {"devicePackage", service.baseUrl() + devicePackage}};
    if (!offeredVersion.isEmpty())
        ret.insert(QStringLiteral("version"), offeredVersion);
    // The offer always answers with code 0; the service itself chooses what it passes on to the
    // client.
    service.setUpgradeAnswer(QJsonDocument(QJsonObject{{"code", 0}, {"ret", ret}}).toJson());

    const QJsonObject answer = ask(client);
    // The -1 default makes a missing code fail the comparison.
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(-1), code);
    // Answers with a non-zero code are checked only for their code.
    if (code != 0)
        return;
    // The answer must equal the offer with only deployment changed, so the URLs and any version
    // pass through untouched.
    QJsonObject expected = ret;
    expected.insert(QStringLiteral("deployment"), deployment);
    QCOMPARE(answer.value(QStringLiteral("ret")).toObject(), expected);
}

QTEST_GUILESS_MAIN(tst_updateservice)
#include "tst_updateservice.moc"
