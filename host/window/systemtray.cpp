/*
 * Tray icon with an open/exit context menu whose texts follow a language code. Its two actions
 * only re-emit as showWidget and closeApp, for the main window to handle.
 */
#include "window/systemtray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QWidget>

SystemTray::SystemTray(QWidget *mainWindow) : QSystemTrayIcon(mainWindow)
{
    setIcon(QIcon(QStringLiteral(":/systemtray/tray_icon")));
    // The menu is a child of the main window, not of this icon; the destructor deletes it along
    // with both actions.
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

SystemTray::~SystemTray()
{
    delete menu;
    delete openAction;
    delete exitAction;
}

void SystemTray::retranslateMenu(const QString &language)
{
    struct Texts
    {
        const char *code;
        const char *open;
        const char *exit;
    };
    static const Texts table[] = {
        {"zh", "打开", "关闭"},
        {"zh-TW", "打開", "關閉"},
        {"zh-HK", "打開", "關閉"},
        {"de-DE", "Geöffnet", "in der Nähe"},
        {"ja", "オープン", "クローズ"},
        {"ru", "открытым", "близко"},
        {"ko", "열린", "가까운"},
    };
    // Any other code, an empty one included, gets the English entries.
    const char *open = "open";
    const char *exit = "exit";
    // Codes must match whole and with the same case: "zh-TW" gets its own row, while "zh-CN" or
    // "ZH" match no row and fall back to English.
    for (const Texts &texts : table) {
        if (language == QLatin1String(texts.code)) {
            open = texts.open;
            exit = texts.exit;
            break;
        }
    }
    openAction->setText(QString::fromUtf8(open));
    exitAction->setText(QString::fromUtf8(exit));
}

void SystemTray::doshowWidget()
{
    emit showWidget();
}

void SystemTray::docloseApp()
{
    emit closeApp();
}
