// The update dialog: its window, the drag by background, the Update button per package kind,
// progress and failure texts, a staged client package with "Restart Now", and the version it
// stores in conf.xml. Runs over an application object of its own.

#include "app/cefapplication.h"
#include "pspecific_wnd.h"
#include "app/quit.h"
#include "updatedlg.h"
#include "updateservice.h"
#include "winapi.h"

#include <QDir>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

// The same path that main fills before the application object reads it.
QString confPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/profiles/conf.xml");
}

// Creates the profiles directory if it is missing, then replaces the whole file. A failed open
// returns early through QVERIFY and marks the test failed.
void putConf(const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(confPath()).absolutePath());
    QFile file(confPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns empty bytes when the file cannot be opened.
QByteArray confBytes()
{
    QFile file(confPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns null when no child of type T has that object name; callers dereference the result
// directly.
template <typename T> T *child(updateDlg &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Assumes the dialog has exactly one QStackedWidget and that it holds a current page.
QString currentPage(updateDlg &dialog)
{
    return dialog.findChild<QStackedWidget *>()->currentWidget()->objectName();
}

} // namespace

// Every test function uses the same application object that main sets in appInstance, and the same
// staging root beside the executable.
class tst_updatedlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windowAndPages();
    void styleGivesPictures();
    void everyTextIsShownWhole_data();
    void everyTextIsShownWhole();
    void titleIsDrawnOnTheHeaderStrip();
    void hitTest_data();
    void hitTest();
    void progress_data();
    void progress();
    void firmwareAloneStartsNothing();
    void failedDownloadSaysSo();
    void stagedClientOffersRestart();
    void cancelAfterStagingKeepsUpdate();
    void stagingFailureChangesNothing();
    void storedVersion_data();
    void storedVersion();
    void webPagesWithoutStagingCloseDialog_data();
    void webPagesWithoutStagingCloseDialog();

private:
    // One listener for the whole run; init clears its recorded requests before each test.
    UpdateService service;
};

void tst_updatedlg::initTestCase()
{
    QVERIFY(service.listen());
    // The tests that download from this service expect the failure text, so a file that always
    // answers with status 404 is enough.
    service.addFile("/files/missing.bin", QByteArray());
    service.setFileStatus(404);
}

void tst_updatedlg::init()
{
    // Removing every staged folder keeps a ready folder left by one test from turning a later
    // test's staging into a success.
    QDir(stagingRoot + QStringLiteral("tupdates")).removeRecursively();
    service.clearRequests();
}

void tst_updatedlg::windowAndPages()
{
    // The dialog is given a widget, but the check below shows it has no Qt parent afterwards.
    updateDlg dialog(appInstance, new QWidget);
    QCOMPARE(dialog.objectName(), QStringLiteral("updateDlg"));
    QVERIFY(!dialog.parent());
    // Apart from the window type bits, frameless is the only flag set.
    QCOMPARE(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog.size(), QSize(600, 380));
    // Equal minimum and maximum fix the size at 600x380.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.contentsMargins(), QMargins(10, 10, 10, 10));

    auto *close = child<QPushButton>(dialog, "btn_closeSetuper");
    QCOMPARE(close->geometry(), QRect(562, 20, 18, 18));
    QVERIFY(close->text().isEmpty());
    auto *stack = dialog.findChild<QStackedWidget *>();
    // The page area starts 60 px down, so every child position below is relative to its page, not
    // to the dialog.
    QCOMPARE(stack->geometry(), QRect(10, 60, 580, 310));
    QCOMPARE(stack->count(), 3);
    // Page order matters: index 0 is the offer, 1 the download progress, 2 the latest-version
    // notice.
    const QStringList names = {"pageFirst", "pageThird", "pageInfo"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(stack->widget(i)->objectName(), names.at(i));
        QCOMPARE(stack->widget(i)->size(), QSize(580, 310));
    }
    // A new dialog opens on the offer page.
    QCOMPARE(stack->currentIndex(), 0);

    QCOMPARE(child<QLabel>(dialog, "lb_text")->text(), QStringLiteral("Found the new version,update now?"));
    QCOMPARE(child<QLabel>(dialog, "lb_text")->pos(), QPoint(110, 70));
    QCOMPARE(child<QPushButton>(dialog, "cancelButton")->text(), QStringLiteral("cancel"));
    QCOMPARE(child<QPushButton>(dialog, "cancelButton")->pos(), QPoint(180, 190));
    QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->text(), QStringLiteral("Update"));
    QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->pos(), QPoint(300, 190));
    QCOMPARE(child<QLabel>(dialog, "lb_logo")->pos(), QPoint(156, 50));
    auto *install = child<QLabel>(dialog, "lb_install");
    QCOMPARE(install->text(), QString::fromUtf8("Downloading package resources\u3002\u3002\u3002"));
    QCOMPARE(install->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(install->pos(), QPoint(10, 195));
    QCOMPARE(install->width(), 580);
    auto *bar = child<QProgressBar>(dialog, "pb_install");
    QCOMPARE(bar->pos(), QPoint(47, 240));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(child<QLabel>(dialog, "lb_info")->text(),
             QStringLiteral("The current version is the latest version"));
    QCOMPARE(child<QPushButton>(dialog, "pb_ok")->text(), QStringLiteral("confirm"));
    QCOMPARE(child<QPushButton>(dialog, "pb_ok")->pos(), QPoint(240, 190));
}

void tst_updatedlg::styleGivesPictures()
{
    for (const char *name : {"background", "close_normal", "close_hover", "close_press", "logo",
                             "cancel_normal", "cancel_hover", "cancel_press", "uninstall_normal",
                             "uninstall_hover", "uninstall_press"}) {
        // Every picture must load from the resources; the name is printed when one is missing.
        QVERIFY2(!QPixmap(QStringLiteral(":/image/") + QLatin1String(name)).isNull(), name);
    }
    // The background matches the dialog's fixed 600x380 size, and the button pictures match the
    // 104x44 button size checked below.
    QCOMPARE(QPixmap(QStringLiteral(":/image/background")).size(), QSize(600, 380));
    QCOMPARE(QPixmap(QStringLiteral(":/image/logo")).size(), QSize(268, 70));
    QCOMPARE(QPixmap(QStringLiteral(":/image/close_normal")).size(), QSize(18, 18));
    QCOMPARE(QPixmap(QStringLiteral(":/image/uninstall_press")).size(), QSize(104, 44));

    QFile sheet(QStringLiteral(":/qss/qcef"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Sizes below come from the program's style sheet, so it is applied globally for this test and
    // cleared at the end.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    updateDlg dialog(appInstance);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(child<QPushButton>(dialog, "cancelButton")->size(), QSize(104, 44));
    QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->size(), QSize(104, 44));
    QCOMPARE(child<QProgressBar>(dialog, "pb_install")->height(), 8);
    QVERIFY(child<QLabel>(dialog, "lb_logo")->minimumSize() == QSize(268, 70));
    // Cleared here; if an earlier QVERIFY fails, the sheet stays set for later tests.
    qApp->setStyleSheet(QString());
}

void tst_updatedlg::everyTextIsShownWhole_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("widgetName");
    QTest::addColumn<QString>("text");
    // Each row names the dialog state to reach, the widget to inspect, and the text it must show
    // in full.
    QTest::newRow("offer") << "offer"
                           << "lb_text"
                           << "Found the new version,update now?";
    QTest::newRow("offer: cancel") << "offer"
                                   << "cancelButton"
                                   << "cancel";
    QTest::newRow("offer: update") << "offer"
                                   << "uninstallButton"
                                   << "Update";
    QTest::newRow("restart question") << "restart"
                                      << "lb_text"
                                      << "The download is complete,Restart now?";
    QTest::newRow("restart button") << "restart"
                                    << "uninstallButton"
                                    << "Restart Now";
    QTest::newRow("downloading") << "download"
                                 << "lb_install"
                                 << "Downloading package resources\u3002\u3002\u3002";
    QTest::newRow("download failed") << "failed"
                                     << "lb_install"
                                     << "Download failed, please check the network";
    QTest::newRow("pages installed") << "installed"
                                     << "lb_install"
                                     << "Update Complete";
    QTest::newRow("latest") << "latest"
                            << "lb_info"
                            << "The current version is the latest version";
    QTest::newRow("latest: confirm") << "latest"
                                     << "pb_ok"
                                     << "confirm";
}

void tst_updatedlg::everyTextIsShownWhole()
{
    QFETCH(QString, step);
    QFETCH(QString, widgetName);
    QFETCH(QString, text);
    // As the program runs: its style sheet sets the labels' font.
    QFile sheet(QStringLiteral(":/qss/qcef"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // Unlike styleGivesPictures, the scope guard clears the sheet even when a check fails early.
    const auto resetSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    updateDlg dialog(appInstance);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The dialog changes its own texts on the way.
    if (step == QLatin1String("restart")) {
        // Without this ready folder the staging step fails, and the texts would stay as they were
        // (see stagingFailureChangesNothing).
        QVERIFY(QDir().mkpath(stagingRoot + QStringLiteral("tupdates/client/ready")));
        dialog.on_clientPackageDownLoadFinished(QStringLiteral("2.0.1"));
    } else if (step == QLatin1String("download")) {
        child<QPushButton>(dialog, "uninstallButton")->click();
    } else if (step == QLatin1String("failed")) {
        child<QPushButton>(dialog, "uninstallButton")->click();
        // A failure is only reported after a download has been started by the click.
        dialog.on_downLoadFaild();
    } else if (step == QLatin1String("installed")) {
        child<QPushButton>(dialog, "uninstallButton")->click();
        dialog.on_htmlPackageDownLoadFinished(QStringLiteral("3"));
    } else if (step == QLatin1String("latest")) {
        dialog.showInfoPage();
    }
    // Lets the style and any layout changes take effect before sizes are measured.
    QCoreApplication::processEvents();

    QWidget *target = dialog.findChild<QWidget *>(widgetName);
    QVERIFY(target);
    QRect box;
    int flags = 0;
    if (auto *label = qobject_cast<QLabel *>(target)) {
        QCOMPARE(label->text(), text);
        // The area text can use: the contents rectangle shrunk by the label's margin on every
        // side.
        box = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                             -label->margin());
        // Word wrap is included so that a wrapping label is measured as it is drawn.
        flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    } else {
        auto *button = qobject_cast<QPushButton *>(target);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        // The style's own contents rectangle for the button, worked out with the text to measure.
        box = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        flags = Qt::AlignCenter;
    }
    // The space the font needs for the text, placed inside the box with the same alignment; a
    // clipped text would reach outside the box.
    const QRect needed = target->fontMetrics().boundingRect(box, flags, text);
    QVERIFY2(box.contains(needed),
             qPrintable(QStringLiteral("%1 needs %2x%3 at %4,%5 in %6x%7 at %8,%9")
                            .arg(text)
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(needed.x())
                            .arg(needed.y())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(box.x())
                            .arg(box.y())));
    // The page clips what reaches past it.
    QVERIFY2(target->parentWidget()->rect().contains(
                 QRect(target->mapToParent(needed.topLeft()), needed.size())),
             qPrintable(widgetName));
}

void tst_updatedlg::titleIsDrawnOnTheHeaderStrip()
{
    // As the picture draws it: 16 px bold, left in the strip at the top of the card.
    const QImage background =
        QImage(QStringLiteral(":/image/background")).convertToFormat(QImage::Format_ARGB32);
    // The strip is 578x48 at 11,11, which is 1 px inside the 10 px margin on the left and on the
    // top.
    const QRect strip(11, 11, 578, 48);
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    // The title is placed as the picture draws it: starting 30 px from the left, vertically
    // centred in the strip's height, and 400 px wide at most.
    const QRect title = QFontMetrics(font).boundingRect(
        QRect(30, 11, 400, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Varnok Update"));
    QVERIFY(strip.contains(title));
    // Everything of the strip but the title itself and the rounded corners is the strip's
    // colour, so the white title stands out whole.
    const QRect around = title.adjusted(-3, -3, 3, 3);
    // Pixels within 3 px of the title's box are skipped, so the anti-aliased edges of the glyphs
    // are not counted.
    const QColor stripColour(0x39, 0xA7, 0xDA);
    int wrong = 0;
    QString first;
    // The scan starts one row below the top and 8 px in from each side, which leaves out the
    // rounded corners.
    for (int y = strip.top() + 1; y <= strip.bottom(); ++y) {
        for (int x = strip.left() + 8; x <= strip.right() - 8; ++x) {
            if (around.contains(x, y))
                continue;
            if (background.pixelColor(x, y) != stripColour) {
                // Only the first stray pixel is described; the rest are only counted.
                if (wrong++ == 0)
                    first = QStringLiteral("%1,%2 is %3")
                                .arg(x)
                                .arg(y)
                                .arg(background.pixelColor(x, y).name());
            }
        }
    }
    QVERIFY2(wrong == 0,
             qPrintable(
                 QStringLiteral("%1 pixels off the strip colour, first %2").arg(wrong).arg(first)));
}

void tst_updatedlg::hitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("caption");
    // Points are relative to the dialog's top-left. The margin and empty areas must act as a
    // caption for dragging, while controls must not.
    QTest::newRow("background above the pages") << QPoint(300, 30) << true;
    QTest::newRow("empty page area") << QPoint(40, 300) << true;
    QTest::newRow("margin") << QPoint(3, 3) << true;
    QTest::newRow("close button") << QPoint(570, 28) << false;
    // 300,190 within the page, plus the page area's 10,60 offset, plus 20,10 inside the button,
    // gives 330,260.
    QTest::newRow("update button") << QPoint(300 + 10 + 20, 190 + 60 + 10) << false;
    // The label at 110,70 within the page, plus 10,60, plus 5,5, gives 125,135.
    QTest::newRow("label") << QPoint(110 + 10 + 5, 70 + 60 + 5) << false;
}

void tst_updatedlg::hitTest()
{
    QFETCH(QPoint, point);
    QFETCH(bool, caption);
    updateDlg dialog(appInstance);
    // The dialog is moved away from the origin, so a hit test that mixed up screen and dialog
    // coordinates would fail.
    dialog.move(100, 50);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    long result = 0;
    // hitTest takes a screen position; the result value is only checked when the point counts as
    // caption.
    QCOMPARE(dialog.hitTest(dialog.pos() + point, &result), caption);
    if (caption)
        QCOMPARE(result, HTCAPTION);
}

void tst_updatedlg::progress_data()
{
    QTest::addColumn<qlonglong>("part");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("value");
    // The value is part*100/total: 50 of 200 gives 25. 3000000000 of 4000000000 gives 75, which
    // only works when the arithmetic does not overflow int.
    QTest::newRow("quarter") << 50ll << 200ll << 25;
    QTest::newRow("beyond int") << 3000000000ll << 4000000000ll << 75;
    // When the total is zero or negative, the bar keeps the 10 set by the first call.
    QTest::newRow("no total") << 50ll << 0ll << 10;
    QTest::newRow("unknown total") << 50ll << -1ll << 10;
}

void tst_updatedlg::progress()
{
    QFETCH(qlonglong, part);
    QFETCH(qlonglong, total);
    QFETCH(int, value);
    updateDlg dialog(appInstance);
    // Sets a known value of 10%, so the rows can show that an unusable total leaves it unchanged.
    dialog.on_finishPart(10, 100);
    dialog.on_finishPart(part, total);
    QCOMPARE(child<QProgressBar>(dialog, "pb_install")->value(), value);
}

void tst_updatedlg::firmwareAloneStartsNothing()
{
    updateDlg dialog(appInstance);
    QJsonObject ret{{"firmwarePackage", service.baseUrl() + "/files/fw.bin"},
                    {"clientPackage", service.baseUrl() + "/files/c.bin"}};
    // The list names the firmware kind and "Client" with a capital letter; the checks below show
    // that neither one starts a download.
    dialog.setData(ret, {QStringLiteral("firmware"), QStringLiteral("Client")});
    child<QPushButton>(dialog, "uninstallButton")->click();
    QCOMPARE(currentPage(dialog), QStringLiteral("pageThird"));
    QVERIFY(child<QProgressBar>(dialog, "pb_install")->isTextVisible());
    QCOMPARE(dialog.downloadsStarted(), 0);
    QCOMPARE(child<QProgressBar>(dialog, "pb_install")->value(), 0);
    QVERIFY(service.requests().isEmpty());
    // No staging folder was created either.
    QVERIFY(!QFileInfo::exists(stagingRoot + QStringLiteral("tupdates")));
}

void tst_updatedlg::failedDownloadSaysSo()
{
    updateDlg dialog(appInstance);
    // Only the package kind named in the list matters: "html" with a devicePackage entry makes one
    // request, which fails with 404.
    dialog.setData({{"devicePackage", service.baseUrl() + "/files/missing.bin"}},
                   {QStringLiteral("html")});
    child<QPushButton>(dialog, "uninstallButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "lb_install")->text(),
                              QStringLiteral("Download failed, please check the network"), 10000);
    QCOMPARE(service.requests().size(), 1);
    // The dialog was never shown, so this passes as long as the failure did not accept the dialog.
    QVERIFY(!dialog.isHidden() || !dialog.result());
}

void tst_updatedlg::stagedClientOffersRestart()
{
    // The client element has a lang attribute next to version, so the test can check that the
    // rewrite keeps other attributes.
    putConf("<?xml version=\"1.0\"?>\n<root>\n\t<client version=\"1.0.0\" lang=\"en\" />\n</root>\n");
    {
        // The held text is what the application object read at its start.
        QFile file(confPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The rewrite starts from the application object's held text, not from the file, so the
        // two are made equal here.
        appInstance->setConfXmlText(QString::fromUtf8(file.readAll()));
    }
    updateDlg dialog(appInstance);
    QSignalSpy restart(&dialog, &updateDlg::needupdate);
    dialog.setData({{"clientPackage", service.baseUrl() + "/files/missing.bin"}},
                   {QStringLiteral("client")});
    child<QPushButton>(dialog, "uninstallButton")->click();
    // First a real download attempt with the client kind, which ends in failure; the staging step
    // below then runs from that failed state.
    QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "lb_install")->text(),
                              QStringLiteral("Download failed, please check the network"), 10000);
    service.clearRequests();
    // The ready folder has to exist, or the finished call is treated as a staging failure.
    QVERIFY(QDir().mkpath(stagingRoot + QStringLiteral("tupdates/client/ready")));
    dialog.on_clientPackageDownLoadFinished(QStringLiteral("2.0.1"));
    QCOMPARE(currentPage(dialog), QStringLiteral("pageFirst"));
    QCOMPARE(child<QLabel>(dialog, "lb_text")->text(), QStringLiteral("The download is complete,Restart now?"));
    QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->text(), QStringLiteral("Restart Now"));
    QVERIFY(dialog.clientHandOff().clientUpdatePending);
    // The new version is written to conf.xml while the other attributes stay as they were.
    QVERIFY2(confBytes().contains("version=\"2.0.1\""), confBytes().constData());
    QVERIFY(confBytes().contains("lang=\"en\""));
    // The settings map keeps the old version until the next start.
    QCOMPARE(appInstance->confValue(QStringLiteral("version")), QStringLiteral("1.0.0"));

    // Counted before the second click, so the test can show that "Restart Now" starts no new
    // download.
    const int downloads = dialog.downloadsStarted();
    child<QPushButton>(dialog, "uninstallButton")->click();
    // The second click only asks for a restart: one needupdate, no new request, and the page stays
    // the same.
    QCOMPARE(restart.size(), 1);
    QCOMPARE(dialog.downloadsStarted(), downloads);
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(currentPage(dialog), QStringLiteral("pageFirst"));
}

void tst_updatedlg::cancelAfterStagingKeepsUpdate()
{
    // Staged before the dialog exists, so the finished call succeeds.
    QVERIFY(QDir().mkpath(stagingRoot + QStringLiteral("tupdates/client/ready")));
    updateDlg dialog(appInstance);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    dialog.on_clientPackageDownLoadFinished(QStringLiteral("2.0.1"));
    child<QPushButton>(dialog, "cancelButton")->click();
    // Cancel still rejects and hides the dialog after staging.
    QCOMPARE(rejected.size(), 1);
    QVERIFY(dialog.isHidden());
    QVERIFY(dialog.clientHandOff().clientUpdatePending);
    // The pending flag and the staged folder both survive the cancel, so the update is kept.
    QVERIFY(QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/client/ready")));
}

void tst_updatedlg::stagingFailureChangesNothing()
{
    // No ready folder exists after init, so the finished call below cannot stage anything.
    putConf("<root><client version=\"1.0.0\"/></root>");
    appInstance->setConfXmlText(QString::fromUtf8(confBytes()));
    const QByteArray before = confBytes();
    updateDlg dialog(appInstance);
    child<QPushButton>(dialog, "uninstallButton")->click();
    dialog.on_clientPackageDownLoadFinished(QStringLiteral("2.0.1"));
    // The dialog stays on the progress page, and the button keeps its Update text instead of
    // offering a restart.
    QCOMPARE(currentPage(dialog), QStringLiteral("pageThird"));
    QCOMPARE(child<QPushButton>(dialog, "uninstallButton")->text(), QStringLiteral("Update"));
    QVERIFY(!dialog.clientHandOff().clientUpdatePending);
    // conf.xml is byte-for-byte what it was before.
    QCOMPARE(confBytes(), before);
}

void tst_updatedlg::storedVersion_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QString>("settingsVersion");
    QTest::addColumn<QByteArray>("written"); // empty: the file is not written
    // Written output is rebuilt from the held text: an XML declaration, CRLF line ends, tab
    // indentation, and a space before "/>". The file on disk is overwritten with it.
    QTest::newRow("attribute replaced")
        << QByteArray("<root><client version=\"1\" a=\"b\"/></root>") << "1"
        << QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"9.9\" a=\"b\" />\r\n</root>\r\n");
    // Both version attributes on the element are set to 9.9.
    QTest::newRow("repeated attribute: every copy replaced")
        << QByteArray("<root><client version=\"1\" a=\"b\" version=\"1\"/></root>") << "1"
        << QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client version=\"9.9\" a=\"b\" "
                      "version=\"9.9\" />\r\n</root>\r\n");
    // An element without a version attribute is written back without one.
    QTest::newRow("missing attribute not added")
        << QByteArray("<root><client a=\"b\"/></root>") << "1"
        << QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<client a=\"b\" />\r\n</root>\r\n");
    // An empty version setting means nothing is written.
    QTest::newRow("no version setting") << QByteArray("<root><client version=\"1\"/></root>")
                                        << "" << QByteArray();
    // Held text that does not parse leaves both the file and the held text unchanged.
    QTest::newRow("text that does not parse") << QByteArray("<root><client") << "1" << QByteArray();
}

void tst_updatedlg::storedVersion()
{
    QFETCH(QByteArray, held);
    QFETCH(QString, settingsVersion);
    QFETCH(QByteArray, written);
    // The file agrees with the settings version, or has no version attribute at all when the
    // setting is empty.
    putConf(settingsVersion.isEmpty() ? QByteArray("<root><client lang=\"en\"/></root>")
                                      : "<root><client version=\"" + settingsVersion.toUtf8() + "\"/></root>");
    // The settings map is read at start: a fresh application object sees this file.
    appInstance->setConf(QStringLiteral("version"), settingsVersion);
    // Kept so that the rows where nothing is written can show that the held text was not replaced
    // either.
    const QString heldBefore = QString::fromUtf8(held);
    appInstance->setConfXmlText(heldBefore);
    const QByteArray before = confBytes();
    // A static call: the test needs no dialog, only the application object and the new version.
    updateDlg::storeClientVersion(appInstance, QStringLiteral("9.9"));
    if (written.isEmpty()) {
        QCOMPARE(confBytes(), before);
        QCOMPARE(appInstance->confXmlText(), heldBefore);
    } else {
        QCOMPARE(confBytes(), written);
    }
}

void tst_updatedlg::webPagesWithoutStagingCloseDialog_data()
{
    QTest::addColumn<bool>("emptyFolder");
    // Both with no html ready folder and with an empty one, the dialog reports completion and
    // closes.
    QTest::newRow("missing staging folder") << false;
    QTest::newRow("empty staging folder") << true;
}

void tst_updatedlg::webPagesWithoutStagingCloseDialog()
{
    QFETCH(bool, emptyFolder);
    if (emptyFolder)
        QVERIFY(QDir().mkpath(stagingRoot + QStringLiteral("tupdates/html/ready")));
    // The view folder's listing is taken first, so the test can show that nothing was copied into
    // it.
    const QStringList viewBefore = QDir(stagingRoot + QStringLiteral("view")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    updateDlg dialog(appInstance);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    dialog.on_htmlPackageDownLoadFinished(QStringLiteral("3"));
    QCOMPARE(child<QLabel>(dialog, "lb_install")->text(), QStringLiteral("Update Complete"));
    // Completion accepts the dialog exactly once and hides it.
    QCOMPARE(accepted.size(), 1);
    QVERIFY(dialog.isHidden());
    QCOMPARE(QDir(stagingRoot + QStringLiteral("view")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), viewBefore);
    // The empty ready folder, when there was one, has been removed.
    QVERIFY(!QFileInfo::exists(stagingRoot + QStringLiteral("tupdates/html/ready")));
}

int main(int argc, char *argv[])
{
    // Set before the application object is built, so the dialogs need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        // Before the application object, which reads it.
        const QString dir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
        // The application object reads conf.xml when it is constructed, so the file is written
        // beside the executable from argv[0] first. If it cannot be written, main exits with 1
        // before any test runs.
        QDir().mkpath(dir + QStringLiteral("/Resources/profiles"));
        QFile conf(dir + QStringLiteral("/Resources/profiles/conf.xml"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        conf.write("<root><client version=\"1.0.0\"/></root>");
    }
    cefApplication app(argc, argv);
    // The object handed to the dialogs as their host, without the single-instance start.
    appInstance = &app;
    // Staged folders are looked up under the executable's directory; the trailing slash lets tests
    // append relative names such as tupdates.
    stagingRoot = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    tst_updatedlg test;
    const int result = QTest::qExec(&test, argc, argv);
    // Cleared before app is destroyed at the end of main, so appInstance does not point at a dead
    // object.
    appInstance = nullptr;
    return result;
}

#include "tst_updatedlg.moc"
