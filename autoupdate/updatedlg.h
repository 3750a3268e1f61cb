#pragma once

// The frameless dialog that offers an update, runs one download per package kind, shows the
// progress and takes the unpacked packages: a client package is staged for the outside updater,
// web pages are installed at once. Switched to its information page it says nothing is newer.

#include <QDialog>
#include <QJsonObject>
#include <QStringList>

#include <memory>

struct ClientHandOff;
class PsUpdateDownloader;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;
class UpdateHost;

class updateDlg : public QDialog
{
    Q_OBJECT
public:
    // Always a parentless top-level window: parent is ignored. host takes the client version
    // of a staged client package; without one the version is not stored. handOff records a
    // staged client for the exit (the update check's; null: one of the dialog's own).
    explicit updateDlg(UpdateHost *host = nullptr, QWidget *parent = nullptr,
                       std::shared_ptr<ClientHandOff> handOff = nullptr);
    ~updateDlg() override;

    void setData(const QJsonObject &ret, const QStringList &kinds);
    void showInfoPage();
    // What a staged client package left for the exit.
    const ClientHandOff &clientHandOff() const;

    // The result of WM_NCHITTEST at a screen point: false leaves it to the default handling.
    bool hitTest(const QPoint &globalPos, long *result) const;

    // Writes the client version into the host's conf.xml text and the file.
    static void storeClientVersion(UpdateHost *host, const QString &version);

    // The package downloads this dialog has started.
    int downloadsStarted() const { return startedDownloads; }

signals:
    void needupdate();

public slots:
    void on_btn_closeSetuper_clicked();
    void on_uninstallButton_clicekd();
    void on_pb_ok_clicked();
    void on_finishPart(qlonglong part, qlonglong total);
    void on_downLoadFaild();
    void updateNow();
    void on_clientPackageDownLoadFinished(QString version);
    void on_htmlPackageDownLoadFinished(QString version);
    void on_firmPackageDownLoadFinished(QString version);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    void startPackageDownload(const QString &kind, const QString &url);

    UpdateHost *host = nullptr;
    std::shared_ptr<ClientHandOff> handOff;
    int borderWidth = 10;
    QPushButton *btn_closeSetuper = nullptr;
    QStackedWidget *stack = nullptr;
    QFrame *pageFirst = nullptr;
    QLabel *lb_text = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *uninstallButton = nullptr;
    QFrame *pageThird = nullptr;
    QLabel *lb_logo = nullptr;
    QLabel *lb_install = nullptr;
    QProgressBar *pb_install = nullptr;
    QFrame *pageInfo = nullptr;
    QLabel *lb_info = nullptr;
    QPushButton *pb_ok = nullptr;
    QJsonObject updateInfo;
    QStringList packageKinds;
    // The downloads live in their own threads; these pointers are used on the Qt main thread.
    QThread *clientThread = nullptr;
    PsUpdateDownloader *clientDownloader = nullptr;
    QThread *htmlThread = nullptr;
    PsUpdateDownloader *htmlDownloader = nullptr;
    int startedDownloads = 0;
};
