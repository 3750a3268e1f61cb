// The window move request's text as the page request handler reads it, and on into the move
// it makes of a shown window (offscreen): offsets from where the window stands, saturating at
// the ends of the range instead of wrapping round.

#include "browser/pagerequesthandler.h"
#include "winapi.h"

#include <QApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const QRect start(100, 100, 400, 300);

struct Harness
{
    Harness()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_moverequest";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        // The browser's view: a native child of the window, as the request finds it.
        auto *child = new QWidget(window);
        child->setAttribute(Qt::WA_NativeWindow);
        child->setAttribute(Qt::WA_DontCreateNativeAncestors);
        window->setGeometry(start);
        window->show();
        childHandle = reinterpret_cast<HWND>(child->winId());
        QCoreApplication::processEvents();
    }
    QApplication *app = nullptr;
    QWidget *window = nullptr;
    HWND childHandle = nullptr;
};

// Which way a coordinate may go: never against the offset's sign.
bool movedWithSign(int before, int after, int offset)
{
    return offset > 0 ? after >= before : offset < 0 ? after <= before : true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const MoveRequest move = readMoveRequest(text);
    if (move.complete && !isMoveRequest(text))
        __builtin_trap();
    if (!move.complete)
        return 0;
    // A complete request written back the way the page writes it must read the same.
    const std::string again = "moveWindow:" + std::to_string(move.dx) + ',' +
                              std::to_string(move.dy) + ',' + std::to_string(move.width) + ',' +
                              std::to_string(move.height);
    const MoveRequest back = readMoveRequest(again);
    if (!back.complete || back.dx != move.dx || back.dy != move.dy ||
        back.width != move.width || back.height != move.height)
        __builtin_trap();

    // Each input moves the window from the same place.
    harness->window->setGeometry(start);
    QCoreApplication::processEvents();
    const QPoint before = harness->window->frameGeometry().topLeft();
    moveBrowserWindow(harness->childHandle, move.dx, move.dy, move.width, move.height);
    QCoreApplication::processEvents();
    const QPoint after = harness->window->frameGeometry().topLeft();
    if (!movedWithSign(before.x(), after.x(), move.dx) ||
        !movedWithSign(before.y(), after.y(), move.dy))
        __builtin_trap();
    return 0;
}
