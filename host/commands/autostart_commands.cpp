#include "commands.h"

// Autostart is switched through "setConf" with the setting "autoStart" (application_commands.cpp).
void PageCommands::addAutostartCommands(PageCommandTable &) {}
