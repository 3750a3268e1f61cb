#include "commands.h"

void PageCommands::addDeviceCommands(PageCommandTable &) {}
