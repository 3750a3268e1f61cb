#include "browser/pagerequesthandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>

#include "app/cefapplication.h"
#include "browser/clienthandler.h"
#include "browser/messageevent.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "winapi.h"

#include <limits>
#include <locale>
#include <sstream>
#include <vector>

namespace {

const char moveRequestName[] = "moveWindow";
const char minimiseRequest[] = "{\"funcname\":\"minisizeWindow\"}";

// Integers as a formatted stream read gives them, each optionally followed by one ",";
// stops at the first read that fails.
std::vector<int> readIntegers(const std::string &text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<int> values;
    int value = 0;
    while (in >> value) {
        values.push_back(value);
        if (in.peek() == ',')
            in.get();
    }
    return values;
}

// The main window's changed profile files belong to the Qt main thread: write them there
// and wait, unless the application is going away.
void flushMainWindowProfiles()
{
    WinLayer::callOnGuiThread([] {
        if (quitRequested)
            return;
        qcef *window = nullptr;
        {
            QMutexLocker lock(&appInstanceLock());
            if (appInstance)
                window = appInstance->mainWindowWidget();
        }
        if (window)
            window->flushDirtyXmlFiles();
    });
}

void minimiseOrRestore(HWND handle)
{
    HWND root = GetAncestor(handle, GA_ROOT);
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    GetWindowPlacement(root, &placement);
    ShowWindow(root, placement.showCmd == SW_SHOWMINNOACTIVE ? SW_RESTORE : SW_SHOWMINNOACTIVE);
}

// The view folder does not move while the program runs: resolved once it exists, not on
// every page request.
QString viewFolder()
{
    static QMutex lock;
    static QString resolved; // guarded by lock
    QMutexLocker guard(&lock);
    if (resolved.isEmpty())
        resolved = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/view"))
                       .canonicalFilePath();
    return resolved;
}

} // namespace

bool PageRequestHandler::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int64,
                                 const CefString &request, bool, CefRefPtr<Callback> callback)
{
    // Taken but never answered, as every refused request.
    if (!frame)
        return true;
    // A page sends its requests from one address, which its load already checked: resolving
    // that file again on every request walks the file system for the same answer. Only a yes
    // is kept; another address is resolved as before.
    const QString address = frame->GetURL().ToQString();
    if (address.isEmpty() || address != lastOwnAddress) {
        if (!isOwnPageAddress(address))
            return true;
        lastOwnAddress = address;
    }
    CefRefPtr<ClientHandler> handler = g_clientHandler;
    if (!handler)
        return true;

    const std::string text = request.ToString();
    if (isMoveRequest(text)) {
        const MoveRequest move = readMoveRequest(text);
        if (move.complete) {
            moveBrowserWindow(handler->mainWindowHandle(), move.dx, move.dy, move.width,
                              move.height);
            callback->Success("");
        }
        return true;
    }

    if (text == minimiseRequest) {
        flushMainWindowProfiles();
        minimiseOrRestore(handler->mainWindowHandle());
        callback->Success("");
        return true;
    }

    handler->postToListener(new MessageEvent(request.ToQString(), callback));
    return true;
}

bool isMoveRequest(const std::string &text)
{
    return text.compare(0, sizeof(moveRequestName) - 1, moveRequestName) == 0;
}

MoveRequest readMoveRequest(const std::string &text)
{
    MoveRequest move;
    if (!isMoveRequest(text))
        return move;
    // The one character after "moveWindow" is a separator of any kind.
    const size_t start = sizeof(moveRequestName);
    const std::vector<int> numbers =
        readIntegers(text.size() > start ? text.substr(start) : std::string());
    if (numbers.size() != 4)
        return move;
    move.complete = true;
    move.dx = numbers[0];
    move.dy = numbers[1];
    move.width = numbers[2];
    move.height = numbers[3];
    return move;
}

namespace {

// The page's numbers are any int: a position past the end of the range stays at its end.
int offsetPosition(int position, int offset)
{
    return int(qBound<qint64>(std::numeric_limits<int>::min(), qint64(position) + offset,
                              std::numeric_limits<int>::max()));
}

} // namespace

void moveBrowserWindow(HWND handle, int dx, int dy, int width, int height)
{
    HWND root = GetAncestor(handle, GA_ROOT);
    RECT rect = {};
    GetWindowRect(root, &rect);
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    GetWindowPlacement(root, &placement);
    if (placement.showCmd == SW_SHOWMAXIMIZED || placement.showCmd == SW_MINIMIZE) {
        placement.rcNormalPosition.left = rect.left;
        placement.rcNormalPosition.top = rect.top;
        placement.rcNormalPosition.right = offsetPosition(rect.left, width);
        placement.rcNormalPosition.bottom = offsetPosition(rect.top, height);
        SetWindowPlacement(root, &placement);
        ShowWindow(root, SW_RESTORE);
        return;
    }
    SetWindowPos(root, nullptr, offsetPosition(rect.left, dx), offsetPosition(rect.top, dy), width,
                 height, SWP_NOZORDER);
}

bool isOwnPageAddress(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return false;
    if (!url.host().isEmpty())
        return false;
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const QString viewDir = viewFolder();
    if (file.isEmpty() || viewDir.isEmpty())
        return false;
    return file.startsWith(viewDir + QLatin1Char('/'));
}
