/*
 * Routes native window hit-test messages to frameHitTest, passing the cursor in window
 * coordinates, the border width, whether the point lies on frame_t and whether the window is
 * maximised.
 */
#include "tools.h"

#include <QFrame>

bool tools::hitTest(const QPoint &globalPos, long *result) const
{
    const int x = globalPos.x() - this->x();
    const int y = globalPos.y() - this->y();
    const bool maximised = isMaximized() || (windowState() & Qt::WindowMaximized);
    return frameHitTest(x, y, width(), height(), borderWidth, childAt(x, y) == frame_t, maximised,
                        result);
}

bool tools::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (windowHitTestEvent(this, eventType, message, result,
                           [this](const QPoint &at, long *hit) { return hitTest(at, hit); }))
        return true;
    return QWidget::nativeEvent(eventType, message, result);
}
