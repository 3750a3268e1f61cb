/*
 * Builds an HTTP request from a HttpRequestSpec, sends it through the worker's
 * QNetworkAccessManager and reports the result through one signal. runRequest clears the previous
 * result, picks the body layout, encodes the variables into the query string, an urlencoded body
 * or a multipart body, and starts the reply without waiting. When the manager reports the reply
 * finished, on_manager_finished stores either the body or the error text in the worker's public
 * fields and emits on_execution_finished, so those fields mean something only after that signal.
 * encodeAttribute supplies the name and filename parameters of each multipart part.
 */
#include "httprequestworker.h"

#include "updatesettings.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

HttpRequestSpec::HttpRequestSpec(const QString &url, const QString &method)
    : url(url), method(method)
{
}

// The boundary is built from the per-thread generator that qsrand seeds.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

HttpRequestWorker::HttpRequestWorker(QObject *parent) : QObject(parent)
{
    // Seeds the generator that qrand draws from for multipart boundaries, using the current time
    // in seconds.
    qsrand(QDateTime::currentDateTime().toTime_t());
    // The manager is a child of the worker, and its finished signal is the only path by which a
    // result reaches the worker's fields.
    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this,
            &HttpRequestWorker::on_manager_finished);
}

HttpRequestWorker::~HttpRequestWorker()
{
    manager->deleteLater();
}

QString HttpRequestWorker::encodeAttribute(const QString &name, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    QByteArray quoted;
    bool extended = false;
    // First pass builds the quoted form: NUL, slashes, control bytes and non-ASCII bytes are
    // dropped and mark the value as extended, and a double quote becomes backslash-quote.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '/' || byte == '\\' || byte < 0x20 || byte > 0x7E) {
            extended = true;
            continue;
        }
        if (byte == '"')
            quoted += "\\\"";
        else
            quoted += c;
    }
    const QString plain = name + QLatin1String("=\"") + QString::fromLatin1(quoted) +
                          QLatin1Char('"');
    // Example: a"b stays plain as name="a\"b"; "é" (UTF-8 C3 A9) drops both bytes, giving name="";
    // name*=utf-8''%C3%A9. An empty value also takes the extended form, with an empty percent
    // part.
    if (!extended && !quoted.isEmpty())
        return plain;
    QByteArray percent;
    static const char hex[] = "0123456789ABCDEF";
    // Second pass keeps only ASCII letters and digits; every other byte, including '-', '.' and
    // space, becomes %XX in upper-case hex.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9')) {
            percent += c;
        } else {
            percent += '%';
            percent += hex[byte >> 4];
            percent += hex[byte & 0xF];
        }
    }
    return plain + QLatin1String("; ") + name + QLatin1String("*=utf-8''") +
           QString::fromLatin1(percent);
}

void HttpRequestWorker::runRequest(HttpRequestSpec &spec)
{
    // Each call starts from an empty result, so reusing a worker drops the previous response and
    // error.
    response.clear();
    errorString.clear();
    errorType = QNetworkReply::NoError;

    // Files force a multipart body whatever layout was asked; otherwise an Unset layout becomes
    // QueryString for GET and HEAD and UrlEncoded for any other method, and the choice is written
    // back into spec.
    if (!spec.files.isEmpty())
        spec.layout = Multipart;
    if (spec.layout == Unset)
        spec.layout = spec.method == QLatin1String("GET") || spec.method == QLatin1String("HEAD")
                          ? QueryString
                          : UrlEncoded;

    QByteArray body;
    QByteArray boundary;
    if (spec.layout == QueryString || spec.layout == UrlEncoded) {
        if (!spec.variables.isEmpty()) {
            QByteArray query;
            // QMap iterates in key order, so the pairs come out sorted by key: {b: "1 2", a: "x"}
            // gives a=x&b=1%202.
            for (auto it = spec.variables.constBegin(); it != spec.variables.constEnd(); ++it) {
                if (it != spec.variables.constBegin())
                    query += '&';
                query += QUrl::toPercentEncoding(it.key()) + '=' +
                         QUrl::toPercentEncoding(it.value());
            }
            // QueryString appends the text to spec.url and leaves the body empty; UrlEncoded sends
            // the same text as the body. With no variables, neither the url nor the body changes.
            if (spec.layout == QueryString)
                spec.url += QLatin1Char('?') + QString::fromLatin1(query);
            else
                body = query;
        }
    } else {
        // The boundary joins a fixed prefix, the current time in seconds and a qrand value.
        boundary = "__-----------------------" +
                   QByteArray::number(QDateTime::currentDateTime().toTime_t()) +
                   QByteArray::number(qrand());
        // Each variable becomes a text/plain part whose name goes through encodeAttribute and
        // whose value is sent as UTF-8.
        for (auto it = spec.variables.constBegin(); it != spec.variables.constEnd(); ++it) {
            body += "--" + boundary + "\r\n";
            body += "Content-Disposition: form-data; " +
                    encodeAttribute(QStringLiteral("name"), it.key()).toUtf8() + "\r\n";
            body += "Content-Type: text/plain\r\n\r\n";
            body += it.value().toUtf8() + "\r\n";
        }
        for (HttpRequestFile &file : spec.files) {
            // An entry missing either name, a path that is not an existing readable file, or a
            // file that fails to open is skipped with no error; the request still goes out with
            // the remaining parts.
            if (file.localFileName.isEmpty() || file.variableName.isEmpty())
                continue;
            const QFileInfo info(file.localFileName);
            if (!info.exists() || !info.isFile() || !info.isReadable())
                continue;
            QFile input(file.localFileName);
            if (!input.open(QIODevice::ReadOnly))
                continue;
            // The filename sent defaults to the local file's name, written back into spec, or to
            // "file" when that name is empty.
            if (file.requestFileName.isEmpty()) {
                file.requestFileName = info.fileName();
                if (file.requestFileName.isEmpty())
                    file.requestFileName = QStringLiteral("file");
            }
            body += "--" + boundary + "\r\n";
            body += QStringLiteral("Content-Disposition: form-data; %1; %2")
                        .arg(encodeAttribute(QStringLiteral("name"), file.variableName),
                             encodeAttribute(QStringLiteral("filename"), file.requestFileName))
                        .toUtf8() +
                    "\r\n";
            if (!file.mimeType.isEmpty())
                body += "Content-Type: " + file.mimeType.toUtf8() + "\r\n";
            body += "Content-Transfer-Encoding: binary\r\n\r\n";
            // The whole file is read into memory and placed after the part headers.
            body += input.readAll() + "\r\n";
            input.close();
        }
        body += "--" + boundary + "--";
    }

    QNetworkRequest request(QUrl(spec.url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "Agent name goes here");
    // A service that accepts and then says nothing must not hold the request open for good.
    request.setTransferTimeout(UpdateSettings::transferTimeoutMs());
    // Only the two body layouts set a Content-Type, and the multipart one carries the boundary the
    // body was built with.
    if (spec.layout == UrlEncoded)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
    else if (spec.layout == Multipart)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("multipart/form-data; boundary=" + boundary));

    // GET and HEAD send no body; POST and PUT send it; DELETE sends none even when one was built.
    if (spec.method == QLatin1String("GET")) {
        manager->get(request);
    } else if (spec.method == QLatin1String("POST")) {
        manager->post(request, body);
    } else if (spec.method == QLatin1String("PUT")) {
        manager->put(request, body);
    } else if (spec.method == QLatin1String("HEAD")) {
        manager->head(request);
    } else if (spec.method == QLatin1String("DELETE")) {
        manager->deleteResource(request);
    } else {
        // The body must outlive the request: it goes with the reply.
        auto *data = new QBuffer;
        data->setData(body);
        data->open(QIODevice::ReadOnly);
        QNetworkReply *reply = manager->sendCustomRequest(request, spec.method.toLatin1(), data);
        // Parenting the buffer to the reply deletes it together with the reply in
        // on_manager_finished.
        data->setParent(reply);
    }
}

QT_WARNING_POP

void HttpRequestWorker::on_manager_finished(QNetworkReply *reply)
{
    // Any error the reply reports, such as an HTTP error status or the transfer timeout, leaves
    // response empty and fills errorString instead.
    errorType = reply->error();
    if (errorType == QNetworkReply::NoError)
        response = reply->readAll();
    else
        errorString = reply->errorString();
    // deleteLater rather than delete, because the reply is still inside the manager's signal
    // emission.
    reply->deleteLater();
    // Passing the worker lets one slot serve several workers and tell which one finished.
    emit on_execution_finished(this);
}
