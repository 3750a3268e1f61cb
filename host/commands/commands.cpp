/*
 * Builds the page command table once, from every family's add function, and returns it unless a
 * test has put a replacement in its place.
 */
#include "commands/commands.h"

namespace {

const PageCommandTable *tableOverride = nullptr; // tests only, Qt main thread

} // namespace

const PageCommandTable &PageCommands::table()
{
    // Built on the first call. If a later family inserts a name that already exists, its entry
    // replaces the earlier one.
    static const PageCommandTable commands = [] {
        PageCommandTable all;
        addDeviceCommands(all);
        addProfileCommands(all);
        addExportedFileCommands(all);
        addApplicationCommands(all);
        addRecorderCommands(all);
        return all;
    }();
    return tableOverride ? *tableOverride : commands;
}

void PageCommands::setTableOverride(const PageCommandTable *replacement)
{
    tableOverride = replacement;
}
