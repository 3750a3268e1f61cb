#include "commands.h"

void PageCommands::addAutostartCommands(PageCommandTable &) {}
