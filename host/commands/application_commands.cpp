// The page commands that act on the application, its windows and its settings.

#include "commands/commands.h"

#include "desktop/autostart.h"
#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "desktop/filedialogs.h"
#include "profiles/pagepaths.h"
#include "browser/popwidget.h"
#include "profiles/profilecache.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "app/quit.h"
#include "regularfile.h"
#include "profiles/wholefile.h"
#include "winapi.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <pugixml.hpp>

using PageValues::text;

namespace {

// The folder of the running executable; every page, firmware and updater path in this file is
// built from it.
QString applicationDir()
{
    return QCoreApplication::applicationDirPath();
}

// One character: U+0001 when the last registration succeeded, U+0000 when it failed.
QString registrationCharacter(bool registered)
{
    return QString(QChar(registered ? 1 : 0));
}

// A page address of ours: after "." and ".." (also written with backslashes or percent
// escapes, which the browser resolves as well) and with links followed, as the browser's open
// of the file follows them, its path still lies inside view/. One holding NUL, also as an
// escape, names no file.
bool isViewAddress(const QString &relative)
{
    // A literal NUL is refused here; one written as %00 appears only after decoding and is refused
    // below.
    if (relative.contains(QChar(0)))
        return false;
    // Cuts at the first ? or #; with neither, indexOf gives -1 and left(-1) keeps the whole text.
    // Example: "/view/a.html?x=1" becomes "/view/a.html".
    QString path = relative.left(relative.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
    path = QUrl::fromPercentEncoding(path.toUtf8());
    // Runs after decoding, so "%5C" also becomes a slash.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    // cleanPath resolves "." and ".."; "/view/../conf.xml" becomes "/conf.xml" and fails the
    // prefix test.
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.startsWith(QLatin1String("/view/")))
        return false;
    const QString dir = applicationDir();
    // Passing the text test is not enough: the joined path must also pass
    // PagePaths::isInsideFolder against the view folder.
    return PagePaths::isInsideFolder(dir + QStringLiteral("/view"), dir + cleaned);
}

void loadLocalPage(const QString &path)
{
    // A local copy is taken, so the null test and the use below see the same handler.
    CefRefPtr<ClientHandler> handler = g_clientHandler;
    if (!handler)
        return;
    CefRefPtr<CefBrowser> browser = handler->mainBrowser();
    // Without a browser nothing is loaded, and no error is raised.
    if (!browser)
        return;
    const QString address = QStringLiteral("file:///") + applicationDir() + path;
    browser->GetMainFrame()->LoadURL(address.toStdString());
}

// A firmware file name directly inside Resources/firmware/.
bool isFirmwareName(const QString &name)
{
    // Refuses an empty name, either kind of separator, ".." anywhere and NUL, so the name stays a
    // single entry of the firmware folder: "pad.v2" passes, while "a/b" and "x..y" do not.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String("..")) &&
           !name.contains(QChar(0));
}

// Only a regular file inside the firmware folder, links followed, is copied; whole, so the
// upgrader never finds half a file.
void placeFirmwareImage(const QString &firmwareDir, const QString &source, const QString &target)
{
    QByteArray image;
    // A source outside the folder or one that cannot be read writes nothing, and the upgrader then
    // starts without update.bin.
    if (!PagePaths::isInsideFolder(firmwareDir, source) || !readRegularFile(source, image))
        return;
    writeWholeFile(target, image);
}

// Removes the old update.bin, copies the chosen image in its place, starts Update.exe from the
// application folder, writes pending edits and asks the application to quit. The page gets no
// answer.
void executeUpdateFirmware(qcef &window, const QVariantMap &args, QueryCallback)
{
    const QString filePath = text(args, QStringLiteral("FilePath"));
    qDebug() << filePath;
    qDebug() << text(args, QStringLiteral("HardwareID"));
    qDebug() << text(args, QStringLiteral("DevicePath"));

    const QString dir = applicationDir();
    const QString target = dir + QStringLiteral("/update.bin");
    // A stale image that cannot be removed must not be written by the upgrader.
    bool startUpgrader = true;
    // exists() follows links and so misses a link whose target is gone; isSymLink() also catches
    // that case.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        startUpgrader = QFile::remove(target);
    if (startUpgrader) {
        const QString firmwareDir = dir + QStringLiteral("/Resources/firmware");
        // A refused name skips the copy but still starts the upgrader. FilePath "pad" names
        // Resources/firmware/pad.bin.
        if (isFirmwareName(filePath))
            placeFirmwareImage(firmwareDir,
                               firmwareDir + QLatin1Char('/') + filePath + QStringLiteral(".bin"),
                               target);
        // By its full path: never a program of that name found elsewhere.
        const std::u16string program =
            QDir::toNativeSeparators(dir + QStringLiteral("/Update.exe")).toStdU16String();
        // CreateProcessW may write into the command-line buffer, so it gets a modifiable string.
        // The program path is given separately, so this holds only argument zero.
        std::u16string commandLine = u"Update.exe";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // No inherited handles, default creation flags, and this process's environment and current
        // folder; a failure to start is not reported and the quit goes on.
        if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &process)) {
            // Both handles are closed at once; the updater runs on without being waited for.
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    // The page's last edits are written as on every other way out; a file that cannot be
    // written does not hold up the upgrade.
    window.flushDirtyXmlFiles();
    // Requested after the flush, so the edits are written before the application starts to quit.
    requestQuit();
}

void loadurl(qcef &, const QVariantMap &args, QueryCallback)
{
    if (!args.contains(QStringLiteral("url")))
        return;
    const QString url = text(args, QStringLiteral("url"));
    // An address missing or outside view/ is dropped, and the page gets no answer.
    if (isViewAddress(url))
        loadLocalPage(url);
}

void loadApp(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!args.contains(QStringLiteral("path")))
        return;
    const QString name = text(args, QStringLiteral("path"));
    // Cut at a NUL, the path would start another program.
    if (name.contains(QChar(0))) {
        sendQueryFailure(callback, 0, QStringLiteral("loadApp failed!"));
        return;
    }
    const std::u16string path = name.toStdU16String();
    // The "runas" verb asks Windows to run the file elevated, which can bring up a consent prompt.
    const HINSTANCE result =
        ShellExecuteW(nullptr, u"runas", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW signals success with a value above 32; lower values are error codes.
    if (reinterpret_cast<intptr_t>(result) > 32)
        sendQuerySuccess(callback, QStringLiteral("loadApp success!"));
    else
        sendQueryFailure(callback, 0, QStringLiteral("loadApp failed!"));
}

void goback(qcef &window, const QVariantMap &, QueryCallback callback)
{
    // The answer is sent even when there is no main view to move.
    if (window.mainView)
        window.mainView->back();
    sendQuerySuccess(callback, QStringLiteral("goback"));
}

void goforward(qcef &window, const QVariantMap &, QueryCallback callback)
{
    if (window.mainView)
        window.mainView->forward();
    sendQuerySuccess(callback, QStringLiteral("goforward"));
}

void getConf(qcef &window, const QVariantMap &, QueryCallback callback)
{
    // Without an application object the settings are empty, and the page is told the conf file is
    // missing.
    const QMap<QString, QString> settings =
        appInstance ? appInstance->confMap() : QMap<QString, QString>();
    if (settings.isEmpty()) {
        sendQueryFailure(callback, 0, QStringLiteral("cant find conf.xml"));
        return;
    }
    QJsonObject object;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        QString value = it.value();
        // showConf and testTool get a comma and the registration character appended: the value
        // "x", with its shortcut registered, becomes "x" followed by "," and U+0001.
        if (it.key() == QLatin1String("showConf"))
            value += QLatin1Char(',') +
                     registrationCharacter(window.showConfShortcutRegistered());
        else if (it.key() == QLatin1String("testTool"))
            value += QLatin1Char(',') +
                     registrationCharacter(window.testToolShortcutRegistered());
        object.insert(it.key(), value);
    }
    // The page receives an array holding one object, such as [{"closeFunc":"closeapp",...}].
    const QByteArray json = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
    sendQuerySuccess(callback, QString::fromUtf8(json));
}

void setConf(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!args.contains(QStringLiteral("confKey")) || !args.contains(QStringLiteral("confValue")))
        return;
    const QString key = text(args, QStringLiteral("confKey"));
    const QString value = text(args, QStringLiteral("confValue"));
    // Autostart and the shortcuts are switched before the stored setting changes, and they stay
    // switched even if that change is refused below.
    if (key == QLatin1String("autoStart"))
        setAutostart(value == QLatin1String("true"));
    if (key == QLatin1String("showConf") || key == QLatin1String("testTool"))
        window.setShortcutSetting(key, value);
    // An unknown name is answered as a failure, and the XML text is left untouched.
    if (!appInstance || !appInstance->setConf(key, value)) {
        sendQueryFailure(callback, 0, QStringLiteral("can't find conf name"));
        return;
    }

    // The stored conf text is parsed, the attribute with that name on root/client is updated, and
    // the whole text is put back. A missing attribute is not added, because attribute() then
    // returns an empty one and set_value does nothing. If the text does not parse, the setting has
    // changed but the page gets no answer.
    pugi::xml_document document;
    const QByteArray confText = appInstance->confXmlText().toUtf8();
    if (!document.load_string(confText.constData()))
        return;
    const QByteArray name = key.toUtf8();
    pugi::xml_attribute attribute =
        document.child("root").child("client").attribute(name.constData());
    if (attribute)
        attribute.set_value(value.toUtf8().constData());
    xml_string_writer writer;
    document.save(writer);
    appInstance->setConfXmlText(QString::fromStdString(writer.result));
    // Not saved: the page is told nothing. The text keeps the value for the next write.
    if (!appInstance->writeConfXml())
        return;

    // For the two shortcut names the answer is only the registration character, such as U+0001
    // after a successful registration.
    if (key == QLatin1String("showConf"))
        sendQuerySuccess(callback, registrationCharacter(window.showConfShortcutRegistered()));
    else if (key == QLatin1String("testTool"))
        sendQuerySuccess(callback, registrationCharacter(window.testToolShortcutRegistered()));
    else
        sendQuerySuccess(callback, QStringLiteral("modify conf sucess"));
}

void checkUpdate(qcef &, const QVariantMap &, QueryCallback callback)
{
    // The page's request passes true; the check made when the main window is created passes false.
    if (appInstance)
        appInstance->checkUpdate(true);
    sendQuerySuccess(callback, QStringLiteral("checkUpdate success"));
}

void closeApp(qcef &window, const QVariantMap &, QueryCallback callback)
{
    const QMap<QString, QString> settings =
        appInstance ? appInstance->confMap() : QMap<QString, QString>();
    // Without a closeFunc setting the window is left as it is, yet success is still answered. Any
    // value other than "closeapp" hides the window and flushes.
    const auto closeFunc = settings.constFind(QStringLiteral("closeFunc"));
    if (closeFunc != settings.constEnd()) {
        if (closeFunc.value() == QLatin1String("closeapp"))
            window.oncloseApp();
        else
            window.hideAndFlush();
    }
    sendQuerySuccess(callback, QStringLiteral("modify conf sucess"));
}

void closeClient(qcef &window, const QVariantMap &, QueryCallback callback)
{
    // Edits are flushed before the quit is requested; the answer is sent after the request.
    window.flushDirtyXmlFiles();
    requestQuit();
    sendQuerySuccess(callback, QStringLiteral("closeClient"));
}

void openUrl(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!args.contains(QStringLiteral("url")))
        return;
    // TolerantMode lets QUrl correct common mistakes in the text. The answer is sent whether or
    // not the open succeeded.
    QDesktopServices::openUrl(QUrl(text(args, QStringLiteral("url")), QUrl::TolerantMode));
    sendQuerySuccess(callback, QStringLiteral("open successed"));
}

void openFileDialogExe(qcef &window, const QVariantMap &, QueryCallback callback)
{
    // The second filter lets a program of this machine, which has no suffix, be chosen.
    const QString path = FileDialogs::getOpenFileName(
        &window, QStringLiteral("Open"), QDir::homePath() + QStringLiteral("/Documents"),
        QStringLiteral("(*.exe);;All files (*)"));
    // A cancelled dialog returns an empty path, and the page then gets no answer.
    if (!path.isEmpty())
        sendQuerySuccess(callback, QDir::toNativeSeparators(path));
}

void confChanged(qcef &window, const QVariantMap &, QueryCallback callback)
{
    // Without a process watcher nothing happens and no answer is sent. Otherwise pending edits are
    // written before the monitor restarts.
    if (!window.processWatcher())
        return;
    window.flushDirtyXmlFiles();
    window.restartProcessMonitor();
    sendQuerySuccess(callback, QStringLiteral("confChanged"));
}

void openView(qcef &window, const QVariantMap &args, QueryCallback)
{
    if (!args.contains(QStringLiteral("relativeUrl")) || !args.contains(QStringLiteral("size")))
        return;
    const QString relative = text(args, QStringLiteral("relativeUrl"));
    // size is "width,height": "800,600" opens an 800 by 600 popup. Parts after the second are
    // ignored, and a part that is not a number becomes 0.
    const QStringList size = text(args, QStringLiteral("size")).split(QLatin1Char(','));
    // A height without a source opens nothing.
    if (!isViewAddress(relative) || size.size() < 2)
        return;
    CefRefPtr<ClientHandler> handler = g_clientHandler;
    if (handler)
        handler->setCurrentViewUrl(relative);
    const QString address = QStringLiteral("file:///") + applicationDir() + relative;
    QMap<QString, PopWidget *> &popups = window.popupWindows();
    // One popup per address: an address that is already open is neither reopened nor raised.
    if (popups.contains(address))
        return;
    auto *popup =
        new PopWidget(address, QSize(size.at(0).toInt(), size.at(1).toInt()), &window);
    popups.insert(address, popup);
    if (handler) {
        // The popup's view becomes the handler's listener and the popup's native window becomes
        // the handler's window, until closeView gives both back to the main window.
        handler->setListener(popup->view);
        handler->setMainWindowHandle(reinterpret_cast<HWND>(popup->winId()));
    }
    // Messages from the popup's page go to the same window slot as those of the main page.
    QObject::connect(popup->view, &QCefWebView::jsMessage, &window, &qcef::onJsMessage);
    popup->show();
}

void showDevTools(qcef &, const QVariantMap &, QueryCallback) {}

void closeView(qcef &window, const QVariantMap &, QueryCallback)
{
    if (CefRefPtr<ClientHandler> handler = g_clientHandler) {
        // The listener and the window handle go back to the main window first, even when no popup
        // is open.
        handler->setListener(window.mainView);
        handler->setMainWindowHandle(reinterpret_cast<HWND>(window.winId()));
    }
    PopWidget *current = window.activePopup();
    QMap<QString, PopWidget *> &popups = window.popupWindows();
    // With a default given, key() returns an empty string when the popup is not in the map, for
    // example when none is current, and then nothing is removed.
    const QString key = popups.key(current, QString());
    if (!key.isEmpty())
        popups.remove(key);
    if (current) {
        // deleteLater defers the deletion until control returns to the event loop, so code still
        // running in the popup's call chain does not touch a freed object.
        current->deleteLater();
        window.setCurrentPopup(nullptr);
    }
}

void sendMsgToMainBrowser(qcef &, const QVariantMap &args, QueryCallback callback)
{
    if (!args.contains(QStringLiteral("msg")))
        return;
    if (CefRefPtr<ClientHandler> handler = g_clientHandler)
        handler->sendBrowserMsg(text(args, QStringLiteral("msg")));
    sendQuerySuccess(callback, QStringLiteral("sendMsgToMainBrowser success"));
}

} // namespace

// Each name is the command string the page sends; inserting a name a second time would keep only
// the later function.
void PageCommands::addApplicationCommands(PageCommandTable &table)
{
    table.insert(QStringLiteral("ExecuteUpdateFirmware"), executeUpdateFirmware);
    table.insert(QStringLiteral("loadurl"), loadurl);
    table.insert(QStringLiteral("loadApp"), loadApp);
    table.insert(QStringLiteral("goback"), goback);
    table.insert(QStringLiteral("goforward"), goforward);
    table.insert(QStringLiteral("getConf"), getConf);
    table.insert(QStringLiteral("setConf"), setConf);
    table.insert(QStringLiteral("checkUpdate"), checkUpdate);
    table.insert(QStringLiteral("closeApp"), closeApp);
    table.insert(QStringLiteral("closeClient"), closeClient);
    table.insert(QStringLiteral("openUrl"), openUrl);
    table.insert(QStringLiteral("openFileDialogExe"), openFileDialogExe);
    table.insert(QStringLiteral("confChanged"), confChanged);
    table.insert(QStringLiteral("openView"), openView);
    table.insert(QStringLiteral("showDevTools"), showDevTools);
    table.insert(QStringLiteral("closeView"), closeView);
    table.insert(QStringLiteral("sendMsgToMainBrowser"), sendMsgToMainBrowser);
}
