/*
 * Tray icon with a two-item context menu whose actions re-emit as showWidget and closeApp.
 */
#include "systemtray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QWidget>

SystemTray::SystemTray(QWidget *mainWindow) : QSystemTrayIcon(mainWindow)
{
    setIcon(QIcon(QStringLiteral(":/systemtray/tray_icon")));
    menu = new QMenu(mainWindow);
    setContextMenu(menu);
    setVisible(true);
    openAction = new QAction(QString::fromUtf8("開く"), this);
    exitAction = new QAction(QString::fromUtf8("終了"), this);
    menu->addAction(openAction);
    menu->addSeparator();
    menu->addAction(exitAction);
    setContextMenu(menu);
    connect(openAction, SIGNAL(triggered()), this, SLOT(doshowWidget()));
    connect(exitAction, SIGNAL(triggered()), this, SLOT(docloseApp()));
}

// The menu is a child of the main window, not of this icon; it is deleted here along with both
// actions.
SystemTray::~SystemTray()
{
    delete menu;
    delete openAction;
    delete exitAction;
}

void SystemTray::retranslateMenu(const QString &language)
{
    // An empty code keeps the current texts; any other code sets the same texts the constructor
    // gave, whatever the language.
    if (language.isEmpty())
        return;
    openAction->setText(QString::fromUtf8("開く"));
    exitAction->setText(QString::fromUtf8("終了"));
}

void SystemTray::doshowWidget()
{
    emit showWidget();
}

void SystemTray::docloseApp()
{
    emit closeApp();
}
