#pragma once

// The page commands, one file per family, each adding its commands to the dispatcher's table.

#include <QHash>
#include <QString>
#include <QVariantMap>

#include "commands/pagevalues.h"

class qcef;

// Runs on the Qt main thread with the window that received the request; answers at most once.
using PageCommand = void (*)(qcef &window, const QVariantMap &args, QueryCallback callback);
using PageCommandTable = QHash<QString, PageCommand>;

namespace PageCommands {

// device_commands.cpp: the gamepad and the input settings.
void addDeviceCommands(PageCommandTable &table);
// profile_commands.cpp: profile queries and edits.
void addProfileCommands(PageCommandTable &table);
// exported_files.cpp: exported mode and command files.
void addExportedFileCommands(PageCommandTable &table);
// application_commands.cpp: the application and its windows.
void addApplicationCommands(PageCommandTable &table);
// recorder_commands.cpp: the macro recorder.
void addRecorderCommands(PageCommandTable &table);
// Starting with the desktop session has no family of its own: the page switches it with
// "setConf" and the setting "autoStart" (application_commands.cpp, autostart.h).

// Every family's commands (built once), or the table a test put in their place.
const PageCommandTable &table();
// Test seam: the channel's own suites dispatch without running commands; null restores.
void setTableOverride(const PageCommandTable *replacement);

} // namespace PageCommands
