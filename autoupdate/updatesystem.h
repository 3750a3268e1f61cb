#pragma once

// Asks the update web service whether a newer client, newer web pages or newer firmware exist,
// and opens the update dialog when the answer offers one.
//
// An update, from here to the exit:
//  1. The application starts a check (cefApplication::checkUpdate); a new check replaces the
//     last one and carries its ClientHandOff on.
//  2. UpdateCheck asks the service (HttpRequestWorker) and, for an offer, runs updateDlg.
//  3. "Update" starts one PsUpdateDownloader per package kind, each in a thread of its own,
//     downloading into "tupdates/<kind>" below stagingRoot.
//  4. A complete download is unpacked in that thread (unpackPackageFile): the package checks
//     (packagechecks.h), then its files into "tupdates/<kind>/ready".
//  5. Back on the Qt main thread the dialog takes the ready package: web pages are copied into
//     "view/" at once (installHtmlPackage); a client's updater is staged (stageUpdater), the
//     ClientHandOff notes that it is pending (and whether it must start elevated) and the new
//     version goes into conf.xml.
//  6. "Restart Now" leads to the application's quit (closeApp).
//  7. main takes the ClientHandOff before the application object, and with it this check, is
//     destroyed; after the browser library has shut down it starts the updater
//     (handOffClientUpdate), which puts conf.xml's version back when nothing started.

#include <QObject>
#include <QString>

#include <memory>

class HttpRequestWorker;
class UpdateHost;
class updateDlg;
struct ClientHandOff;

class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    // host: the application the dialogs work with (conf.xml, the main window); may be null.
    // handOff: the hand-off of the check this one replaces; null starts an empty one.
    explicit UpdateCheck(UpdateHost *host = nullptr, QObject *parent = nullptr,
                         std::shared_ptr<ClientHandOff> handOff = nullptr);
    ~UpdateCheck() override;

    void queryUpgrade(const QString &deviceId, const QString &firmwareVersion,
                      const QString &clientVersion, bool showLatest);
    // Deferred deletion; while the dialog runs its modal loop the dialog is closed first and
    // the object goes once that loop has returned.
    void release();

    updateDlg *currentDialog() const { return dialog; }
    // What this check's dialogs left for the exit; it outlives the check for whoever holds it.
    std::shared_ptr<ClientHandOff> clientHandOff() const { return handOff; }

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
    std::shared_ptr<ClientHandOff> handOff;
    HttpRequestWorker *worker = nullptr;
    updateDlg *dialog = nullptr;
    bool showLatest = false;
    bool inModalLoop = false;
    bool released = false;
};
