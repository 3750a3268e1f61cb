#pragma once

// Asks the update web service whether a newer client, newer web pages or newer firmware exist,
// and opens the update dialog when the answer offers one.

#include <QObject>
#include <QString>

class HttpRequestWorker;
class UpdateHost;
class updateDlg;

class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    // host: the application the dialogs work with (conf.xml, the main window); may be null.
    explicit UpdateCheck(UpdateHost *host = nullptr, QObject *parent = nullptr);
    ~UpdateCheck() override;

    void queryUpgrade(const QString &deviceId, const QString &firmwareVersion,
                      const QString &clientVersion, bool showLatest);
    // Deferred deletion; while the dialog runs its modal loop the dialog is closed first and
    // the object goes once that loop has returned.
    void release();

    updateDlg *currentDialog() const { return dialog; }

signals:
    void cantFindNewVersion();
    void FindNewVersion();
    void closeApp();

public slots:
    void handle_doCheckUpdate(HttpRequestWorker *worker);
    void on_needupdate();

private:
    void runDialog(updateDlg *next);

    // Qt main thread only.
    UpdateHost *host = nullptr;
    HttpRequestWorker *worker = nullptr;
    updateDlg *dialog = nullptr;
    bool showLatest = false;
    bool inModalLoop = false;
    bool released = false;
};
