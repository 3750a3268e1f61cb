#pragma once

// The folders the program and its self-update work in, set by the application object at
// start-up (tests set their own) before any other thread starts; afterwards they are only
// read, from the Qt main thread and the download threads.

#include <QString>

// The application directory followed by "/", set by initApplication.
extern QString appFolder;
// The folder, followed by "/", that holds the staged packages ("tupdates/"); set with appFolder.
extern QString stagingRoot;
