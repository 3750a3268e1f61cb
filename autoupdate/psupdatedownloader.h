#pragma once

// Downloads one update package ("client" or "html") into the staging tree, resuming a download
// an earlier run left behind, and unpacks it once complete; all of it on a thread of its own.

#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QThread;

class PsUpdateDownloader : public QObject
{
    Q_OBJECT
public:
    PsUpdateDownloader(QThread *thread, const QString &url, const QString &kind);
    ~PsUpdateDownloader() override;

    // Read from any thread by tests and the dialog; written under lock.
    qint32 storedBytesNow() const;
    qint32 totalBytesNow() const;
    QString targetPath() const;

    // Verifies, decompresses and writes the downloaded package into "ready"; download thread.
    void unpackUpdatePackage();

signals:
    void finishPart(qlonglong got, qlonglong total);
    void downLoadFinished();
    void downLoadFailed();
    void unpressFinished(QString version);

public slots:
    void start();
    void partMetaGot();
    void partFinished(qlonglong got, qlonglong total);
    void partFailed(QNetworkReply::NetworkError e);
    void sendRequest();

protected:
    // The reply for one request; a test puts a stand-in transfer here.
    virtual QNetworkReply *openReply(const QNetworkRequest &request);

private:
    void prepareTarget();
    void clearKindFolder();
    bool statusRefused() const;
    bool appendReceived();
    void partReceived();
    void complete();
    void replyFinished();

    QString url;
    // Lives in the download thread with this object.
    QNetworkAccessManager manager;
    // Touched only in the download thread after construction.
    QNetworkReply *reply = nullptr;
    // Guarded by lock.
    qint32 storedBytes = 0;
    // Guarded by lock.
    qint32 totalBytes = 0;
    // Prepared in the main thread before the download thread starts; used only there afterwards.
    QFile file;
    QString kind;
    mutable QMutex lock;
};
