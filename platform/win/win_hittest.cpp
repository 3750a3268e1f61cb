#include "win_hittest.h"

#include <QByteArray>
#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

bool frameHitTest(int x, int y, int width, int height, int border, bool onStrip, bool maximised,
                  long *result)
{
    if (!onStrip)
        return false;
    *result = hitCaption;
    if (maximised)
        return true;
    const bool left = 0 < x && x < border;
    const bool right = width - border < x && x < width;
    const bool top = 0 < y && y < border;
    const bool bottom = height - border < y && y < height;
    if (left)
        *result = hitLeft;
    if (right)
        *result = hitRight;
    if (top)
        *result = hitTop;
    if (bottom)
        *result = hitBottom;
    if (left && top)
        *result = hitTopLeft;
    if (right && top)
        *result = hitTopRight;
    if (left && bottom)
        *result = hitBottomLeft;
    if (right && bottom)
        *result = hitBottomRight;
    return true;
}

namespace {

Qt::Edges edgesOf(long hit)
{
    switch (hit) {
    case hitLeft:
        return Qt::LeftEdge;
    case hitRight:
        return Qt::RightEdge;
    case hitTop:
        return Qt::TopEdge;
    case hitBottom:
        return Qt::BottomEdge;
    case hitTopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case hitTopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case hitBottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case hitBottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    default:
        return {};
    }
}

// A button press of the X input extension (version 2) as xcb delivers it: the wire event
// with xcb's full sequence number inserted after its first 32 bytes.
struct InputButtonPress
{
    uint8_t responseType;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType;
    uint16_t deviceId;
    uint32_t time;
    uint32_t detail;
    uint32_t root;
    uint32_t event;
    uint32_t child;
    uint32_t fullSequence;
    int32_t rootX; // 16.16 fixed point
    int32_t rootY;
};
constexpr uint16_t inputButtonPressType = 4;

int inputExtensionOpcode()
{
    static const int opcode = [] {
        xcb_connection_t *connection = QX11Info::connection();
        if (!connection)
            return -1;
        static const char name[] = "XInputExtension";
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        const int found = reply && reply->present ? reply->major_opcode : -1;
        std::free(reply);
        return found;
    }();
    return opcode;
}

// The screen position of a left-button press, core or from the input extension (which Qt
// selects for its windows where the server has it).
bool leftPressAt(const void *message, QPoint *at)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_BUTTON_PRESS) {
        const auto *press = static_cast<const xcb_button_press_event_t *>(message);
        if (press->detail != XCB_BUTTON_INDEX_1)
            return false;
        *at = QPoint(press->root_x, press->root_y);
        return true;
    }
    if (type != XCB_GE_GENERIC)
        return false;
    InputButtonPress press;
    std::memcpy(&press, message, sizeof press);
    if (press.extension != inputExtensionOpcode() || press.eventType != inputButtonPressType ||
        press.detail != XCB_BUTTON_INDEX_1)
        return false;
    // Screen coordinates are signed 16-bit values.
    *at = QPoint(int16_t(press.rootX >> 16), int16_t(press.rootY >> 16));
    return true;
}

} // namespace

bool windowHitTestEvent(QWidget *window, const QByteArray &eventType, void *message,
                        long *result, const WindowHitTest &hitTest)
{
    if (eventType != "xcb_generic_event_t" || !message || !window)
        return false;
    QPoint at;
    if (!leftPressAt(message, &at))
        return false;
    long hit = 0;
    if (!hitTest(at, &hit))
        return false;
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    const bool started =
        hit == hitCaption ? handle->startSystemMove() : handle->startSystemResize(edgesOf(hit));
    if (!started)
        return false;
    if (result)
        *result = hit;
    return true;
}
