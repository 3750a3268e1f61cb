#include "commands.h"

void PageCommands::addProfileCommands(PageCommandTable &) {}
