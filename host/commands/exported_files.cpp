#include "commands.h"

void PageCommands::addExportedFileCommands(PageCommandTable &) {}
