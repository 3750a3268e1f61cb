#pragma once

// The folders the program and its self-update work in, set by the application object at
// start-up (tests set their own). Qt main thread only.

#include <QString>

// The application directory followed by "/", set by initApplication.
extern QString appFolder;
// The folder, followed by "/", that holds the staged packages ("tupdates/"); set with appFolder.
extern QString stagingRoot;
