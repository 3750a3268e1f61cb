// The HTTP request class against the stand-in service on loopback: body layouts, the
// attribute encoding of multipart headers, custom verbs, skipped files and failed replies.

#include "httprequestworker.h"
#include "updateservice.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each slot runs against the one UpdateService started in initTestCase; init resets its request
// record and upgrade answer, and run() drives one worker through one request and returns what the
// service received.
class tst_httprequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void layouts_data();
    void layouts();
    void encodeAttribute_data();
    void encodeAttribute();
    void multipartCarriesVariablesAndUsableFiles();
    void lowerCaseMethodIsCustomVerbWithBody();
    void failedReplyLeavesResponseEmpty();
    void refusedConnectionIsError();

private:
    // Runs one request and waits for its one signal; the stand-in's record of it.
    UpdateService::Request run(HttpRequestSpec &spec, HttpRequestWorker &worker);

    // This is shared by every slot and keeps listening for the whole case, so its baseUrl stays
    // fixed and its request list must be cleared per test.
    UpdateService service;
};

void tst_httprequest::initTestCase()
{
    // Every later slot builds its URLs from service.baseUrl(), so a failed listen stops the whole
    // case here.
    QVERIFY(service.listen());
}

void tst_httprequest::init()
{
    service.clearRequests();
    // failedReplyLeavesResponseEmpty changes the answer to a 500 page. Resetting it to "{}" keeps
    // that answer from reaching the slots that run after it.
    service.setUpgradeAnswer("{}");
}

UpdateService::Request tst_httprequest::run(HttpRequestSpec &spec, HttpRequestWorker &worker)
{
    // The spy is attached before runRequest, so a signal emitted during the call is still counted.
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    worker.runRequest(spec);
    // A 10 s timeout or a second emission yields a default Request. Its empty method and target
    // make the caller's comparisons fail rather than hang.
    if (!finished.wait(10000) || finished.size() != 1)
        return {};
    // The signal's first argument is the worker that finished; any other pointer means the reply
    // is not this worker's.
    if (finished.at(0).at(0).value<HttpRequestWorker *>() != &worker)
        return {};
    const QList<UpdateService::Request> seen = service.requests();
    // The last recorded request is the one just sent, because init clears the list and each run
    // sends one.
    return seen.isEmpty() ? UpdateService::Request() : seen.last();
}

void tst_httprequest::layouts_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withVariables");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    // Keys travel sorted, so "a b" comes before "k". The space becomes %20 and the slash %2F,
    // while ~ . _ - stay as they are.
    const QByteArray query = "a%20b=x%2Fy&k=v~._-";
    QTest::newRow("GET without variables") << "GET" << "/api/system/upgrade" << false
                                           << int(QueryString) << QByteArray("/api/system/upgrade")
                                           << QByteArray() << QByteArray();
    // An existing query is not merged: "?x=1" plus variables gives "?x=1?a%20b=...".
    QTest::newRow("GET appends a second ?")
        << "GET" << "/api/system/upgrade?x=1" << true << int(QueryString)
        << QByteArray("/api/system/upgrade?x=1?" + query) << QByteArray() << QByteArray();
    QTest::newRow("HEAD uses the query") << "HEAD" << "/api/system/upgrade" << true
                                         << int(QueryString)
                                         << QByteArray("/api/system/upgrade?" + query)
                                         << QByteArray() << QByteArray();
    QTest::newRow("POST is URL-encoded")
        << "POST" << "/api/system/upgrade" << true << int(UrlEncoded)
        << QByteArray("/api/system/upgrade") << QByteArray("application/x-www-form-urlencoded")
        << query;
    QTest::newRow("PUT is URL-encoded")
        << "PUT" << "/api/system/upgrade" << true << int(UrlEncoded)
        << QByteArray("/api/system/upgrade") << QByteArray("application/x-www-form-urlencoded")
        << query;
    // Even with no variables, a DELETE is classed UrlEncoded and sends the form content type with
    // an empty body.
    QTest::newRow("DELETE without body")
        << "DELETE" << "/api/system/upgrade" << false << int(UrlEncoded)
        << QByteArray("/api/system/upgrade") << QByteArray("application/x-www-form-urlencoded")
        << QByteArray();
}

void tst_httprequest::layouts()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(bool, withVariables);
    QFETCH(int, layout);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    HttpRequestWorker worker;
    HttpRequestSpec spec(service.baseUrl() + path, method);
    // A fresh spec starts Unset. The worker writes the chosen layout back into it, and the layout
    // check after run relies on that.
    QCOMPARE(int(spec.layout), int(Unset));
    if (withVariables) {
        // Inserted out of order: they travel in ascending key order.
        spec.variables.insert(QStringLiteral("k"), QStringLiteral("v~._-"));
        spec.variables.insert(QStringLiteral("a b"), QStringLiteral("x/y"));
    }
    const UpdateService::Request seen = run(spec, worker);
    QCOMPARE(seen.method, method.toLatin1());
    QCOMPARE(seen.target, target);
    QCOMPARE(seen.headers.value("content-type"), contentType);
    QCOMPARE(seen.body, body);
    // Every request carries this fixed user agent, whatever its method or layout.
    QCOMPARE(seen.headers.value("user-agent"), QByteArray("Agent name goes here"));
    QCOMPARE(int(spec.layout), layout);
    // For the query layout the worker also rewrites spec.url to the full target it sent.
    if (layout == QueryString)
        QCOMPARE(spec.url.toLatin1(), service.baseUrl().toLatin1() + target);
}

void tst_httprequest::encodeAttribute_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "report.txt" << "name=\"report.txt\"";
    // Slashes of both kinds, control bytes and non-ASCII characters are dropped from the quoted
    // form. A name*=utf-8'' form carrying the whole value percent-encoded is then appended.
    QTest::newRow("slash") << "a/b" << "name=\"ab\"; name*=utf-8''a%2Fb";
    QTest::newRow("backslash") << "a\\b" << "name=\"ab\"; name*=utf-8''a%5Cb";
    // An empty value still gets the extended form, with nothing after the two quotes.
    QTest::newRow("empty") << "" << "name=\"\"; name*=utf-8''";
    // Double quotes are backslash-escaped inside the quoted form and do not by themselves call for
    // the extended form.
    QTest::newRow("quote") << "say \"hi\"" << "name=\"say \\\"hi\\\"\"";
    // é is the UTF-8 bytes C3 A9, giving %C3%A9. In the extended form the dot is encoded too
    // (%2E), while the quoted fallback keeps it and only drops é.
    QTest::newRow("non-ASCII") << QString::fromUtf8("caf\xc3\xa9.txt")
                               << "name=\"caf.txt\"; name*=utf-8''caf%C3%A9%2Etxt";
    QTest::newRow("control byte") << "a\tb" << "name=\"ab\"; name*=utf-8''a%09b";
}

void tst_httprequest::encodeAttribute()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(HttpRequestWorker::encodeAttribute(QStringLiteral("name"), value), expected);
}

void tst_httprequest::multipartCarriesVariablesAndUsableFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile upload(dir.filePath(QStringLiteral("log.txt")));
    QVERIFY(upload.open(QIODevice::WriteOnly));
    // Eight bytes with a zero inside show that file contents go out byte for byte and are not cut
    // at the zero.
    upload.write(QByteArray("line\0two", 8));
    upload.close();

    HttpRequestWorker worker;
    // GET with files still becomes multipart, but a GET carries no body.
    HttpRequestSpec get(service.baseUrl() + QStringLiteral("/up"), QStringLiteral("GET"));
    // The fields by position are the form field name, the local file, the filename to send (empty
    // takes the local name) and the content type (empty writes no Content-Type line).
    get.files.append({QStringLiteral("f"), upload.fileName(), QString(), QString()});
    run(get, worker);
    QCOMPARE(int(get.layout), int(Multipart));
    // The request is recorded although its body is empty, and the boundary check shows the
    // multipart header is still set.
    QVERIFY(service.requests().last().body.isEmpty());
    QVERIFY(service.requests().last().headers.value("content-type").startsWith(
        "multipart/form-data; boundary=__-----------------------"));

    HttpRequestSpec spec(service.baseUrl() + QStringLiteral("/up"), QStringLiteral("POST"));
    // The layout is preset to UrlEncoded; the presence of files still turns it into Multipart.
    spec.layout = UrlEncoded;
    spec.variables.insert(QStringLiteral("v"), QStringLiteral("1"));
    spec.files.append({QStringLiteral("log"), upload.fileName(), QString(), QStringLiteral("text/plain")});
    // This missing file, the folder and the entry with no field name are all left out of the body
    // below; only "log" and "named" are sent.
    spec.files.append({QStringLiteral("missing"), dir.filePath(QStringLiteral("nope")), QString(), QString()});
    spec.files.append({QStringLiteral("folder"), dir.path(), QString(), QString()});
    spec.files.append({QString(), upload.fileName(), QString(), QString()});
    spec.files.append({QStringLiteral("named"), upload.fileName(), QStringLiteral("r.bin"), QString()});
    const UpdateService::Request seen = run(spec, worker);
    QCOMPARE(int(spec.layout), int(Multipart));
    const QByteArray type = seen.headers.value("content-type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    QVERIFY(type.startsWith(prefix));
    const QByteArray boundary = type.mid(prefix.size());
    QVERIFY(boundary.startsWith("__-----------------------"));

    // Variables come first, each typed text/plain. Files follow with a binary transfer encoding,
    // and the closing delimiter has no CRLF after it.
    const QByteArray expected =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"v\"\r\n"
        "Content-Type: text/plain\r\n\r\n1\r\n"
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"log\"; filename=\"log.txt\"\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        QByteArray("line\0two", 8) + "\r\n"
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"named\"; filename=\"r.bin\"\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" + QByteArray("line\0two", 8) + "\r\n"
        "--" + boundary + "--";
    QCOMPARE(seen.body, expected);
    // The default name is written back only for the entries that were sent.
    QCOMPARE(spec.files.at(0).requestFileName, QStringLiteral("log.txt"));
    QCOMPARE(spec.files.at(1).requestFileName, QString());
}

void tst_httprequest::lowerCaseMethodIsCustomVerbWithBody()
{
    HttpRequestWorker worker;
    HttpRequestSpec spec(service.baseUrl() + QStringLiteral("/api/system/upgrade"),
                         QStringLiteral("get"));
    spec.variables.insert(QStringLiteral("k"), QStringLiteral("v"));
    const UpdateService::Request seen = run(spec, worker);
    QCOMPARE(seen.method, QByteArray("get"));
    QCOMPARE(seen.body, QByteArray("k=v"));
    QCOMPARE(int(spec.layout), int(UrlEncoded));
    QCOMPARE(worker.errorType, QNetworkReply::NoError);
}

void tst_httprequest::failedReplyLeavesResponseEmpty()
{
    // A 500 status with an HTML body: the worker reports an error and, as checked below, keeps
    // none of that body in response.
    service.setUpgradeAnswer("<html>server error page</html>", 500);
    HttpRequestWorker worker;
    HttpRequestSpec spec(service.baseUrl() + QStringLiteral("/api/system/upgrade"));
    // The returned record is not needed here; the worker's own fields are what is checked.
    run(spec, worker);
    QVERIFY(worker.errorType != QNetworkReply::NoError);
    QVERIFY(!worker.errorString.isEmpty());
    QVERIFY(worker.response.isEmpty());

    // The next request on the same worker starts from a clean result.
    service.setUpgradeAnswer("{\"code\":1}");
    // The same spec and worker are reused, so a stale errorType or errorString left by the 500
    // would fail these checks.
    run(spec, worker);
    QCOMPARE(worker.errorType, QNetworkReply::NoError);
    QVERIFY(worker.errorString.isEmpty());
    QCOMPARE(worker.response, QByteArray("{\"code\":1}"));
}

void tst_httprequest::refusedConnectionIsError()
{
    HttpRequestWorker worker;
    // The spy is used directly instead of run(), since nothing reaches the service to record.
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    // Nothing listens on port 1 of loopback: a transport error.
    HttpRequestSpec spec(QStringLiteral("http://127.0.0.1:1/api/system/upgrade"));
    worker.runRequest(spec);
    // A refused connection still ends with the finished signal, within the same 10 s limit.
    QVERIFY(finished.wait(10000));
    QCOMPARE(worker.errorType, QNetworkReply::ConnectionRefusedError);
    QVERIFY(worker.response.isEmpty());
}

QTEST_GUILESS_MAIN(tst_httprequest)
#include "tst_httprequest.moc"
