/*
 * Declares the window class tools: the widgets that setupUi creates, the view states and language
 * slots, and the firmware image and device handler the upgrade works on. Widget and handler
 * pointers start null and are filled by the constructor. The three message ids record what each
 * view state last showed.
 */
#pragma once

// Update's one window: the frameless upgrade window with its language menu, view states,
// title-strip hit test and the upgrade sequence behind the upgrade button.

#include "firmware_image.h"
#include "language.h"
#include "win_hittest.h"

#include <QWidget>

class QAction;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class devices_handler;

class tools : public QWidget
{
    Q_OBJECT

public:
    tools();
    ~tools() override;

    void resetView();
    void showFailure();
    void showSuccess();
    void retranslate();
    void initLanguage();
    bool loadFirmware();
    bool writeFirmware(const QString &hardwareId);
    void delayPumping(int milliseconds);

    // The hit test at a point in screen coordinates.
    bool hitTest(const QPoint &globalPos, long *result) const;

    QString currentBootloader() const { return currentBootloaderId; }
    const FirmwareImage &firmwareImage() const { return image; }
    // Returns the handler pointer, which is null after the close button has deleted the handler.
    devices_handler *deviceHandler() const { return deviceLink; }

public slots:
    void on_pb_close_clicked();
    void on_pb_minisize_clicked();
    void on_pb_update_clicked();
    void on_pb_popupmenu();
    void slotLngCN();
    void slotLngEN();
    void slotLngJP();

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    void setupUi();
    void setLanguage(int index);
    void showStep(const messageId &id, int percent);
    void showPercent(int percent);
    void showProgress(const messageId &id);
    void fail(const messageId &id);
    QString bootloaderFromDevicePath(const QString &devicePath) const;

    // Filled by initLanguage from GetUserDefaultUILanguage.
    LANGID uiLanguage = 0;
    QMenu *languageMenu = nullptr;
    QAction *actionCN = nullptr;
    QAction *actionEN = nullptr;
    QAction *actionJP = nullptr;

    QFrame *frame_t = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *pb_lng = nullptr;
    QPushButton *pb_minisize = nullptr;
    QPushButton *pb_close = nullptr;
    QLabel *lb_value = nullptr;
    QLabel *lb_progress = nullptr;
    QLabel *lb_result = nullptr;
    QProgressBar *progressbar = nullptr;
    QPushButton *pb_update = nullptr;
    QLabel *lb_fversion = nullptr;

    // A child of the window created in the constructor; on_pb_close_clicked deletes it and sets
    // this pointer to null.
    devices_handler *deviceLink = nullptr;
    int borderWidth = 5;
    int deviceCount = 0;
    FirmwareImage image;
    const QStringList bootloaderIds{QStringLiteral("HID\\Vid_258a&Pid_ff12"),
                                    QStringLiteral("HID\\Vid_258a&Pid_ff13")};
    QString currentBootloaderId;
    QPropertyAnimation *busyAnimation = nullptr;
    // Milliseconds for one 0-to-100 pass of busyAnimation.
    int busyDuration = 10000;
    // Set by each view state beside the text it shows, so retranslate can look the same message up
    // in the new language.
    messageId progressMessageId;
    messageId resultMessageId;
    messageId buttonMessageId;
};
