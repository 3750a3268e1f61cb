/*
 * Holds the two folder paths shared by the program and its updater.
 */
#include "appfolders.h"

QString appFolder;
QString stagingRoot;
