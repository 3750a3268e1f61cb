/*
 * Runs the update check. queryUpgrade sends a GET to the upgrade address through an
 * HttpRequestWorker, and handle_doCheckUpdate reads the JSON answer. It then opens a modal update
 * dialog when a deployment is offered, or, when asked, the latest-version notice. Every dialog
 * gets the same ClientHandOff, so what a client download staged outlives its dialog. release can
 * arrive while a dialog's modal loop runs; the dialog is then rejected, and the object deletes
 * itself once the handler returns.
 */
#include "updatesystem.h"

#include "cef_logging.h"
#include "httprequestworker.h"
#include "pspecific_wnd.h"
#include "updatedlg.h"
#include "updatehost.h"
#include "updatesettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

#include <utility>

UpdateCheck::UpdateCheck(UpdateHost *host, QObject *parent, std::shared_ptr<ClientHandOff> handOff)
    : QObject(parent), host(host),
      handOff(handOff ? std::move(handOff) : std::make_shared<ClientHandOff>())
{
}

UpdateCheck::~UpdateCheck()
{
    if (worker)
        worker->deleteLater();
    // The dialog is owned here and also deleted in runDialog when a new one replaces it.
    delete dialog;
}

void UpdateCheck::queryUpgrade(const QString &deviceId, const QString &firmwareVersion,
                               const QString &clientVersion, bool showLatest)
{
    this->showLatest = showLatest;
    HttpRequestSpec spec(UpdateSettings::upgradeUrl(), QStringLiteral("GET"));
    spec.variables.insert(QStringLiteral("deviceid"), deviceId);
    // Fixed flags sent with every query, next to the device, firmware and client versions.
    spec.variables.insert(QStringLiteral("test"), QStringLiteral("1"));
    spec.variables.insert(QStringLiteral("fwversion"), firmwareVersion);
    spec.variables.insert(QStringLiteral("version"), clientVersion);
    spec.variables.insert(QStringLiteral("noencrypt"), QStringLiteral("1"));
    worker = new HttpRequestWorker(this);
    connect(worker, &HttpRequestWorker::on_execution_finished, this,
            &UpdateCheck::handle_doCheckUpdate);
    worker->runRequest(spec);
}

void UpdateCheck::release()
{
    if (released)
        return;
    released = true;
    // Disconnects every signal of this object, so FindNewVersion and closeApp no longer reach
    // anyone.
    disconnect();
    if (inModalLoop) {
        // Deleting now would pull the object from under its own running handler.
        if (dialog)
            dialog->reject();
        return;
    }
    deleteLater();
}

void UpdateCheck::runDialog(updateDlg *next)
{
    // The previous dialog is deleted before the next one is shown.
    delete dialog;
    dialog = next;
    if (host) {
        if (QWidget *window = host->dialogCentreWindow()) {
            const QRect area = window->rect();
            const QPoint at = window->pos();
            // For a window at (100,50) whose rect is 0..1279 by 0..719, the centre is (739,409). A
            // 600x380 dialog is then placed at (439,219).
            const int x = at.x() + (area.left() + area.right()) / 2;
            const int y = at.y() + (area.top() + area.bottom()) / 2;
            dialog->setGeometry(x - dialog->width() / 2, y - dialog->height() / 2,
                                dialog->width(), dialog->height());
        }
    }
    // Lets release know that deleting now would happen inside exec.
    inModalLoop = true;
    dialog->exec();
    inModalLoop = false;
}

void UpdateCheck::handle_doCheckUpdate(HttpRequestWorker *worker)
{
    QString logText;
    if (worker->errorType != QNetworkReply::NoError) {
        logText = QStringLiteral("Error: ") + worker->errorString;
    } else {
        logText = QString::fromUtf8(worker->response);
        const QJsonDocument document = QJsonDocument::fromJson(logText.toUtf8());
        const QJsonObject answer = document.object();
        // FindNewVersion fires for any code 0 answer with "ret", even when no dialog follows.
        if (document.isObject() && answer.contains(QStringLiteral("code"))) {
            const int code = answer.value(QStringLiteral("code")).toInt();
            if (code == 0 && answer.contains(QStringLiteral("ret"))) {
                const QJsonObject ret = answer.value(QStringLiteral("ret")).toObject();
                emit FindNewVersion();
                const QString type = ret.value(QStringLiteral("type")).toString();
                const QString deployment = ret.value(QStringLiteral("deployment")).toString();
                // A dialog opens only for type "0" with a deployment such as "client,html", which
                // splits into the kinds "client" and "html".
                if (!deployment.isEmpty() && type == QLatin1String("0") && !released) {
                    const QStringList kinds = deployment.split(QLatin1Char(','));
                    auto *next = new updateDlg(host, nullptr, handOff);
                    connect(next, &updateDlg::needupdate, this, &UpdateCheck::on_needupdate);
                    next->setData(ret, kinds);
                    runDialog(next);
                }
            } else if (code == 1 && showLatest && !released) {
                auto *next = new updateDlg(host, nullptr, handOff);
                next->showInfoPage();
                runDialog(next);
            }
        }
    }
    // The raw answer or the error text is logged in every case.
    LOG(INFO) << logText;
    // A release that came during the modal loop is finished here, after the handler no longer
    // needs the object.
    if (released)
        deleteLater();
}

void UpdateCheck::on_needupdate()
{
    emit closeApp();
}
