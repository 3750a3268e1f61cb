/*
 * Registers the page's startRecord and stopRecord commands, which start or stop the macro recorder
 * and answer the page with a fixed success text without checking any result.
 */
#include "commands/commands.h"

#include "recorder/macrorecorder.h"

namespace {

void startRecordCommand(qcef &, const QVariantMap &, QueryCallback callback)
{
    startRecord();
    sendQuerySuccess(callback, QStringLiteral("startRecord success!"));
}

void stopRecordCommand(qcef &, const QVariantMap &, QueryCallback callback)
{
    stopRecord();
    sendQuerySuccess(callback, QStringLiteral("stopRecord success"));
}

} // namespace

void PageCommands::addRecorderCommands(PageCommandTable &table)
{
    table.insert(QStringLiteral("startRecord"), startRecordCommand);
    table.insert(QStringLiteral("stopRecord"), stopRecordCommand);
}
