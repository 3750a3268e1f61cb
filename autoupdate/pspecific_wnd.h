#pragma once

// The hand-off of a client update to the outside updater: staging of "Updater.exe", its start
// at exit with what the update check recorded; the installation of new web pages; the clean-up
// of the staging tree "tupdates".

#include <QString>

// What a client update leaves for the exit. The update check owns it, hands it to the check
// that replaces it and shares it with its dialogs; main reads it after the application object
// is gone. Qt main thread only.
struct ClientHandOff
{
    // A client package is staged for the outside updater: main starts it at exit.
    bool clientUpdatePending = false;
    // Copying the updater into the application directory was refused for lack of rights: it
    // is started elevated from the ready folder.
    bool updaterNeedsElevation = false;
};

// Deletes a folder or file with its contents through the shell's silent delete.
void removeTree(const QString &path);
// Deletes the staging folder of the client kind.
void clearClientUpdates();

// Places a ready client package's updater in the application directory; notes in handOff when
// it has to start elevated. False when there is no ready package or staging failed (the client
// staging folder is then gone).
bool stageUpdater(ClientHandOff &handOff);
// Starts the updater with "-update" after its signature verified, elevated from the ready
// folder when handOff says so; true when it started. Otherwise the client's ready folder is
// removed.
bool launchUpdater(const ClientHandOff &handOff);
// Puts the "version" attribute of conf.xml's client element back to version, when the file
// has the attribute and it differs (the update it named was not handed over).
void restoreClientVersion(const QString &confPath, const QString &version);

// The exit's hand-off: launchUpdater, and when nothing started, conf.xml's version back to
// the one the program started with, so that the next check offers the update again.
void handOffClientUpdate(const ClientHandOff &handOff, const QString &confPath,
                         const QString &startedVersion);

// Copies the ready web pages into "view/" (Qt main thread; blocks while it copies). True when
// installed or nothing is staged.
bool installHtmlPackage();
void removeHtmlStaging();
