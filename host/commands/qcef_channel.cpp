// The page command channel: the two whole-text window requests, the request parsing and the
// dispatcher over the command index.

#include "window/qcef.h"

#include "commands/commands.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QVector>

namespace {

// One observer for the whole program, created on first use and replaced by setCommandObserver;
// dispatchJsCommand skips it while it is empty.
qcef::CommandObserver &commandObserver()
{
    static qcef::CommandObserver observer;
    return observer;
}

} // namespace

// A command's index is its position in this list, so inserting or reordering names changes the
// index every observer receives.
const QStringList &qcef::commandNames()
{
    static const QStringList names = {
        "ExecuteUpdateFirmware",
        "initJY",
        "ReadFileToStr",
        "ModifyFileFromStr",
        "getDevicesList",
        "readDevicesProp",
        "writeDevicesProp",
        "readByAddr",
        "writeByAddr",
        "notifyDevice",
        "isPropEmpty",
        "cleanMacroByAddr",
        "writeMacroByAddr",
        "loadurl",
        "queryProfile",
        "nodeCounterProfile",
        "modifyProfile",
        "modifyProfileEx",
        "modifyRemoveProfile",
        "modifyAddProfile",
        "modifyReplaceProfile",
        "modifyReplaceProfileEx",
        "loadApp",
        "resetProfile",
        "queryHexByte",
        "goback",
        "goforward",
        "getConf",
        "setConf",
        "checkUpdate",
        "savexml",
        "saveXmlAs",
        "modifyMouseSpeed",
        "modifyMouseScrollLines",
        "modifyMouseDoubleClick",
        "closeApp",
        "closeClient",
        "startRecord",
        "stopRecord",
        "setIME",
        "saveFileDialog",
        "openFileDialog",
        "openUrl",
        "openFileDialogExe",
        "confChanged",
        "openView",
        "showDevTools",
        "closeView",
        "sendMsgToMainBrowser",
        "SaveCommand",
        "LoadCommand",
    };
    return names;
}

// Gives -1 for an unlisted name, which dispatchJsCommand then drops.
int qcef::commandIndex(const QString &name)
{
    // Whole, case-sensitive names in index order: the first equal one is the command.
    return commandNames().indexOf(name);
}

void qcef::setCommandObserver(CommandObserver observer)
{
    commandObserver() = std::move(observer);
}

// The two window requests are matched on their exact text before any parsing. The same request
// with extra spaces, such as {"funcname": "maxsizeWindow"}, is parsed instead, finds no index and
// is dropped.
void qcef::onJsMessage(const QString &name,
                       const CefRefPtr<CefMessageRouterBrowserSide::Callback> callbackPtr)
{
    if (name == QLatin1String(R"({"funcname":"maxsizeWindow"})")) {
        // The geometry from before maximising is kept so that restoreWindow can put it back; with
        // no primary screen only the save happens.
        savedGeometry = geometry();
        if (QScreen *screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
        return;
    }
    if (name == QLatin1String(R"({"funcname":"restoreWindow"})")) {
        setGeometry(savedGeometry);
        return;
    }

    // Text that is not a JSON object, or an object lacking both name keys, ends the request
    // without an answer to the page.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(name.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    QVariantMap args = document.object().toVariantMap();
    if (!args.contains(QStringLiteral("funcname")) && !args.contains(QStringLiteral("FuncName")))
        return;
    // The lower-case key wins and is removed from the arguments; FuncName is taken only when
    // funcname is missing or empty, so a message with both keys keeps FuncName among the handler's
    // arguments.
    QString command = args.take(QStringLiteral("funcname")).toString();
    if (command.isEmpty())
        command = args.take(QStringLiteral("FuncName")).toString();
    dispatchJsCommand(command, args, callbackPtr);
}

void qcef::dispatchJsCommand(QString name, QVariantMap args, QueryCallback callback)
{
    const int index = commandIndex(name);
    if (index < 0)
        return;
    // The observer sees every listed name before the handler runs, including names that have no
    // handler.
    if (commandObserver())
        commandObserver()(index, name, args);
    // A known name whose command is not in the table ends its request unanswered.
    if (const PageCommand command = PageCommands::table().value(name))
        command(*this, args, callback);
}
