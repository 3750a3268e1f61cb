#include "tools.h"

#include <QFrame>
#include <QWindow>

#include <xcb/xcb.h>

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

bool tools::hitTest(const QPoint &globalPos, long *result) const
{
    const int x = globalPos.x() - this->x();
    const int y = globalPos.y() - this->y();
    const bool maximised = isMaximized() || (windowState() & Qt::WindowMaximized);
    return frameHitTest(x, y, width(), height(), borderWidth, childAt(x, y) == frame_t, maximised,
                        result);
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

} // namespace

// X11 has no hit-test message: a left press on the strip hands the drag or resize to the
// window manager, as the system frame would.
bool tools::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return QWidget::nativeEvent(eventType, message, result);
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7F) != XCB_BUTTON_PRESS)
        return QWidget::nativeEvent(eventType, message, result);
    const auto *press = static_cast<const xcb_button_press_event_t *>(message);
    if (press->detail != XCB_BUTTON_INDEX_1)
        return QWidget::nativeEvent(eventType, message, result);
    long hit = 0;
    if (!hitTest(QPoint(press->root_x, press->root_y), &hit))
        return QWidget::nativeEvent(eventType, message, result);
    QWindow *window = windowHandle();
    if (!window)
        return QWidget::nativeEvent(eventType, message, result);
    const bool started =
        hit == hitCaption ? window->startSystemMove() : window->startSystemResize(edgesOf(hit));
    if (!started)
        return QWidget::nativeEvent(eventType, message, result);
    if (result)
        *result = hit;
    return true;
}
