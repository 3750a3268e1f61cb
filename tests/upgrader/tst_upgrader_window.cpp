/*
 * A Qt Test suite that drives the tools window directly. It checks the widget layout and idle
 * texts, the pure frameHitTest rules and the window's own hitTest over the top strip, and the
 * failure, success and reset views. It also checks the effect of the application style sheet, that
 * every looked-up message fits its widget in all three languages, and the minimise, language and
 * close buttons. init runs before each test: it loads the language files, selects index 1 and
 * removes update.bin, so each test starts without that file beside the executable. Widgets are
 * fetched by object name through the widget template.
 */
#include "tools.h"
#include "upgraderrun.h"

#include <QEventLoop>
#include <QFrame>
#include <QMenu>
#include <QStyleOptionButton>
#include <QtTest>

class tst_upgrader_window : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void widgetSetAndIdleView();
    void hitTestRules_data();
    void hitTestRules();
    void hitTestClaimsOnlyTheStripItself();
    void failureViewStopsTheBarAtTheShownPercentage_data();
    void failureViewStopsTheBarAtTheShownPercentage();
    void successViewIsGreen();
    void idleViewKeepsCloseButtonAndColour();
    void styleSheetReachesTheWindow();
    void everyMessageFitsItsWidget_data();
    void everyMessageFitsItsWidget();
    void minimiseButtonMinimises();
    void languageButtonOpensTheMenuBelowTheCursor();
    // Asks the application to quit: keep it last.
    void closeButtonQuitsAndDropsTheDeviceLink();
};

void tst_upgrader_window::init()
{
    loadLanguageFiles();
    // Index 1 is English in the order the message table below lists its languages, and the texts
    // compared in these tests are the English ones.
    languageIndex = 1;
    FirmwareFileWriter::remove();
}

void tst_upgrader_window::widgetSetAndIdleView()
{
    // The window is not shown, so the sizes checked are those it has straight after construction.
    tools window;
    QCOMPARE(window.objectName(), QStringLiteral("toolsClass"));
    QCOMPARE(window.size(), QSize(500, 300));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window.windowTitle(), QStringLiteral("tools"));
    QCOMPARE(window.font().pointSize(), 14);
    QVERIFY(window.font().bold());

    const struct
    {
        const char *name;
        QRect geometry;
    } widgets[] = {{"frame_t", {0, 0, 500, 43}},         {"lb_value", {400, 133, 41, 21}},
                   {"lb_progress", {100, 160, 390, 41}}, {"lb_result", {100, 90, 311, 51}},
                   {"progressbar", {100, 140, 297, 8}},  {"pb_update", {180, 220, 131, 54}},
                   {"lb_fversion", {160, 190, 191, 23}}};
    // QVERIFY2 names a missing widget before its geometry is compared, so a null child never
    // reaches geometry().
    for (const auto &expected : widgets) {
        QWidget *child = widget<QWidget>(window, expected.name);
        QVERIFY2(child, expected.name);
        QCOMPARE(child->geometry(), expected.geometry);
    }
    for (const char *name : {"pb_lng", "pb_minisize", "pb_close"}) {
        QPushButton *button = widget<QPushButton>(window, name);
        // The null check comes first, so a missing button fails here with its name rather than
        // crashing on parentWidget or size.
        QVERIFY2(button && button->parentWidget() == widget<QFrame>(window, "frame_t"), name);
        QCOMPARE(button->size(), QSize(22, 22));
    }
    QVERIFY(widget<QPushButton>(window, "pb_lng")->isFlat());

    QCOMPARE(widget<QLabel>(window, "lb_value")->text(), QStringLiteral("0%"));
    // In the idle view the result label holds only a line break, and the button text ends in one.
    QCOMPARE(widget<QLabel>(window, "lb_result")->text(), QStringLiteral("\r\n"));
    QCOMPARE(widget<QPushButton>(window, "pb_update")->text(), QStringLiteral("Update\r\n"));
    QVERIFY(widget<QPushButton>(window, "pb_update")->isEnabled());
    QVERIFY(!widget<QProgressBar>(window, "progressbar")->isTextVisible());
}

void tst_upgrader_window::hitTestRules_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<long>("expected");
    // A 500 x 300 window, 5-pixel bands.
    QTest::newRow("middle of the strip") << 250 << 20 << false << hitCaption;
    QTest::newRow("left band") << 3 << 20 << false << hitLeft;
    QTest::newRow("right band") << 497 << 20 << false << hitRight;
    QTest::newRow("top band") << 250 << 2 << false << hitTop;
    QTest::newRow("bottom band") << 250 << 298 << false << hitBottom;
    QTest::newRow("top left") << 4 << 4 << false << hitTopLeft;
    QTest::newRow("top right") << 496 << 1 << false << hitTopRight;
    QTest::newRow("bottom left") << 1 << 299 << false << hitBottomLeft;
    QTest::newRow("bottom right") << 499 << 296 << false << hitBottomRight;
    // With width 500 and band 5, the rows put the side bands at x 1 to 4 and 496 to 499, so x 0,
    // 5, 495 and 500 fall back to caption; the top and bottom bands likewise cover y 1 to 4 and
    // 296 to 299.
    QTest::newRow("x = 0") << 0 << 20 << false << hitCaption;
    QTest::newRow("y = 0") << 250 << 0 << false << hitCaption;
    QTest::newRow("origin") << 0 << 0 << false << hitCaption;
    QTest::newRow("x = 5 is past the band") << 5 << 20 << false << hitCaption;
    QTest::newRow("x = 495 is past the band") << 495 << 20 << false << hitCaption;
    QTest::newRow("x = width") << 500 << 20 << false << hitCaption;
    // Once maximised, even a corner point is caption, because no resize band applies.
    QTest::newRow("maximised corner") << 2 << 2 << true << hitCaption;
}

void tst_upgrader_window::hitTestRules()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, maximised);
    QFETCH(long, expected);
    // -1 marks result as unwritten, so the false case below can prove that frameHitTest left it
    // alone.
    long result = -1;
    QVERIFY(frameHitTest(x, y, 500, 300, 5, true, maximised, &result));
    QCOMPARE(result, expected);

    result = -1;
    // With the sixth argument false, every row must be refused and result must stay at -1.
    QVERIFY(!frameHitTest(x, y, 500, 300, 5, false, maximised, &result));
    QCOMPARE(result, -1L);
}

void tst_upgrader_window::hitTestClaimsOnlyTheStripItself()
{
    tools window;
    window.move(100, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // hitTest takes global points, so the offsets are added to the position read after showing,
    // which may differ from the one passed to move.
    const QPoint origin = window.pos();
    long result = 0;
    QVERIFY(window.hitTest(origin + QPoint(250, 20), &result));
    QCOMPARE(result, hitCaption);
    QVERIFY(window.hitTest(origin + QPoint(2, 2), &result));
    QCOMPARE(result, hitTopLeft);
    // Points on the three title buttons are not claimed, so their clicks reach the buttons.
    for (const char *name : {"pb_lng", "pb_minisize", "pb_close"}) {
        const QWidget *button = widget<QWidget>(window, name);
        QVERIFY2(!window.hitTest(button->mapToGlobal(button->rect().center()), &result), name);
    }
    QVERIFY(!window.hitTest(origin + QPoint(250, 120), &result)); // below the strip
    QVERIFY(!window.hitTest(origin + QPoint(600, 20), &result));  // outside the window

    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    // pos() is read again because maximising moves the window; the corner now counts as caption,
    // matching the maximised row of hitTestRules.
    QVERIFY(window.hitTest(window.pos() + QPoint(2, 2), &result));
    QCOMPARE(result, hitCaption);
}

void tst_upgrader_window::failureViewStopsTheBarAtTheShownPercentage_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("bar");
    // The bar is set to 40 first, so these rows show that it follows the label down to 0 as well
    // as up to 75 or 85.
    QTest::newRow("0%") << "0%" << 0;
    QTest::newRow("75%") << "75%" << 75;
    QTest::newRow("85%") << "85%" << 85;
}

void tst_upgrader_window::failureViewStopsTheBarAtTheShownPercentage()
{
    QFETCH(QString, shown);
    QFETCH(int, bar);
    tools window;
    widget<QProgressBar>(window, "progressbar")->setValue(40);
    widget<QLabel>(window, "lb_value")->setText(shown);
    // Both buttons start disabled, so the test shows that showFailure enables them again.
    widget<QPushButton>(window, "pb_update")->setEnabled(false);
    widget<QPushButton>(window, "pb_close")->setEnabled(false);
    window.showFailure();
    QCOMPARE(widget<QProgressBar>(window, "progressbar")->value(), bar);
    QCOMPARE(widget<QLabel>(window, "lb_result")->text(), QStringLiteral("Failed!\r\n"));
    QCOMPARE(resultColour(window), QColor(Qt::red));
    // The Disabled group is red too, so the result stays red on a disabled label.
    QCOMPARE(widget<QLabel>(window, "lb_result")
                 ->palette()
                 .color(QPalette::Disabled, QPalette::WindowText),
             QColor(Qt::red));
    QCOMPARE(widget<QPushButton>(window, "pb_update")->text(), QStringLiteral("Upgrade...\r\n"));
    QVERIFY(widget<QPushButton>(window, "pb_update")->isEnabled());
    QVERIFY(widget<QPushButton>(window, "pb_close")->isEnabled());
}

void tst_upgrader_window::successViewIsGreen()
{
    tools window;
    // Close starts disabled to show that showSuccess enables it.
    widget<QPushButton>(window, "pb_close")->setEnabled(false);
    window.showSuccess();
    QCOMPARE(widget<QLabel>(window, "lb_result")->text(), QStringLiteral("SUCCESS!\r\n"));
    QCOMPARE(resultColour(window), QColor(Qt::green));
    QCOMPARE(widget<QPushButton>(window, "pb_update")->text(), QStringLiteral("Upgrade\r\n"));
    QVERIFY(widget<QPushButton>(window, "pb_update")->isEnabled());
    QVERIFY(widget<QPushButton>(window, "pb_close")->isEnabled());
}

void tst_upgrader_window::idleViewKeepsCloseButtonAndColour()
{
    tools window;
    window.showFailure();
    // A failure view with a percentage shown is the state resetView starts from here.
    widget<QLabel>(window, "lb_value")->setText(QStringLiteral("75%"));
    widget<QPushButton>(window, "pb_close")->setEnabled(false);
    window.resetView();
    QCOMPARE(widget<QLabel>(window, "lb_value")->text(), QStringLiteral("0%"));
    QCOMPARE(widget<QLabel>(window, "lb_result")->text(), QStringLiteral("\r\n"));
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(), QStringLiteral("\r\n"));
    QCOMPARE(widget<QPushButton>(window, "pb_update")->text(), QStringLiteral("Update\r\n"));
    // resetView clears the texts but leaves the close button's state and the red result colour as
    // they were.
    QVERIFY(!widget<QPushButton>(window, "pb_close")->isEnabled());
    QCOMPARE(resultColour(window), QColor(Qt::red));
}

void tst_upgrader_window::styleSheetReachesTheWindow()
{
    // The sheet comes from the Qt resource system and is set on the whole application, so it is
    // cleared at the end for the tests that follow.
    QFile sheet(QStringLiteral(":/qss/qcef"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    {
        // The window lives in this block, so it is destroyed before the sheet is cleared.
        tools window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor grey(0x96, 0x96, 0x96);
        for (const char *name : {"lb_value", "lb_fversion", "lb_progress"}) {
            QLabel *label = widget<QLabel>(window, name);
            QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText), grey);
        }
        QPushButton *update = widget<QPushButton>(window, "pb_update");
        QCOMPARE(update->palette().color(QPalette::Active, QPalette::ButtonText), grey);
        // The sheet's sizes win over the fonts the form sets.
        QCOMPARE(update->font().pixelSize(), 13);
        QCOMPARE(widget<QLabel>(window, "lb_progress")->font().pixelSize(), 13);
        QCOMPARE(widget<QLabel>(window, "lb_value")->font().pointSize(), 10);

        // No rule names lb_result: the failure and success colours show.
        window.showFailure();
        QCOMPARE(resultColour(window), QColor(Qt::red));
        window.showSuccess();
        QCOMPARE(resultColour(window), QColor(Qt::green));
    }
    qApp->setStyleSheet(QString());
}

void tst_upgrader_window::everyMessageFitsItsWidget_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("widgetName");
    QTest::addColumn<QString>("id");
    // A language's position in this list is the languageIndex value the test selects; each widget
    // is paired with the ids checked against it.
    const char *const languages[] = {"Chinese", "English", "Japanese"};
    const struct
    {
        const char *widget;
        QStringList ids;
    } uses[] = {
        {"lb_progress",
         {"10002", "10003", "10009", "10010", "10013", "10014", "10015", "10016", "10017", "10018",
          "10019", "10020", "10021", "10022", "10023", "10024", "10025", "10027"}},
        {"lb_result", {"10004", "10006"}},
        {"pb_update", {"10001", "10005", "10007", "10008"}},
    };
    // Three languages times 24 ids (18 + 2 + 4) give 72 rows, named like "English lb_result
    // 10004".
    for (int language = 0; language < 3; ++language) {
        for (const auto &use : uses) {
            for (const QString &id : use.ids) {
                QTest::addRow("%s %s %s", languages[language], use.widget, qPrintable(id))
                    << language << QString::fromLatin1(use.widget) << id;
            }
        }
    }
}

void tst_upgrader_window::everyMessageFitsItsWidget()
{
    QFETCH(int, language);
    QFETCH(QString, widgetName);
    QFETCH(QString, id);
    // As the program runs: its style sheet sets the fonts of the label and the button.
    QFile sheet(QStringLiteral(":/qss/qcef"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The guard clears the sheet even when a check below fails and returns early.
    const auto resetSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    tools window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The row's language is selected after the window is built and just before the lookup, which
    // takes only the id.
    languageIndex = language;
    const QString text = lookupMessage(id);
    // An empty or blank message would fit any box, so it fails here instead.
    QVERIFY(!text.trimmed().isEmpty());

    // The box the text is drawn in, and the flags it is drawn with.
    QWidget *target = window.findChild<QWidget *>(widgetName);
    QVERIFY(target);
    // Polishing applies the style sheet's font and margins before anything is measured.
    target->ensurePolished();
    QRect box;
    int flags = 0;
    if (auto *label = qobject_cast<QLabel *>(target)) {
        label->setText(text);
        // The margin is taken off each side of the contents rect: with margin 2, a 390 x 41
        // contents rect becomes 386 x 37.
        box = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                             -label->margin());
        // The flags are those the label draws with: its alignment, plus word wrap when it is set.
        flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    } else {
        auto *button = qobject_cast<QPushButton *>(target);
        QVERIFY(button);
        button->setText(text);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        // For a button, the box is the area the style leaves for its contents, and the text is
        // measured centred in it.
        box = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        flags = Qt::AlignCenter;
    }
    // boundingRect lays the text out in the box with the same flags; if the result spills past any
    // edge, the message reports both rects.
    const QRect needed = target->fontMetrics().boundingRect(box, flags, text);
    QVERIFY2(box.contains(needed),
             qPrintable(QStringLiteral("%1 needs %2x%3 at %4,%5 in %6x%7 at %8,%9")
                            .arg(text.trimmed())
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(needed.x())
                            .arg(needed.y())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(box.x())
                            .arg(box.y())));
}

void tst_upgrader_window::minimiseButtonMinimises()
{
    tools window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(widget<QPushButton>(window, "pb_minisize"), Qt::LeftButton);
    // The window system minimises asynchronously, so the check retries.
    QTRY_VERIFY(window.isMinimized());
}

void tst_upgrader_window::languageButtonOpensTheMenuBelowTheCursor()
{
    tools window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(300, 200);
    QPoint shownAt;
    // The timer is queued before the click so that, once the menu is up, it can read where the
    // menu appeared and then close it.
    QTimer::singleShot(0, &window, [&window, &shownAt] {
        auto *menu = window.findChild<QMenu *>();
        QTRY_VERIFY(menu->isVisible());
        shownAt = menu->pos();
        menu->close();
    });
    QTest::mouseClick(widget<QPushButton>(window, "pb_lng"), Qt::LeftButton);
    // A cursor at 300,200 gives 252,205: the menu's corner sits 48 pixels left of the cursor and 5
    // below it.
    QCOMPARE(shownAt, QPoint(300 - 48, 200 + 5));
}

void tst_upgrader_window::closeButtonQuitsAndDropsTheDeviceLink()
{
    tools window;
    window.show();
    // The window holds a device handler once shown, and the close button must drop it.
    QVERIFY(window.deviceHandler());
    QEventLoop loop;
    // The click is queued so that it is handled inside loop.exec below, which the quit request
    // then ends with 0.
    QTimer::singleShot(0, &window, [&window] {
        QTest::mouseClick(widget<QPushButton>(window, "pb_close"), Qt::LeftButton);
    });
    // If no quit comes within 5 s, the loop ends with 1 and the comparison fails instead of
    // hanging.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0); // the quit request ends every running loop
    QVERIFY(!window.deviceHandler());
}

QTEST_MAIN(tst_upgrader_window)
#include "tst_upgrader_window.moc"
