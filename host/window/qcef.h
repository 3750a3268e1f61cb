#pragma once

// The main window of the first instance: a frameless window whose whole client area is the
// page's web view. It dispatches the page's commands, holds the profile file cache and owns
// the tray icon, the two system-wide shortcuts, the process watcher and the popup windows.

#include <QMap>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QWidget>

#include "commands/pagevalues.h"
#include "profiles/profilecache.h"

#include <functional>

class PopWidget;
class ProcessMoniter;
class QCefWebView;
class QThread;
class QxtGlobalShortcut;
class SystemTray;

// Everything here runs on the Qt main thread.
class qcef : public QWidget
{
    Q_OBJECT
public:
    // Settings from the application object (confMap).
    qcef();
    // The same with the given settings instead.
    explicit qcef(const QMap<QString, QString> &settings);
    ~qcef() override;

    void createTrayIcon();
    void hideAndFlush();
    void restartProcessMonitor();

    // The page address this window loads: "file:///" + application directory + "/view/index.html".
    static QString pageAddress();

    // Profile file cache (main thread only; other threads marshal here first).
    bool ensureXmlFileCached(const QString &path);
    bool loadCachedXml(const QString &path, pugi::xml_document &document) const;
    bool cacheXmlDocument(const QString &path, const pugi::xml_document &document);
    void flushDirtyXmlFiles();
    ProcessMoniter *processWatcher() const { return watcher; }
    ProfileCache &profileCache() { return profiles; }

    void setCurrentPopup(PopWidget *popup) { currentPopup = popup; }
    PopWidget *activePopup() const { return currentPopup; }
    SystemTray *trayIcon() const { return tray; }
    QRect savedWindowGeometry() const { return savedGeometry; }
    bool showConfShortcutRegistered() const { return showConfRegistered; }
    bool testToolShortcutRegistered() const { return testToolRegistered; }
    // The application commands: open popups, and registering a shortcut setting anew
    // ("showConf" or "testTool"); the result is kept as that shortcut's flag and returned.
    QMap<QString, PopWidget *> &popupWindows() { return popups; }
    bool setShortcutSetting(const QString &key, const QString &value);

    void dispatchJsCommand(QString name, QVariantMap args, QueryCallback callback);

    // The commands in compare order; -1 for a name that is none of them.
    static const QStringList &commandNames();
    static int commandIndex(const QString &name);

    // Test seam: called with every request that selected a command, before the command runs.
    using CommandObserver =
        std::function<void(int index, const QString &name, const QVariantMap &args)>;
    static void setCommandObserver(CommandObserver observer);

    QCefWebView *mainView = nullptr;

public slots:
    void onJsMessage(const QString &name,
                     const CefRefPtr<CefMessageRouterBrowserSide::Callback> callbackPtr);
    void onSystemtrayActive(QSystemTrayIcon::ActivationReason reason);
    void onshowWidget();
    void oncloseApp();
    void showMouseConf();
    void showDebug();
    void quitApp();
    void reload_currentPage();
    void onCurrentPropChanged(int propIndex, int proMode);
    void finishLoading(bool ok);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setupUi();
    void construct(const QMap<QString, QString> &settings);
    void stopProcessMonitor();

    SystemTray *tray = nullptr;
    ProfileCache profiles;
    QxtGlobalShortcut *showConfShortcut = nullptr;
    QxtGlobalShortcut *testToolShortcut = nullptr;
    bool showConfRegistered = false;
    bool testToolRegistered = false;
    QThread *watcherThread = nullptr; // deletes itself once finished
    ProcessMoniter *watcher = nullptr;
    PopWidget *currentPopup = nullptr;
    QMap<QString, PopWidget *> popups; // absolute page address -> popup (a Qt child)
    QRect savedGeometry;
};
