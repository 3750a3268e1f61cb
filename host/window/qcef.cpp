#include "window/qcef.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QResizeEvent>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "cef.h"
#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "watcher/process_moniter.h"
#include "browser/qcefwebview.h"
#include "app/quit.h"
#include "qxtglobalshortcut.h"
#include "window/systemtray.h"
#include "winapi.h"

namespace {

QMap<QString, QString> applicationSettings()
{
    return appInstance ? appInstance->confMap() : QMap<QString, QString>();
}

QString trayLanguage()
{
    return appInstance ? appInstance->confValue(QStringLiteral("language")) : QString();
}

// Registers the key of the setting, dropping an earlier registration; false when the
// setting is missing or the key cannot be had.
bool registerShortcut(QxtGlobalShortcut *shortcut, const QMap<QString, QString> &settings,
                      const QString &key)
{
    if (!settings.contains(key))
        return false;
    const QKeySequence sequence(settings.value(key), QKeySequence::NativeText);
    if (shortcut->isRegistered())
        shortcut->unsetShortcut();
    return shortcut->setShortcut(sequence);
}

// The smallest a window may be: Windows' minimum tracking size of a top-level window at
// 96 DPI. Below it, down to nothing, the window can be neither seen nor used, and the size
// stands as its minimum for every later start.
constexpr QSize smallestWindow(136, 39);

// A window larger than the screen cannot be used and, beyond the display's limits, cannot
// even be drawn (its backing store exceeds any shared-memory segment); one smaller than the
// smallest window is held to it the same way, dimension by dimension.
QSize fitToScreen(const QSize &size)
{
    return WinLayer::boundedToDesktop(size.expandedTo(smallestWindow));
}

} // namespace

qcef::qcef() : QWidget(nullptr)
{
    construct(applicationSettings());
}

qcef::qcef(const QMap<QString, QString> &settings) : QWidget(nullptr)
{
    construct(settings);
}

void qcef::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("qcefClass"));
    resize(600, 400);
    setWindowTitle(QCoreApplication::translate("qcefClass", "qcef"));
    QMetaObject::connectSlotsByName(this);
}

void qcef::construct(const QMap<QString, QString> &settings)
{
    setupUi();

    QSize size(800, 600);
    if (settings.contains(QStringLiteral("clientSize"))) {
        const QStringList parts =
            settings.value(QStringLiteral("clientSize")).split(QLatin1Char(','));
        if (parts.size() >= 2)
            size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
    }
    size = fitToScreen(size);
    resize(size);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setWindowTitle(QStringLiteral("Ostrel Varnok Config"));
    setWindowIcon(QIcon(QStringLiteral(":/qcef/desk_icon")));

    mainView = new QCefWebView(this);
    mainView->resize(size);
    setMinimumSize(size);
    setMouseTracking(true);

    const QString address = pageAddress();
    if (g_clientHandler)
        g_clientHandler->setStartUrl(address.toStdString());
    mainView->load(QUrl(address, QUrl::TolerantMode));

    connect(mainView, &QCefWebView::jsMessage, this, &qcef::onJsMessage);

    showConfShortcut = new QxtGlobalShortcut(this);
    testToolShortcut = new QxtGlobalShortcut(this);
    showConfRegistered = registerShortcut(showConfShortcut, settings, QStringLiteral("showConf"));
    testToolRegistered = registerShortcut(testToolShortcut, settings, QStringLiteral("testTool"));
    connect(showConfShortcut, SIGNAL(activated()), this, SLOT(showMouseConf()));
    connect(testToolShortcut, SIGNAL(activated()), this, SLOT(showDebug()));

    installEventFilter(this);
    restartProcessMonitor();
}

qcef::~qcef()
{
    QThread *thread = watcherThread;
    stopProcessMonitor();
    // No event loop may be left to delete the thread, and a pass still running would send to
    // a client handler that is going away: the stopped watcher ends at once, so wait for it.
    if (thread)
        thread->wait(5000);
    delete tray;
    tray = nullptr;
    delete showConfShortcut;
    showConfShortcut = nullptr;
    delete testToolShortcut;
    testToolShortcut = nullptr;
    if (g_clientHandler)
        g_clientHandler->clearListenerIf(mainView);
    delete mainView;
    mainView = nullptr;
    currentPopup = nullptr;
    popups.clear();
    // Dirty profile files are not written here: only the quit paths save them.
}

QString qcef::pageAddress()
{
    return QStringLiteral("file:///") + QCoreApplication::applicationDirPath() +
           QStringLiteral("/view/index.html");
}

void qcef::stopProcessMonitor()
{
    // The watcher's deletion is tied to its thread's end (restartProcessMonitor): a deferred
    // deletion posted after a thread that already finished would never run.
    if (watcher)
        watcher->stop();
    if (watcherThread) {
        watcherThread->quit();
        watcherThread = nullptr;
    }
    watcher = nullptr;
}

void qcef::restartProcessMonitor()
{
    stopProcessMonitor();
    watcherThread = new QThread;
    watcher = new ProcessMoniter(watcherThread);
    // Emitted on the finishing thread before it runs its last deferred deletions.
    connect(watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
    connect(watcherThread, SIGNAL(finished()), watcherThread, SLOT(deleteLater()));
    watcherThread->start(QThread::InheritPriority);
}

bool qcef::setShortcutSetting(const QString &key, const QString &value)
{
    const QKeySequence sequence(value, QKeySequence::NativeText);
    if (key == QLatin1String("showConf"))
        return showConfRegistered = showConfShortcut->setShortcut(sequence);
    if (key == QLatin1String("testTool"))
        return testToolRegistered = testToolShortcut->setShortcut(sequence);
    return false;
}

void qcef::createTrayIcon()
{
    tray = new SystemTray(this);
    // Some tray hosts read the menu before any right-click: its texts follow the language
    // from the start.
    tray->retranslateMenu(trayLanguage());
    // The icon places the menu before it reports the right-click, and the menu keeps the
    // place it was given for its texts then: they are set as it is about to be placed.
    SystemTray *icon = tray;
    connect(tray->contextMenuWidget(), &QMenu::aboutToShow, icon,
            [icon] { icon->retranslateMenu(trayLanguage()); });
    tray->show();
    connect(tray, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(onSystemtrayActive(QSystemTrayIcon::ActivationReason)), Qt::UniqueConnection);
    connect(tray, SIGNAL(showWidget()), this, SLOT(onshowWidget()));
    connect(tray, SIGNAL(closeApp()), this, SLOT(oncloseApp()));
}

void qcef::hideAndFlush()
{
    hide();
    flushDirtyXmlFiles();
}

bool qcef::ensureXmlFileCached(const QString &path)
{
    return profiles.ensureXmlFileCached(path);
}

bool qcef::loadCachedXml(const QString &path, pugi::xml_document &document) const
{
    return profiles.loadCachedXml(path, document);
}

bool qcef::cacheXmlDocument(const QString &path, const pugi::xml_document &document)
{
    return profiles.cacheXmlDocument(path, document);
}

void qcef::flushDirtyXmlFiles()
{
    profiles.flushDirtyXmlFiles();
}

void qcef::onSystemtrayActive(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Unknown:
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        setWindowState(Qt::WindowActive);
        show();
        break;
    case QSystemTrayIcon::Context:
        if (tray)
            tray->retranslateMenu(trayLanguage());
        break;
    default:
        break;
    }
}

void qcef::onshowWidget()
{
    show();
}

void qcef::oncloseApp()
{
    flushDirtyXmlFiles();
    requestQuit();
}

void qcef::showMouseConf() {}

void qcef::showDebug() {}

void qcef::quitApp()
{
    hide();
    flushDirtyXmlFiles();
}

void qcef::reload_currentPage()
{
    if (mainView)
        mainView->reload();
}

void qcef::onCurrentPropChanged(int propIndex, int proMode)
{
    if (g_clientHandler)
        g_clientHandler->sendCurrentPropChanged(propIndex, proMode);
}

void qcef::finishLoading(bool) {}

bool qcef::event(QEvent *event)
{
    return QWidget::event(event);
}

bool qcef::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::WindowActivate)
        return false;
    if (g_clientHandler) {
        g_clientHandler->setListener(mainView);
        g_clientHandler->setMainWindowHandle(reinterpret_cast<HWND>(winId()));
    }
    return true;
}

void qcef::resizeEvent(QResizeEvent *event)
{
    if (mainView)
        mainView->resize(event->size());
    QWidget::resizeEvent(event);
}

void qcef::closeEvent(QCloseEvent *event)
{
    // Closing only hides: Varnok stays in the tray.
    hide();
    event->ignore();
}
