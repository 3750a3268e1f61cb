#pragma once

// What Windows keeps per user, kept per user here: the shared temporary folder (/tmp) belongs
// to every user of the machine, so what the programs keep for one user (the browser's cache
// and cookies, named session objects) goes into folders that only that user can create, read
// or replace.

#include <QString>
#include <QStringList>

namespace WinUserFolders {

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ".cache" in the
// home folder ($HOME, else the account's). Empty when no home folder is known.
QString cacheHome();

// base (absolute; made with mode 0700 where missing) followed by levels, each level a folder
// that only this user can use: one that is missing is made with mode 0700; one that exists
// must be a folder of this user, not a link, and loses any access of group and others. Empty,
// with why said in *why, when a level is anything else or cannot be made.
QString privateFolder(const QString &base, const QStringList &levels, QString *why = nullptr);

// The folder of the user's session objects (as Windows' per-session named objects): the
// runtime folder ($XDG_RUNTIME_DIR, or Qt's own per-user one) when it is this user's, else
// the private folder application below cacheHome(). Empty (with *why) when neither is there.
QString sessionFolder(const QString &application, QString *why = nullptr);

} // namespace WinUserFolders
