#pragma once

// The file paths that the page sends, and the folders they must stay in.

#include <QString>

namespace PagePaths {

// A path as a page written for Windows sends it: "\" separates as "/" does.
QString fromPage(const QString &text);

// The path as the system resolves it when the file is opened: every link followed, "." and
// ".." applied where they stand (a ".." after a link goes up from the link's target). A path
// that does not exist yet resolves through the nearest folder above it that does. Empty when
// it cannot be resolved: a dangling link (writing would create its target), a ".." below a
// folder that does not exist, or a text that can name no file (NUL).
QString resolvedPath(const QString &path);

// Whether the path, resolved as above, lies inside the folder (resolved the same way) and is
// not the folder itself.
bool isInsideFolder(const QString &folder, const QString &path);

} // namespace PagePaths
