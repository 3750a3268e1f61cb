/*
 * Builds Update's window by hand, picks the starting language from the user's UI language and
 * drives the window's view states. Each view state sets label and button texts and stores their
 * message ids, so retranslate can redo every text from the shared languageLines when setLanguage
 * changes languageIndex. The constructor creates the device handler before resetView and
 * loadFirmware. busyAnimation loops the progress bar from 0 to 100 until showFailure or
 * showSuccess stops it.
 */
#include "tools.h"

#include "devices_handler.h"
#include "winapi.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSpacerItem>

tools::tools() : QWidget(nullptr)
{
    // busyDuration is one pass of the progress animation in milliseconds, so 10000 is ten seconds.
    borderWidth = 5;
    busyDuration = 10000;
    setupUi();

    languageMenu = new QMenu(this);
    // Sets languageIndex before resetView looks up the first texts.
    initLanguage();
    actionCN = languageMenu->addAction(QStringLiteral("简体中文"));
    actionEN = languageMenu->addAction(QStringLiteral("English"));
    actionJP = languageMenu->addAction(QStringLiteral("日本語"));
    connect(actionCN, &QAction::triggered, this, &tools::slotLngCN);
    connect(actionEN, &QAction::triggered, this, &tools::slotLngEN);
    connect(actionJP, &QAction::triggered, this, &tools::slotLngJP);

    pb_lng->setFlat(true);
    // pb_lng is connected here because on_pb_popupmenu matches no object name that
    // connectSlotsByName could use.
    connect(pb_lng, &QPushButton::clicked, this, &tools::on_pb_popupmenu);

    setWindowFlags(Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    setWindowIcon(QIcon(QStringLiteral(":/image/desk_icon")));

    // Created as a child of the window; a failed library load shows its message box inside this
    // constructor.
    deviceLink = new devices_handler(this);
    resetView();
    loadFirmware();

    busyAnimation = new QPropertyAnimation(progressbar, "value", this);
    busyAnimation->setDuration(busyDuration);
    busyAnimation->setStartValue(0);
    busyAnimation->setEndValue(100);
    busyAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Started once, it runs again and again until a view state stops it.
    QPropertyAnimation *animation = busyAnimation;
    // The lambda restarts the animation that emitted finished; because the animation is also the
    // context object, the connection ends with it.
    connect(animation, &QPropertyAnimation::finished, animation,
            [animation] { animation->start(); });
}

tools::~tools()
{
    // Empties the shared language lists, so any later lookup of a five-character id returns empty
    // text.
    for (QStringList &lines : languageLines)
        lines.clear();
}

void tools::setupUi()
{
    setObjectName(QStringLiteral("toolsClass"));
    resize(500, 300);
    QFont windowFont;
    windowFont.setPointSize(14);
    windowFont.setBold(true);
    windowFont.setWeight(75);
    setFont(windowFont);

    frame_t = new QFrame(this);
    frame_t->setObjectName(QStringLiteral("frame_t"));
    frame_t->setGeometry(0, 0, 500, 43);
    frame_t->setMaximumSize(16777215, 49);
    frame_t->setFrameShape(QFrame::StyledPanel);
    frame_t->setFrameShadow(QFrame::Raised);
    horizontalLayout = new QHBoxLayout(frame_t);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->addItem(
        new QSpacerItem(382, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Makes a 22 by 22 button in the title strip and appends it to the strip's layout, so the
    // buttons appear in call order after the spacer.
    auto titleButton = [this](const char *name) {
        auto *button = new QPushButton(frame_t);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(22, 22);
        horizontalLayout->addWidget(button);
        return button;
    };
    pb_lng = titleButton("pb_lng");
    pb_lng->setFlat(true);
    pb_minisize = titleButton("pb_minisize");
    pb_close = titleButton("pb_close");

    lb_value = new QLabel(this);
    lb_value->setObjectName(QStringLiteral("lb_value"));
    lb_value->setGeometry(400, 133, 41, 21);
    QFont valueFont;
    valueFont.setFamily(QStringLiteral("微软雅黑"));
    valueFont.setPointSize(10);
    valueFont.setBold(true);
    valueFont.setWeight(75);
    lb_value->setFont(valueFont);
    lb_value->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);

    lb_progress = new QLabel(this);
    lb_progress->setObjectName(QStringLiteral("lb_progress"));
    // Wide enough for the longest message (the missing file's name) in every language; a
    // wider font wraps instead of cutting the text off.
    lb_progress->setGeometry(100, 160, 390, 41);
    lb_progress->setWordWrap(true);
    QFont progressFont;
    progressFont.setPointSize(12);
    progressFont.setBold(true);
    progressFont.setWeight(75);
    progressFont.setKerning(true);
    lb_progress->setFont(progressFont);

    lb_result = new QLabel(this);
    lb_result->setObjectName(QStringLiteral("lb_result"));
    lb_result->setGeometry(100, 90, 311, 51);
    QFont resultFont;
    resultFont.setFamily(QStringLiteral("Adobe Arabic"));
    resultFont.setPointSize(12);
    resultFont.setBold(false);
    resultFont.setItalic(false);
    resultFont.setWeight(50);
    lb_result->setFont(resultFont);

    progressbar = new QProgressBar(this);
    progressbar->setObjectName(QStringLiteral("progressbar"));
    progressbar->setGeometry(100, 140, 297, 8);
    progressbar->setValue(0);
    progressbar->setTextVisible(false);

    pb_update = new QPushButton(this);
    pb_update->setObjectName(QStringLiteral("pb_update"));
    pb_update->setGeometry(180, 220, 131, 54);
    QFont updateFont;
    updateFont.setPointSize(13);
    updateFont.setBold(true);
    updateFont.setWeight(75);
    pb_update->setFont(updateFont);

    lb_fversion = new QLabel(this);
    lb_fversion->setObjectName(QStringLiteral("lb_fversion"));
    lb_fversion->setGeometry(160, 190, 191, 23);
    QFont versionFont;
    versionFont.setPointSize(12);
    versionFont.setBold(false);
    versionFont.setWeight(50);
    versionFont.setKerning(false);
    lb_fversion->setFont(versionFont);
    lb_fversion->setLayoutDirection(Qt::LeftToRight);
    lb_fversion->setAlignment(Qt::AlignCenter);

    setWindowTitle(QApplication::translate("toolsClass", "tools", nullptr));
    lb_value->setText(QStringLiteral("0%"));
    pb_update->setText(QStringLiteral("Upgrade"));
    // Connects slots named on_<object>_<signal> by object name. pb_close, pb_minisize and
    // pb_update must keep their names for their click slots to run.
    QMetaObject::connectSlotsByName(this);
}

void tools::initLanguage()
{
    // languageForUiLanguage maps the id to 0, 1 or 2 and falls back to 1.
    uiLanguage = GetUserDefaultUILanguage();
    languageIndex = languageForUiLanguage(uiLanguage);
}

void tools::retranslate()
{
    // Uses the ids stored by the last view state, so a language change redraws the same messages;
    // lb_value and lb_fversion are left untranslated.
    lb_progress->setText(lookupMessage(progressMessageId));
    lb_result->setText(lookupMessage(resultMessageId));
    pb_update->setText(lookupMessage(buttonMessageId));
}

void tools::setLanguage(int index)
{
    languageIndex = index;
    retranslate();
}

void tools::slotLngCN()
{
    setLanguage(0);
}

void tools::slotLngEN()
{
    setLanguage(1);
}

void tools::slotLngJP()
{
    setLanguage(2);
}

void tools::on_pb_popupmenu()
{
    // Places the menu 48 pixels left of the cursor and 5 pixels below it: a cursor at (300, 200)
    // puts the menu at (252, 205).
    const QPoint at = QCursor::pos() - QPoint(48, -5);
    languageMenu->move(at);
    languageMenu->exec(at);
}

void tools::on_pb_close_clicked()
{
    // quit only ends the event loop once control returns to it, so the handler is still deleted
    // here. Deleting the child removes it from the window's children, and nulling the pointer
    // keeps a later call from deleting it again.
    QApplication::quit();
    if (deviceLink) {
        delete deviceLink;
        deviceLink = nullptr;
    }
}

void tools::on_pb_minisize_clicked()
{
    showMinimized();
}

void tools::resetView()
{
    lb_progress->setText(QString());
    lb_result->setText(QString());
    lb_value->setText(QStringLiteral("0%"));
    pb_update->setText(lookupMessage(QStringLiteral("10001")));
    buttonMessageId = QStringLiteral("10001");
    progressMessageId = QStringLiteral("10000");
    resultMessageId = QStringLiteral("10000");
    pb_update->setEnabled(true);
    retranslate();
}

// Sets the colour in all three colour groups so it holds while the window is inactive or the label
// is disabled.
static void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    label->setPalette(palette);
}

void tools::showFailure()
{
    lb_result->setText(lookupMessage(QStringLiteral("10004")));
    resultMessageId = QStringLiteral("10004");
    // Freezes the bar at the last shown percentage: a label of 42% loses its sign and sets the
    // value to 42, and a label that is not a number gives 0.
    QString shown = lb_value->text();
    shown.chop(1);
    progressbar->setValue(shown.toInt());
    setTextColour(lb_result, Qt::red);
    pb_update->setEnabled(true);
    pb_update->setText(lookupMessage(QStringLiteral("10005")));
    buttonMessageId = QStringLiteral("10005");
    busyAnimation->stop();
    pb_close->setEnabled(true);
}

void tools::showSuccess()
{
    lb_result->setText(lookupMessage(QStringLiteral("10006")));
    resultMessageId = QStringLiteral("10006");
    busyAnimation->stop();
    setTextColour(lb_result, Qt::green);
    pb_update->setEnabled(true);
    pb_update->setText(lookupMessage(QStringLiteral("10007")));
    buttonMessageId = QStringLiteral("10007");
    pb_close->setEnabled(true);
}
