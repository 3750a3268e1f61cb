/*
 * Checks that the tools window, started without a loadable libdc.dll next to the test program,
 * reports this once in a critical message box in the user's language before it shows itself, and
 * then keeps working with no device functions. Each data row either leaves the file absent or
 * writes a truncated copy of the real library. A timer answers the box from inside its modal loop,
 * and cleanup removes the copy.
 */
#include "devices_handler.h"
#include "tools.h"
#include "upgraderrun.h"
#include "win_uilanguage.h"

#include <QApplication>
#include <QMessageBox>
#include <QtTest>

// Without a usable libdc.dll beside the program.
class tst_upgrader_nolibrary : public QObject
{
    Q_OBJECT

private slots:
    void missingLibraryIsReportedInTheUserLanguage_data();
    void missingLibraryIsReportedInTheUserLanguage();
    void cleanup();
};

namespace {
QString libraryPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libdc.dll");
}
} // namespace

void tst_upgrader_nolibrary::missingLibraryIsReportedInTheUserLanguage_data()
{
    QTest::addColumn<int>("keptBytes"); // of the real library; negative: no file at all
    QTest::newRow("absent") << -1;
    QTest::newRow("cut in its header") << 8;
    QTest::newRow("cut inside its code") << 100000;
}

void tst_upgrader_nolibrary::cleanup()
{
    QFile::remove(libraryPath());
}

void tst_upgrader_nolibrary::missingLibraryIsReportedInTheUserLanguage()
{
    QFETCH(int, keptBytes);
    // A negative length leaves the file absent; otherwise the first keptBytes bytes of the real
    // library are copied.
    if (keptBytes >= 0) {
        QFile whole(qEnvironmentVariable("VARNOK_APP_BIN") + QStringLiteral("/libdc.dll"));
        QVERIFY2(whole.open(QIODevice::ReadOnly), qPrintable(whole.fileName()));
        QFile file(libraryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The whole count must be written, so the real library has to hold at least 100000 bytes
        // for the last row.
        QCOMPARE(file.write(whole.read(keptBytes)), qint64(keptBytes));
    }
    loadLanguageFiles();
    // Japanese is set so that the box's texts are checked against the Japanese file.
    setUserDefaultUILanguage(0x0411);

    struct Seen
    {
        bool shown = false;
        bool windowVisible = true;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title, text, button;
        bool buttonIsDefault = false;
        int buttons = 0;
    } seen;
    // Answers the box from inside its own event loop.
    QTimer answer;
    answer.setInterval(10);
    // The constructor blocks in the box's own event loop, so only a timer firing there can inspect
    // and accept the box. The timer stops once it has found one.
    connect(&answer, &QTimer::timeout, [&seen, &answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        seen.shown = true;
        seen.windowVisible = false;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<tools *>(top) && top->isVisible())
                seen.windowVisible = true;
        }
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = box->buttons().size();
        if (!box->buttons().isEmpty()) {
            seen.button = box->buttons().first()->text();
            seen.buttonIsDefault = box->defaultButton() == box->buttons().first();
        }
        // Accepting ends the box's loop so the constructor can return.
        box->accept();
    });
    answer.start();

    tools window;
    QVERIFY(seen.shown);
    QVERIFY(!seen.windowVisible);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, lookupMessage(QStringLiteral("20002")));
    QCOMPARE(seen.title.trimmed(), QStringLiteral("エラー"));
    QCOMPARE(seen.text, QStringLiteral("libdc.dllファイルがない為、使用できません"));
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.button.trimmed(), QStringLiteral("確定"));
    QVERIFY(seen.buttonIsDefault);

    // The window works on without a device.
    devices_handler *link = window.deviceHandler();
    QVERIFY(link);
    // Without the library the function pointers stay null, and the calls answer false or an empty
    // table.
    QVERIFY(!link->dcDevices && !link->dcReset && !link->dcEraseRom);
    QVERIFY(!link->deviceExist(QStringLiteral("HID\\Vid_258a&Pid_ff12")));
    QVERIFY(!link->eraseRom(QStringLiteral("HID\\Vid_258a&Pid_ff12")));
    QCOMPARE(link->getDevices().count, uint16_t(0));

    // An update then stops at "device not found", at 0%, with the button showing its start text.
    window.on_pb_update_clicked();
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(),
             QStringLiteral("デバイスが見つかりません\r\n"));
    QCOMPARE(widget<QLabel>(window, "lb_value")->text(), QStringLiteral("0%"));
    QCOMPARE(widget<QProgressBar>(window, "progressbar")->value(), 0);
    QCOMPARE(widget<QPushButton>(window, "pb_update")->text(), QStringLiteral("開始\r\n"));
}

QTEST_MAIN(tst_upgrader_nolibrary)
#include "tst_upgrader_nolibrary.moc"
