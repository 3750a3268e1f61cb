#pragma once

// The notification-area icon of the main window, with "open" and "exit" entries.

#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWidget;

class SystemTray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit SystemTray(QWidget *mainWindow);
    ~SystemTray() override;

    // Sets the entries' texts for a "language" code; called before the context menu opens.
    void retranslateMenu(const QString &language);

    QMenu *contextMenuWidget() const { return menu; }
    QAction *openEntry() const { return openAction; }
    QAction *exitEntry() const { return exitAction; }

signals:
    void showWidget();
    void closeApp();

public slots:
    void doshowWidget();
    void docloseApp();

private:
    QMenu *menu = nullptr;
    QAction *openAction = nullptr;
    QAction *exitAction = nullptr;
};
