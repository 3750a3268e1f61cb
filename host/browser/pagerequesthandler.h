#pragma once

// The browser side's one page request handler: it serves the window move and minimise
// requests itself and hands every other request to the listener view on the Qt main thread.

#include <QString>

#include <string>

#include "cef.h"
#include "win_types.h"

class PageRequestHandler : public CefMessageRouterBrowserSide::Handler
{
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                 const CefString &request, bool persistent, CefRefPtr<Callback> callback) override;

private:
    QString lastOwnAddress; // browser UI thread only: the last request's page, found to be ours
};

// The window move request: "moveWindow", one separator of any kind, then dx, dy, width and
// height. Incomplete unless it carries exactly four numbers.
struct MoveRequest
{
    bool complete = false;
    int dx = 0;
    int dy = 0;
    int width = 0;
    int height = 0;
};

// True for every text the move request takes, answered or not.
bool isMoveRequest(const std::string &text);
MoveRequest readMoveRequest(const std::string &text);

// Moves the root window of the handle by (dx, dy) and gives it the size; a maximised window
// is restored at its corner with that size instead.
void moveBrowserWindow(HWND handle, int dx, int dy, int width, int height);

// True for a file: address inside the application directory's "view/" folder, after
// resolving "." and ".." and symbolic links: the only pages that get the page channel.
bool isOwnPageAddress(const QString &address);
