#pragma once

// A small HTTP client: a request description goes in, one signal comes out when the reply has
// arrived; the worker then holds the body or the error.

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

enum BodyLayout : qint32 { Unset = 0, QueryString = 1, UrlEncoded = 2, Multipart = 3 };

struct HttpRequestFile
{
    QString variableName;
    QString localFileName;
    QString requestFileName;
    QString mimeType;
};

struct HttpRequestSpec
{
    HttpRequestSpec(const QString &url = QString(), const QString &method = QStringLiteral("GET"));

    QString url;
    QString method;
    BodyLayout layout = Unset;
    QMap<QString, QString> variables;
    QList<HttpRequestFile> files;
};

class HttpRequestWorker : public QObject
{
    Q_OBJECT
public:
    explicit HttpRequestWorker(QObject *parent = nullptr);
    ~HttpRequestWorker() override;

    // Sends the request and returns at once; writes back the layout, the query-extended url
    // and the default file names.
    void runRequest(HttpRequestSpec &spec);
    // One attribute of a Content-Disposition line: name="text" and, for values that plain
    // quoting cannot carry, name*=utf-8''percent-text.
    static QString encodeAttribute(const QString &name, const QString &value);

    QByteArray response;
    QNetworkReply::NetworkError errorType = QNetworkReply::NoError;
    QString errorString;
    QNetworkAccessManager *manager = nullptr;

signals:
    void on_execution_finished(HttpRequestWorker *worker);

private slots:
    void on_manager_finished(QNetworkReply *reply);
};
