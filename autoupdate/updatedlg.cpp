/*
 * Builds the update dialog by hand as a frameless, translucent window with three pages in a stack:
 * the offer, the download progress and the latest-version notice. Choosing Update starts one
 * PsUpdateDownloader on its own QThread for each package kind that is listed and has a package
 * URL. Their signals reach this dialog queued on the main thread to move the progress bar or
 * report failure. An unpacked client package is staged, recorded in the shared ClientHandOff and
 * its version written to conf.xml, and the button is rewired to emit needupdate. Unpacked web
 * pages are installed and the dialog closes.
 */
#include "updatedlg.h"

#include "pspecific_wnd.h"
#include "psupdatedownloader.h"
#include "updatehost.h"
#include "winapi.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Collects the serialised conf.xml (UTF-8) in memory.
struct ConfTextWriter : pugi::xml_writer
{
    std::string result;

    // pugixml calls this repeatedly with consecutive chunks; appending them in order rebuilds the
    // whole text.
    void write(const void *data, size_t size) override
    {
        result.append(static_cast<const char *>(data), size);
    }
};

QFrame *makePage(QStackedWidget *stack, const char *name)
{
    auto *page = new QFrame(stack);
    page->setObjectName(QLatin1String(name));
    // Matches the 580x310 area the stack is given below.
    page->setFixedSize(580, 310);
    page->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(page);
    return page;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    return label;
}

// A label placed by position keeps the size of the text it was first shown with.
void showText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->move(x, y);
    return button;
}

} // namespace

updateDlg::updateDlg(UpdateHost *host, QWidget *parent, std::shared_ptr<ClientHandOff> handOff)
    : QDialog(nullptr), host(host),
      handOff(handOff ? std::move(handOff) : std::make_shared<ClientHandOff>())
{
    Q_UNUSED(parent)
    setObjectName(QStringLiteral("updateDlg"));
    // Without a frame, the window is dragged through hitTest, which reports the page background as
    // caption.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral(":/Plimsoe/icon.png")));
    setFixedSize(600, 380);
    setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);

    // Near the right edge of the 600-pixel-wide dialog.
    btn_closeSetuper = makeButton(this, "btn_closeSetuper", QString(), 562, 20);
    btn_closeSetuper->setFixedSize(18, 18);
    connect(btn_closeSetuper, &QPushButton::clicked, this, &updateDlg::on_btn_closeSetuper_clicked);

    stack = new QStackedWidget(this);
    // Starts at x 10, inside the 10-pixel border set by the margins above.
    stack->setGeometry(10, 60, 580, 310);
    stack->setContentsMargins(0, 0, 0, 0);

    pageFirst = makePage(stack, "pageFirst");
    lb_text = makeLabel(pageFirst, "lb_text", QStringLiteral("Found the new version,update now?"),
                        110, 70);
    cancelButton = makeButton(pageFirst, "cancelButton", QStringLiteral("cancel"), 180, 190);
    connect(cancelButton, &QPushButton::clicked, this, &updateDlg::on_btn_closeSetuper_clicked);
    uninstallButton = makeButton(pageFirst, "uninstallButton", QStringLiteral("Update"), 300, 190);
    // Rewired to updateNow once a client package is staged.
    connect(uninstallButton, &QPushButton::clicked, this, &updateDlg::on_uninstallButton_clicekd);

    pageThird = makePage(stack, "pageThird");
    lb_logo = makeLabel(pageThird, "lb_logo", QString(), 156, 50);
    lb_install = makeLabel(pageThird, "lb_install",
                           QStringLiteral("Downloading package resources\u3002\u3002\u3002"), 10, 195);
    lb_install->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lb_install->setFixedWidth(580);
    pb_install = new QProgressBar(pageThird);
    pb_install->setObjectName(QStringLiteral("pb_install"));
    pb_install->move(47, 240);
    pb_install->setRange(0, 100);
    pb_install->setValue(0);

    pageInfo = makePage(stack, "pageInfo");
    lb_info = makeLabel(pageInfo, "lb_info",
                        QStringLiteral("The current version is the latest version"), 110, 70);
    pb_ok = makeButton(pageInfo, "pb_ok", QStringLiteral("confirm"), 240, 190);
    connect(pb_ok, &QPushButton::clicked, this, &updateDlg::on_pb_ok_clicked);

    // Index 0 is pageFirst, the first page added.
    stack->setCurrentIndex(0);
}

updateDlg::~updateDlg()
{
    // deleteLater posts each deletion to the thread its downloader lives in. The threads are then
    // told to quit and delete themselves through the finished connection made in
    // startPackageDownload.
    for (auto *downloader : {clientDownloader, htmlDownloader}) {
        if (downloader)
            downloader->deleteLater();
    }
    for (auto *thread : {clientThread, htmlThread}) {
        if (thread)
            thread->quit();
    }
}

void updateDlg::setData(const QJsonObject &ret, const QStringList &kinds)
{
    updateInfo = ret;
    packageKinds = kinds;
}

void updateDlg::showInfoPage()
{
    stack->setCurrentWidget(pageInfo);
}

void updateDlg::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/image/background")));
}

bool updateDlg::hitTest(const QPoint &globalPos, long *result) const
{
    // The point is first converted to dialog coordinates. A child other than the current page,
    // such as a button or label, gets normal handling. The page itself and empty areas report
    // HTCAPTION, so dragging them moves the window.
    const QPoint local = globalPos - pos();
    QWidget *child = childAt(local);
    if (child && child != stack->currentWidget())
        return false;
    *result = HTCAPTION;
    return true;
}

bool updateDlg::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    // When the helper reports the message handled through hitTest, Qt's default handling is
    // skipped.
    if (windowHitTestEvent(this, eventType, message, result,
                           [this](const QPoint &at, long *hit) { return hitTest(at, hit); }))
        return true;
    return QDialog::nativeEvent(eventType, message, result);
}

void updateDlg::on_btn_closeSetuper_clicked()
{
    reject();
}

void updateDlg::on_pb_ok_clicked()
{
    reject();
}

// A kind starts only when it is listed in the deployment kinds and the answer names its package:
// clientPackage feeds "client" and devicePackage feeds "html". With neither, the progress page
// stays at 0.
void updateDlg::on_uninstallButton_clicekd()
{
    stack->setCurrentWidget(pageThird);
    pb_install->setTextVisible(true);
    const QString clientPackage = updateInfo.value(QStringLiteral("clientPackage")).toString();
    const QString devicePackage = updateInfo.value(QStringLiteral("devicePackage")).toString();
    if (packageKinds.contains(QStringLiteral("client")) && !clientPackage.isEmpty())
        startPackageDownload(QStringLiteral("client"), clientPackage);
    if (packageKinds.contains(QStringLiteral("html")) && !devicePackage.isEmpty())
        startPackageDownload(QStringLiteral("html"), devicePackage);
}

void updateDlg::startPackageDownload(const QString &kind, const QString &url)
{
    const bool client = kind == QLatin1String("client");
    // The kind decides which thread and downloader pointers the references bind to.
    QThread *&thread = client ? clientThread : htmlThread;
    PsUpdateDownloader *&downloader = client ? clientDownloader : htmlDownloader;
    thread = new QThread;
    // The thread deletes itself once its event loop ends.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The constructor prepares the target file here on the main thread, before the thread starts.
    downloader = new PsUpdateDownloader(thread, url, kind);
    connect(downloader, &PsUpdateDownloader::finishPart, this, &updateDlg::on_finishPart);
    if (client)
        connect(downloader, &PsUpdateDownloader::unpressFinished, this,
                &updateDlg::on_clientPackageDownLoadFinished);
    else
        connect(downloader, &PsUpdateDownloader::unpressFinished, this,
                &updateDlg::on_htmlPackageDownLoadFinished);
    connect(downloader, &PsUpdateDownloader::downLoadFailed, this, &updateDlg::on_downLoadFaild);
    // Starting the thread fires started, which runs the downloader's start and sends the request.
    thread->start(QThread::InheritPriority);
    ++startedDownloads;
}

const ClientHandOff &updateDlg::clientHandOff() const
{
    return *handOff;
}

void updateDlg::on_finishPart(qlonglong part, qlonglong total)
{
    // Guards the division. The percentage is computed in qlonglong, so part 256000 of total 512000
    // gives 50 without overflow.
    if (total == 0)
        return;
    pb_install->setValue(int(part * 100 / total));
}

void updateDlg::on_downLoadFaild()
{
    showText(lb_install, QStringLiteral("Download failed, please check the network"));
}

void updateDlg::updateNow()
{
    emit needupdate();
}

void updateDlg::on_clientPackageDownLoadFinished(QString version)
{
    // If staging fails, the dialog stays on the progress page and nothing is recorded for the
    // exit.
    if (!stageUpdater(*handOff))
        return;
    showText(lb_text, QStringLiteral("The download is complete,Restart now?"));
    uninstallButton->setText(QStringLiteral("Restart Now"));
    disconnect(uninstallButton, &QPushButton::clicked, this, &updateDlg::on_uninstallButton_clicekd);
    // UniqueConnection keeps a repeated finish from connecting updateNow twice.
    connect(uninstallButton, &QPushButton::clicked, this, &updateDlg::updateNow,
            Qt::UniqueConnection);
    stack->setCurrentWidget(pageFirst);
    // Marked pending before the new version is written. If the updater never starts,
    // handOffClientUpdate puts the starting version back.
    handOff->clientUpdatePending = true;
    storeClientVersion(host, version);
}

void updateDlg::on_htmlPackageDownLoadFinished(QString version)
{
    Q_UNUSED(version)
    showText(lb_install, QStringLiteral("Update Complete"));
    // The label text is set before the blocking copy; the dialog then closes with accept.
    installHtmlPackage();
    accept();
}

void updateDlg::on_firmPackageDownLoadFinished(QString version)
{
    Q_UNUSED(version)
}

void updateDlg::storeClientVersion(UpdateHost *host, const QString &version)
{
    // Nothing is written without a host, when the conf text does not parse, or when the settings
    // hold no version.
    if (!host)
        return;
    const QByteArray text = host->confXmlText().toUtf8();
    pugi::xml_document document;
    if (!document.load_buffer(text.constData(), size_t(text.size())))
        return;
    if (host->confValue(QStringLiteral("version")).isEmpty())
        return;
    // Every copy of a repeated attribute: the settings take the last one.
    const QByteArray wanted = version.toUtf8();
    // pugixml returns empty handles when root or client is missing; the loop then sees no
    // attributes and the text is saved unchanged.
    for (pugi::xml_attribute attribute : document.child("root").child("client").attributes()) {
        if (std::strcmp(attribute.name(), "version") == 0)
            attribute.set_value(wanted.constData());
    }
    ConfTextWriter writer;
    document.save(writer);
    // The host's in-memory text is replaced first, so writeConfXml stores the changed version.
    host->setConfXmlText(QString::fromUtf8(writer.result.data(), int(writer.result.size())));
    host->writeConfXml();
}
