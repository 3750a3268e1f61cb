#include "commands.h"

void PageCommands::addApplicationCommands(PageCommandTable &) {}
