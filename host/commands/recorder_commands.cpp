#include "commands.h"

void PageCommands::addRecorderCommands(PageCommandTable &) {}
